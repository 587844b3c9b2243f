// The pages under test and how to open one.

import { setTimeout as sleep } from 'node:timers/promises';
import { waitFor } from './checks.mjs';

// The splash page's name keeps its decomposed marks (U+30D5 U+309A) in the file and the URL.
export const SPLASH = 'html/splash/スプラッシュ_170921_pc_ループ.html'.normalize('NFD');

// Views of a page beyond the first: each is checked like the page itself.
const click = (selector) => (page) => page.click(selector);
const PANELS = ['channels', 'volume', 'av', 'record', 'signal', 'windows'].map((p) => [p, click(`#t-${p}`)]);
const TABS = ['channels', 'recording', 'privacy', 'tuner', 'reset'].map((t) => [t, click(`#tab-${t}`)]);
const STEPS = [1, 2, 3, 4, 5].map((n) => [`step${n}`, (page) => page.evaluate((k) => {
  for (const s of document.querySelectorAll('.wizard-step')) s.hidden = s.dataset.step !== String(k);
}, n)]);

export const PAGES = [
  { name: 'preview', path: 'html_melk/preview/index.html', overVideo: true, views: PANELS },
  { name: 'preview_10_9', path: 'html_melk/preview_10_9/index.html', overVideo: true, views: PANELS },
  { name: 'recordList', path: 'html_melk/recordList/index.html', showsInjected: true },
  { name: 'reservationList', path: 'html_melk/reservationList/index.html' },
  { name: 'programList', path: 'html_melk/programList/index.html', showsInjected: true },
  { name: 'searchResult', path: 'html_melk/searchResult/index.html' },
  { name: 'setting', path: 'html_melk/setting/index.html', views: TABS },
  { name: 'initial', path: 'html_melk/initial/index.html', views: STEPS },
  { name: 'splash', path: SPLASH, plain: true },
  { name: 'html-preview', path: 'html/preview.html', plain: true, overVideo: true },
  { name: 'html-player', path: 'html/player.html', plain: true, overVideo: true },
];

export const SIZES = [[1280, 720], [1920, 1080]];
// axe-core's sizes.
export const AXE_SIZES = [[1366, 768], [1920, 1080]];
export const LANGS = ['ja', 'en'];

function chosen(list, value, key) {
  if (!value) return list;
  const out = list.filter((x) => key(x) === value);
  if (out.length === 0) throw new Error(`nothing to test for ${value}`);
  return out;
}

export function matrix(sizes = SIZES) {
  const env = process.env;
  const size = env.ZEPH_PAGES_SIZE;
  return {
    pages: chosen(PAGES, env.ZEPH_PAGES_PAGE, (p) => p.name),
    // A size asked for that is not among these: none of them.
    sizes: size && !sizes.some((s) => `${s[0]}x${s[1]}` === size) ? [] : chosen(sizes, size, (s) => `${s[0]}x${s[1]}`),
    langs: chosen(LANGS, env.ZEPH_PAGES_LANG, (l) => l),
  };
}

// A picture stands in for the video behind the pages that lie over it.
export async function videoBehind(page) {
  const cdp = await page.createCDPSession();
  await cdp.send('Emulation.setDefaultBackgroundColorOverride', { color: { r: 46, g: 84, b: 70, a: 1 } });
}

// Opens a page and waits until it has connected and loaded its data.
export async function open(page, backend, spec) {
  if (spec.overVideo) await videoBehind(page);
  const response = await page.goto(backend.pageUrl(spec.path, { query: !spec.plain }), { waitUntil: 'load' });
  if (!response || response.status() !== 200) throw new Error(`${spec.path}: ${response && response.status()}`);
  if (!spec.plain) {
    await waitFor(() => page.evaluate(() => document.body.dataset.connection === 'open'));
    // The replies come at once; give the page the time to draw them.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await sleep(400);
  }
}
