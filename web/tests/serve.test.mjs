// The playground's server on a site of its own, on loopback: it serves the
// site's files and nothing else (no hidden file or folder, however the path
// spells it, nothing a link leads out to, no FIFO), and a port in use is
// said to be in use.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { HOST, startServer } from '../serve.mjs';

const SERVE = fileURLToPath(new URL('../serve.mjs', import.meta.url));
// Every request and every run of the server gives up after this.
const TIMEOUT_MS = 10000;
// What no response may hold: the content of every file that is not the
// site's own.
const SECRET = 'not for the browser';

// GET of a path exactly as written (no URL normalizing of dot segments or
// slashes, as fetch would do): {status, body}.
function get(url, rawPath) {
  return new Promise((resolve, reject) => {
    const { port } = new URL(url);
    const req = http.get({ host: HOST, port, path: rawPath, timeout: TIMEOUT_MS }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { body += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    req.on('timeout', () => req.destroy(new Error(`${rawPath}: no answer in ${TIMEOUT_MS} ms`)));
    req.on('error', reject);
  });
}

// The server run as the command line runs it: {code, stdout, stderr}.
function runServe(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [SERVE, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { child.kill(); reject(new Error(`serve.mjs ${args.join(' ')} still runs`)); }, TIMEOUT_MS);
    child.on('close', (code) => { clearTimeout(timer); resolve({ code, stdout, stderr }); });
  });
}

describe('the playground server', () => {
  let dir, site, server, url;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kx-serve-'));
    site = path.join(dir, 'site');
    const outside = path.join(dir, 'outside');
    for (const folder of ['sub', '.git', 'sub/.cache']) fs.mkdirSync(path.join(site, folder), { recursive: true });
    fs.mkdirSync(outside);
    const files = {
      'index.html': '<p>the page</p>', 'app.js': 'export const app = 1;', 'sub/page.js': 'export const page = 2;',
      '.secret': SECRET, '.git/config': SECRET, 'sub/.env': SECRET, 'sub/.cache/index.html': SECRET,
    };
    for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(site, name), text);
    fs.writeFileSync(path.join(outside, 'passwd.js'), SECRET);
    fs.writeFileSync(path.join(outside, 'index.html'), SECRET);
    fs.symlinkSync(path.join(outside, 'passwd.js'), path.join(site, 'link.js'));
    fs.symlinkSync(outside, path.join(site, 'linked'));
    fs.symlinkSync('app.js', path.join(site, 'inside.js'));
    execFileSync('mkfifo', [path.join(site, 'fifo.js')]);
    ({ server, url } = await startServer(site));
  });

  after(async () => {
    if (server) await new Promise((resolve) => server.close(resolve));
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('serves the site\'s own files', async () => {
    const cases = [
      ['/', '<p>the page</p>'], ['/index.html', '<p>the page</p>'], ['/app.js', 'export const app = 1;'],
      ['/sub/page.js', 'export const page = 2;'], ['/app.js?v=2', 'export const app = 1;'],
      // A link that stays inside the site is one of its files.
      ['/inside.js', 'export const app = 1;'],
    ];
    for (const [rawPath, body] of cases) {
      const got = await get(url, rawPath);
      assert.deepEqual(got, { status: 200, body }, rawPath);
    }
  });

  test('serves nothing else, however the path spells it', async () => {
    const refused = [
      '/.secret', '/.git/config', '/sub/.env', '/sub/.cache/', '/sub/.cache/index.html',
      '/%2esecret', '/%2Egit/config', '/sub/%2eenv', '//.secret', '/sub//.env',
      '/sub/../.secret', '/sub/%2e%2e/.secret', '/%2e%2e/outside/passwd.js',
      '/link.js', '/linked/', '/linked/passwd.js', '/linked/index.html',
      '/fifo.js', '/%zz', '/no-such-file.js',
    ];
    for (const rawPath of refused) {
      const got = await get(url, rawPath);
      assert.equal(got.status, 404, `${rawPath}: ${got.body}`);
      assert.ok(!got.body.includes(SECRET), rawPath);
    }
  });

  test('says which port is in use, and a wrong command line is a usage error', async () => {
    const holder = net.createServer();
    await new Promise((resolve) => holder.listen(0, HOST, resolve));
    const { port } = holder.address();
    try {
      const cases = [
        [[site, '--port', String(port)], 1, `serve.mjs: port ${port} is in use on ${HOST}`],
        [[site, '--port', 'x'], 2, 'serve.mjs: --port takes a port number, not x'],
        [[path.join(dir, 'none'), '--port', '0'], 1, 'no such folder'],
      ];
      for (const [args, code, message] of cases) {
        const run = await runServe(args);
        assert.equal(run.code, code, `${args.join(' ')}: ${run.stderr}`);
        assert.ok(run.stderr.includes(message), run.stderr);
        assert.ok(!run.stderr.includes('EADDRINUSE'), run.stderr);
        assert.equal(run.stdout, '');
      }
    } finally {
      await new Promise((resolve) => holder.close(resolve));
    }
  });
});
