// The module's session reader under node, read every way it can be: the
// whole buffer (readSession, with and without onRecord, sessionEntries)
// and chunks that come later (openSession over bytes, a Blob, a
// ReadableStream, chunks of 1 byte up to more than the largest entry, and a
// file stream). Each way gives the same entries, and a faulty file the
// same "byte N: reason" as kxmap info, after the same entries.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { SITE, kxmap, kxmapError, requireSetup, scratch } from './browser.mjs';

// Chunk sizes: single bytes, a size that falls at every place in the
// entries (both as chunks made in memory: a file stream of them would
// spend its time in reads), and, from a file stream, its usual chunk and
// more than one piece and the largest entry.
const MEMORY_CHUNK_SIZES = [1, 13];
const FILE_CHUNK_SIZES = [64 * 1024, 300 * 1024];

// The bytes as an async iterable of chunks of `size`.
async function* chunked(bytes, size) {
  for (let at = 0; at < bytes.length; at += size) yield bytes.subarray(at, at + size);
}
// The largest record a session holds (MaxSessionRecordSize): an entry of
// it is the most the reader takes in one step.
const LARGEST_RECORD = 65536;

// Every way of reading `file`: {entries: [{index, timestampUs, offset,
// bytes}] read before the end or the fault, error: its message or null}.
function readers(kx, file) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  const collect = (run) => {
    const entries = [];
    try {
      run(entries);
      return { entries, error: null };
    } catch (e) {
      assert.ok(e instanceof Error, `not an Error: ${e}`);
      return { entries, error: e.message };
    }
  };
  const collectLater = async (open) => {
    const entries = [];
    try {
      for await (const entry of await open()) entries.push(entry);
      return { entries, error: null };
    } catch (e) {
      assert.ok(e instanceof Error, `not an Error: ${e}`);
      return { entries, error: e.message };
    }
  };
  return {
    'readSession': async () => collect((entries) => entries.push(...kx.readSession(bytes).records)),
    'readSession onRecord': async () => collect((entries) => {
      const { count } = kx.readSession(bytes.buffer, { onRecord: (entry) => entries.push(entry) });
      assert.equal(count, entries.length);
    }),
    'sessionEntries': async () => collect((entries) => { for (const e of kx.sessionEntries(bytes)) entries.push(e); }),
    'openSession bytes': () => collectLater(() => kx.openSession(bytes)),
    'openSession Blob': () => collectLater(() => kx.openSession(new Blob([bytes]))),
    'openSession ReadableStream': () => collectLater(() => kx.openSession(new Blob([bytes]).stream())),
    ...Object.fromEntries(MEMORY_CHUNK_SIZES.map((size) => [`openSession ${size}-byte chunks`,
      () => collectLater(() => kx.openSession(chunked(bytes, size)))])),
    ...Object.fromEntries(FILE_CHUNK_SIZES.map((size) => [`openSession file stream, ${size}-byte chunks`,
      () => collectLater(() => kx.openSession(fs.createReadStream(file, { highWaterMark: size })))])),
  };
}

describe('the module\'s session reader in node', () => {
  let kx, tmp, demo, whole;

  before(async () => {
    requireSetup();
    tmp = scratch();
    const { loadKxMapper } = await import(pathToFileURL(path.resolve(SITE, 'kxmapper.mjs')).href);
    kx = await loadKxMapper();
    demo = path.join(tmp.dir, 'demo.kxs');
    kxmap('demo', '--save', demo);
    whole = fs.readFileSync(demo);
  });

  after(() => tmp?.remove());

  // `file` read every way gives `expected` ({entries, error}); readSession
  // without onRecord gives its records only for a whole file.
  async function assertEveryReaderGives(file, expected) {
    for (const [name, read] of Object.entries(readers(kx, file))) {
      const got = await read();
      const entries = name === 'readSession' && expected.error !== null ? [] : expected.entries;
      assert.equal(got.error, expected.error, `${name}: ${path.basename(file)}`);
      assert.equal(got.entries.length, entries.length, `${name}: ${path.basename(file)}`);
      got.entries.forEach((entry, i) => assert.deepEqual(entry, entries[i], `${name}: entry ${i}`));
    }
  }

  test('every reader gives the demo\'s entries, and the same view port', async () => {
    const { viewport, records } = kx.readSession(whole);
    assert.equal(records.length, 570);
    assert.deepEqual(records.map((r) => r.index), records.map((_, i) => i));
    // The module's writer gives the same file back: the entries are whole.
    assert.deepEqual(Buffer.from(kx.writeSession(viewport, records)), whole);
    assert.deepEqual(kx.sessionEntries(whole).viewport, viewport);
    assert.deepEqual((await kx.openSession(new Blob([whole]))).viewport, viewport);
    await assertEveryReaderGives(demo, { entries: records, error: null });
  });

  test('records of the largest size and of none, across every chunk boundary', async () => {
    const lengths = [LARGEST_RECORD, 0, 1, LARGEST_RECORD, 5, LARGEST_RECORD - 1];
    const records = lengths.map((length, i) => ({
      timestampUs: 1000 * i, bytes: Uint8Array.from({ length }, (_, k) => (k * 7 + i) & 0xff),
    }));
    const file = path.join(tmp.dir, 'largest.kxs');
    fs.writeFileSync(file, kx.writeSession({ width: 640, height: 480, fov: 0.8 }, records));
    const expected = kx.readSession(fs.readFileSync(file)).records;
    assert.deepEqual(expected.map((r) => r.bytes), records.map((r) => r.bytes));
    await assertEveryReaderGives(file, { entries: expected, error: null });
  });

  test('a version-2 session\'s new neutrals come through every reader as kxmap reads them', async () => {
    const demoRecords = kx.readSession(whole).records.slice(0, 40);
    const starts = [0, 12, 30];
    const records = demoRecords.map((r, i) => ({ ...r, neutral: starts.includes(i) }));
    const file = path.join(tmp.dir, 'restarts.kxs');
    const bytes = kx.writeSession(kx.sessionEntries(whole).viewport, records);
    fs.writeFileSync(file, bytes);
    // The first start made the file version 2; no byte but the version
    // and the marks differs from the same records without them.
    assert.equal(Buffer.from(bytes).readUInt32LE(8), 2);
    const read = kx.readSession(bytes).records;
    assert.deepEqual(read.map((r) => r.index).filter((i) => read[i].neutral), starts);
    assert.match(kxmap('info', file), /^neutrals {2}3: entries 0, 12, 30$/m);
    await assertEveryReaderGives(file, { entries: read, error: null });
    // A version-1 file marks nothing but its first entry.
    assert.deepEqual(demoRecords.map((r) => r.neutral), demoRecords.map((_, i) => i === 0));
  });

  test('a faulty file gives kxmap info\'s message after the entries before the fault', async () => {
    const demoRecords = kx.readSession(whole).records;
    const fourth = demoRecords[3].offset;
    const wrongMagic = Buffer.from(whole);
    wrongMagic[0] = 0x4a;
    const backwards = Buffer.from(whole);
    backwards.writeBigUInt64LE(0n, fourth);
    const oversized = Buffer.from(whole);
    oversized.writeUInt32LE(LARGEST_RECORD + 1, fourth + 8);
    const cutAt = 1000;
    const wholeBefore = demoRecords.filter((r) => r.offset + 12 + r.bytes.length <= cutAt).length;
    // [name, bytes, how many of the demo's entries come before the fault]
    const cases = [
      ['cut in a record', whole.subarray(0, cutAt), wholeBefore],
      ['cut in the header', whole.subarray(0, 20), 0],
      ['cut in the end marker', whole.subarray(0, whole.length - 5), demoRecords.length],
      ['no end marker', whole.subarray(0, whole.length - 16), demoRecords.length],
      ['wrong magic', wrongMagic, 0],
      ['trailing bytes', Buffer.concat([whole, Buffer.from([0])]), demoRecords.length],
      ['a timestamp going back', backwards, 3],
      ['a record past the largest', oversized, 3],
    ];
    for (const [name, bytes, before] of cases) {
      const file = path.join(tmp.dir, `${name.replaceAll(' ', '_')}.kxs`);
      fs.writeFileSync(file, bytes);
      await assertEveryReaderGives(file, { entries: demoRecords.slice(0, before), error: kxmapError('info', file) });
    }
  });

  test('onRecord must be a function, and its throw ends the reading', async () => {
    assert.throws(() => kx.readSession(whole, { onRecord: 5 }), TypeError);
    const seen = [];
    assert.throws(() => kx.readSession(whole, {
      onRecord: (entry) => {
        seen.push(entry.index);
        if (entry.index === 2) throw new RangeError('enough');
      },
    }), RangeError);
    assert.deepEqual(seen, [0, 1, 2]);
    await assert.rejects(kx.openSession(42), TypeError);
  });
});
