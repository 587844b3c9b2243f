// The search result page: the stored search condition, its results (day order), editing the
// condition and searching again, and the details of each programme.

import { Page, t, language } from '../common/page.js';
import { h, clear, notice, rovingFocus, setTabStop } from '../common/ui.js';
import { channelLabel, programmeName } from '../common/format.js';
import { formatShortDate, formatSpan } from '../common/jst.js';
import { genreLabel, genreColor } from '../common/genre.js';
import { showProgramme, fillGenreSelect, fillWaveSelect, registerSearch } from '../common/programme.js';

const page = new Page();
const $ = (id) => document.getElementById(id);

const state = { condition: null, results: [] };

function rows() {
  return [...$('list').querySelectorAll('.item')];
}

function showCondition(c) {
  const keyword = c && Array.isArray(c.keywords) && typeof c.keywords[0] === 'string' ? c.keywords[0] : '';
  $('keyword').value = keyword;
  const genre = c && c.genre && Number.isInteger(c.genre.main) ? c.genre.main & 0xff : 255;
  $('genre').value = [...$('genre').options].some((o) => o.value === String(genre)) ? String(genre) : '255';
  $('search-wave').value = c && c.broadcastType === 2 ? '2' : '1';
}

function render() {
  const list = clear($('list'));
  const n = state.results.length;
  $('summary').textContent = state.condition ? t('results.count', { n }) : t('results.noCondition');
  $('empty').hidden = n > 0;
  $('hint').hidden = n === 0;
  $('empty').textContent = state.condition ? t('results.none') : t('results.enterCondition');
  for (const p of state.results) {
    const colour = genreColor(p.genre);
    const row = h('li', {
      class: 'item result',
      attrs: { role: 'option', tabindex: '-1', 'aria-selected': 'false' },
      on: {
        click: () => showProgramme(page, p),
        keydown: (e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            showProgramme(page, p);
          }
        },
      },
    },
    h('div', { class: 'result-when' },
      h('div', { text: formatShortDate(p.startDate, language()) }),
      h('div', { class: 'muted', text: formatSpan(p.startDate, p.endDate) })),
    h('div', {},
      h('div', { class: 'item-title', text: programmeName(p) }),
      h('div', { class: 'item-meta' },
        h('span', { text: channelLabel(p.serviceInfo) }),
        Array.isArray(p.genre) && p.genre.length ? h('span', { text: genreLabel(p.genre[0], language()) }) : null)));
    if (colour) row.style.borderLeft = `5px solid ${colour}`;
    list.append(row);
  }
  const all = rows();
  if (all.length) setTabStop(all, all[0]);
}

async function search(key) {
  const reply = await page.call('reqSearchProgramList', { searchKey: key });
  state.results = reply && reply.ok && Array.isArray(reply.data) ? reply.data.filter((p) => p && typeof p === 'object') : [];
  render();
}

async function load() {
  const reply = await page.call('reqProgramSearchConditions');
  const list = reply && reply.ok && Array.isArray(reply.data) ? reply.data : [];
  state.condition = list.length && list[0] && typeof list[0] === 'object' ? list[0] : null;
  showCondition(state.condition);
  if (state.condition && typeof state.condition.key === 'string') await search(state.condition.key);
  else {
    state.results = [];
    render();
  }
}

fillGenreSelect($('genre'));
fillWaveSelect($('search-wave'));
rovingFocus($('list'), rows);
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
  await load();
});

page.start(load);
