// The programme guide: eight broadcast days of the full-segment or one-segment channels,
// genre colours, the now line, zoom; details, watching and reserving; the search form.

import { Page, t, language } from '../common/page.js';
import { h, clear, notice, activateOnKeys } from '../common/ui.js';
import { channelName, channelNumber, programmeName, sameService } from '../common/format.js';
import { broadcastDayStart, formatShortDate, formatSpan, formatTime, DAY_SECONDS } from '../common/jst.js';
import { genreColor, genreLabel } from '../common/genre.js';
import { layoutServiceDay, hourMarks, pixelsPerMinute, clampZoom, blockAt, ZOOM_MIN, ZOOM_MAX } from '../common/guide-layout.js';
import { showProgramme, fillGenreSelect, fillWaveSelect, registerSearch } from '../common/programme.js';

const page = new Page();
const $ = (id) => document.getElementById(id);

const state = {
  wave: 1,
  day: 0,
  zoom: 2,
  dayStart: null, // 04:00 of broadcast day 0
  services: [],
  programmes: [],
  columns: [], // [{ service, blocks: [{ block, el }] }]
  focus: null, // { column, index }
  anchor: null, // the time (as a position) moves across services keep, so left undoes right
  loading: 0,
};

function dayStart(day) {
  return state.dayStart + day * DAY_SECONDS;
}

function renderDays() {
  const nav = clear($('days'));
  for (let day = 0; day < 8; day += 1) {
    const label = day === 0 ? `${t('guide.today')} ${formatShortDate(dayStart(0) + 3600, language())}`
      : formatShortDate(dayStart(day) + 3600, language());
    const b = h('button', {
      class: 'btn',
      text: label,
      attrs: { type: 'button', 'aria-pressed': String(day === state.day) },
      on: { click: () => setDay(day) },
    });
    nav.append(b);
  }
}

function renderZoom() {
  $('zoom-value').textContent = `${state.zoom} / ${ZOOM_MAX}`;
  $('zoom-out').disabled = state.zoom <= ZOOM_MIN;
  $('zoom-in').disabled = state.zoom >= ZOOM_MAX;
}

function columnServices() {
  // Every listed channel of the wave gets a column, also one without programmes that day.
  const list = state.services.filter((s) => s.visible !== false);
  for (const p of state.programmes) {
    if (p.serviceInfo && !list.some((s) => sameService(s, p.serviceInfo))) list.push(p.serviceInfo);
  }
  return list;
}

function render() {
  const ppm = pixelsPerMinute(state.zoom);
  const start = dayStart(state.day);
  const height = Math.round(24 * 60 * ppm);
  const now = page.now();

  const hours = clear($('hours'));
  hours.style.height = `${height}px`;
  for (const mark of hourMarks(start)) {
    const el = h('div', {
      class: `hour${mark.hour < 4 ? ' night' : ''}`,
      text: String(mark.hour),
      attrs: { 'aria-hidden': 'true' },
    });
    el.style.top = `${mark.top * ppm}px`;
    hours.append(el);
  }

  const heads = clear($('heads'));
  const columnsEl = clear($('columns'));
  columnsEl.style.height = `${height}px`;
  state.columns = [];
  const services = columnServices();
  $('empty').hidden = state.programmes.length > 0;
  services.forEach((service, col) => {
    heads.append(h('div', { class: 'grid-head', attrs: { role: 'columnheader' } },
      h('span', { class: 'num', text: channelNumber(service) }),
      h('span', { class: 'name', text: channelName(service) })));
    const column = h('div', { class: 'column', attrs: { role: 'row', 'aria-label': channelName(service) } });
    for (const mark of hourMarks(start)) {
      const line = h('div', { class: 'hour-line' });
      line.style.top = `${mark.top * ppm}px`;
      column.append(line);
    }
    const items = state.programmes.filter((p) => sameService(p.serviceInfo, service));
    const { blocks, gaps } = layoutServiceDay(items, start);
    // A channel with nothing on the day has not been received yet: its column says so, wherever
    // the grid is scrolled (the note stays at the top of the view).
    const unreceived = items.length === 0;
    if (unreceived) column.classList.add('unreceived');
    for (const gap of gaps) {
      const el = h('div', { class: 'gap', dataset: { clipOk: '' } },
        h('span', { class: 'gap-text', text: unreceived ? t('guide.notReceived') : t('guide.noInformation') }));
      el.style.top = `${gap.top * ppm}px`;
      el.style.height = `${gap.height * ppm}px`;
      column.append(el);
    }
    const entries = [];
    blocks.sort((a, b) => a.top - b.top || a.lane - b.lane);
    for (const block of blocks) {
      const p = block.item;
      const px = Math.max(block.height * ppm, 6);
      // The name read out begins with the text shown (start and title), then the whole span.
      const shown = { time: formatTime(p.startDate), title: programmeName(p) };
      const label = t('guide.cell', { ...shown, span: formatSpan(p.startDate, p.endDate) });
      const el = h('div', {
        class: `event${p.endDate <= now ? ' past' : ''}${px < 30 ? ' tiny' : ''}`,
        attrs: { role: 'gridcell', tabindex: '-1', 'aria-label': label, title: label },
        dataset: { clipOk: '' },
        on: { click: () => openDetails(p) },
      },
      // The start and title stay in view while any of the cell is (a programme begun above the
      // grid's top shows them at the top).
      h('span', { class: 'cell-title' },
        h('span', { class: 'time', text: shown.time }),
        h('span', { class: 'name', text: shown.title })));
      activateOnKeys(el, () => openDetails(p));
      const colour = genreColor(p.genre);
      if (colour) el.style.setProperty('--genre', colour);
      el.style.top = `${block.top * ppm}px`;
      el.style.height = `${px}px`;
      el.style.left = `${(100 * block.lane) / block.lanes}%`;
      el.style.width = `${100 / block.lanes}%`;
      if (Array.isArray(p.genre) && p.genre.length) el.dataset.genre = genreLabel(p.genre[0], language());
      column.append(el);
      entries.push({ block, el });
    }
    if (state.day === 0 && now >= start && now < start + DAY_SECONDS) {
      const line = h('div', { class: 'now-line', attrs: { 'aria-hidden': 'true' } });
      line.style.top = `${((now - start) / 60) * ppm}px`;
      column.append(line);
    }
    columnsEl.append(column);
    state.columns.push({ service, entries });
  });

  // One tab stop for the whole grid: the programme on the air, else the first.
  let target = null;
  for (let c = 0; c < state.columns.length && !target; c += 1) {
    const hit = state.columns[c].entries.findIndex(({ block }) =>
      block.item.startDate <= now && now < block.item.endDate);
    if (hit >= 0) target = { column: c, index: hit };
  }
  if (!target) {
    const c = state.columns.findIndex((col) => col.entries.length > 0);
    if (c >= 0) target = { column: c, index: 0 };
  }
  state.focus = target;
  state.anchor = null;
  if (target) entryAt(target).el.tabIndex = 0;
}

function entryAt(pos) {
  return state.columns[pos.column].entries[pos.index];
}

function moveFocus(pos) {
  if (!pos) return;
  if (state.focus) entryAt(state.focus).el.tabIndex = -1;
  state.focus = pos;
  const { el } = entryAt(pos);
  el.tabIndex = 0;
  el.focus();
  el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

$('columns').addEventListener('keydown', (e) => {
  const pos = state.focus;
  if (!pos) return;
  const col = state.columns[pos.column];
  let next = null;
  if (e.key === 'ArrowDown' && pos.index < col.entries.length - 1) next = { column: pos.column, index: pos.index + 1 };
  else if (e.key === 'ArrowUp' && pos.index > 0) next = { column: pos.column, index: pos.index - 1 };
  else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    const step = e.key === 'ArrowLeft' ? -1 : 1;
    const time = state.anchor ?? entryAt(pos).block.top;
    for (let c = pos.column + step; c >= 0 && c < state.columns.length; c += step) {
      const blocks = state.columns[c].entries.map((x) => x.block);
      const b = blockAt(blocks, time);
      if (b) {
        next = { column: c, index: blocks.indexOf(b) };
        break;
      }
    }
    if (!next) return;
    e.preventDefault();
    moveFocus(next);
    state.anchor = time;
    return;
  } else if (e.key === 'Home') next = { column: pos.column, index: 0 };
  else if (e.key === 'End') next = { column: pos.column, index: col.entries.length - 1 };
  if (!next) return;
  e.preventDefault();
  moveFocus(next);
  state.anchor = null;
});

$('columns').addEventListener('focusin', (e) => {
  for (let c = 0; c < state.columns.length; c += 1) {
    const i = state.columns[c].entries.findIndex((x) => x.el === e.target);
    if (i >= 0) {
      // Focus the user moved (a click, Tab) starts a new anchor; focus moved by the keys keeps it.
      if (!state.focus || state.focus.column !== c || state.focus.index !== i) state.anchor = null;
      if (state.focus) entryAt(state.focus).el.tabIndex = -1;
      state.focus = { column: c, index: i };
      e.target.tabIndex = 0;
    }
  }
});

function scrollToNow() {
  const grid = $('grid');
  const ppm = pixelsPerMinute(state.zoom);
  const offset = state.day === 0 ? (page.now() - dayStart(0)) / 60 : 4 * 60 - 60; // day 0: now; else 08:00
  const minutes = state.day === 0 ? offset - 30 : offset;
  grid.scrollTop = Math.max(0, minutes * ppm);
}

async function openDetails(programme) {
  await showProgramme(page, programme);
}

async function load({ keepScroll = false } = {}) {
  state.loading += 1;
  const ticket = state.loading;
  const [services, list] = await Promise.all([
    page.call('reqServiceList', { broadcastType: state.wave }),
    page.call('reqGetProgramList', { dateSegment: state.day, broadcastType: state.wave }),
  ]);
  if (ticket !== state.loading) return;
  state.services = services && services.ok && Array.isArray(services.data) ? services.data : [];
  state.programmes = list && list.ok && Array.isArray(list.data) ? list.data.filter((p) => p && typeof p === 'object') : [];
  const top = $('grid').scrollTop;
  render();
  if (keepScroll) $('grid').scrollTop = top;
  else scrollToNow();
}

function setDay(day) {
  state.day = day;
  renderDays();
  load();
}

function setWave(wave) {
  state.wave = wave;
  $('wave-1').setAttribute('aria-pressed', String(wave === 1));
  $('wave-6').setAttribute('aria-pressed', String(wave === 6));
  load();
}

async function setZoom(zoom) {
  const z = clampZoom(zoom);
  if (z === state.zoom) return;
  const grid = $('grid');
  const minutesAtTop = grid.scrollTop / pixelsPerMinute(state.zoom);
  state.zoom = z;
  renderZoom();
  render();
  grid.scrollTop = minutesAtTop * pixelsPerMinute(z);
  const reply = await page.call('reqSetEpgMagnificationRatio', { ratio: z });
  if (!(reply && reply.ok)) notice(t('guide.zoomNotSaved'), 'error');
}

$('wave-1').addEventListener('click', () => setWave(1));
$('wave-6').addEventListener('click', () => setWave(6));
$('zoom-in').addEventListener('click', () => setZoom(state.zoom + 1));
$('zoom-out').addEventListener('click', () => setZoom(state.zoom - 1));
fillGenreSelect($('genre'));
fillWaveSelect($('search-wave'));
$('search').addEventListener('submit', async (e) => {
  e.preventDefault();
  const key = await registerSearch(page, {
    keyword: $('keyword').value.trim(),
    genre: Number($('genre').value),
    wave: Number($('search-wave').value),
  });
  if (!key) {
    notice(t('search.failed'), 'error');
    return;
  }
  const reply = await page.call('reqShowWindow', { windowType: 9 });
  if (!(reply && reply.ok)) notice(t('search.failed'), 'error');
});

// The now line and the programmes that have ended move on every minute.
setInterval(() => {
  if (state.dayStart === null || document.activeElement?.closest('.column')) return;
  const top = $('grid').scrollTop;
  render();
  $('grid').scrollTop = top;
}, 60000);

renderZoom();
page.start(async () => {
  await page.syncClock();
  state.dayStart = broadcastDayStart(page.now());
  const ratio = await page.call('reqGetEpgMagnificationRatio');
  if (ratio && ratio.ok && ratio.data) state.zoom = clampZoom(ratio.data.ratio);
  renderZoom();
  renderDays();
  await load();
});
