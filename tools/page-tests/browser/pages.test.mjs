// Every page in each language and size: no console error or failed request, no sideways
// scroll, no text cut off or below 14 px, every control reachable with Tab with its focus
// shown, and a screenshot.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launch, openPage } from '../lib/browser.mjs';
import { startBackend } from '../lib/backend.mjs';
import { layoutProblems, tabThrough } from '../lib/checks.mjs';
import { matrix, open } from '../lib/pages.mjs';

const { pages, sizes, langs } = matrix();
const out = process.env.ZEPH_PAGES_OUT;

for (const lang of langs) {
  test(`pages in ${lang}`, async (t) => {
    const backend = await startBackend();
    const { browser, close } = await launch({ lang });
    t.after(async () => {
      await close();
      await backend.stop();
    });
    for (const spec of pages) {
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
            assert.deepEqual(problems, []);
            assert.deepEqual(backend.logs.filter((l) => l && l.level === 'error'), []);
          } finally {
            await context.close();
          }
        });
      }
    }
  });
}
