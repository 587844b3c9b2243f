// Every page in each language and size: no console error or failed request, no sideways
// scroll, no text cut off or below 14 px, every control reachable with Tab with its focus
// shown, and a screenshot. Every page runs against bridge-run when there are generated
// stations; the guide, search results and recordings come from a store it made.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, openPage } from '../lib/browser.mjs';
import { BRIDGE_RUN_PAGES, prepareBridgeRunStore, registerSearch, startBackend, startBridgeRun } from '../lib/backend.mjs';
import { bridgeRunConfig } from '../lib/bridge-run.mjs';
import { layoutProblems, pageProblems, tabThrough, waitFor } from '../lib/checks.mjs';
import { INJECTED_TITLE } from '../stand-in/model.mjs';
import { matrix, open } from '../lib/pages.mjs';

const { pages, sizes, langs } = matrix();
const out = process.env.ZEPH_PAGES_OUT;
// The guide, the search results and the recordings come from a store bridge-run made.
const DATA_PAGES = ['recordList', 'programList', 'searchResult'];
const withData = pages.some((p) => DATA_PAGES.includes(p.name)) && bridgeRunConfig();
const store = withData ? await prepareBridgeRunStore() : null;
test.after(async () => store && store.remove());
const injected = (backend) => (backend === standIn ? INJECTED_TITLE : bridgeRunConfig().injectedTitle);
let standIn = null;

for (const lang of langs) {
  test(`pages in ${lang}`, { skip: sizes.length === 0 }, async (t) => {
    // The pages of recordings, the guide and search on a bridge-run over the store (playing
    // the first station, as the application plays its last channel); the others on one that
    // plays nothing (its programme events would redraw a list while Tab goes through it).
    // The one over the store runs from the first of its pages to the last only: it plays a
    // station all the while, which costs the processor the other pages' time too.
    const bridgeRun = await startBridgeRun();
    let dataRun = store ? null : bridgeRun;
    const lastData = pages.findLastIndex((p) => DATA_PAGES.includes(p.name));
    // Without generated stations, the stand-in (with a stored search condition).
    standIn = bridgeRun ? null : await startBackend({ searchCondition: { key: 'news', keywords: [], genre: { main: 0, sub: 255 }, broadcastType: 1 } });
    const { browser, close } = await launch({ lang });
    t.after(async () => {
      await close();
      if (standIn) await standIn.stop();
      if (bridgeRun) await bridgeRun.stop();
      if (dataRun && dataRun !== bridgeRun) await dataRun.stop();
    });
    for (const [index, spec] of pages.entries()) {
      const data = DATA_PAGES.includes(spec.name);
      if (data && store && !dataRun) dataRun = await startBridgeRun({ store });
      const backend = bridgeRun && BRIDGE_RUN_PAGES.has(spec.name) ? (data ? dataRun : bridgeRun) : standIn;
      for (const [width, height] of sizes) {
        await t.test(`${spec.name} ${width}x${height}`, async () => {
          const { page, context, problems } = await openPage(browser, { width, height });
          try {
            // The search condition lives as long as bridge-run: stored again after each start.
            if (backend === dataRun && spec.name === 'searchResult') await registerSearch(dataRun, 'ニュース', 255);
            await open(page, backend, spec);
            // The programmes and recordings have come once the markup title shows (as text).
            if (spec.showsInjected) {
              await waitFor(async () => (await page.evaluate(() => document.body.innerText)).includes(injected(backend)));
            }
            if (!spec.plain) assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
            // In English the prefectures and areas read in English (every one has a reading).
            if (lang === 'en' && (await page.$('#prefecture'))) {
              await waitFor(async () => (await page.$$eval('#area option', (l) => l.length)) > 0);
              const places = await page.$$eval('#prefecture option, #area option', (l) => l.map((o) => o.textContent));
              assert.deepEqual(places.filter((n) => !/^[\x20-\x7e]+$/.test(n)), [], 'places without their English reading');
            }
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
            assert.equal(await page.evaluate(() => window.__injected ?? window.injected), undefined);
            assert.equal(await page.$$eval('img[src="x"]', (l) => l.length), 0);
            if (spec.showsInjected) {
              await waitFor(async () => (await page.evaluate(() => document.body.innerText)).includes(injected(backend)));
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
      if (index === lastData && dataRun !== bridgeRun) {
        await dataRun.stop();
        dataRun = null;
      }
    }
  });
}
