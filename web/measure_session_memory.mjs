// The memory the module takes to read a session in node: a large session
// (400 MB unless told) against the demo session, each read in a node
// process of its own, whose peak resident size (process.resourceUsage's
// maxRSS, which the operating system keeps) is the figure; the large
// session's is also given as a ratio to the demo's, measured in the same
// run. The ways of reading (--ways, stream and buffer unless told):
//   stream   openSession over a file stream: the file is never in memory;
//   buffer   readSession(bytes, {onRecord}) over the file read whole: the
//            figure given is the peak less the file's own bytes;
//   records  readSession(bytes), which returns every record: what a caller
//            that keeps them all pays (and the only way a module before
//            openSession and onRecord reads, for comparison).
// The sessions are made in a folder of their own under the temporary
// folder, with the module's session writer, and removed.
//   node web/measure_session_memory.mjs SITE [--megabytes N] [--ways W,W] [--json]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const SCRIPT = fileURLToPath(import.meta.url);
const MEGABYTE = 1e6;
// The large session's size unless told: the size the issue measured.
const DEFAULT_MEGABYTES = 400;
// Bytes after the last entry: twelve 0xFF and the entry count (uint32),
// docs/session-format.md.
const END_MARKER_BYTES = 16;
// Bytes of the header's size field's offset (uint32 at byte 12).
const HEADER_SIZE_OFFSET = 12;
// Largest heap of one child: the records way keeps every record.
const CHILD_HEAP_MB = 8192;

// The module of the site folder, which in node reads its .wasm from
// beside itself.
async function loadModule(site) {
  const { loadKxMapper } = await import(pathToFileURL(path.resolve(site, 'kxmapper.mjs')).href);
  return loadKxMapper();
}

// In a child: reads `file` the way `mode` says; prints {entries, bytes,
// peakBytes, fileBytes}.
async function child(mode, site, file) {
  const kx = await loadModule(site);
  let entries = 0, bytes = 0;
  const take = (entry) => {
    ++entries;
    bytes += entry.bytes.length;
  };
  if (mode === 'stream') {
    for await (const entry of await kx.openSession(fs.createReadStream(file))) take(entry);
  } else if (mode === 'buffer') {
    kx.readSession(fs.readFileSync(file), { onRecord: take });
  } else if (mode === 'records') {
    kx.readSession(fs.readFileSync(file)).records.forEach(take);
  } else {
    throw new Error(`unknown way of reading ${mode} (stream, buffer, records)`);
  }
  const peakBytes = process.resourceUsage().maxRSS * 1024;
  console.log(JSON.stringify({ entries, bytes, peakBytes, fileBytes: fs.statSync(file).size }));
}

// The demo session (small) and `megabytes` of its entries again and
// again, each round later than the last (large): the module's writer
// writes every round, whose entries go between the first round's header
// and an end marker that counts them all.
function writeSessions(kx, dir, megabytes) {
  const demo = kx.demoSession();
  const span = demo.records.at(-1).timestampUs + 16667;
  const round = (i) => kx.writeSession(demo.viewport, demo.records.map((r) => (
    { timestampUs: r.timestampUs + i * span, bytes: r.bytes })));
  const small = path.join(dir, 'demo.kxs');
  const first = round(0);
  fs.writeFileSync(small, first);

  const large = path.join(dir, 'large.kxs');
  const headerBytes = new DataView(first.buffer, first.byteOffset).getUint32(HEADER_SIZE_OFFSET, true);
  const out = fs.openSync(large, 'w');
  fs.writeSync(out, first.subarray(0, headerBytes));
  let written = headerBytes, count = 0;
  for (let i = 0; written < megabytes * MEGABYTE; ++i) {
    const bytes = i === 0 ? first : round(i);
    const entries = bytes.subarray(headerBytes, bytes.length - END_MARKER_BYTES);
    fs.writeSync(out, entries);
    written += entries.length;
    count += demo.records.length;
  }
  const marker = Buffer.alloc(END_MARKER_BYTES, 0xff);
  marker.writeUInt32LE(count, END_MARKER_BYTES - 4);
  fs.writeSync(out, marker);
  fs.closeSync(out);
  return { small, large, count, perRound: demo.records.length };
}

function measure(mode, site, file) {
  const out = execFileSync(process.execPath, [`--max-old-space-size=${CHILD_HEAP_MB}`, SCRIPT, '--child', mode, site, file],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  return JSON.parse(out);
}

async function main(argv) {
  const site = argv[0];
  if (!site) {
    console.error('usage: node web/measure_session_memory.mjs SITE [--megabytes N] [--ways W,W] [--json]');
    process.exit(2);
  }
  const option = (name) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : undefined);
  const megabytes = Number(option('--megabytes') ?? DEFAULT_MEGABYTES);
  if (!(megabytes > 0)) throw new Error(`--megabytes takes a size, not ${option('--megabytes')}`);
  const modes = (option('--ways') ?? 'stream,buffer').split(',');

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kx-session-memory-'));
  try {
    const kx = await loadModule(site);
    const { small, large, count, perRound } = writeSessions(kx, dir, megabytes);
    const results = [];
    for (const mode of modes) {
      const yardstick = measure(mode, site, small);
      const run = measure(mode, site, large);
      if (yardstick.entries !== perRound || run.entries !== count) {
        throw new Error(`${mode}: read ${yardstick.entries} and ${run.entries} entries of ${perRound} and ${count}`);
      }
      // The file read whole is the caller's, not the reader's.
      const own = (r) => (mode === 'stream' ? r.peakBytes : r.peakBytes - r.fileBytes);
      results.push({
        name: `BM_ReadSession/${mode}`, entries: run.entries, file_bytes: run.fileBytes,
        peak_rss_bytes: own(run), small_session_peak_rss_bytes: own(yardstick),
        peak_over_small_session: own(run) / own(yardstick),
      });
    }
    if (argv.includes('--json')) {
      console.log(JSON.stringify({ context: { node: process.version, megabytes }, benchmarks: results }, null, 2));
    } else {
      const mb = (b) => `${(b / MEGABYTE).toFixed(1)} MB`;
      console.log(`node ${process.version}; a session of ${mb(results[0].file_bytes)} (${count} entries) ` +
        'against the demo session (the "buffer" figures without the file read whole)');
      console.log(`${'Benchmark'.padEnd(24)} ${'peak'.padStart(10)} ${'demo peak'.padStart(10)} ${'ratio'.padStart(6)}`);
      for (const r of results) {
        console.log(`${r.name.padEnd(24)} ${mb(r.peak_rss_bytes).padStart(10)} ` +
          `${mb(r.small_session_peak_rss_bytes).padStart(10)} ${r.peak_over_small_session.toFixed(2).padStart(6)}`);
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

if (process.argv[2] === '--child') {
  await child(...process.argv.slice(3, 6));
} else {
  await main(process.argv.slice(2));
}
