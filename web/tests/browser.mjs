// Shared by the browser tests: serves the assembled playground on a free
// loopback port, opens it in Debian's chromium, and records every console
// error and failed request so that each test can assert there were none.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { startServer } from '../serve.mjs';

export const SITE = process.env.KX_SITE;
export const KXMAP = process.env.KXMAP;
export const OUT = process.env.KX_WEB_OUT ?? path.join(os.tmpdir(), 'kx-web-test-output');
// Chromium as Debian installs it; the tests never download a browser.
const CHROMIUM = '/usr/bin/chromium';
// No traffic but to the page's own server: no updates, sync or field trials.
const QUIET_FLAGS = [
  '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--disable-quic',
  '--disable-default-apps', '--disable-extensions',
];
// Each wait in a test gives up after this, so a broken page fails, not hangs.
export const STEP_TIMEOUT_MS = 20000;

export function requireSetup() {
  for (const [name, value] of [['KX_SITE', SITE], ['KXMAP', KXMAP]]) {
    if (!value) throw new Error(`${name} is not set (run the tests through CTest)`);
  }
  if (!fs.existsSync(path.join(SITE, 'kxmapper.mjs'))) {
    throw new Error(`${SITE} holds no kxmapper.mjs: build the wasm preset first`);
  }
  try {
    fs.accessSync(KXMAP, fs.constants.X_OK);
  } catch {
    throw new Error(`no native kxmap at ${KXMAP}: build it (cmake --workflow --preset default) or set KX_KXMAP`);
  }
}

export async function launch(extraArgs = []) {
  const args = [...QUIET_FLAGS, ...extraArgs];
  // Chromium's sandbox refuses to run as root; as any other user it stays on.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: CHROMIUM, args, timeout: 60000 });
  const { server, url } = await startServer(SITE);
  return {
    browser,
    url,
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// A page that notes console errors, uncaught exceptions and failed or
// erroneous requests in `problems`.
export async function openPage(env, { width = 1280, height = 900, path: where = '' } = {}) {
  const page = await env.browser.newPage({ viewport: { width, height } });
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => {
    // A seek in a video file cancels the player's read of the file's bytes.
    if (r.url().startsWith('blob:') && r.failure()?.errorText === 'net::ERR_ABORTED') return;
    problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`);
  });
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`); });
  await page.goto(env.url + where);
  return { page, problems };
}

export function kxmap(...args) {
  return execFileSync(KXMAP, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// kxmap's refusal of a faulty file: its message with the program and file
// names taken off ("byte N: reason").
export function kxmapError(...args) {
  try {
    execFileSync(KXMAP, args, { encoding: 'utf8', stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (e) {
    const line = e.stderr.trim().split('\n').pop();
    // kxmap info's advice on a file cut off (to run kxmap repair) is the
    // command line's, not the reader's message.
    const match = /: (byte \d+: .*?)(?:; cut off there: .*)?$/.exec(line);
    if (!match) throw new Error(`kxmap gave no "byte N:" message: ${line}`);
    return match[1];
  }
  throw new Error(`kxmap ${args.join(' ')} accepted the file`);
}

// A scratch folder for one test, removed by the returned function.
export function scratch() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kx-web-'));
  return { dir, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// The whole page, or with `upTo` only the top of it down to the bottom of
// that element.
export async function screenshot(page, name, { upTo } = {}) {
  fs.mkdirSync(OUT, { recursive: true });
  const options = { path: path.join(OUT, name), fullPage: true };
  if (upTo) {
    const box = await page.locator(upTo).boundingBox();
    const width = await page.evaluate(() => document.documentElement.clientWidth);
    options.clip = { x: 0, y: 0, width, height: Math.ceil(box.y + box.height + 8) };
  }
  await page.screenshot(options);
}

// A suite's browser and scratch folder, set up before its first test and
// removed after its last: `suite.env` and `suite.tmp`. `args` go to
// chromium, and so do those `setup(scratchDir)` returns.
export function browserSuite({ args = [], setup } = {}) {
  const suite = {};
  before(async () => {
    requireSetup();
    suite.tmp = scratch();
    if (setup) args = [...args, ...(await setup(suite.tmp.dir))];
    suite.env = await launch(args);
  });
  after(async () => {
    await suite.env?.close();
    suite.tmp?.remove();
  });
  return suite;
}
