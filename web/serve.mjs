// Serves the assembled playground folder on the loopback interface only.
//   node serve.mjs DIR [--port P]      (P defaults to 8080; 0 picks a free one)
// Exits 2 for a wrong command line, 1 when it cannot listen (a port in use).
// The browser tests import startServer and serve on a free port.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import sirv from 'sirv';

// The only interface the playground listens on: nothing outside the machine
// can reach it.
export const HOST = '127.0.0.1';
export const DEFAULT_PORT = 8080;

// Whether the request may name one of the site's own files: no part of
// its path hidden (an editor's backup, a .git folder, a planted .secret:
// sirv's dev mode, which reads each file at every request, serves those),
// and the path, links resolved, inside the site folder and a file or a
// folder (a FIFO would hold the request open). The path is taken as sirv
// takes it: the URL's path, percent escapes decoded by decodeURI. A path
// that does not exist is left to sirv, which answers 404 or finds
// index.html.
function ownPath(realRoot, url) {
  let pathname = url.split(/[?#]/, 1)[0];
  try {
    pathname = decodeURI(pathname);
  } catch {
    return false;  // malformed escapes name no file
  }
  if (pathname.split('/').some((part) => part.startsWith('.'))) return false;
  let real;
  try {
    real = fs.realpathSync(path.join(realRoot, pathname));
  } catch {
    return true;
  }
  if (real !== realRoot && !real.startsWith(realRoot + path.sep)) return false;
  const stats = fs.statSync(real);
  return stats.isFile() || stats.isDirectory();
}

function notFound(res) {
  res.statusCode = 404;
  res.end('not found');
}

export function startServer(root, port = 0) {
  // dev: every request reads the file again, so a rebuild shows on reload.
  const files = sirv(root, { dev: true, etag: true });
  let realRoot;
  try {
    realRoot = fs.realpathSync(root);
    if (!fs.statSync(realRoot).isDirectory()) throw new Error('not a folder');
  } catch (e) {
    return Promise.reject(new Error(`${root}: ${e.code === 'ENOENT' ? 'no such folder' : e.message}`));
  }
  const server = http.createServer((req, res) => {
    if (!ownPath(realRoot, req.url)) {
      notFound(res);
      return;
    }
    files(req, res, () => notFound(res));
  });
  return new Promise((resolve, reject) => {
    server.once('error', (e) => {
      reject(e.code === 'EADDRINUSE'
        ? new Error(`port ${port} is in use on ${HOST}: choose another with --port (0 picks a free one)`)
        : e);
    });
    server.listen(port, HOST, () => {
      const { port: bound } = server.address();
      resolve({ server, url: `http://${HOST}:${bound}/` });
    });
  });
}

class UsageError extends Error {}

function parseArgs(argv) {
  let root;
  let port = DEFAULT_PORT;
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--port') {
      port = Number(argv[++i]);
      if (!Number.isInteger(port) || port < 0 || port > 65535) {
        throw new UsageError(`--port takes a port number, not ${argv[i]}`);
      }
    } else if (root === undefined) {
      root = argv[i];
    } else {
      throw new UsageError(`unexpected argument ${argv[i]}`);
    }
  }
  if (root === undefined) throw new UsageError('usage: serve.mjs DIR [--port P]');
  return { root, port };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    const { root, port } = parseArgs(process.argv.slice(2));
    const { url } = await startServer(root, port);
    console.log(`serving ${root} on ${url} (Ctrl-C stops)`);
  } catch (e) {
    console.error(`serve.mjs: ${e.message}`);
    process.exit(e instanceof UsageError ? 2 : 1);
  }
}
