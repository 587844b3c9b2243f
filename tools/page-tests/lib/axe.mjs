// axe-core in a page: the rules of WCAG 2.x A and AA and axe's best practices, with the check
// that a control's accessible name holds its visible text. The package lives where run.sh
// installed it.

import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const modules = resolve(process.env.ZEPH_PAGES_NODE_MODULES ||
  fileURLToPath(new URL('../../../build/page-tests', import.meta.url)));
let source = null;

export const IMPACTS = ['critical', 'serious', 'moderate', 'minor'];

// The violations of the page as it is now: [{ id, impact, help, targets }].
export async function axeViolations(page) {
  source ??= readFileSync(join(modules, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');
  // Through the debugging protocol, which the pages' script policy does not apply to.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(source);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {
      resultTypes: ['violations'],
      rules: { 'label-content-name-mismatch': { enabled: true } },
    });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      targets: v.nodes.map((n) => n.target.join(' ')),
    }));
  });
}

// The number of violating elements by impact.
export function countByImpact(violations) {
  const counts = Object.fromEntries(IMPACTS.map((i) => [i, 0]));
  for (const v of violations) counts[v.impact] = (counts[v.impact] || 0) + v.targets.length;
  return counts;
}
