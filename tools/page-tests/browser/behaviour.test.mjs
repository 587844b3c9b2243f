// What the pages do with the stand-in bridge in states bridge-run cannot reach (see
// bridge-run.test.mjs for the rest, and lib/backend.mjs for why): a page without port and
// token, the player's banner, viewer points and a recording played with its controls, the
// record list's sorting, 64-bit ids, disc writer and second volume, and the settings' refusals
// while recording. Japanese, 1280x720.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launch, openPage } from '../lib/browser.mjs';
import { startBackend } from '../lib/backend.mjs';
import { pageProblems, waitFor } from '../lib/checks.mjs';
import { PAGES, open } from '../lib/pages.mjs';
import { INJECTED_TITLE } from '../stand-in/model.mjs';

const only = process.env.ZEPH_PAGES_PAGE;
const out = process.env.ZEPH_PAGES_OUT;
// A picture of a state worth looking at.
const shot = async (page, name) => {
  if (out) await page.screenshot({ path: join(out, `state-${name}.png`) });
};
const wanted = (name) => !only || only === name;
const spec = (name) => PAGES.find((p) => p.name === name);

const { browser, close } = await launch({ lang: 'ja' });
test.after(close);

// One page on a backend of its own; fn(page, backend, problems).
async function withPage(name, fn, options = {}) {
  const backend = await startBackend({ eventDelayMs: 200, ...options });
  const { page, context, problems } = await openPage(browser, { width: 1280, height: 720 });
  try {
    await open(page, backend, spec(name));
    await fn(page, backend, problems);
    assert.deepEqual(pageProblems(problems), []);
    assert.deepEqual(backend.logs.filter((l) => l && l.level === 'error'), []);
  } finally {
    await context.close();
    await backend.stop();
  }
}

const text = (page, selector) => page.$eval(selector, (el) => el.textContent);
const visible = (page, selector) => page.$eval(selector, (el) => !el.hidden && !el.closest('[hidden]') && el.getBoundingClientRect().height > 0).catch(() => false);
const requests = (backend, api) => backend.requests.filter((r) => r.ApiName === api);

// Markup in a title is shown as its characters and never becomes an element.
async function assertInert(page) {
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.equal(await page.$$eval('img[src="x"]', (l) => l.length), 0);
  assert.ok((await page.evaluate(() => document.body.innerText)).includes(INJECTED_TITLE));
}

test('a page opened without port and token says so and tries nothing', { skip: !wanted('recordList') }, async () => {
  const backend = await startBackend();
  const { page, context, problems } = await openPage(browser, { width: 1280, height: 720 });
  try {
    await page.goto(backend.pageUrl(spec('recordList').path, { query: false }));
    await waitFor(() => page.evaluate(() => document.body.dataset.connection === 'unconfigured'));
    assert.match(await text(page, '#connection'), /Zeph Mobile から開いてください/);
    assert.deepEqual(problems, []);
    assert.equal(backend.requests.length, 0);
  } finally {
    await context.close();
    await backend.stop();
  }
});

test('player: the banner, another client\'s change, Escape, recording, where the page draws', { skip: !wanted('preview') }, () => withPage('preview', async (page, backend) => {
  // The banner names the channel on the air and goes after 5 s.
  assert.ok(await visible(page, '#banner'));
  assert.match(await text(page, '#b-channel'), /011 ゼフ総合テレビ/);
  await waitFor(async () => !(await visible(page, '#banner')), 7000);

  // Arrows move in the channel list; the banner follows a selection.
  await page.focus('#t-channels');
  await page.keyboard.press('Enter');
  await waitFor(() => page.$$eval('.channel', (l) => l.length === 3));
  assert.equal(requests(backend, 'reqServiceListWithPreviewPoint').length >= 1, true);
  await assertInert(page);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.textContent.includes('あおば放送')), true);
  await shot(page, 'preview-channels');
  await page.keyboard.press('Enter');
  await waitFor(() => visible(page, '#banner'));
  await waitFor(async () => (await text(page, '#b-channel')).includes('031 あおば放送'));
  assert.equal(await visible(page, '#p-channels'), false);

  // Another client changes the channel: the banner follows.
  backend.selectChannel(0x0410);
  await waitFor(async () => (await text(page, '#b-channel')).includes('021 みなとテレビ'));

  // Escape closes a panel and gives the focus back to its button.
  await page.click('#t-volume');
  await page.focus('#volume');
  await page.keyboard.press('Escape');
  assert.equal(await visible(page, '#p-volume'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 't-volume');

  // Recording this programme, then stopping it.
  await page.click('#t-record');
  await page.click('#rec-this');
  await waitFor(() => backend.actions.some((a) => a.ui === 'record' && a.mode === 1));
  await waitFor(async () => (await page.$eval('#rec-stop', (b) => !b.disabled)));
  await page.click('#rec-stop');
  await waitFor(() => backend.actions.some((a) => a.ui === 'stopRecording'));

  // The page reports where it draws: the toolbar, and the whole page under a dialog.
  const areas = await page.evaluate(() => window.zephHitAreas);
  const bar = await page.$eval('#toolbar', (el) => el.getBoundingClientRect().toJSON());
  assert.ok(areas.some((a) => a.x <= bar.left && a.y <= bar.top && a.x + a.width >= bar.right));
  assert.ok(areas.every((a) => a.width < 1280 || a.height < 720));
}));

test('player: a ranking from the guide service shows viewer points', { skip: !wanted('preview') }, () => withPage('preview', async (page) => {
  await page.click('#t-channels');
  await waitFor(() => page.$$eval('.channel', (l) => l.length === 3));
  assert.match(await page.$eval('.channel', (el) => el.textContent), /注目度 400/);
}, { previewPoints: true }));

test('player: playing a recording, pause, skip, seek, stop', { skip: !wanted('preview') }, () => withPage('preview', async (page, backend) => {
  backend.play(backend.model.recordings.find((r) => r.id === 1003));
  await waitFor(() => visible(page, '#playback'));
  await waitFor(async () => (await text(page, '#b-title')).includes('世界の車窓'));
  await waitFor(async () => (await text(page, '#pb-len')) === '2:00:03');
  assert.match(await text(page, '#pb-pos'), /^30:0\d$/);
  await page.click('#pb-pause');
  await waitFor(() => page.$eval('#pb-pause', (b) => b.dataset.paused === 'true'));
  await page.click('#pb-forward');
  await waitFor(async () => (await text(page, '#pb-pos')) === '30:15');
  await shot(page, 'preview-playback');
  await page.focus('#pb-seek');
  await page.keyboard.press('End');
  await waitFor(() => requests(backend, 'reqTrickPlay').some((r) => r.Data.trickPlay === 5 && r.Data.seekType === 3 && r.Data.seekPosition === 1));
  await page.click('#pb-stop');
  await waitFor(() => backend.actions.some((a) => a.ui === 'stopPlayback'));
  await waitFor(async () => !(await visible(page, '#playback')));
}));

// The store bridge-run records into holds one station's programme (the guide of a station tuned
// after another does not always come, so recordings of several channels are not made there),
// one volume and no disc writer: titles to sort, a 64-bit id, the writer's state and a second
// volume are the stand-in's.
test('record list: sorting, a 64-bit id, the disc writer, another volume', { skip: !wanted('recordList') }, () => withPage('recordList', async (page, backend) => {
  await assertInert(page);
  const rows = () => page.$$eval('.item .item-title', (l) => l.map((e) => e.textContent));
  assert.deepEqual(await rows(), ['昼のニュース', INJECTED_TITLE, '連続ドラマ　海辺の町　第3話', '世界の車窓から見る日本の四季 特別編 ～北海道から沖縄まで、列車で巡る長い旅の記録～']);
  // By title (Japanese collation).
  await page.click('#sort-title');
  assert.notDeepEqual(await rows(), ['昼のニュース', INJECTED_TITLE]);
  await page.click('#sort-date');

  // Arrows move and show the details with the thumbnail.
  await page.focus('.item');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await waitFor(async () => (await text(page, '#d-title')) === '連続ドラマ　海辺の町　第3話');
  await waitFor(() => page.$eval('#thumb', (img) => !img.hidden && img.complete && img.naturalWidth === 160));
  assert.match(await text(page, '#d-length'), /54分 \(54:12\)/);
  await shot(page, 'recordList-details');

  // The 64-bit id goes back to the bridge whole.
  await page.click('.item:nth-child(2)');
  await page.click('#play');
  await waitFor(() => requests(backend, 'reqPlayMediaContent').some((r) => r.Data.objectId === 4294967301));

  // Space chooses programmes for the disc writer, and so does a click on a row's box (drawn, not
  // a control inside the row's option): the row reads as selected.
  await page.focus('.item');
  await page.keyboard.press('Space');
  await page.click('.item:nth-child(3) .check');
  assert.deepEqual(await page.$$eval('.item', (l) => l.map((e) => e.getAttribute('aria-selected'))), ['true', 'false', 'true', 'false']);
  assert.deepEqual(await page.$$eval('.item .check', (l) => l.map((e) => e.dataset.checked)), ['true', 'false', 'true', 'false']);
  await shot(page, 'recordList-chosen');
  await page.click('#writer');
  await waitFor(() => backend.actions.some((a) => a.ui === 'writer'));
  await waitFor(async () => (await text(page, '#writer-state')).includes('起動中'));

  // Another volume.
  await page.select('#partition', '2');
  await waitFor(() => backend.model.partition === 2);
  await waitFor(async () => /2時間1分/.test(await text(page, '#free-time')));
}));

// A programme protected by another page after this one read the list: its deletion is refused
// and the page says why, with the list read again (the delete button off).
test('record list: a deletion refused for a protection the page had not heard of', { skip: !wanted('recordList') }, () => withPage('recordList', async (page, backend) => {
  const rows = () => page.$$eval('.item .item-title', (l) => l.map((e) => e.textContent));
  await waitFor(async () => (await rows()).includes('昼のニュース'));
  await page.click('.item:nth-child(1)');
  await waitFor(async () => (await text(page, '#d-title')) === '昼のニュース');
  assert.equal(await page.$eval('#delete', (b) => b.disabled), false);
  backend.model.recordings.find((r) => r.title === '昼のニュース').locked = true;
  await page.click('#delete');
  await waitFor(() => page.$('dialog[open] .btn-danger'));
  await page.click('dialog[open] .btn-danger');
  await waitFor(async () => (await page.$$eval('.notice-error', (l) => l.map((e) => e.textContent))).includes('保護されているため削除できませんでした'));
  await waitFor(() => page.$eval('#delete', (b) => b.disabled));
  assert.ok(await visible(page, '#delete-note'));
  assert.ok((await rows()).includes('昼のニュース'));
  assert.equal(requests(backend, 'reqRemoveContents').length, 1);
  await shot(page, 'recordList-protected-refused');
}));

// A programme begun above the grid's view shows its start and title at the view's top, under the
// channels' heads (a sticky title): the one on the air at 09:00 (a film from 08:00 to 10:00),
// its first 60 pixels scrolled away.
test('guide: the title of a programme begun above the view stays in view', { skip: !wanted('programList') }, () => withPage('programList', async (page) => {
  await waitFor(() => page.$('.event[tabindex="0"]'));
  const seen = await page.evaluate(() => {
    const grid = document.getElementById('grid');
    const cell = document.querySelector('.event[tabindex="0"]');
    const heads = () => document.getElementById('heads').getBoundingClientRect();
    grid.scrollTop += cell.getBoundingClientRect().top - heads().bottom + 60;
    const time = cell.querySelector('.time');
    const title = time.getBoundingClientRect();
    const box = cell.getBoundingClientRect();
    const hit = document.elementFromPoint(title.left + 8, title.top + title.height / 2);
    return {
      cellTop: box.top, cellBottom: box.bottom, headsBottom: heads().bottom, titleTop: title.top,
      titleBottom: title.bottom, shown: hit === time || time.contains(hit),
    };
  });
  const info = JSON.stringify(seen);
  assert.ok(Math.abs(seen.cellTop + 60 - seen.headsBottom) <= 1 && seen.cellBottom > seen.headsBottom + 60, info);
  const middle = (seen.titleTop + seen.titleBottom) / 2;
  assert.ok(middle > seen.headsBottom && middle < seen.headsBottom + 30, info);
  assert.equal(seen.shown, true, `the title is what shows there: ${info}`);
  await shot(page, 'programList-sticky-title');
}, { now: 1797292800 }));

test('splash: the art moves in a loop, and stands still when asked for reduced motion', { skip: !wanted('splash') }, async () => {
  const backend = await startBackend();
  const { page, context, problems } = await openPage(browser, { width: 1280, height: 720 });
  try {
    await open(page, backend, spec('splash'));
    assert.ok(decodeURIComponent(page.url()).endsWith('スプラッシュ_170921_pc_ループ.html'.normalize('NFD')));
    const running = () => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running' && a.effect.getComputedTiming().iterations === Infinity).length);
    assert.ok((await running()) >= 3);
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
    await waitFor(async () => (await running()) === 0);
    assert.ok(await page.$eval('.w3', (el) => getComputedStyle(el).opacity === '1'));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await backend.stop();
  }
});

test('settings: mode change and initialise refused while recording, the recording volume', { skip: !wanted('setting') }, () => withPage('setting', async (page, backend) => {
  await page.click('input[name=segment][value="3"]');
  await waitFor(() => backend.model.segment === 3);
  backend.model.recording = { id: 9, sid: 0x0408, start: 0, stop: 0 };
  await page.click('input[name=segment][value="2"]');
  await waitFor(() => page.$$eval('.notice-error', (l) => l.some((n) => n.textContent.includes('録画中'))));
  assert.equal(backend.model.segment, 3);
  assert.equal(await page.$eval('input[name=segment][value="3"]', (r) => r.checked), true);

  // Tabs move with the arrows.
  await page.focus('#tab-reception');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-channels');
  assert.ok(await visible(page, '#sec-channels'));

  // Recording volume.
  await page.click('#tab-recording');
  await page.select('#partition', '2');
  await waitFor(() => backend.model.partition === 2);

  // Initialise: refused while recording, shown.
  await page.click('#tab-reset');
  await page.click('#reset');
  await waitFor(() => page.$('dialog[open] .btn-danger'));
  await page.click('dialog[open] .btn-danger');
  await waitFor(() => page.$eval('dialog[open]', (d) => d.textContent.includes('録画中は初期化できません')).catch(() => false));
  assert.equal(backend.actions.some((a) => a.ui === 'initialize'), false);
  await page.keyboard.press('Escape');
}));
