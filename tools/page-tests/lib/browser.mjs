// Debian's chromium, headless, driven by puppeteer-core: no browser is ever downloaded, the
// flags keep chromium off the network, and each run has a fresh profile.

import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// The packages live outside the source tree, where run.sh installed them.
const modules = resolve(process.env.ZEPH_PAGES_NODE_MODULES ||
  fileURLToPath(new URL('../../../build/page-tests', import.meta.url)));
const puppeteer = createRequire(join(modules, 'package.json'))('puppeteer-core');

export const CHROMIUM = process.env.ZEPH_CHROMIUM || '/usr/bin/chromium';

export async function launch({ lang = 'ja' } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'zeph-pages-'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      `--user-data-dir=${profile}`,
      `--lang=${lang}`,
      `--accept-lang=${lang}`,
      '--font-render-hinting=none',
    ],
    env: { ...process.env, LANGUAGE: lang, LANG: lang === 'ja' ? 'ja_JP.UTF-8' : 'en_US.UTF-8' },
  });
  const close = async () => {
    await browser.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}

// A new page whose console errors, uncaught errors and failed requests are collected.
export async function openPage(browser, { width, height }) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width, height, deviceScaleFactor: 1 });
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push({ kind: 'console', text: msg.text() });
  });
  page.on('pageerror', (err) => problems.push({ kind: 'pageerror', text: String(err && err.message) }));
  page.on('requestfailed', (req) => {
    problems.push({ kind: 'requestfailed', text: `${req.url()} ${req.failure() && req.failure().errorText}` });
  });
  page.on('response', (res) => {
    if (res.status() >= 400) problems.push({ kind: 'http', text: `${res.status()} ${res.url()}` });
  });
  return { page, context, problems };
}
