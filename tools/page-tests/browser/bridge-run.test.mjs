// The pages against the application's bridge (bridge-run on a simulated stick playing the
// generated stations): what they show against the generator's input, and what they cause
// outside the page: the stick tunes, the windows' actions bridge-run prints, the stored
// settings, the process's exit. Japanese, 1280x720.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launch, openPage } from '../lib/browser.mjs';
import { BridgeRun, bridgeRunConfig, generatedServices } from '../lib/bridge-run.mjs';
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
