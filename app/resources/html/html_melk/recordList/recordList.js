// The record list: recorded programmes by date or title, their details and thumbnail,
// playing, deleting (confirmed), protecting, stopping the recording in progress, the
// recording volume with its free time, and handing programmes to the disc writer.

import { Page, t, language } from '../common/page.js';
import { h, clear, confirmDialog, notice, rovingFocus, setTabStop } from '../common/ui.js';
import { channelLabel, thumbnailUrl } from '../common/format.js';
import { formatDateTime, formatClock, formatLength } from '../common/jst.js';

const page = new Page();
const $ = (id) => document.getElementById(id);

const state = {
  contents: [],
  sort: 'date',
  current: null, // objectId shown in the details
  checked: new Set(), // objectIds chosen for the writer
  partitions: [],
  partitionId: null,
  writer: 1,
};

const keyOf = (id) => String(id);

function title(content) {
  const name = content.programInfo && content.programInfo.eventName;
  return typeof name === 'string' && name !== '' ? name : t('common.noProgrammeName');
}

function sorted() {
  const list = [...state.contents];
  if (state.sort === 'title') {
    const collator = new Intl.Collator(language());
    list.sort((a, b) => collator.compare(title(a), title(b)));
  } else {
    list.sort((a, b) => (b.recStartDate ?? 0) - (a.recStartDate ?? 0));
  }
  return list;
}

function badges(content) {
  const out = [];
  if (content.recordState === 2) out.push(h('span', { class: 'badge badge-rec', text: t('recordList.recording') }));
  if (content.playbackState === 3) out.push(h('span', { class: 'badge', text: t('recordList.watched') }));
  else out.push(h('span', { class: 'badge badge-ok', text: t('recordList.unwatched') }));
  if (content.deleteProtected) out.push(h('span', { class: 'badge', text: t('recordList.protected') }));
  return out;
}

function rows() {
  return [...$('list').querySelectorAll('.item')];
}

function render() {
  const list = $('list');
  const focusedKey = document.activeElement && document.activeElement.dataset
    ? document.activeElement.dataset.key : undefined;
  clear(list);
  const items = sorted();
  $('count').textContent = t('recordList.count', { n: items.length });
  $('empty').hidden = items.length > 0;
  $('selection-hint').hidden = items.length === 0;
  for (const content of items) {
    const key = keyOf(content.objectId);
    const checked = state.checked.has(key);
    // The pointer's way to choose: a box drawn like a check box, not a control of its own (the
    // row is the option, and its selected state is what assistive technology reads).
    const box = h('span', {
      class: 'check',
      attrs: { 'aria-hidden': 'true' },
      dataset: { checked: String(checked) },
      on: {
        click: (e) => {
          e.stopPropagation();
          toggleChecked(key);
        },
      },
    });
    const info = content.programInfo || {};
    const row = h('li', {
      class: 'item',
      attrs: {
        role: 'option',
        tabindex: '-1',
        'aria-selected': String(checked),
        'aria-current': String(state.current === key),
      },
      dataset: { key },
      on: {
        click: () => select(key),
        dblclick: () => play(key),
        keydown: (e) => {
          if (e.key === ' ') {
            e.preventDefault();
            toggleChecked(key);
          } else if (e.key === 'Enter') {
            e.preventDefault();
            play(key);
          } else if (e.key === 'Delete') {
            e.preventDefault();
            remove(key);
          }
        },
      },
    },
    box,
    h('div', {},
      h('div', { class: 'item-title', text: title(content) }),
      h('div', { class: 'item-meta' },
        h('span', { text: channelLabel(info.serviceInfo) }),
        h('span', { text: formatDateTime(content.recStartDate, language()) }),
        h('span', { text: formatLength(content.recDuration, language()) })),
      h('div', { class: 'item-badges' }, badges(content))));
    list.append(row);
  }
  const all = rows();
  const stop = all.find((r) => r.dataset.key === focusedKey) ||
    all.find((r) => r.dataset.key === state.current) || all[0];
  if (stop) {
    setTabStop(all, stop);
    if (focusedKey !== undefined && stop.dataset.key === focusedKey) stop.focus();
  }
  $('writer').disabled = state.checked.size === 0;
  renderDetails();
}

function find(key) {
  return state.contents.find((c) => keyOf(c.objectId) === key) || null;
}

function toggleChecked(key) {
  if (state.checked.has(key)) state.checked.delete(key);
  else state.checked.add(key);
  render();
}

async function select(key) {
  state.current = key;
  for (const r of rows()) r.setAttribute('aria-current', String(r.dataset.key === key));
  renderDetails();
  const content = find(key);
  const img = $('thumb');
  img.hidden = true;
  if (!content) return;
  const reply = await page.call('reqThumbnail', { objectId: content.objectId });
  if (state.current !== key) return;
  const url = reply && reply.ok && reply.data ? thumbnailUrl(reply.data.thumbnail) : null;
  if (url) {
    img.src = url;
    img.alt = t('recordList.thumbnailOf', { title: title(content) });
    img.hidden = false;
  }
}

function renderDetails() {
  const content = state.current === null ? null : find(state.current);
  $('details').hidden = !content;
  if (!content) return;
  const info = content.programInfo || {};
  $('d-title').textContent = title(content);
  $('d-channel').textContent = channelLabel(info.serviceInfo);
  $('d-date').textContent = formatDateTime(content.recStartDate, language()) || '—';
  $('d-length').textContent = `${formatLength(content.recDuration, language())} (${formatClock(content.recDuration)})`;
  clear($('d-state')).append(...badges(content));
  const recording = content.recordState === 2;
  $('protect').setAttribute('aria-pressed', String(Boolean(content.deleteProtected)));
  $('protect').textContent = content.deleteProtected ? t('recordList.unprotect') : t('recordList.protect');
  $('delete').disabled = Boolean(content.deleteProtected) || recording;
  $('delete-note').hidden = !content.deleteProtected;
  $('stop-recording').hidden = !recording;
  $('play').textContent = content.resumeOffset > 0 && !recording
    ? t('recordList.resume', { time: formatClock(content.resumeOffset) }) : t('recordList.play');
}

async function play(key) {
  const content = find(key);
  if (!content) return;
  const reply = await page.call('reqPlayMediaContent', { objectId: content.objectId, playmode: 0, resume: 1 });
  if (reply && reply.ok) notice(t('recordList.playing', { title: title(content) }), 'ok');
  else notice(t('recordList.playFailed'), 'error');
}

async function remove(key) {
  const content = find(key);
  if (!content || content.deleteProtected || content.recordState === 2) return;
  const body = h('div', {},
    h('p', { text: t('recordList.deleteConfirm') }),
    h('p', { class: 'item-title', text: title(content) }));
  const yes = await confirmDialog(t('recordList.deleteTitle'), body, t('recordList.delete'), true);
  if (!yes) return;
  const reply = await page.call('reqRemoveContents', { objectIds: [content.objectId] });
  if (reply && reply.ok) {
    notice(t('recordList.deleted', { title: title(content) }), 'ok');
    await load();
  } else {
    // Refused: protected meanwhile (the list read again says so), or playing.
    await load();
    const now = find(key);
    notice(t(now && now.deleteProtected ? 'recordList.deleteProtected' : 'recordList.deleteRefused'), 'error');
  }
}

async function protect() {
  const content = find(state.current);
  if (!content) return;
  const protection = !content.deleteProtected;
  const reply = await page.call('reqContentsProtect', { protection, objectIds: [content.objectId] });
  if (reply && reply.ok) {
    content.deleteProtected = protection;
    render();
    $('protect').focus();
  } else {
    notice(t('recordList.protectFailed'), 'error');
  }
}

async function stopRecording() {
  const content = find(state.current);
  const service = content && content.programInfo && content.programInfo.serviceInfo;
  const reply = await page.call('reqStopRecording', {
    broadcastType: service ? service.broadcastType : 1,
    serviceId: service ? service.serviceId : 0,
    originalNetworkId: service ? service.originalNetworkId : 0,
  });
  if (reply && reply.ok) {
    notice(t('recordList.recordingStopped'), 'ok');
    await load();
  } else {
    notice(t('recordList.stopFailed'), 'error');
  }
}

async function sendToWriter() {
  const ids = state.contents.filter((c) => state.checked.has(keyOf(c.objectId))).map((c) => c.objectId);
  if (ids.length === 0) return;
  const reply = await page.call('reqStartWriter', { objectIds: ids });
  if (reply && reply.ok) notice(t('recordList.writerSent', { n: ids.length }), 'ok');
  else notice(t('recordList.writerFailed'), 'error');
}

function showWriter() {
  $('writer-state').textContent = state.writer === 2 ? t('recordList.writerRunning') : t('recordList.writerIdle');
}

function showPartitions() {
  const select = $('partition');
  clear(select);
  for (const p of state.partitions) {
    select.append(h('option', { value: String(p.partitionId), text: String(p.path ?? p.partitionId) }));
  }
  select.disabled = state.partitions.length === 0;
  if (state.partitionId !== null) select.value = String(state.partitionId);
  const chosen = state.partitions.find((p) => p.partitionId === state.partitionId);
  $('free-time').textContent = chosen && Number.isFinite(chosen.recordableTime)
    ? t('recordList.freeTime', { time: formatLength(chosen.recordableTime, language()) })
    : t('recordList.noPartition');
}

async function loadPartitions() {
  const [list, id] = await Promise.all([page.call('reqGetPartitionList'), page.call('reqGetRecordPartitionId')]);
  state.partitions = list && list.ok && Array.isArray(list.data) ? list.data : [];
  state.partitionId = id && id.ok && id.data ? id.data.partitionId : null;
  showPartitions();
}

async function load() {
  const reply = await page.call('reqGetContentList');
  state.contents = reply && reply.ok && Array.isArray(reply.data) ? reply.data : [];
  const keys = new Set(state.contents.map((c) => keyOf(c.objectId)));
  for (const k of [...state.checked]) if (!keys.has(k)) state.checked.delete(k);
  if (state.current !== null && !keys.has(state.current)) state.current = null;
  render();
  // The details show the newest programme until the user picks another.
  const first = sorted()[0];
  if (state.current === null && first) await select(keyOf(first.objectId));
}

let reloadTimer = null;
function reloadSoon() {
  clearTimeout(reloadTimer);
  reloadTimer = setTimeout(() => {
    load();
  }, 300);
}

function setSort(sort) {
  state.sort = sort;
  $('sort-date').setAttribute('aria-pressed', String(sort === 'date'));
  $('sort-title').setAttribute('aria-pressed', String(sort === 'title'));
  render();
}

$('sort-date').addEventListener('click', () => setSort('date'));
$('sort-title').addEventListener('click', () => setSort('title'));
$('play').addEventListener('click', () => play(state.current));
$('delete').addEventListener('click', () => remove(state.current));
$('protect').addEventListener('click', protect);
$('stop-recording').addEventListener('click', stopRecording);
$('writer').addEventListener('click', sendToWriter);
$('partition').addEventListener('change', async (e) => {
  const id = Number(e.target.value);
  const reply = await page.call('reqSetRecordPartitionId', { partitionId: id });
  if (!(reply && reply.ok)) notice(t('recordList.partitionFailed'), 'error');
  await loadPartitions();
});
rovingFocus($('list'), rows, { onMove: (row) => select(row.dataset.key) });

page.on('repUpdateContent', reloadSoon);
page.on('repUpdateCurrentRecordingProgramList', reloadSoon);
page.on('repPartitionListUpdated', loadPartitions);
page.on('repWriterStateChanged', (data) => {
  state.writer = data && data.state === 2 ? 2 : 1;
  showWriter();
});

showWriter();
page.start(async () => {
  await Promise.all([load(), loadPartitions(), (async () => {
    const w = await page.call('reqWriterState');
    state.writer = w && w.ok && w.data && w.data.state === 2 ? 2 : 1;
    showWriter();
  })()]);
});
