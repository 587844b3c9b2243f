// What every page must satisfy, measured in the page: no sideways scrolling, no text cut
// off or too small, every control reachable with Tab with its focus shown.

import { setTimeout as sleep } from 'node:timers/promises';

// Text the page cuts: outside the window sideways, cut by its own box or by an ancestor that
// hides what overflows, or ended with an ellipsis. Elements marked data-clip-ok (the guide's
// programme blocks, whose whole text is in their label and details) are left out.
export function layoutProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const describe = (el) => `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${el.className && typeof el.className === 'string' ? `.${el.className.trim().split(/\s+/).join('.')}` : ''} "${(el.textContent || '').trim().slice(0, 40)}"`;
    const root = document.scrollingElement || document.documentElement;
    if (root.scrollWidth > window.innerWidth + 1) problems.push(`horizontal scroll: ${root.scrollWidth} > ${window.innerWidth}`);
    const bodyFont = parseFloat(getComputedStyle(document.body).fontSize);
    if (bodyFont < 14) problems.push(`body font ${bodyFont}px`);
    for (const el of document.body.querySelectorAll('*')) {
      if (['OPTION', 'SCRIPT', 'STYLE', 'svg', 'path'].includes(el.tagName) || el.closest('svg')) continue;
      if (el.closest('[hidden], [data-clip-ok]')) continue;
      const cs = getComputedStyle(el);
      if (cs.display === 'none' || cs.visibility === 'hidden') continue;
      const text = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
      if (!text) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (el.closest('.visually-hidden')) continue;
      const size = parseFloat(cs.fontSize);
      if (size < 14) problems.push(`text below 14px (${size}px): ${describe(el)}`);
      if (r.left < -1 || r.right > window.innerWidth + 1) problems.push(`outside the window: ${describe(el)}`);
      if (cs.textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth + 1) problems.push(`ellipsis: ${describe(el)}`);
      const hides = (v) => v === 'hidden' || v === 'clip';
      if (hides(cs.overflowX) && el.scrollWidth > el.clientWidth + 1) problems.push(`cut sideways: ${describe(el)}`);
      if (hides(cs.overflowY) && el.scrollHeight > el.clientHeight + 1) problems.push(`cut below: ${describe(el)}`);
      // Up to the nearest ancestor that scrolls in each direction: what lies beyond it can be
      // scrolled to.
      const scrolls = (v) => v === 'auto' || v === 'scroll';
      let checkX = true;
      let checkY = true;
      for (let a = el.parentElement; a && a !== document.documentElement && (checkX || checkY); a = a.parentElement) {
        const acs = getComputedStyle(a);
        const ar = a.getBoundingClientRect();
        if (checkX && hides(acs.overflowX) && (r.left < ar.left - 1 || r.right > ar.right + 1)) {
          problems.push(`cut sideways by ${a.tagName.toLowerCase()}${a.id ? `#${a.id}` : ''}: ${describe(el)}`);
          break;
        }
        if (checkY && hides(acs.overflowY) && (r.top < ar.top - 1 || r.bottom > ar.bottom + 1)) {
          problems.push(`cut below by ${a.tagName.toLowerCase()}${a.id ? `#${a.id}` : ''}: ${describe(el)}`);
          break;
        }
        if (scrolls(acs.overflowX)) checkX = false;
        if (scrolls(acs.overflowY)) checkY = false;
      }
    }
    return problems;
  });
}

// The page's tab stops (one per radio group), each with a key.
function tabStops(page) {
  return page.evaluate(() => {
    const visible = (el) => {
      if (el.closest('[hidden], [inert]')) return false;
      const cs = getComputedStyle(el);
      if (cs.visibility === 'hidden' || cs.display === 'none') return false;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0;
    };
    const stops = [];
    let n = 0;
    for (const el of document.querySelectorAll('a[href], button, input, select, textarea, [tabindex]')) {
      if (el.disabled || el.tabIndex < 0 || !visible(el)) continue;
      const key = el.type === 'radio' && el.name ? `radio:${el.name}` : `el:${n++}`;
      el.dataset.tabKey = key;
      if (!stops.includes(key)) stops.push(key);
    }
    return stops;
  });
}

// Presses Tab until every stop has had the focus; returns the stops never reached and the
// ones whose focus was not shown.
export async function tabThrough(page) {
  const stops = await tabStops(page);
  await page.evaluate(() => {
    if (document.activeElement) document.activeElement.blur();
  });
  const reached = new Set();
  const unseen = [];
  for (let i = 0; i < stops.length * 2 + 6 && reached.size < stops.length; i += 1) {
    await page.keyboard.press('Tab');
    const info = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const cs = getComputedStyle(el);
      const shown = el.matches(':focus-visible') &&
        ((cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) >= 2) || cs.boxShadow !== 'none');
      return { key: el.dataset.tabKey || null, shown, what: `${el.tagName.toLowerCase()}#${el.id} ${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 30)}` };
    });
    if (!info || !info.key) continue;
    reached.add(info.key);
    if (!info.shown) unseen.push(info.what);
  }
  return { stops: stops.length, missed: stops.filter((k) => !reached.has(k)), unseen };
}

export async function waitFor(what, ms = 8000, step = 50) {
  const end = Date.now() + ms;
  for (;;) {
    // A query of an element not there yet throws: that is "not yet", until the time is up.
    let v;
    let error;
    try {
      v = await what();
    } catch (e) {
      error = e;
    }
    if (v) return v;
    if (Date.now() > end) throw error ?? new Error('timed out waiting');
    await sleep(step);
  }
}

// Chromium's own lines about a WebSocket it could not open (the application gone): not the
// page's errors.
export function pageProblems(problems) {
  return problems.filter((p) => !(p.kind === 'console' && /^WebSocket connection to 'ws:\/\/127\.0\.0\.1:\d+\/\?token=\w+' failed/.test(p.text)));
}
