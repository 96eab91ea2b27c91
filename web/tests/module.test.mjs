// The WebAssembly module against the native library: the demo session that
// `kxmap demo --save` writes, read by the module's readSession and run
// through its Mapper, gives kxmap replay's result codes, weights and poses.
// The only values allowed to differ are those where the two math libraries
// round tan or atan differently: then by at most 1e-6, and they are counted.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { browserSuite, kxmap, kxmapError, openPage } from './browser.mjs';

// Largest difference allowed where the last bit of tan or atan differs.
const MATH_LIBRARY_TOLERANCE = 1e-6;

const suite = browserSuite();

// Runs the session bytes through the module in the page: per frame the code,
// the 18 weights and the six pose values.
async function replayInPage(page, bytes, poseNames) {
  return page.evaluate(async ([data, fields]) => {
    const { loadKxMapper } = await import('./kxmapper.mjs');
    const kx = await loadKxMapper();
    const session = kx.readSession(new Uint8Array(data).buffer);
    const mapper = new kx.Mapper();
    const { width, height, fov } = session.viewport;
    const rows = session.records.map((r, i) => {
      const code = i === 0 ? mapper.start(r.bytes, width, height, fov) : mapper.update(r.bytes);
      const pose = mapper.pose();
      return { code, t: r.timestampUs, weights: Array.from(mapper.weights()),
               pose: fields.map((f) => pose[f]) };
    });
    mapper.delete();
    return { names: kx.channelNames, rows };
  }, [Array.from(bytes), poseNames]);
}

function parseReplayCsv(text) {
  const [header, ...lines] = text.trim().split('\n');
  const columns = header.split(',');
  return {
    names: columns.slice(3, 21),
    // The pose by the CSV's own column names, so the module's pose object is
    // read by name, not by position.
    poseNames: columns.slice(21),
    rows: lines.map((line) => {
      const f = line.split(',');
      // The CSV holds each float in its shortest round-trip form.
      const values = f.slice(3).map((v) => Math.fround(Number(v)));
      return { code: Number(f[2]), t: Number(f[1]), weights: values.slice(0, 18), pose: values.slice(18) };
    }),
  };
}

describe('the module against kxmap replay', () => {
  test('every demo frame gives the native codes, weights and pose', async () => {
    const session = path.join(suite.tmp.dir, 'demo.kxs');
    kxmap('demo', '--save', session);
    const native = parseReplayCsv(kxmap('replay', session));
    const { page, problems } = await openPage(suite.env, { path: 'index.html' });
    assert.deepEqual(native.poseNames, ['x', 'y', 'z', 'pitch', 'yaw', 'roll']);
    const wasm = await replayInPage(page, fs.readFileSync(session), native.poseNames);

    assert.deepEqual(wasm.names, native.names);
    assert.equal(wasm.rows.length, native.rows.length);
    assert.ok(wasm.rows.length >= 300, `only ${wasm.rows.length} frames`);
    let compared = 0;
    const differing = [];
    wasm.rows.forEach((row, i) => {
      const want = native.rows[i];
      assert.equal(row.code, want.code, `frame ${i}: result code`);
      assert.equal(row.t, want.t, `frame ${i}: timestamp`);
      const pairs = [...row.weights.map((v, k) => [native.names[k], v, want.weights[k]]),
                     ...row.pose.map((v, k) => [`pose ${native.poseNames[k]}`, v, want.pose[k]])];
      for (const [what, got, expected] of pairs) {
        ++compared;
        if (Object.is(got, expected)) continue;
        differing.push({ frame: i, what, got, expected });
        assert.ok(Math.abs(got - expected) <= MATH_LIBRARY_TOLERANCE,
                  `frame ${i} ${what}: ${got} vs native ${expected}`);
      }
    });
    console.log(`${compared} values compared over ${wasm.rows.length} frames; ` +
                `${differing.length} differ in the last bits (within ${MATH_LIBRARY_TOLERANCE})`);
    for (const d of differing.slice(0, 10)) console.log(`  frame ${d.frame} ${d.what}: ${d.got} vs ${d.expected}`);
    assert.deepEqual(problems, []);
  });

  test('readSession refuses faulty files with the native reader\'s message', async () => {
    const session = path.join(suite.tmp.dir, 'demo.kxs');
    kxmap('demo', '--save', session);
    const whole = fs.readFileSync(session);
    const bad = (name, bytes) => {
      const file = path.join(suite.tmp.dir, name);
      fs.writeFileSync(file, bytes);
      return { name, bytes, message: kxmapError('info', file) };
    };
    const wrongMagic = Buffer.from(whole);
    wrongMagic[0] = 0x4a;
    const cases = [
      bad('cut in a record', whole.subarray(0, 1000)),
      bad('cut in the header', whole.subarray(0, 20)),
      bad('no end marker', whole.subarray(0, whole.length - 16)),
      bad('wrong magic', wrongMagic),
      bad('trailing bytes', Buffer.concat([whole, Buffer.from([0])])),
    ];
    const { page } = await openPage(suite.env, { path: 'index.html' });
    const messages = await page.evaluate(async (files) => {
      const { loadKxMapper } = await import('./kxmapper.mjs');
      const kx = await loadKxMapper();
      return files.map(({ bytes }) => {
        try {
          kx.readSession(new Uint8Array(bytes).buffer);
          return 'accepted';
        } catch (e) {
          return e instanceof Error ? e.message : `not an Error: ${e}`;
        }
      });
    }, cases.map(({ bytes }) => ({ bytes: Array.from(bytes) })));
    cases.forEach((c, i) => assert.equal(messages[i], c.message, c.name));
  });

  test('a record longer than the mapper\'s first buffer is read whole', async () => {
    const { page, problems } = await openPage(suite.env, { path: 'index.html' });
    const result = await page.evaluate(async () => {
      const { loadKxMapper } = await import('./kxmapper.mjs');
      const kx = await loadKxMapper();
      const { viewport: vp, records } = kx.demoSession();
      // The same record with its point block moved `gap` bytes further
      // back, behind a gap of zeros that the decoder skips.
      const field = kx.layout.blockOffsetOffset;
      const moved = (bytes, gap) => {
        const at = new DataView(bytes.buffer, bytes.byteOffset).getUint32(field, true);
        const out = new Uint8Array(bytes.length + gap);
        out.set(bytes.subarray(0, at));
        out.set(bytes.subarray(at), at + gap);
        new DataView(out.buffer).setUint32(field, at + gap, true);
        return out;
      };
      const run = (gap) => {
        const mapper = new kx.Mapper();
        const codes = [mapper.start(moved(records[0].bytes, gap), vp.width, vp.height, vp.fov)];
        for (const r of records.slice(1, 400)) codes.push(mapper.update(moved(r.bytes, gap)));
        const out = { codes: codes.join(), weights: Array.from(mapper.weights()), pose: mapper.pose() };
        mapper.delete();
        return out;
      };
      return { plain: run(0), padded: run(4000) };
    });
    assert.deepEqual(result.padded, result.plain);
    assert.ok(result.plain.weights.some((w) => w !== 0));
    assert.match(result.plain.codes, /^0(,0)*$/);
    assert.deepEqual(problems, []);
  });

  test('encodeRecord writes the records the demo session holds', async () => {
    const { page } = await openPage(suite.env, { path: 'index.html' });
    const result = await page.evaluate(async () => {
      const { loadKxMapper } = await import('./kxmapper.mjs');
      const kx = await loadKxMapper();
      const demo = kx.demoSession();
      let same = 0;
      for (const r of demo.records) {
        const frame = kx.decodeRecord(r.bytes);
        const again = kx.encodeRecord(frame);
        if (again.saturated.length === 0 && again.bytes.join() === r.bytes.join()) ++same;
      }
      const far = kx.encodeRecord({ x: [40000], params: [NaN] });
      let refused = '';
      try { kx.encodeRecord({ pointCount: 15 }); } catch (e) { refused = e.message; }
      return { frames: demo.records.length, same, saturated: far.saturated, refused };
    });
    assert.equal(result.same, result.frames);
    assert.deepEqual(result.saturated.map((s) => [s.kind, s.id, s.problem, s.raw]),
                     [['param', 9, 'NaN', 0], ['x', 100, 'above range', 32767]]);
    assert.match(result.refused, /15/);
  });
});
