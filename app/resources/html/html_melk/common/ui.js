// Small DOM helpers. Text from the model or the broadcast only ever goes in as text nodes
// (textContent), never as markup.

import { t } from './i18n.js';

// h('button', { class: 'x', text: 'Play', on: { click: fn }, attrs: { type: 'button' } }, child…)
export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  const { text, on, attrs, dataset, class: cls, ...rest } = props || {};
  if (cls) el.className = cls;
  if (text !== undefined && text !== null) el.textContent = String(text);
  if (attrs) {
    for (const [k, v] of Object.entries(attrs)) {
      if (v === false || v === null || v === undefined) continue;
      el.setAttribute(k, v === true ? '' : String(v));
    }
  }
  if (dataset) for (const [k, v] of Object.entries(dataset)) el.dataset[k] = String(v);
  for (const [k, v] of Object.entries(rest)) el[k] = v;
  if (on) for (const [k, fn] of Object.entries(on)) el.addEventListener(k, fn);
  for (const c of children.flat()) {
    if (c === null || c === undefined || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return el;
}

export function clear(el) {
  while (el.firstChild) el.firstChild.remove();
  return el;
}

// A text the model may leave out (null) shown as a dash.
export function orDash(value) {
  return value === null || value === undefined || value === '' ? '—' : String(value);
}

// ---- In-page dialogs (<dialog>, modal: Escape closes, focus stays inside)

// Shows a dialog; resolves to the value of the action chosen, or null when dismissed.
// body: a node or a text. actions: [{ label, value, kind: 'primary' | 'danger' }].
export function showDialog({ title, body, actions, className }) {
  return new Promise((resolve) => {
    const titleId = `dlg-${Math.random().toString(36).slice(2)}`;
    const dlg = h('dialog', { class: `dialog ${className || ''}`, attrs: { 'aria-labelledby': titleId } });
    const form = h('div', { class: 'dialog-body' });
    form.append(h('h2', { id: titleId, class: 'dialog-title', text: title }));
    if (body instanceof Node) form.append(body);
    else if (body) form.append(h('p', { text: body }));
    const row = h('div', { class: 'dialog-actions' });
    let result = null;
    for (const a of actions || [{ label: t('common.close'), value: null }]) {
      row.append(h('button', {
        class: `btn ${a.kind ? `btn-${a.kind}` : ''}`,
        text: a.label,
        attrs: { type: 'button' },
        on: {
          click: () => {
            result = a.value;
            dlg.close();
          },
        },
      }));
    }
    form.append(row);
    dlg.append(form);
    dlg.addEventListener('close', () => {
      dlg.remove();
      resolve(result);
    });
    document.body.append(dlg);
    dlg.showModal();
    const first = dlg.querySelector('[autofocus]') || row.querySelector('.btn-primary, .btn');
    if (first) first.focus();
  });
}

export async function confirmDialog(title, message, confirmLabel, danger = false) {
  const value = await showDialog({
    title,
    body: message,
    actions: [
      { label: t('common.cancel'), value: false },
      { label: confirmLabel, value: true, kind: danger ? 'danger' : 'primary' },
    ],
  });
  return value === true;
}

// ---- Notices: a short message in a live region

export function notice(message, kind = 'info') {
  let region = document.getElementById('notices');
  if (!region) {
    region = h('div', { id: 'notices', class: 'notices', attrs: { role: 'status', 'aria-live': 'polite' } });
    document.body.append(region);
  }
  const item = h('div', { class: `notice notice-${kind}`, text: message });
  region.append(item);
  setTimeout(() => item.remove(), kind === 'error' ? 8000 : 5000);
  return item;
}

// ---- Keyboard: arrows move among the items of a list (one tab stop for the list)

// items(): the current item elements. The item holding tabindex 0 is the list's tab stop.
export function rovingFocus(container, items, { horizontal = false, onMove } = {}) {
  const prevKeys = horizontal ? ['ArrowLeft', 'ArrowUp'] : ['ArrowUp'];
  const nextKeys = horizontal ? ['ArrowRight', 'ArrowDown'] : ['ArrowDown'];
  container.addEventListener('keydown', (event) => {
    const list = items();
    const index = list.indexOf(document.activeElement);
    if (index < 0) return;
    let next = -1;
    if (prevKeys.includes(event.key)) next = Math.max(0, index - 1);
    else if (nextKeys.includes(event.key)) next = Math.min(list.length - 1, index + 1);
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = list.length - 1;
    if (next < 0) return;
    event.preventDefault();
    setTabStop(list, list[next]);
    list[next].focus();
    if (onMove) onMove(list[next]);
  });
  container.addEventListener('focusin', (event) => {
    const list = items();
    if (list.includes(event.target)) setTabStop(list, event.target);
  });
}

export function setTabStop(list, target) {
  for (const el of list) el.tabIndex = el === target ? 0 : -1;
}

// Enter and Space on an element that is not a button act as a click.
export function activateOnKeys(el, fn) {
  el.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      fn(event);
    }
  });
}
