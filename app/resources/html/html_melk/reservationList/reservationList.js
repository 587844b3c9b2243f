// The reservation list: the reservations and automatic-recording conditions the application
// keeps (it keeps none: the list then says so), their details and their removal.

import { Page, t, language } from '../common/page.js';
import { h, clear, confirmDialog, notice, rovingFocus, setTabStop, showDialog } from '../common/ui.js';
import { formatDateTime, formatLength } from '../common/jst.js';

const page = new Page();
const $ = (id) => document.getElementById(id);

function rows() {
  return [...$('list').querySelectorAll('.item')];
}

function title(r) {
  return typeof r.title === 'string' && r.title !== '' ? r.title : t('common.noProgrammeName');
}

function idOf(r) {
  return r.objectId ?? r.reservationId ?? null;
}

async function details(r) {
  const id = idOf(r);
  let info = r;
  if (id !== null) {
    const reply = await page.call('reqReservationInfo', { objectId: id });
    if (reply && reply.ok && reply.data && typeof reply.data === 'object') info = reply.data;
  }
  const body = h('dl', { class: 'facts' },
    h('dt', { text: t('reservations.start') }), h('dd', { text: formatDateTime(info.startTime, language()) || '—' }),
    h('dt', { text: t('reservations.length') }), h('dd', { text: formatLength(info.duration, language()) || '—' }));
  const choice = await showDialog({
    title: title(info),
    body,
    actions: [{ label: t('reservations.remove'), value: 'remove', kind: 'danger' }, { label: t('common.close'), value: null }],
  });
  if (choice === 'remove') await remove(r);
}

async function remove(r) {
  const id = idOf(r);
  if (id === null) return;
  const yes = await confirmDialog(t('reservations.removeTitle'), title(r), t('reservations.remove'), true);
  if (!yes) return;
  const reply = await page.call('reqRemoveReservations', { objectIds: [id] });
  if (reply && reply.ok) {
    notice(t('reservations.removed'), 'ok');
    await load();
  } else {
    notice(t('reservations.removeRefused'), 'error');
  }
}

function render(list, auto) {
  const ul = clear($('list'));
  $('empty').hidden = list.length > 0;
  for (const r of list) {
    ul.append(h('li', {
      class: 'item',
      attrs: { role: 'option', tabindex: '-1', 'aria-selected': 'false' },
      on: {
        click: () => details(r),
        keydown: (e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            details(r);
          } else if (e.key === 'Delete') {
            e.preventDefault();
            remove(r);
          }
        },
      },
    },
    h('span', { class: 'badge', text: t('reservations.reserved') }),
    h('div', {},
      h('div', { class: 'item-title', text: title(r) }),
      h('div', { class: 'item-meta', text: formatDateTime(r.startTime, language()) }))));
  }
  const all = rows();
  if (all.length) setTabStop(all, all[0]);
  const autoUl = clear($('auto-list'));
  $('auto-empty').hidden = auto.length > 0;
  for (const c of auto) {
    autoUl.append(h('li', { class: 'item', text: typeof c.name === 'string' ? c.name : t('reservations.condition') }));
  }
}

async function load() {
  const [list, auto] = await Promise.all([
    page.call('reqGetReservationList', { searchId: 0 }),
    page.call('reqAutoRecordConditions'),
  ]);
  const arr = (r) => (r && r.ok && Array.isArray(r.data) ? r.data.filter((x) => x && typeof x === 'object') : []);
  render(arr(list), arr(auto));
}

rovingFocus($('list'), rows);
$('reload').addEventListener('click', load);
page.on('repUpdateReservations', load);
page.start(load);
