// The pages' texts in Japanese and English. The language is the first of the browser's
// languages (navigator.languages) that the pages have, else Japanese.

import ja from './locale-ja.js';
import en from './locale-en.js';

export const TABLES = { ja, en };

export function chooseLanguage(languages) {
  for (const tag of Array.isArray(languages) ? languages : []) {
    const primary = String(tag).toLowerCase().split('-')[0];
    if (Object.hasOwn(TABLES, primary)) return primary;
  }
  return 'ja';
}

let current = 'ja';

export function setLanguage(lang) {
  current = Object.hasOwn(TABLES, lang) ? lang : 'ja';
  return current;
}

export function language() {
  return current;
}

// The text of a key with {name} placeholders filled; the key itself when it is missing
// (the tests keep both tables complete).
export function t(key, values) {
  const table = TABLES[current];
  let text = Object.hasOwn(table, key) ? table[key] : key;
  if (values) {
    text = text.replace(/\{(\w+)\}/g, (m, name) =>
      Object.hasOwn(values, name) ? String(values[name]) : m);
  }
  return text;
}

// Fills data-i18n (text), data-i18n-label (aria-label), data-i18n-title (title) and
// data-i18n-placeholder under root.
export function applyTexts(root) {
  for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  for (const el of root.querySelectorAll('[data-i18n-label]')) {
    el.setAttribute('aria-label', t(el.dataset.i18nLabel));
  }
  for (const el of root.querySelectorAll('[data-i18n-title]')) {
    el.setAttribute('title', t(el.dataset.i18nTitle));
  }
  for (const el of root.querySelectorAll('[data-i18n-placeholder]')) {
    el.setAttribute('placeholder', t(el.dataset.i18nPlaceholder));
  }
}
