// Parts shared by the settings and the first-run pages: the area picker over the preset
// location table, the channel scan with its progress, the channel visibility list and the
// reception mode.

import { language, t } from './i18n.js';
import { h, clear, notice } from './ui.js';
import { channelNumber, channelName } from './format.js';

// ---- Area: region, prefecture and area selects over {"regions": […]}

// The name a place is shown by: in English its English reading where the table gives one
// ("nameEn"), else the table's own name.
export function placeName(node, lang = language()) {
  if (!node) return '';
  if (lang === 'en' && typeof node.nameEn === 'string' && node.nameEn) return node.nameEn;
  return String(node.name ?? '');
}

export class AreaPicker {
  constructor(page, { region, prefecture, area }) {
    this.page = page;
    this.el = { region, prefecture, area };
    this.table = [];
    region.addEventListener('change', () => this.fillPrefectures());
    prefecture.addEventListener('change', () => this.fillAreas());
  }

  async load() {
    const [table, current] = await Promise.all([
      this.page.call('reqGetPresetLocationTable'),
      this.page.call('reqGetPresetLocationId'),
    ]);
    this.table = table && table.ok && table.data && Array.isArray(table.data.regions) ? table.data.regions : [];
    const id = current && current.ok && current.data ? current.data.presetLocationId : null;
    this.fillRegions();
    if (Number.isInteger(id)) this.choose(id);
    return this.table.length > 0;
  }

  fillRegions() {
    const select = clear(this.el.region);
    this.table.forEach((r, i) => select.append(h('option', { value: String(i), text: placeName(r) })));
    this.fillPrefectures();
  }

  fillPrefectures() {
    const region = this.table[Number(this.el.region.value)];
    const select = clear(this.el.prefecture);
    (region && Array.isArray(region.prefectures) ? region.prefectures : [])
      .forEach((p, i) => select.append(h('option', { value: String(i), text: placeName(p) })));
    this.fillAreas();
  }

  fillAreas() {
    const region = this.table[Number(this.el.region.value)];
    const prefecture = region && region.prefectures ? region.prefectures[Number(this.el.prefecture.value)] : null;
    const select = clear(this.el.area);
    for (const a of prefecture && Array.isArray(prefecture.areas) ? prefecture.areas : []) {
      select.append(h('option', { value: String(a.presetAreaId), text: placeName(a) }));
    }
  }

  choose(id) {
    this.table.forEach((r, ri) => (r.prefectures || []).forEach((p, pi) => {
      if ((p.areas || []).some((a) => a.presetAreaId === id)) {
        this.el.region.value = String(ri);
        this.fillPrefectures();
        this.el.prefecture.value = String(pi);
        this.fillAreas();
        this.el.area.value = String(id);
      }
    }));
  }

  value() {
    const v = Number(this.el.area.value);
    return Number.isInteger(v) && this.el.area.value !== '' ? v : null;
  }

  // Makes the chosen area the application's, with its preset channels.
  async apply() {
    const id = this.value();
    if (id === null) return false;
    const reply = await this.page.call('reqSetPresetLocationId', { presetLocationId: id, isSetPresetServiceList: true });
    return Boolean(reply && reply.ok);
  }
}

// ---- Channel scan: start, cancel, progress from "repChannelScanState"

export class Scan {
  constructor(page, { start, cancel, bar, text, onEnd }) {
    this.page = page;
    this.el = { start, cancel, bar, text };
    this.onEnd = onEnd || (() => {});
    this.running = false;
    start.addEventListener('click', () => this.start());
    cancel.addEventListener('click', () => this.cancel());
    page.on('repChannelScanState', (data) => this.update(data));
    this.show(null);
  }

  show(state, progress = 0) {
    const { start, cancel, bar, text } = this.el;
    bar.style.width = `${Math.max(0, Math.min(100, progress))}%`;
    bar.parentElement.setAttribute('aria-valuenow', String(Math.round(progress)));
    start.disabled = this.running;
    cancel.disabled = !this.running;
    const texts = {
      1: t('scan.failed'),
      2: t('scan.progress', { n: Math.round(progress) }),
      3: t('scan.cancelled'),
      4: t('scan.done'),
    };
    text.textContent = state === null ? t('scan.idle') : texts[state] || '';
  }

  async start() {
    this.running = true;
    this.show(2, 0);
    const reply = await this.page.call('reqStartChannelScan', { broadcastType: 1 });
    if (!(reply && reply.ok)) {
      this.running = false;
      this.show(1, 0);
    }
  }

  async cancel() {
    await this.page.call('reqStopChannelScan');
  }

  update(data) {
    if (!data || typeof data !== 'object') return;
    const progress = Number.isFinite(data.progress) ? data.progress : 0;
    if (data.state === 2) {
      this.running = true;
      this.show(2, progress);
      return;
    }
    if ([1, 3, 4].includes(data.state)) {
      this.running = false;
      this.show(data.state, data.state === 4 ? 100 : progress);
      this.onEnd(data.state);
    }
  }
}

// ---- Channel visibility: every terrestrial channel with a check box

export class Visibility {
  constructor(page, list) {
    this.page = page;
    this.list = list;
    this.channels = [];
  }

  async load() {
    const reply = await this.page.call('reqServiceList', { broadcastType: 255 });
    this.channels = reply && reply.ok && Array.isArray(reply.data) ? reply.data.filter((c) => c && typeof c === 'object') : [];
    const ul = clear(this.list);
    for (const c of this.channels) {
      const kind = c.broadcastType === 6 ? t('setup.oneSeg') : t('setup.fullSeg');
      const box = h('input', { attrs: { type: 'checkbox' }, checked: c.visible !== false });
      box.dataset.objectId = String(c.objectId);
      ul.append(h('li', { class: 'channel-check' },
        h('label', {}, box,
          h('span', { class: 'num', text: channelNumber(c) }),
          h('span', { class: 'name', text: channelName(c) }),
          h('span', { class: 'badge', text: kind }))));
    }
    return this.channels;
  }

  entries() {
    return [...this.list.querySelectorAll('input[type=checkbox]')].map((box) => ({
      objectId: Number(box.dataset.objectId),
      visible: box.checked,
    }));
  }

  async save() {
    const reply = await this.page.call('reqSetServiceListVisibility', this.entries());
    return Boolean(reply && reply.ok);
  }
}

// ---- Reception mode (1 automatic, 2 full-segment, 3 one-segment)

export async function loadSegment(page, radios) {
  const reply = await page.call('reqGetSegmentSelectType');
  const segment = reply && reply.ok && reply.data ? reply.data.segment : 0;
  for (const r of radios) r.checked = Number(r.value) === segment;
  return segment;
}

export async function setSegment(page, segment) {
  const reply = await page.call('reqSetSegmentSelectType', { segment });
  if (reply && reply.ok) return true;
  notice(reply && reply.data && reply.data.errorInfo === 'recordingNow' ? t('setup.segmentWhileRecording') : t('setup.segmentFailed'), 'error');
  return false;
}
