// The pages against the application's bridge (bridge-run on a simulated stick playing the
// generated stations): what they show against the generator's input, and what they cause
// outside the page: the stick tunes, the windows' actions bridge-run prints, the stored
// settings, the process's exit. Japanese, 1280x720.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, openPage } from '../lib/browser.mjs';
import { BridgeRun, bridgeRunConfig, generatedServices, prepareStore } from '../lib/bridge-run.mjs';
import { pageProblems, waitFor } from '../lib/checks.mjs';
import { PAGES, open } from '../lib/pages.mjs';

const config = bridgeRunConfig();
const skip = config ? false : 'bridge-run is driven only with generated stations (ZEPH_BRIDGE_RUN_CONFIG)';
const only = process.env.ZEPH_PAGES_PAGE;
const out = process.env.ZEPH_PAGES_OUT;
const wanted = (name) => skip || Boolean(only && only !== name);
const spec = (name) => PAGES.find((p) => p.name === name);
const shot = async (page, name) => {
  if (out) await page.screenshot({ path: join(out, `bridge-${name}.png`) });
};

// Markup in a broadcast title is shown as its characters and never becomes an element.
async function assertInert(page) {
  assert.equal(await page.evaluate(() => window.injected), undefined);
  assert.equal(await page.$$eval('img[src="x"]', (l) => l.length), 0);
  assert.ok((await page.evaluate(() => document.body.innerText)).includes(config.injectedTitle));
}

const text = (page, selector) => page.$eval(selector, (el) => el.textContent);
const visible = (page, selector) => page.$eval(selector, (el) => !el.hidden && !el.closest('[hidden]') && el.getBoundingClientRect().height > 0).catch(() => false);
const action = (bridge, ui, match = () => true) => bridge.actions.find((a) => a.ui === ui && match(a));

// A scan of the stick's whole band takes about 15 s; the page's requests without a reply (the
// programme lists) end after its 10 s time-out.
const SCAN_MS = 60000;
const LIST_MS = 20000;

let browser = null;
let closeBrowser = async () => {};
if (!skip) ({ browser, close: closeBrowser } = await launch({ lang: 'ja' }));
test.after(() => closeBrowser());

// One page on a bridge-run of its own; fn(page, bridge, problems).
async function withPage(name, fn, options = {}) {
  const bridge = await new BridgeRun(config, options).start();
  const { page, context, problems } = await openPage(browser, { width: 1280, height: 720 });
  try {
    await open(page, bridge, spec(name));
    await fn(page, bridge, problems);
    assert.deepEqual(pageProblems(problems), []);
  } finally {
    await context.close();
    await bridge.stop();
  }
}

const services = config ? generatedServices(config) : [];
const stationOf = (sid) => config.stations.find((s) => s.serviceId === sid || s.oneSegServiceId === sid);
const label = (s) => `${String(s.number).padStart(3, '0')}${s.name}`;
// The stored channel list of the area.
const storedList = (bridge) => {
  const settings = bridge.settings();
  return settings[`ChannelListWithAreaCode_${settings.UDKeyForAreaCode}`] || [];
};

for (const name of ['preview', 'preview_10_9', 'recordList', 'reservationList', 'programList', 'searchResult', 'setting', 'initial']) {
  test(`${name}: bridge-run quits and starts again with the same token`, { skip: wanted(name) }, () => withPage(name, async (page, bridge, problems) => {
    assert.equal(await bridge.suspend(), 0);
    await waitFor(() => page.evaluate(() => document.body.dataset.connection === 'disconnected'));
    assert.ok(await visible(page, '#connection'));
    assert.match(await text(page, '#connection'), /接続が切れました/);
    assert.deepEqual(pageProblems(problems), []);
    await bridge.resume();
    await waitFor(() => page.evaluate(() => document.body.dataset.connection === 'open'), 15000);
    assert.equal(await visible(page, '#connection'), false);
  }, { scanned: true }));
}

// The application keeps no reservations: the page says so for both lists, and asks nothing
// more of the bridge.
test('reservations: none kept, said plainly', { skip: wanted('reservationList') }, () => withPage('reservationList', async (page) => {
  await waitFor(() => visible(page, '#empty'), LIST_MS);
  assert.ok(await visible(page, '#auto-empty'));
  assert.equal(await page.$$eval('#list li', (rows) => rows.length), 0);
  await shot(page, 'reservationList');
}, { scanned: true }));

test('player: the channel list, a selection tunes the stick, volume, mute, errors, windows', { skip: wanted('preview') }, () => withPage('preview', async (page, bridge) => {
  // The full-segment services of the stations, in the stick's order; Enter opens the list.
  const full = services.filter((s) => !s.oneSeg);
  await page.focus('#t-channels');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await page.$$eval('.channel', (l) => l.length)) === full.length, LIST_MS);
  const heads = await page.$$eval('.channel .channel-head', (l) => l.map((e) => e.textContent));
  assert.deepEqual(heads, full.map(label));
  await shot(page, 'preview-channels');

  // The second one: the stick tunes its frequency.
  await page.focus('.channel');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  const second = full[1];
  await waitFor(() => action(bridge, 'selectChannel', (a) => a.serviceId === second.sid && a.result === '0x00000000'));
  assert.equal(await bridge.tunedFrequency(), stationOf(second.sid).frequency);

  // Volume and mute reach the player's controls.
  await page.click('#t-volume');
  await page.focus('#volume');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowRight');
  await waitFor(() => action(bridge, 'volume', (a) => Math.abs(a.value - 0.05) < 1e-6));
  await page.click('#mute');
  await waitFor(() => action(bridge, 'mute'));
  await waitFor(() => page.$eval('#mute', (b) => b.getAttribute('aria-pressed') === 'true'));

  // A reception error of the model is shown with its code, and goes when cleared. The model
  // may clear a signal error of its own soon after (the stick receives well), so what the
  // page showed is recorded as it happens.
  await page.evaluate(() => {
    window.__shownErrors = [];
    const error = document.getElementById('error');
    new MutationObserver(() => {
      if (!error.hidden) window.__shownErrors.push(document.getElementById('error-code').textContent);
    }).observe(error, { attributes: true, childList: true, subtree: true, characterData: true });
  });
  bridge.command('screen-error 0xE202');
  await waitFor(() => page.evaluate(() => window.__shownErrors.some((t) => t.includes('E202'))));
  await shot(page, 'preview-error');
  bridge.command('screen-error clear');
  await waitFor(async () => !(await visible(page, '#error')));

  // The other windows and full screen are asked of the application, after the reply.
  await page.click('#t-windows');
  await page.click('[data-window="6"]');
  await page.click('#t-full');
  await waitFor(() => action(bridge, 'showWindow', (a) => a.windowType === 6) && action(bridge, 'fullScreen'));
  assert.ok(action(bridge, 'showManagementWindow'));
}, { scanned: true }));

// A recording's data file grows (checked 2 s apart); its size.
async function growing(bridge) {
  const size = () => storedRecordings(bridge.recordDir).map((f) => (existsSync(f.data) ? statSync(f.data).size : 0)).reduce((a, b) => a + b, 0);
  const before = size();
  await sleep(2000);
  const after = size();
  return after > before ? after : 0;
}

test('player: the record panel shows a recording and stops it, of a one-segment service or after the picture changed segment', { skip: wanted('preview') }, () => withPage('preview', async (page, bridge) => {
  const client = bridge.client();
  const enabled = (id) => page.$eval(id, (b) => !b.disabled);
  const cases = [
    { name: 'one-segment service', service: services.find((s) => s.oneSeg), change: false },
    // The player changes to one segment by itself; the recording goes on in the full segment.
    { name: 'full-segment service, then its one-segment picture', service: services.find((s) => !s.oneSeg), change: true },
  ];
  for (const c of cases) {
    const selected = await client.request('reqSelectChannel', { serviceId: c.service.sid, originalNetworkId: stationOf(c.service.sid).networkId }, { timeoutMs: 30000 });
    assert.ok(selected.ok, `${c.name}: ${JSON.stringify(selected)}`);
    await waitFor(async () => (await text(page, '#b-channel')).includes(c.service.name), LIST_MS);
    await page.click('#t-record');
    // The present programme is known once the channel's banner has it: until then the start
    // is refused and tried again.
    await waitFor(async () => {
      if (await enabled('#rec-this')) await page.click('#rec-this');
      return enabled('#rec-stop');
    }, 20000, 1000).catch(() => assert.fail(`${c.name}: no stop offered once recording`));
    assert.ok(await waitFor(() => growing(bridge), 10000), `${c.name}: the recording grows`);
    if (c.change) {
      bridge.command('autosegment 1 0');
      const partner = services.find((s) => s.oneSeg && stationOf(s.sid) === stationOf(c.service.sid));
      await waitFor(async () => (await text(page, '#b-channel')).includes(partner.name), LIST_MS);
      await sleep(2000);
    }
    // The page opened again during the recording finds it too.
    await page.reload({ waitUntil: 'load' });
    await waitFor(() => page.evaluate(() => document.body.dataset.connection === 'open'));
    await page.click('#t-record');
    await waitFor(() => enabled('#rec-stop'), 10000).catch(() => {});
    assert.equal(await text(page, '#rec-state'), '録画しています。', c.name);
    assert.ok(await enabled('#rec-stop'), `${c.name}: the stop offered`);
    await shot(page, `preview-recording-${c.change ? 'changed' : 'oneseg'}`);
    await page.click('#rec-stop');
    await waitFor(async () => (await text(page, '#rec-state')) === '録画していません。');
    await sleep(1000);
    assert.equal(await growing(bridge), 0, `${c.name}: the recording stopped`);
    await page.click('#t-record');
  }
}, { scanned: true, broadcastRate: true }));

test('settings: mode, area, scan, channels, consent, tuner, initialise', { skip: wanted('setting') }, () => withPage('setting', async (page, bridge) => {
  // One-segment fixed, full-segment fixed, automatic: the model's stored view mode and segment.
  const stored = (mode, oneSeg) => () => bridge.settings().viewMode === mode && (oneSeg === undefined || bridge.settings().UDKeyForSegmentIsOneseg === oneSeg);
  await page.click('input[name=segment][value="3"]');
  await waitFor(stored(1, true));
  await page.click('input[name=segment][value="2"]');
  await waitFor(stored(1, false));
  await page.click('input[name=segment][value="1"]');
  await waitFor(stored(0));

  // Area: another one is stored.
  await page.click('#tab-channels');
  await page.select('#region', '1');
  const id = Number(await page.$eval('#area', (s) => s.value));
  await page.click('#area-apply');
  await waitFor(() => bridge.settings().UDKeyForPresetLocationId === id);

  // A scan to its end lists every generated service, and only those.
  await page.click('#scan-start');
  await waitFor(async () => (await text(page, '#scan-text')).includes('終わりました'), SCAN_MS);
  assert.equal(await page.$eval('#scan-bar', (b) => b.style.width), '100%');
  await waitFor(async () => (await page.$$eval('#visibility input', (l) => l.length)) === services.length, LIST_MS);
  const names = await page.$$eval('#visibility li', (l) => l.map((e) => e.textContent));
  assert.deepEqual(names.map((n) => services.find((s) => n.includes(s.name) && n.includes(String(s.number).padStart(3, '0')))).filter(Boolean).length, services.length);
  assert.deepEqual(storedList(bridge).map((c) => c.serviceId).sort(), services.map((s) => s.sid).sort());
  await shot(page, 'setting-channels');

  // One hidden: stored so in the whole list.
  const hidden = services.find((s) => names[1].includes(s.name) && names[1].includes(String(s.number).padStart(3, '0')));
  await page.click('#visibility li:nth-child(2) input');
  await page.click('#visibility-save');
  await waitFor(() => storedList(bridge).some((c) => c.serviceId === hidden.sid && c.checked === false));
  assert.equal(storedList(bridge).filter((c) => c.checked).length, services.length - 1);

  // Consent: off until chosen, then stored.
  await page.click('#tab-privacy');
  assert.equal(await page.$eval('#consent', (b) => b.checked), false);
  await page.click('#consent');
  await waitFor(() => bridge.settings()['Persistent+IsEnabledCollectLog'] === true);

  // The stick's facts.
  await page.click('#tab-tuner');
  const v = config.stick.versionBytes;
  const firmware = (v[2] << 8) | v[3];
  await waitFor(async () => (await text(page, '#platform [data-key="Model Name"]')) === config.stick.modelName);
  assert.equal(await text(page, '#platform [data-key="Serial Number"]'), config.stick.serialNumber);
  assert.equal(await text(page, '#platform [data-key="Firmware Version"]'), `${firmware >> 8}.${(firmware >> 4) & 15}.${firmware & 15}`);

  // Initialise: the application wipes its settings but consent's and quits.
  await page.click('#tab-reset');
  await page.click('#reset');
  await waitFor(() => page.$('dialog[open] .btn-danger'));
  await page.click('dialog[open] .btn-danger');
  await waitFor(() => action(bridge, 'initialize'));
  assert.equal(await bridge.ended(), 0);
  assert.deepEqual(Object.keys(bridge.settings()).filter((k) => !k.startsWith('Persistent+')), []);
  await waitFor(() => page.evaluate(() => document.body.dataset.connection === 'disconnected'));
}));

test('first-run setting: consent, area, scan, channels, mode, the first channel plays', { skip: wanted('initial') }, () => withPage('initial', async (page, bridge) => {
  assert.deepEqual(await page.$$eval('input[name=consent]', (l) => l.map((r) => r.checked)), [false, false]);
  assert.equal(await page.$eval('#next', (b) => b.disabled), true);
  await page.click('input[name=consent][value=no]');
  await page.click('#next');
  await waitFor(() => bridge.settings()['Persistent+IsEnabledCollectLog'] === false);
  await waitFor(() => visible(page, '[data-step="1"]'));
  await page.click('#next');
  await waitFor(() => visible(page, '[data-step="2"]'));
  assert.equal(await page.$eval('#next', (b) => b.disabled), true);
  await page.click('#scan-start');
  await waitFor(() => page.$eval('#next', (b) => !b.disabled), SCAN_MS);
  await page.click('#next');
  await waitFor(() => visible(page, '[data-step="3"]'));
  await waitFor(async () => (await page.$$eval('#visibility input', (l) => l.length)) === services.length, LIST_MS);
  await page.click('#next');
  await waitFor(() => visible(page, '[data-step="4"]'));
  await page.click('input[name=segment][value="1"]');
  await page.click('#next');
  await waitFor(() => visible(page, '[data-step="5"]'));
  // The first full-segment service in channel-number order.
  const first = services.filter((s) => !s.oneSeg).sort((a, b) => a.number - b.number)[0];
  await waitFor(async () => (await text(page, '#first-channel')) !== '', LIST_MS);
  // Its number and name as generated; a branch number is the model's (it follows the area).
  const shown = await text(page, '#first-channel');
  assert.ok(shown.startsWith(String(first.number).padStart(3, '0')) && shown.endsWith(` ${first.name}`), shown);
  await shot(page, 'initial-finish');
  await page.click('#next');
  await waitFor(() => action(bridge, 'toggleWindow', (a) => a.windowType === 12));
  const select = bridge.actions.findIndex((a) => a.ui === 'selectChannel' && a.serviceId === first.sid);
  const toggle = bridge.actions.findIndex((a) => a.ui === 'toggleWindow');
  assert.ok(select >= 0 && select < toggle, JSON.stringify(bridge.actions));
  assert.equal(await bridge.tunedFrequency(), stationOf(first.sid).frequency);
  assert.equal(bridge.settings().EasySettingIsDone, true);
}));

// ---- The guide, search and recordings over a store the application made itself: both
// stations watched long enough for their eight days of programmes, and a few seconds of each
// one's present programme recorded. Made once for this file, copied for each test.

// Two recordings of the first station's present programme, of 9 and 4 seconds.
const RECORD_SECONDS = [9, 4];
let store = null;
const prepared = async () => {
  store ??= prepareStore(config, { recordSeconds: RECORD_SECONDS });
  return store;
};
test.after(async () => {
  const made = store && (await store.catch(() => null));
  if (made) await made.remove();
});

const DAY = 86400;
// 04:00 Japan time of the broadcast day holding t.
const dayStartOf = (t) => Math.floor((t + 9 * 3600 - 4 * 3600) / DAY) * DAY - 5 * 3600;
const hhmm = (t) => new Intl.DateTimeFormat('en-GB', { timeZone: 'Asia/Tokyo', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(new Date(t * 1000));
const span = (e) => `${hhmm(e.start)}–${hhmm(e.start + e.duration)}`;
// The generated programmes of a full-segment service starting on broadcast day `day`.
const programmesOn = (sid, day) => {
  const from = dayStartOf(config.now) + day * DAY;
  return stationOf(sid).programmes.filter((e) => e.start >= from && e.start < from + DAY);
};
const fullServices = services.filter((s) => !s.oneSeg);
// The guide keeps the first day from the schedule's three-hour segment of now (from 09:00
// Japan time at the stations' 10:40): earlier segments are past.
const segmentOf = (t) => Math.floor((t + 9 * 3600) / 10800) * 10800 - 9 * 3600;
// The model's time now (it started at the stations' time when bridge-run did).
const modelNow = (bridge) => config.now + (Date.now() - bridge.startedAt) / 1000;

// What a page shows of the guide's columns: per column, each programme's start and title.
const guideColumns = (page) => page.$$eval('#columns .column', (cols) => cols.map((c) =>
  [...c.querySelectorAll('.event')].map((e) => `${e.querySelector('.time').textContent} ${e.querySelector('.name').textContent}`)));

test('guide: each day\'s programmes as broadcast, details, watch, reserve refused, zoom', { skip: wanted('programList') }, async () => {
  const from = await prepared();
  await withPage('programList', async (page, bridge) => {
    const heads = await page.$$eval('.grid-head .name', (l) => l.map((e) => e.textContent));
    assert.deepEqual(heads, fullServices.map((s) => s.name));
    const segment = segmentOf(config.now);
    const expected = (day) => fullServices.map((s) => programmesOn(s.sid, day)
      .filter((e) => day > 0 || e.start >= segment)
      .map((e) => `${hhmm(e.start)} ${e.name}`));
    await waitFor(async () => JSON.stringify(await guideColumns(page)) === JSON.stringify(expected(0)), LIST_MS).catch(async () => {
      assert.deepEqual(await guideColumns(page), expected(0));
    });
    // The markup title of the programme on the air stays text.
    await assertInert(page);
    await shot(page, 'programList');

    // The one tab stop is the programme on the air; arrows go across and back.
    const onAir = stationOf(fullServices[0].sid).programmes.find((e) => e.start <= config.now && config.now < e.start + e.duration);
    // Its name read out begins with what the cell shows (start and title), then the span.
    const label = await page.$eval('.event[tabindex="0"]', (el) => el.getAttribute('aria-label'));
    assert.equal(label, `${hhmm(onAir.start)} ${onAir.name}（${span(onAir)}）`);
    await page.focus('.event[tabindex="0"]');
    for (const key of ['ArrowRight', 'ArrowLeft']) await page.keyboard.press(key);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), label);

    // Its details: description and extended items as generated.
    await page.keyboard.press('Enter');
    await waitFor(() => page.$('dialog[open] .description'));
    const details = await page.$eval('dialog[open]', (d) => ({
      description: d.querySelector('.description').textContent,
      items: [...d.querySelectorAll('.extended dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]),
    }));
    assert.equal(details.description, onAir.text);
    assert.deepEqual(details.items, onAir.items);
    await shot(page, 'programList-details');
    // Reserve: refused, and shown.
    await page.click('dialog[open] .btn:nth-child(2)');
    await waitFor(() => page.$eval('dialog[open]', (d) => d.textContent.includes('予約に対応していません')));
    await page.keyboard.press('Escape');
    // Watch: the stick tunes the programme's station.
    await page.focus('.event[tabindex="0"]');
    await page.keyboard.press('Enter');
    await waitFor(() => page.$('dialog[open] .btn-primary'));
    await page.click('dialog[open] .btn-primary');
    await waitFor(async () => (await bridge.tunedFrequency()) === stationOf(fullServices[0].sid).frequency, 15000);

    // Eight days; another day's programmes.
    assert.equal(await page.$$eval('#days .btn', (l) => l.length), 8);
    await page.click('#days .btn:nth-child(4)');
    await waitFor(async () => JSON.stringify(await guideColumns(page)) === JSON.stringify(expected(3)), LIST_MS).catch(async () => {
      assert.deepEqual(await guideColumns(page), expected(3));
    });

    // Zoom is stored.
    const before = await page.$eval('#zoom-value', (e) => Number.parseInt(e.textContent, 10));
    await page.click('#zoom-in');
    await waitFor(() => bridge.settings().UDKeyForEpgMagnificationRatio === before + 1);
  }, { from });
});

// A channel never tuned has no programme information: its column is hatched and empty, and says
// why where it is seen, whatever the scroll; the channel being watched has its programmes.
test('guide: a channel never tuned says it has no programme information yet', { skip: wanted('programList') }, async () => {
  const bridge = await new BridgeRun(config, { scanned: true, playsAtStart: true, broadcastRate: true }).start();
  const { page, context, problems } = await openPage(browser, { width: 1280, height: 720 });
  try {
    const [watched, never] = fullServices;
    const client = bridge.client();
    await waitFor(async () => {
      const reply = await client.request('reqGetProgramList', { dateSegment: 0, broadcastType: 1 });
      return reply.ok && reply.data.some((p) => p.serviceInfo && p.serviceInfo.serviceId === watched.sid);
    }, 60000, 500);
    await open(page, bridge, spec('programList'));
    await waitFor(() => page.$$eval('#columns .column', (cols) => cols.length === 2 && cols[0].querySelector('.event') !== null));
    const columns = await page.$$eval('#columns .column', (cols) => cols.map((c) => {
      const note = c.querySelector('.gap-text');
      const r = note ? note.getBoundingClientRect() : null;
      const grid = document.getElementById('grid').getBoundingClientRect();
      const hit = r ? document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) : null;
      return {
        name: c.getAttribute('aria-label'),
        programmes: c.querySelectorAll('.event').length,
        note: c.classList.contains('unreceived') && note ? note.textContent : null,
        seen: Boolean(r && hit === note && r.top >= grid.top && r.bottom <= grid.bottom),
        hatched: getComputedStyle(c.querySelector('.gap') || c).backgroundImage.startsWith('repeating-linear-gradient'),
      };
    }));
    assert.equal(columns[0].name, watched.name);
    assert.ok(columns[0].programmes > 0);
    assert.equal(columns[0].note, null);
    assert.deepEqual(columns[1], {
      name: never.name, programmes: 0, seen: true, hatched: true,
      note: 'この日の番組情報をまだ受信していません。番組情報はこのチャンネルを受信しているあいだに届きます。',
    });
    await shot(page, 'programList-never-tuned');
    assert.deepEqual(pageProblems(problems), []);
  } finally {
    await context.close();
    await bridge.stop();
  }
});

// The search's result as the application defines it, over the generated programmes the guide
// keeps: the genre's programmes not yet ended (every programme for any genre), with the keyword
// in the title, the description or an extended item, on the eight days, day by day.
function searched(keyword, genre, now) {
  const from = dayStartOf(config.now);
  const segment = segmentOf(config.now);
  const days = [];
  for (let day = 0; day < 8; day += 1) {
    const found = [];
    for (const s of fullServices) {
      for (const e of programmesOn(s.sid, day)) {
        if (genre !== 255 && ((e.genre >> 4) !== genre || e.start + e.duration < now)) continue;
        const texts = [e.name, e.text, ...e.items.flat()];
        if (keyword && !texts.some((t) => t.includes(keyword))) continue;
        if (e.start < segment || e.start >= from + 8 * DAY) continue;
        found.push(`${span(e)} ${e.name}`);
      }
    }
    days.push(found);
  }
  return days;
}

// The rows are the days' results, day after day (in any order within a day).
function assertDayByDay(rows, days) {
  let at = 0;
  for (const [day, found] of days.entries()) {
    assert.deepEqual(rows.slice(at, at + found.length).sort(), [...found].sort(), `day ${day}`);
    at += found.length;
  }
  assert.equal(rows.length, at);
}

const resultRows = (page) => page.$$eval('#list .item', (l) => l.map((e) =>
  `${e.querySelector('.result-when .muted').textContent} ${e.querySelector('.item-title').textContent}`));

test('search: from the guide\'s form to the result page, the condition edited there', { skip: wanted('searchResult') }, async () => {
  const from = await prepared();
  await withPage('programList', async (page, bridge) => {
    await page.type('#keyword', 'ニュース');
    await page.select('#genre', '0');
    await page.click('#search button[type=submit]');
    await waitFor(() => action(bridge, 'showWindow', (a) => a.windowType === 9));

    // The result window shows the condition and its programmes.
    const { page: results, context, problems } = await openPage(browser, { width: 1280, height: 720 });
    try {
      await open(results, bridge, spec('searchResult'));
      assert.equal(await results.$eval('#keyword', (i) => i.value), 'ニュース');
      assert.equal(await results.$eval('#genre', (s) => s.value), '0');
      const want = searched('ニュース', 0, modelNow(bridge));
      assert.ok(want.flat().length > 0);
      await waitFor(async () => (await resultRows(results)).length > 0, LIST_MS);
      assertDayByDay(await resultRows(results), want);
      await shot(results, 'searchResult');

      // Edited: any genre, another keyword found only in the extended items.
      await results.$eval('#keyword', (i) => { i.value = ''; });
      await results.type('#keyword', '山田');
      await results.select('#genre', '255');
      await results.click('#search button[type=submit]');
      const again = searched('山田', 255, modelNow(bridge));
      await waitFor(async () => (await resultRows(results)).length === again.flat().length, LIST_MS).catch(() => {});
      assertDayByDay(await resultRows(results), again);
      // A keyword nothing has: none, said so.
      await results.$eval('#keyword', (i) => { i.value = ''; });
      await results.type('#keyword', '該当なしの言葉');
      await results.click('#search button[type=submit]');
      await waitFor(() => visible(results, '#empty'), LIST_MS);
      assert.equal((await resultRows(results)).length, 0);
      // A result's details.
      await results.$eval('#keyword', (i) => { i.value = ''; });
      await results.type('#keyword', '天気予報');
      await results.click('#search button[type=submit]');
      await waitFor(async () => (await resultRows(results)).length > 0, LIST_MS);
      await results.focus('.item');
      await results.keyboard.press('Enter');
      await waitFor(() => results.$('dialog[open] .description'));
      assert.match(await results.$eval('dialog[open] .description', (d) => d.textContent), /^天気予報。/);
      await shot(results, 'searchResult-details');
      assert.deepEqual(pageProblems(problems), []);
    } finally {
      await context.close();
    }
  }, { from });
});

// The recordings' files: each index's title and its data and thumbnail files.
function storedRecordings(dir) {
  const out = [];
  const walk = (d) => {
    for (const entry of readdirSync(d, { withFileTypes: true })) {
      const path = join(d, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/^rec.*\.xml$/.test(entry.name)) {
        const xml = readFileSync(path, 'utf8');
        const field = (tag) => (new RegExp(`<${tag}>([^<]*)</${tag}>`).exec(xml) || [])[1]?.trim() ?? '';
        const title = Buffer.from(field('TitleName'), 'hex').toString('utf8').split('\0')[0];
        const at = (f) => (f ? join(dirname(path), f.replace(/^\/+/, '')) : null);
        out.push({ index: path, title, data: at(field('TsFilePath')), thumbnail: at(field('DatFilePath')) });
      }
    }
  };
  walk(dir);
  return out;
}

// A recording's length by ffprobe: its pictures at their rate (the stations' files loop every
// few seconds, and their time stamps with them).
function ffprobeSeconds(file) {
  const out = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-count_frames',
    '-show_entries', 'stream=nb_read_frames,r_frame_rate', '-of', 'json', file], { encoding: 'utf8' })).streams[0];
  const [num, den] = out.r_frame_rate.split('/').map(Number);
  return Number(out.nb_read_frames) / (num / den);
}

// Clicks a recording's row (the list is drawn again on each update of the store).
const clickItem = (page, n) => waitFor(async () => {
  await page.click(`.item:nth-child(${n})`);
  return true;
});

test('record list: titles, lengths, thumbnails; protect, play, refused and done deletes', { skip: wanted('recordList') }, async () => {
  const from = await prepared();
  await withPage('recordList', async (page, bridge) => {
    const files = storedRecordings(bridge.recordDir);
    assert.equal(files.length, RECORD_SECONDS.length);
    const rows = () => page.$$eval('.item .item-title', (l) => l.map((e) => e.textContent));
    // The first station's present programme, the markup title shown as text.
    const red = fullServices[0];
    const onAir = stationOf(red.sid).programmes.find((e) => e.start <= config.now && config.now < e.start + e.duration);
    await waitFor(async () => (await rows()).length === RECORD_SECONDS.length, LIST_MS).catch(() => {});
    assert.deepEqual(await rows(), RECORD_SECONDS.map(() => onAir.name));
    assert.deepEqual(files.map((f) => f.title), RECORD_SECONDS.map(() => onAir.name));
    await assertInert(page);

    // Each one's details: its channel, its length against ffprobe's (each file's length once),
    // its thumbnail.
    const lengths = files.map((f) => Math.floor(ffprobeSeconds(f.data)));
    const shownLengths = [];
    for (let i = 0; i < RECORD_SECONDS.length; i += 1) {
      await clickItem(page, i + 1);
      await waitFor(async () => (await page.$eval(`.item:nth-child(${i + 1})`, (e) => e.getAttribute('aria-current'))) === 'true' && (await text(page, '#d-length')) !== '');
      await sleep(300);
      assert.ok((await text(page, '#d-channel')).includes(red.name), await text(page, '#d-channel'));
      const length = /\((?:(\d+):)?(\d+):(\d+)\)/.exec(await text(page, '#d-length'));
      assert.ok(length, await text(page, '#d-length'));
      const shown = Number(length[1] ?? 0) * 3600 + Number(length[2]) * 60 + Number(length[3]);
      shownLengths.push(shown);
      const file = files[lengths.findIndex((l) => Math.abs(l - shown) <= 1)];
      assert.ok(file, `${shown} s, ffprobe ${lengths}`);
      if (file.thumbnail && existsSync(file.thumbnail) && statSync(file.thumbnail).size > 0) {
        await waitFor(() => page.$eval('#thumb', (img) => !img.hidden && img.complete && img.naturalWidth > 0));
        const src = await page.$eval('#thumb', (img) => img.src);
        assert.deepEqual(Buffer.from(src.slice(src.indexOf(',') + 1), 'base64'), readFileSync(file.thumbnail));
      }
    }
    assert.equal(new Set(shownLengths).size, RECORD_SECONDS.length, `lengths ${shownLengths}`);
    await shot(page, 'recordList');

    // Protect: the delete button off, and the flag kept by the store across a restart.
    const client = bridge.client();
    const ids = (await client.request('reqGetContentList')).data.map((c) => c.objectId);
    await clickItem(page, 1);
    await page.click('#protect');
    await waitFor(() => page.$eval('#delete', (b) => b.disabled));
    await bridge.suspend();
    await bridge.resume();
    await waitFor(() => page.evaluate(() => document.body.dataset.connection === 'open'), 15000);
    const again = bridge.client();
    // The list's order need not be the page's: the protected one is the page's first row.
    const listed = (await again.request('reqGetContentList')).data;
    assert.deepEqual(listed.map((c) => c.deleteProtected).sort(), [false, true]);
    const first = listed.find((c) => c.deleteProtected).objectId;
    const other = ids.find((id) => id !== first);
    await clickItem(page, 1);
    await waitFor(() => page.$eval('#protect', (b) => b.getAttribute('aria-pressed') === 'true'));
    await page.click('#protect');
    await waitFor(() => page.$eval('#delete', (b) => !b.disabled));

    // Play it: then its deletion is refused, and shown; the files stay.
    await page.click('#play');
    await waitFor(() => action(bridge, 'play', (a) => a.result === 0 && a.objectId === first));
    const before = storedRecordings(bridge.recordDir);
    await page.click('#delete');
    await waitFor(() => page.$('dialog[open] .btn-danger'));
    await page.click('dialog[open] .btn-danger');
    await waitFor(async () => (await page.$$eval('.notice-error', (l) => l.length)) === 1);
    await shot(page, 'recordList-refused');
    assert.equal((await rows()).length, 2);
    assert.ok(before.every((f) => existsSync(f.data) && existsSync(f.index)));

    // Stopped, it goes with its files.
    assert.equal((await again.request('reqTrickPlay', { trickPlay: 10 })).ok, true);
    await waitFor(() => action(bridge, 'stop'));
    await clickItem(page, 1);
    await page.click('#delete');
    await waitFor(() => page.$('dialog[open] .btn-danger'));
    await page.click('dialog[open] .btn-danger');
    await waitFor(async () => (await rows()).length === 1);
    assert.equal(storedRecordings(bridge.recordDir).length, 1);
    assert.equal(before.filter((f) => existsSync(f.data) || existsSync(f.index)).length, 1);

    // A deletion by another client removes the row.
    assert.equal((await again.request('reqRemoveContents', { objectIds: [other] })).ok, true);
    await waitFor(async () => (await rows()).length === 0);
    await waitFor(() => visible(page, '#empty'));
    assert.equal(storedRecordings(bridge.recordDir).length, 0);
  }, { from, playsAtStart: true });
});
