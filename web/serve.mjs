// Serves the assembled playground folder on the loopback interface only.
//   node serve.mjs DIR [--port P]      (P defaults to 8080; 0 picks a free one)
// The browser tests import startServer and serve on a free port.
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import sirv from 'sirv';

// The only interface the playground listens on: nothing outside the machine
// can reach it.
export const HOST = '127.0.0.1';
export const DEFAULT_PORT = 8080;

export function startServer(root, port = 0) {
  // dev: every request reads the file again, so a rebuild shows on reload.
  const files = sirv(root, { dev: true, etag: true });
  const server = http.createServer((req, res) => {
    files(req, res, () => {
      res.statusCode = 404;
      res.end('not found');
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, HOST, () => {
      const { port: bound } = server.address();
      resolve({ server, url: `http://${HOST}:${bound}/` });
    });
  });
}

function parseArgs(argv) {
  let root;
  let port = DEFAULT_PORT;
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--port') {
      port = Number(argv[++i]);
      if (!Number.isInteger(port) || port < 0 || port > 65535) {
        throw new Error(`--port takes a port number, not ${argv[i]}`);
      }
    } else if (root === undefined) {
      root = argv[i];
    } else {
      throw new Error(`unexpected argument ${argv[i]}`);
    }
  }
  if (root === undefined) throw new Error('usage: serve.mjs DIR [--port P]');
  return { root, port };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    const { root, port } = parseArgs(process.argv.slice(2));
    const { url } = await startServer(root, port);
    console.log(`serving ${root} on ${url} (Ctrl-C stops)`);
  } catch (e) {
    console.error(`serve.mjs: ${e.message}`);
    process.exit(2);
  }
}
