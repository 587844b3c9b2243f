// The player page over the video: the programme banner, reception errors, the channel list
// and channel changes, volume and mute, captions, superimposed text and audio, direct
// recording, playback of a recording, full screen, web search, the signal and the other
// windows.

import { Page, t, language } from '../common/page.js';
import { h, clear, notice, rovingFocus, setTabStop } from '../common/ui.js';
import { channelLabel, channelName, channelNumber, isOnAir, programmeName, sameService } from '../common/format.js';
import { formatClock, formatDateTime, formatLength, formatSpan } from '../common/jst.js';
import { genreLabel } from '../common/genre.js';
import { watchHitAreas } from '../common/hitareas.js';

const page = new Page();
const $ = (id) => document.getElementById(id);
const BANNER_MS = 5000;

const state = {
  wave: 1, // 1 full-segment, 6 one-segment
  programType: 1, // 1 live, 2 a recording
  programme: null, // the banner's programme (a programme dictionary or a content's programInfo)
  content: null, // the recording playing
  position: 0, // seconds
  duration: 0,
  paused: false,
  positionAt: 0, // this machine's time of the last position
  volume: 1,
  mute: false,
  recording: false,
  channels: [],
  panel: null,
  seeking: false,
};

// ---- Banner

let bannerTimer = null;

function showBanner() {
  renderBanner();
  $('banner').hidden = false;
  clearTimeout(bannerTimer);
  bannerTimer = setTimeout(() => {
    $('banner').hidden = true;
  }, BANNER_MS);
}

function renderBanner() {
  const p = state.programme;
  const service = p && p.serviceInfo;
  $('b-channel').textContent = service ? channelLabel(service) : '';
  const kind = $('b-kind');
  kind.hidden = state.programType !== 2;
  kind.textContent = t('player.recorded');
  $('b-rec').hidden = !(p && p.recording === true) && !(state.programType === 1 && state.recording);
  $('b-title').textContent = p ? programmeName(p) : t('player.noProgramme');
  if (state.programType === 2 && state.content) {
    $('b-time').textContent = `${formatDateTime(state.content.recStartDate, language())} · ${formatLength(state.content.recDuration, language())}`;
  } else if (p && typeof p.startDate === 'number') {
    const len = typeof p.endDate === 'number' ? ` (${formatLength(p.endDate - p.startDate, language())})` : '';
    $('b-time').textContent = `${formatSpan(p.startDate, p.endDate)}${len}`;
  } else {
    $('b-time').textContent = '';
  }
  $('b-genre').textContent = p && Array.isArray(p.genre) && p.genre.length ? genreLabel(p.genre[0], language()) : '';
  const bar = $('b-progress');
  const now = page.now();
  if (state.programType === 1 && isOnAir(p, now)) {
    bar.hidden = false;
    bar.firstElementChild.style.width = `${(100 * (now - p.startDate)) / (p.endDate - p.startDate)}%`;
  } else {
    bar.hidden = true;
  }
}

// ---- Reception errors

const ARIB_ERROR_CODES = ['', 'E200', 'E201', 'E202', 'E203', 'E204', 'E209', 'E210', 'E301', 'E400', 'E401', 'E402'];

function showError(type) {
  const code = ARIB_ERROR_CODES[type];
  if (!code) return;
  $('error-code').textContent = t('player.errorCode', { code });
  $('error-text').textContent = t(`player.error.${code}`);
  $('error').hidden = false;
}

// ---- Panels (one open at a time; Escape closes it)

const PANELS = {
  't-channels': 'p-channels',
  't-volume': 'p-volume',
  't-av': 'p-av',
  't-record': 'p-record',
  't-signal': 'p-signal',
  't-windows': 'p-windows',
};

let signalTimer = null;

function openPanel(buttonId) {
  const panelId = PANELS[buttonId];
  const same = state.panel === panelId;
  closePanel(false);
  if (same) return;
  state.panel = panelId;
  $(panelId).hidden = false;
  $(buttonId).setAttribute('aria-expanded', 'true');
  if (panelId === 'p-channels') loadChannels(true);
  if (panelId === 'p-av') loadAv();
  if (panelId === 'p-record') renderRecord();
  if (panelId === 'p-signal') {
    loadSignal();
    signalTimer = setInterval(loadSignal, 2000);
  }
}

function closePanel(focusButton = true) {
  if (!state.panel) return;
  const buttonId = Object.keys(PANELS).find((k) => PANELS[k] === state.panel);
  $(state.panel).hidden = true;
  $(buttonId).setAttribute('aria-expanded', 'false');
  state.panel = null;
  clearInterval(signalTimer);
  signalTimer = null;
  if (focusButton) $(buttonId).focus();
}

// ---- Channels

function channelItems() {
  return [...$('channel-list').querySelectorAll('.channel')];
}

async function fetchChannels(wave) {
  // Viewer points come from the guide service; without it the plain list is used.
  const ranked = await page.call('reqServiceListWithPreviewPoint', { broadcastType: wave });
  const plain = ranked && ranked.ok && Array.isArray(ranked.data)
    ? ranked : await page.call('reqServiceList', { broadcastType: wave });
  const services = plain && plain.ok && Array.isArray(plain.data) ? plain.data.filter((s) => s && s.visible !== false) : [];
  const current = await page.call('reqCurrentProgramList', { broadcastType: wave });
  const programmes = current && current.ok && Array.isArray(current.data) ? current.data : [];
  return services.map((service) => ({
    service,
    programme: programmes.find((p) => sameService(p.serviceInfo, service)) || null,
    ranked: plain === ranked,
  }));
}

async function loadChannels(focus) {
  const wave = state.wave;
  const list = await fetchChannels(wave);
  if (wave !== state.wave) return;
  state.channels = list;
  const ul = clear($('channel-list'));
  $('channel-empty').hidden = list.length > 0;
  for (const { service, programme, ranked } of list) {
    const selected = service.previewing === true;
    const points = ranked && Number.isFinite(service.previewPoint)
      ? h('span', { class: 'badge', text: t('player.points', { n: service.previewPoint }) }) : null;
    const li = h('li', {
      class: 'channel',
      attrs: { role: 'option', tabindex: '-1', 'aria-selected': String(selected) },
      on: {
        click: () => selectChannel(service),
        keydown: (e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            selectChannel(service);
          }
        },
      },
    },
    h('div', { class: 'channel-head' },
      h('span', { class: 'channel-number', text: channelNumber(service) }),
      h('span', { class: 'channel-name', text: channelName(service) }),
      points),
    h('div', { class: 'channel-programme', text: programme ? programmeName(programme) : t('player.noProgramme') }),
    programme && typeof programme.startDate === 'number'
      ? h('div', { class: 'channel-time', text: formatSpan(programme.startDate, programme.endDate) }) : null);
    ul.append(li);
  }
  const items = channelItems();
  const stop = items.find((i) => i.getAttribute('aria-selected') === 'true') || items[0];
  if (stop) {
    setTabStop(items, stop);
    if (focus) stop.focus();
  }
}

async function selectChannel(service) {
  const reply = await page.call('reqSelectChannel', {
    serviceId: service.serviceId,
    originalNetworkId: service.originalNetworkId,
    fullscreen: false,
    rect: { left: 0, right: 0, width: 0, height: 0 },
  });
  if (!(reply && reply.ok)) notice(t('player.selectFailed'), 'error');
  else closePanel();
}

function setWave(wave) {
  state.wave = wave;
  $('wave-1').setAttribute('aria-pressed', String(wave === 1));
  $('wave-6').setAttribute('aria-pressed', String(wave === 6));
  loadChannels(false);
}

async function stepChannel(direction) {
  const reply = await page.call('reqUpDownSelectChannel', { direction });
  if (!(reply && reply.ok)) notice(t('player.selectFailed'), 'error');
}

// ---- Volume

function renderVolume() {
  const v = Math.round(state.volume * 100);
  $('volume').value = String(v);
  $('volume-value').textContent = String(v);
  $('mute').setAttribute('aria-pressed', String(state.mute));
  $('mute').textContent = state.mute ? t('player.unmute') : t('player.mute');
  $('t-volume').textContent = state.mute ? t('player.volumeMuted') : t('player.volume');
}

let volumeTimer = null;
function volumeInput() {
  state.volume = Number($('volume').value) / 100;
  $('volume-value').textContent = $('volume').value;
  clearTimeout(volumeTimer);
  volumeTimer = setTimeout(() => page.call('reqAudioVolume', { value: state.volume }), 120);
}

async function toggleMute() {
  const mode = !state.mute;
  const reply = await page.call('reqMute', { mode });
  if (reply && reply.ok) state.mute = mode;
  renderVolume();
}

// ---- Captions, superimposed text and audio

function radios(container, name, entries, onPick) {
  clear(container);
  for (const e of entries) {
    const input = h('input', { attrs: { type: 'radio', name }, checked: e.checked, on: { change: () => onPick(e.value) } });
    container.append(h('label', {}, input, h('span', { text: e.label })));
  }
}

function captionChoices(list, name, request, container) {
  const entries = [{ value: 0, label: t('player.off'), checked: !list.some((x) => x.select) }];
  for (const x of list) {
    entries.push({ value: x.languageTag, label: t('player.language', { n: x.languageTag }), checked: x.select === true });
  }
  radios(container, name, entries, async (tag) => {
    const reply = await page.call(request, { languageTag: tag });
    if (!(reply && reply.ok)) notice(t('player.avFailed'), 'error');
  });
}

function audioChoices(list) {
  const selected = list.find((x) => x.select) || list[0];
  radios($('audio-choices'), 'audio', list.filter((x) => x.enable !== false).map((x) => ({
    value: x.componentTag,
    label: t('player.audioComponent', { n: x.componentTag }),
    checked: x.select === true,
  })), (tag) => selectAudio(tag, selected ? Math.max(1, selected.dualMono) : 1));
  const dual = selected ? selected.dualMono : 0;
  radios($('dual-choices'), 'dual', [1, 2, 3].map((n) => ({
    value: n, label: t(`player.dual${n}`), checked: dual === n,
  })), (n) => selectAudio(selected ? selected.componentTag : 1, n));
}

async function selectAudio(componentTag, dualMono) {
  const reply = await page.call('reqSelectAudio', { componentTag, dualMono });
  if (!(reply && reply.ok)) notice(t('player.avFailed'), 'error');
}

async function loadAv() {
  const [sub, sup, audio] = await Promise.all([
    page.call('reqGetSubtitleInfo'), page.call('reqGetTextSuperInfo'), page.call('reqGetAudioInfo')]);
  const list = (r) => (r && Array.isArray(r.data) ? r.data : []);
  captionChoices(list(sub), 'subtitle', 'reqSelectSubtitle', $('subtitle-choices'));
  captionChoices(list(sup), 'super', 'reqSelectTextSuper', $('super-choices'));
  audioChoices(list(audio));
}

// ---- Recording

function renderRecord() {
  $('rec-state').textContent = state.recording ? t('player.recordingState') : t('player.notRecording');
  $('rec-this').disabled = state.recording || state.programType === 2;
  $('rec-next').disabled = state.recording || state.programType === 2;
  $('rec-stop').disabled = !state.recording;
}

async function startRecording(mode) {
  const reply = await page.call('reqStartDirectRecording', { recordingMode: mode });
  if (reply && reply.ok) {
    state.recording = true;
    notice(t('player.recordStarted'), 'ok');
  } else if (reply && reply.data && reply.data.noRecPartition !== undefined) {
    notice(t('player.noPartition'), 'error');
  } else {
    notice(t('player.recordFailed'), 'error');
  }
  renderRecord();
  renderBanner();
}

async function stopRecording() {
  const service = state.programme && state.programme.serviceInfo;
  const reply = await page.call('reqStopRecording', {
    broadcastType: service ? service.broadcastType : 1,
    serviceId: service ? service.serviceId : 0,
    originalNetworkId: service ? service.originalNetworkId : 0,
  });
  if (reply && reply.ok) {
    state.recording = false;
    notice(t('player.recordStopped'), 'ok');
  } else {
    notice(t('player.recordStopFailed'), 'error');
  }
  renderRecord();
  renderBanner();
}

// ---- Playback of a recording

function currentPosition() {
  if (state.paused || state.seeking) return state.position;
  return Math.min(state.duration, state.position + (Date.now() - state.positionAt) / 1000);
}

function renderPlayback() {
  $('playback').hidden = state.programType !== 2;
  if (state.programType !== 2) return;
  const pos = currentPosition();
  $('pb-pos').textContent = formatClock(pos);
  $('pb-len').textContent = formatClock(state.duration);
  if (!state.seeking) $('pb-seek').value = String(state.duration > 0 ? Math.round((1000 * pos) / state.duration) : 0);
  $('pb-seek').setAttribute('aria-valuetext', `${formatClock(pos)} / ${formatClock(state.duration)}`);
  const pause = $('pb-pause');
  pause.dataset.paused = String(state.paused);
  pause.setAttribute('aria-label', state.paused ? t('player.play') : t('player.pause'));
}

function trick(trickPlay, seekPosition = 0, seekType = 0) {
  return page.call('reqTrickPlay', { trickPlay, seekPosition, seekType });
}

// ---- Signal

async function loadSignal() {
  const reply = await page.call('reqGetAntennaLevel');
  const entries = reply && reply.ok && Array.isArray(reply.data) ? reply.data : null;
  const find = (type) => (entries ? entries.find((e) => e && e.infoType === type) : undefined);
  const level = find(16);
  const cn = find(3);
  const lock = find(0);
  $('signal-level').textContent = level && Number.isFinite(level.integerValue) ? `${level.integerValue} / 100` : (entries ? '—' : t('player.signalUnknown'));
  $('signal-bar').style.width = `${level && Number.isFinite(level.integerValue) ? level.integerValue : 0}%`;
  $('signal-cn').textContent = cn && Number.isFinite(cn.integerValue) ? `${cn.integerValue} dB` : '—';
  $('signal-lock').textContent = lock && typeof lock.booleanValue === 'boolean'
    ? (lock.booleanValue ? t('player.locked') : t('player.unlocked')) : '—';
}

// ---- State from the application

async function loadState() {
  const reply = await page.syncClock();
  if (reply && reply.ok && reply.data) {
    state.volume = Number.isFinite(reply.data.audioVolume) ? reply.data.audioVolume : 1;
    state.mute = reply.data.mute === true;
    $('t-full').setAttribute('aria-pressed', String(reply.data.fullscreen === true));
  }
  renderVolume();
  const type = await page.call('reqGetCurrentProgramType');
  if (type && type.ok && type.data) state.programType = type.data.programType === 2 ? 2 : 1;
  if (state.programType === 1) {
    // The channel on air: the one the lists mark as previewing.
    for (const wave of [1, 6]) {
      const list = await fetchChannels(wave);
      const hit = list.find((c) => c.service.previewing === true);
      if (hit) {
        state.wave = wave;
        setWave(wave);
        state.programme = hit.programme || { serviceInfo: hit.service, eventName: null };
        state.recording = Boolean(hit.programme && hit.programme.recording);
        break;
      }
    }
  }
  renderBanner();
  renderPlayback();
  renderRecord();
}

page.on('repProgramStandby', (data) => {
  if (!data || typeof data !== 'object') return;
  state.programType = data.programType === 2 ? 2 : 1;
  state.programme = data;
  if (state.programType === 1) {
    state.content = null;
    state.recording = data.recording === true;
  }
  $('error').hidden = true;
  showBanner();
  renderPlayback();
  renderRecord();
});

page.on('repPreviewProgramUpdate', (data) => {
  if (!data || typeof data !== 'object' || state.programType !== 1) return;
  const changed = !state.programme || !sameService(state.programme.serviceInfo, data.serviceInfo) ||
    state.programme.objectId !== data.objectId;
  state.programme = data;
  state.recording = data.recording === true;
  if (changed) showBanner();
  else renderBanner();
  renderRecord();
  if (state.panel === 'p-channels') loadChannels(false);
});

page.on('repUpdateCurrentProgramType', (data) => {
  state.programType = data && data.programType === 2 ? 2 : 1;
  renderPlayback();
  renderRecord();
});

page.on('repPlayContentUpdate', (data) => {
  if (!data || typeof data !== 'object') return;
  state.content = data;
  state.programType = 2;
  if (data.programInfo) state.programme = data.programInfo;
  state.duration = Number.isFinite(data.recDuration) ? data.recDuration : state.duration;
  showBanner();
  renderPlayback();
});

page.on('repFilePlayInfoUpdate', (data) => {
  if (!data || typeof data !== 'object') return;
  if (Number.isFinite(data.currentPos)) state.position = data.currentPos / 1000;
  if (Number.isFinite(data.duration) && data.duration > 0) state.duration = data.duration / 1000;
  state.paused = data.state === 3;
  state.positionAt = Date.now();
  renderPlayback();
});

page.on('repAribError', (data) => {
  if (data && Number.isInteger(data.aribErrorType)) showError(data.aribErrorType);
});
page.on('repAribErrorCleared', () => {
  $('error').hidden = true;
});

const refreshAv = () => {
  if (state.panel === 'p-av') loadAv();
};
page.on('repSubtitleInfoUpdate', refreshAv);
page.on('repTextSuperInfoUpdate', refreshAv);
page.on('repAudioInfoUpdate', refreshAv);
page.on('repPreviewWindowSizeChanging', async () => {
  const reply = await page.call('reqCurrentState');
  if (reply && reply.ok && reply.data) $('t-full').setAttribute('aria-pressed', String(reply.data.fullscreen === true));
});
page.on('repUpdateContent', () => {
  // A recording that ended, or the one playing that changed.
  if (state.panel === 'p-record') renderRecord();
});

// ---- Wiring

for (const id of Object.keys(PANELS)) $(id).addEventListener('click', () => openPanel(id));
$('t-next').addEventListener('click', () => stepChannel(1));
$('t-prev').addEventListener('click', () => stepChannel(-1));
$('t-info').addEventListener('click', showBanner);
$('t-search').addEventListener('click', () => page.call('reqWebSearch'));
$('t-full').addEventListener('click', () => page.call('reqFullScreen'));
$('wave-1').addEventListener('click', () => setWave(1));
$('wave-6').addEventListener('click', () => setWave(6));
$('volume').addEventListener('input', volumeInput);
$('mute').addEventListener('click', toggleMute);
$('rec-this').addEventListener('click', () => startRecording(1));
$('rec-next').addEventListener('click', () => startRecording(2));
$('rec-stop').addEventListener('click', stopRecording);
for (const b of document.querySelectorAll('[data-window]')) {
  b.addEventListener('click', () => {
    page.call('reqShowWindow', { windowType: Number(b.dataset.window) });
    closePanel();
  });
}
$('pb-head').addEventListener('click', () => trick(7));
$('pb-back').addEventListener('click', () => trick(4));
$('pb-forward').addEventListener('click', () => trick(3));
$('pb-stop').addEventListener('click', () => trick(10));
$('pb-pause').addEventListener('click', () => trick(state.paused ? 2 : 1));
const seek = $('pb-seek');
seek.addEventListener('pointerdown', () => {
  state.seeking = true;
  trick(5, Number(seek.value) / 1000, 1);
});
seek.addEventListener('input', () => {
  $('pb-pos').textContent = formatClock((Number(seek.value) / 1000) * state.duration);
  if (state.seeking) trick(5, Number(seek.value) / 1000, 2);
});
seek.addEventListener('change', () => {
  state.seeking = false;
  state.position = (Number(seek.value) / 1000) * state.duration;
  state.positionAt = Date.now();
  trick(5, Number(seek.value) / 1000, 3);
});
rovingFocus($('channel-list'), channelItems);

document.addEventListener('keydown', (e) => {
  if (e.defaultPrevented || e.target.closest('dialog')) return;
  if (e.key === 'Escape' && state.panel) {
    e.preventDefault();
    closePanel();
    return;
  }
  if (e.target.closest('input, select, textarea')) return;
  if (e.key === 'i' || e.key === 'I') {
    showBanner();
  } else if (e.key === 'PageUp') {
    e.preventDefault();
    stepChannel(1);
  } else if (e.key === 'PageDown') {
    e.preventDefault();
    stepChannel(-1);
  }
});

setInterval(() => {
  if (state.programType === 2 && !state.paused) renderPlayback();
  if (!$('banner').hidden) renderBanner();
}, 1000);

// ---- Fading with the native on-screen controls

// The host sets the controls' opacity as its own controls fade (they show on a pointer move
// and fade when it rests); it holds them while the pointer rests on them, and while
// zephControlsHold is true: a panel or a dialog open.
window.zephSetControlsAlpha = (alpha) => {
  const a = Math.min(1, Math.max(0, Number(alpha) || 0));
  document.documentElement.style.setProperty('--controls-alpha', String(a));
  // The class change makes the hit areas read again: controls faded out entirely are none.
  document.body.classList.toggle('controls-faded', a === 0);
};
Object.defineProperty(window, 'zephControlsHold', {
  get: () => state.panel !== null || document.querySelector('dialog[open]') !== null,
});

watchHitAreas();
renderVolume();
renderRecord();
page.start(async () => {
  await loadState();
  showBanner();
});
