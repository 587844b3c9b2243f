// axe-core on every page and each of its views, in each language, at 1366x768 and 1920x1080
// (the page opened at the smaller, then made larger; its views at the larger only, their
// markup being the same at both): no critical or serious
// violation. The rules of WCAG 2.x A and AA, axe's best practices and the check that a control's
// name holds its visible text. The counts of each impact per page go to axe-counts.jsonl beside
// the screenshots. The stand-in serves every page: the markup is the pages' own, whoever
// answers them.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { axeViolations, countByImpact } from '../lib/axe.mjs';
import { startBackend } from '../lib/backend.mjs';
import { launch, openPage } from '../lib/browser.mjs';
import { pageProblems, waitFor } from '../lib/checks.mjs';
import { AXE_SIZES, matrix, open } from '../lib/pages.mjs';

const { pages, sizes, langs } = matrix(AXE_SIZES);
const out = process.env.ZEPH_PAGES_OUT;
const largest = Math.max(...AXE_SIZES.map(([w]) => w));

async function check(page, what) {
  const violations = await axeViolations(page);
  if (out) appendFileSync(join(out, 'axe-counts.jsonl'), `${JSON.stringify({ page: what, ...countByImpact(violations), rules: violations.map((v) => v.id) })}\n`);
  const grave = violations.filter((v) => v.impact === 'critical' || v.impact === 'serious');
  assert.deepEqual(grave.map((v) => `${v.impact} ${v.id}: ${v.help} (${v.targets.slice(0, 3).join(', ')})`), [], what);
}

for (const lang of langs) {
  test(`axe in ${lang}`, { skip: sizes.length === 0 }, async (t) => {
    const backend = await startBackend({ searchCondition: { key: 'news', keywords: [], genre: { main: 0, sub: 255 }, broadcastType: 1 } });
    const { browser, close } = await launch({ lang });
    t.after(async () => {
      await close();
      await backend.stop();
    });
    for (const spec of pages) {
      await t.test(spec.name, async () => {
        // Opened once and resized: the same document at each size (axe is put into it once).
        const [[firstWidth, firstHeight], ...more] = [...sizes].sort((a, b) => a[0] - b[0]);
        const { page, context, problems } = await openPage(browser, { width: firstWidth, height: firstHeight });
        try {
          await open(page, backend, spec);
          if (spec.showsInjected) await waitFor(() => page.evaluate(() => document.querySelector('.event, .item') !== null));
          await check(page, `${spec.name}-${lang}-${firstWidth}x${firstHeight}`);
          for (const [width, height] of more) {
            await page.setViewport({ width, height, deviceScaleFactor: 1 });
            await sleep(300);
            await check(page, `${spec.name}-${lang}-${width}x${height}`);
          }
          const [width, height] = more.length ? more[more.length - 1] : [firstWidth, firstHeight];
          if (width === largest) {
            for (const [view, show] of spec.views || []) {
              await show(page);
              await sleep(300);
              await check(page, `${spec.name}-${view}-${lang}-${width}x${height}`);
            }
          }
          assert.deepEqual(pageProblems(problems), []);
        } finally {
          await context.close();
        }
      });
    }
  });
}
