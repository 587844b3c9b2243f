// The settings page: reception mode and signal, area, channel scan and channel visibility,
// recording volume, consent to sending usage history, tuner facts, and initialising.

import { Page, t, language } from '../common/page.js';
import { h, clear, confirmDialog, notice, showDialog } from '../common/ui.js';
import { formatLength } from '../common/jst.js';
import { AreaPicker, Scan, Visibility, loadSegment, setSegment } from '../common/setup.js';

const page = new Page();
const $ = (id) => document.getElementById(id);

// ---- Tabs (arrows move among them)

const tabs = [...document.querySelectorAll('[role=tab]')];
function selectTab(tab, focus) {
  for (const t2 of tabs) {
    const on = t2 === tab;
    t2.setAttribute('aria-selected', String(on));
    t2.tabIndex = on ? 0 : -1;
    $(t2.getAttribute('aria-controls')).hidden = !on;
  }
  if (focus) tab.focus();
  if (tab.id === 'tab-reception') startSignal();
  else stopSignal();
}
for (const tab of tabs) {
  tab.addEventListener('click', () => selectTab(tab, false));
  tab.addEventListener('keydown', (e) => {
    const i = tabs.indexOf(tab);
    let next = null;
    if (e.key === 'ArrowDown' || e.key === 'ArrowRight') next = tabs[(i + 1) % tabs.length];
    else if (e.key === 'ArrowUp' || e.key === 'ArrowLeft') next = tabs[(i + tabs.length - 1) % tabs.length];
    else if (e.key === 'Home') next = tabs[0];
    else if (e.key === 'End') next = tabs[tabs.length - 1];
    if (!next) return;
    e.preventDefault();
    selectTab(next, true);
  });
}

// ---- Reception mode and signal

const segmentRadios = [...document.querySelectorAll('input[name=segment]')];
for (const r of segmentRadios) {
  r.addEventListener('change', async () => {
    if (!r.checked) return;
    if (await setSegment(page, Number(r.value))) notice(t('setup.segmentChanged'), 'ok');
    await loadSegment(page, segmentRadios);
  });
}

let signalTimer = null;
async function loadSignal() {
  const reply = await page.call('reqGetAntennaLevel');
  const entries = reply && reply.ok && Array.isArray(reply.data) ? reply.data : null;
  const level = entries && entries.find((e) => e && e.infoType === 16);
  const cn = entries && entries.find((e) => e && e.infoType === 3);
  const value = level && Number.isFinite(level.integerValue) ? level.integerValue : null;
  $('signal-bar').style.width = `${value ?? 0}%`;
  $('signal-bar').parentElement.setAttribute('aria-valuenow', String(value ?? 0));
  $('signal-text').textContent = value === null ? t('settings.signalUnknown')
    : t('settings.signalValue', { level: value, cn: cn && Number.isFinite(cn.integerValue) ? cn.integerValue : '—' });
}
function startSignal() {
  stopSignal();
  if (page.bridge.state !== 'open') return;
  loadSignal();
  signalTimer = setInterval(loadSignal, 2000);
}
function stopSignal() {
  clearInterval(signalTimer);
  signalTimer = null;
}

// ---- Area, scan, visibility

const area = new AreaPicker(page, { region: $('region'), prefecture: $('prefecture'), area: $('area') });
const visibility = new Visibility(page, $('visibility'));
new Scan(page, {
  start: $('scan-start'),
  cancel: $('scan-cancel'),
  bar: $('scan-bar'),
  text: $('scan-text'),
  onEnd: (state) => {
    if (state === 4) visibility.load();
  },
});
$('area-apply').addEventListener('click', async () => {
  if (await area.apply()) {
    notice(t('setup.areaChanged'), 'ok');
    await visibility.load();
  } else {
    notice(t('setup.areaFailed'), 'error');
  }
});
$('visibility-save').addEventListener('click', async () => {
  const saved = await visibility.save();
  notice(saved ? t('setup.visibilitySaved') : t('setup.visibilityFailed'), saved ? 'ok' : 'error');
});

// ---- Recording volume

let partitions = [];
async function loadPartitions() {
  const [list, id] = await Promise.all([page.call('reqGetPartitionList'), page.call('reqGetRecordPartitionId')]);
  partitions = list && list.ok && Array.isArray(list.data) ? list.data : [];
  const current = id && id.ok && id.data ? id.data.partitionId : null;
  const select = clear($('partition'));
  for (const p of partitions) select.append(h('option', { value: String(p.partitionId), text: String(p.path ?? p.partitionId) }));
  select.disabled = partitions.length === 0;
  if (current !== null) select.value = String(current);
  const chosen = partitions.find((p) => p.partitionId === current);
  $('free-time').textContent = chosen && Number.isFinite(chosen.recordableTime)
    ? t('settings.freeTime', { time: formatLength(chosen.recordableTime, language()) }) : t('settings.noPartition');
}
$('partition').addEventListener('change', async (e) => {
  const reply = await page.call('reqSetRecordPartitionId', { partitionId: Number(e.target.value) });
  if (!(reply && reply.ok)) notice(t('settings.partitionFailed'), 'error');
  await loadPartitions();
});

// ---- Consent

async function loadConsent() {
  const reply = await page.call('reqGetCognitiveSetting');
  $('consent').checked = Boolean(reply && reply.ok && reply.data && reply.data.isSendBehaviorHistory === true);
}
$('consent').addEventListener('change', async (e) => {
  const reply = await page.call('reqSetCognitiveSetting', { isSendBehaviorHistory: e.target.checked });
  if (!(reply && reply.ok)) notice(t('settings.consentFailed'), 'error');
  await loadConsent();
});

// ---- Tuner facts

const PLATFORM_KEYS = [
  ['Model Name', 'settings.modelName'],
  ['Serial Number', 'settings.serial'],
  ['Firmware Version', 'settings.firmware'],
  ['Tuner Version', 'settings.tunerVersion'],
  ['Application Version', 'settings.appVersion'],
  ['Vendor Name', 'settings.vendor'],
];
async function loadPlatform() {
  const reply = await page.call('regGetPlatformInfo');
  const info = reply && reply.ok && Array.isArray(reply.data) && reply.data[0] && typeof reply.data[0] === 'object' ? reply.data[0] : {};
  const dl = clear($('platform'));
  for (const [key, label] of PLATFORM_KEYS) {
    const value = typeof info[key] === 'string' && info[key] !== '' ? info[key] : '—';
    dl.append(h('dt', { text: t(label) }), h('dd', { text: value, dataset: { key } }));
  }
}
$('platform-reload').addEventListener('click', loadPlatform);

// ---- Initialising

$('reset').addEventListener('click', async () => {
  const yes = await confirmDialog(t('settings.resetTitle'), t('settings.resetConfirm'), t('settings.resetButton'), true);
  if (!yes) return;
  const reply = await page.call('reqInitializeSetting');
  if (reply && reply.ok) notice(t('settings.resetDone'), 'ok');
  else if (reply && reply.data && reply.data.errorInfo === 'recordingNow') {
    await showDialog({
      title: t('settings.resetRefusedTitle'),
      body: t('settings.resetWhileRecording'),
      actions: [{ label: t('common.ok'), value: null, kind: 'primary' }],
    });
  } else notice(t('settings.resetFailed'), 'error');
});

page.start(async () => {
  await Promise.all([
    loadSegment(page, segmentRadios),
    area.load(),
    visibility.load(),
    loadPartitions(),
    loadConsent(),
    loadPlatform(),
  ]);
  if (!$('sec-reception').hidden) startSignal();
});
page.bridge.onState((s) => {
  if (s !== 'open') stopSignal();
});
page.on('repPartitionListUpdated', loadPartitions);
