// The pages' texts: both languages have the same keys and placeholders, and every key the
// pages use exists. Genre names equal the application's genre table as iconv reads it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import ja from '../../../app/resources/html/html_melk/common/locale-ja.js';
import en from '../../../app/resources/html/html_melk/common/locale-en.js';
import { chooseLanguage } from '../../../app/resources/html/html_melk/common/i18n.js';
import { genreRows } from '../../../app/resources/html/html_melk/common/genre.js';

const ROOT = fileURLToPath(new URL('../../../app/resources/html/', import.meta.url));
const TOP = fileURLToPath(new URL('../../../', import.meta.url));

function files(dir, out = []) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) files(p, out);
    else out.push(p);
  }
  return out;
}

test('Japanese and English have the same keys and the same placeholders', () => {
  assert.deepEqual(Object.keys(en).sort(), Object.keys(ja).sort());
  const holes = (s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
  for (const key of Object.keys(ja)) {
    assert.equal(typeof ja[key], 'string', key);
    assert.notEqual(ja[key].trim(), '', key);
    assert.notEqual(en[key].trim(), '', key);
    assert.deepEqual(holes(en[key]), holes(ja[key]), key);
  }
});

test('every key the pages use is in the tables', () => {
  const used = new Set();
  for (const f of files(ROOT)) {
    const text = readFileSync(f, 'utf8');
    if (f.endsWith('.html')) {
      for (const m of text.matchAll(/data-i18n(?:-label|-title|-placeholder)?="([^"]+)"/g)) used.add(m[1]);
    } else if (f.endsWith('.js')) {
      for (const m of text.matchAll(/\bt\('([\w.]+)'/g)) used.add(m[1]);
    }
  }
  // Keys made at run time: the reception errors and the dual-mono choices.
  for (const code of ['E200', 'E201', 'E202', 'E203', 'E204', 'E209', 'E210', 'E301', 'E400', 'E401', 'E402']) used.add(`player.error.${code}`);
  for (const n of [1, 2, 3]) used.add(`player.dual${n}`);
  const missing = [...used].filter((k) => !Object.hasOwn(ja, k));
  assert.deepEqual(missing, []);
  assert.ok(used.size > 100);
});

test('the language is the first of the browser languages the pages have, else Japanese', () => {
  const cases = [
    [['en-US', 'ja'], 'en'],
    [['ja-JP'], 'ja'],
    [['fr-FR', 'de', 'EN-gb'], 'en'],
    [['fr'], 'ja'],
    [[], 'ja'],
    [undefined, 'ja'],
    [['zh-Hant-TW', 'ja'], 'ja'],
  ];
  for (const [languages, want] of cases) assert.equal(chooseLanguage(languages), want, String(languages));
});

test('genre names are those of the application genre table (Shift_JIS, read by iconv)', () => {
  const raw = execFileSync('iconv', ['-f', 'SHIFT_JIS', '-t', 'UTF-8', join(TOP, 'app/common/Utilities/resources/EPGGenres.csv')]).toString();
  const table = raw.split(/\r\n|\r|\n/).filter(Boolean).map((line) => {
    const [main, sub, name] = line.split(',');
    return { main: Number(main), sub: sub === '*' ? null : Number(sub), ja: name };
  });
  const ours = genreRows().map(({ main, sub, ja: name }) => ({ main, sub, ja: name }));
  assert.deepEqual(ours, table);
  for (const row of genreRows()) assert.match(row.en, /\S/);
});
