// The details of a guide programme in an in-page dialog, with watching (when on the air)
// and reserving (which the application refuses; the refusal is shown), and the search form
// shared by the guide and the search result pages.

import { t, language } from './i18n.js';
import { h, notice, showDialog } from './ui.js';
import { channelLabel, isOnAir, programmeName, programmeReference } from './format.js';
import { formatDate, formatLength, formatSpan } from './jst.js';
import { MAIN_GENRES, genreLabel, mainGenreName } from './genre.js';

export async function showProgramme(page, programme) {
  const ref = programmeReference(programme);
  let details = programme;
  if (ref !== null) {
    const reply = await page.call('reqProgramInfo', { objectId: ref });
    if (reply && reply.ok && reply.data && typeof reply.data === 'object') details = reply.data;
  }
  const body = h('div', { class: 'programme-details' });
  body.append(h('p', { class: 'muted', text: channelLabel(details.serviceInfo) }));
  if (typeof details.startDate === 'number') {
    const len = typeof details.endDate === 'number' ? ` (${formatLength(details.endDate - details.startDate, language())})` : '';
    body.append(h('p', { text: `${formatDate(details.startDate, language())} ${formatSpan(details.startDate, details.endDate)}${len}` }));
  }
  if (Array.isArray(details.genre) && details.genre.length) {
    body.append(h('p', { class: 'genres' }, details.genre.map((g) => h('span', { class: 'badge', text: genreLabel(g, language()) }))));
  }
  const badges = [];
  if (details.freeCA) badges.push(h('span', { class: 'badge', text: t('programme.pay') }));
  if (details.recording) badges.push(h('span', { class: 'badge badge-rec', text: t('programme.recording') }));
  if (badges.length) body.append(h('p', { class: 'genres' }, badges));
  if (typeof details.eventDescription === 'string' && details.eventDescription !== '') {
    body.append(h('p', { class: 'description', text: details.eventDescription }));
  }
  if (Array.isArray(details.extendedItemInfo) && details.extendedItemInfo.length) {
    const dl = h('dl', { class: 'extended' });
    for (const item of details.extendedItemInfo) {
      if (!item) continue;
      dl.append(h('dt', { text: String(item.itemName ?? '') }), h('dd', { text: String(item.extendedText ?? '') }));
    }
    body.append(dl);
  }
  const onAir = isOnAir(details, page.now());
  const actions = [{ label: t('common.close'), value: null }];
  actions.unshift({ label: t('programme.reserve'), value: 'reserve' });
  if (onAir) actions.unshift({ label: t('programme.watch'), value: 'watch', kind: 'primary' });
  const choice = await showDialog({ title: programmeName(details), body, actions, className: 'wide' });
  if (choice === 'watch') {
    const s = details.serviceInfo || {};
    const reply = await page.call('reqSelectChannel', {
      serviceId: s.serviceId, originalNetworkId: s.originalNetworkId, fullscreen: false,
      rect: { left: 0, right: 0, width: 0, height: 0 },
    });
    notice(reply && reply.ok ? t('programme.watching', { name: channelLabel(s) }) : t('programme.watchFailed'),
      reply && reply.ok ? 'ok' : 'error');
  } else if (choice === 'reserve') {
    const reply = await page.call('reqSetProgramReservation', {
      recordTargetId: ref ?? 0, reserveDayOfWeek: [], recordQuality: 1, detachable: false,
    });
    if (reply && reply.ok) notice(t('programme.reserved'), 'ok');
    else {
      await showDialog({
        title: t('programme.reserveRefusedTitle'),
        body: t('programme.reserveRefused'),
        actions: [{ label: t('common.ok'), value: null, kind: 'primary' }],
      });
    }
  }
}

// Search form parts: keyword, genre (255 any) and wave (1 any, 2 terrestrial).
export function fillGenreSelect(select) {
  select.append(h('option', { value: '255', text: t('search.anyGenre') }));
  for (const main of MAIN_GENRES) select.append(h('option', { value: String(main), text: mainGenreName(main, language()) }));
}

export function fillWaveSelect(select) {
  select.append(h('option', { value: '1', text: t('search.anyWave') }));
  select.append(h('option', { value: '2', text: t('search.terrestrial') }));
}

// Stores a search condition under a fresh key; resolves to the key, or null when refused.
export async function registerSearch(page, { keyword, genre, wave }) {
  const key = `search-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
  const condition = {
    key,
    keywords: keyword ? [keyword] : [],
    genre: { main: genre, sub: 255 },
    broadcastType: wave,
  };
  const reply = await page.call('reqRegistProgramSearchCondition', condition);
  return reply && reply.ok ? key : null;
}
