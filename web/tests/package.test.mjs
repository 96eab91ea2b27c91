// The npm package kxmapper as a user gets it: `npm pack` of the built
// package, installed into an empty folder, runs its README's node example
// (found its .wasm beside itself, no options) and its browser example in
// chromium, each giving kxmap's own figures for the demo session; and the
// typed example passes `tsc --noEmit --strict` against the installed types.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { startServer } from '../serve.mjs';
import { kxmap, STEP_TIMEOUT_MS } from './browser.mjs';

const PACKAGE = process.env.KX_PACKAGE;
const WEB = path.join(import.meta.dirname, '..');
const TSC = path.join(WEB, 'node_modules', '.bin', 'tsc');
const CHROMIUM = '/usr/bin/chromium';

// The README's fenced blocks of one language, in order.
function readmeBlocks(language) {
  const text = fs.readFileSync(path.join(PACKAGE, 'README.md'), 'utf8');
  return [...text.matchAll(new RegExp('```' + language + '\\n([\\s\\S]*?)```', 'g'))].map((m) => m[1]);
}

// kxmap replay's CSV of the demo session, unshaped or shaped as asked.
function nativeReplay(dir, ...args) {
  const session = path.join(dir, 'demo.kxs');
  if (!fs.existsSync(session)) kxmap('demo', '--save', session);
  return kxmap('replay', session, ...args);
}

describe('the kxmapper package', () => {
  let tmp, app;
  before(() => {
    assert.ok(PACKAGE && fs.existsSync(path.join(PACKAGE, 'package.json')),
      `KX_PACKAGE (${PACKAGE}) is the built package`);
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kx-package-'));
    const packed = JSON.parse(execFileSync('npm', ['pack', '--json', '--pack-destination', tmp],
      { cwd: PACKAGE, encoding: 'utf8' }));
    const tarball = path.join(tmp, packed[0].filename);
    const files = packed[0].files.map((f) => f.path).sort();
    assert.deepEqual(files, ['LICENSE', 'README.md', 'kxmapper.d.ts', 'kxmapper.mjs',
                             'kxmapper.wasm', 'package.json']);
    app = path.join(tmp, 'app');
    fs.mkdirSync(app);
    // A new project of its own, whose .ts files are ES modules as the
    // package is.
    fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ private: true, type: 'module' }));
    execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', tarball],
      { cwd: app, stdio: 'pipe' });
  });
  after(() => { if (tmp) fs.rmSync(tmp, { recursive: true, force: true }); });

  test("the README's node example runs and gives kxmap's smoothed MTMouthAh", () => {
    const [example] = readmeBlocks('js');
    assert.ok(example?.includes("from 'kxmapper'"), 'the README has a node example');
    fs.writeFileSync(path.join(app, 'node-example.mjs'), example);
    const out = execFileSync(process.execPath, ['node-example.mjs'], { cwd: app, encoding: 'utf8' });
    const csv = nativeReplay(tmp, '--smooth', 'default').trim().split('\n');
    const column = csv[0].split(',').indexOf('MTMouthAh');
    const rows = csv.slice(1).map((line) => Number(line.split(',')[column]));
    const opened = Math.max(...rows);
    assert.ok(opened > 0.3, `the demo opens the mouth (${opened})`);
    assert.equal(out.trim(), `${rows.length} frames, MTMouthAh up to ${opened.toFixed(3)}`);
  });

  test("the README's browser example runs in chromium and writes kxmap replay's CSV", async () => {
    const [page] = readmeBlocks('html');
    assert.ok(page?.includes('node_modules/kxmapper/kxmapper.mjs'), 'the README has a browser example');
    fs.writeFileSync(path.join(app, 'index.html'), page);
    const args = ['--disable-background-networking', '--disable-component-update', '--no-first-run'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    const browser = await chromium.launch({ executablePath: CHROMIUM, args, timeout: 60000 });
    const { server, url } = await startServer(app);
    try {
      const tab = await browser.newPage();
      tab.setDefaultTimeout(STEP_TIMEOUT_MS);
      const problems = [];
      tab.on('pageerror', (e) => problems.push(e.message));
      tab.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
      tab.on('response', (r) => { if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`); });
      await tab.goto(`${url}index.html`);
      await tab.locator('#out:not(:empty)').waitFor();
      const text = await tab.locator('#out').textContent();
      assert.deepEqual(problems, []);
      assert.equal(text, nativeReplay(tmp));
    } finally {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    }
  });

  test('the typed example passes tsc --noEmit --strict against the installed types', () => {
    fs.copyFileSync(path.join(WEB, 'package', 'typed_example.ts'), path.join(app, 'typed_example.ts'));
    const result = (() => {
      try {
        return execFileSync(TSC, ['--noEmit', '--strict', '--target', 'es2022', '--module', 'nodenext',
          '--moduleResolution', 'nodenext', 'typed_example.ts'],
        { cwd: app, encoding: 'utf8', stdio: 'pipe' });
      } catch (e) {
        assert.fail(`tsc: ${e.stdout}${e.stderr}`);
      }
    })();
    assert.equal(result, '');
  });
});
