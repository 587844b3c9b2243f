// Every page in each language and size: no console error or failed request, no sideways
// scroll, no text cut off or below 14 px, every control reachable with Tab with its focus
// shown, and a screenshot. The pages bridge-run serves whole run against it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, openPage } from '../lib/browser.mjs';
import { BRIDGE_RUN_PAGES, startBackend, startBridgeRun } from '../lib/backend.mjs';
import { layoutProblems, pageProblems, tabThrough, waitFor } from '../lib/checks.mjs';
import { INJECTED_TITLE } from '../stand-in/model.mjs';
import { matrix, open } from '../lib/pages.mjs';

const { pages, sizes, langs } = matrix();
const out = process.env.ZEPH_PAGES_OUT;

for (const lang of langs) {
  test(`pages in ${lang}`, async (t) => {
    // A stored search condition, so that the search result page has results to show.
    const standIn = await startBackend({ searchCondition: { key: 'news', keywords: [], genre: { main: 0, sub: 255 }, broadcastType: 1 } });
    const bridgeRun = await startBridgeRun();
    const { browser, close } = await launch({ lang });
    t.after(async () => {
      await close();
      await standIn.stop();
      if (bridgeRun) await bridgeRun.stop();
    });
    for (const spec of pages) {
      const backend = bridgeRun && BRIDGE_RUN_PAGES.has(spec.name) ? bridgeRun : standIn;
      for (const [width, height] of sizes) {
        await t.test(`${spec.name} ${width}x${height}`, async () => {
          const { page, context, problems } = await openPage(browser, { width, height });
          try {
            await open(page, backend, spec);
            if (!spec.plain) assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
            assert.deepEqual(await layoutProblems(page), []);
            const tab = await tabThrough(page);
            assert.deepEqual(tab.missed, [], `of ${tab.stops} tab stops`);
            assert.deepEqual(tab.unseen, [], 'focus not shown');
            await page.evaluate(() => document.activeElement && document.activeElement.blur());
            if (out) await page.screenshot({ path: join(out, `${spec.name}-${lang}-${width}x${height}.png`) });
            for (const [view, show] of spec.views || []) {
              await show(page);
              await sleep(300);
              assert.deepEqual(await layoutProblems(page), [], view);
              const more = await tabThrough(page);
              assert.deepEqual(more.missed, [], `${view}: of ${more.stops} tab stops`);
              assert.deepEqual(more.unseen, [], `${view}: focus not shown`);
              await page.evaluate(() => document.activeElement && document.activeElement.blur());
              if (out) await page.screenshot({ path: join(out, `${spec.name}-${view}-${lang}-${width}x${height}.png`) });
            }
            // Markup in a title stays text.
            assert.equal(await page.evaluate(() => window.__injected), undefined);
            assert.equal(await page.$$eval('img[src="x"]', (l) => l.length), 0);
            if (spec.showsInjected) {
              assert.ok((await page.evaluate(() => document.body.innerText)).includes(INJECTED_TITLE));
            }
            assert.deepEqual(problems, []);
            assert.deepEqual(backend.logs.filter((l) => l && l.level === 'error'), []);
            if (!spec.plain) {
              // The application goes: the page says so, and nothing fails in it.
              await backend.suspend();
              try {
                await waitFor(() => page.evaluate(() => document.body.dataset.connection === 'disconnected'));
                assert.ok(await page.$eval('#connection', (el) => !el.hidden && el.textContent.length > 0));
                assert.deepEqual(await layoutProblems(page), [], 'disconnected');
                await sleep(700);
                if (out) await page.screenshot({ path: join(out, `${spec.name}-disconnected-${lang}-${width}x${height}.png`) });
              } finally {
                await backend.resume();
              }
              assert.deepEqual(pageProblems(problems), []);
            }
          } finally {
            await context.close();
          }
        });
      }
    }
  });
}
