// The WebAssembly module against the native library: the demo session that
// `kxmap demo --save` writes, read by the module's readSession and run
// through its Mapper, gives kxmap replay's result codes, weights and poses.
// The only values allowed to differ are those where the two math libraries
// round tan or atan differently: then by at most 1e-6, and they are counted.
// Its Shaper gives kxmap replay --smooth's frames, lost faces included.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { browserSuite, kxmap, kxmapError, openPage } from './browser.mjs';

// Largest difference allowed where the last bit of tan or atan differs.
const MATH_LIBRARY_TOLERANCE = 1e-6;
// The same after the shaper, where such a difference in a frame's value also
// moves the one-euro filter's cutoff (beta: 6 Hz per unit a second, over a
// frame of 1/60 s), and so the next outputs, by a few times as much.
const SHAPED_TOLERANCE = 1e-5;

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

// The demo session with stretches of records cut short, which the mapper
// refuses (a lost face to the shaper), at 60 frames a second: [first, end)
// frames. Shorter than the 250 ms hold, into the 500 ms release, past both
// (the face reaches neutral), and one through the head turn (the pose).
const LOST_STRETCHES = [[50, 51], [140, 148], [210, 240], [330, 400], [455, 475]];
// What a cut record keeps: the header's first bytes, too few to decode.
const CUT_RECORD_BYTES = 20;

// The shaping settings as kxmap replay takes them and as the module's
// Shaper does.
const SHAPINGS = [
  { args: ['--smooth', 'default'], options: { smooth: 'default' } },
  // Nothing asked: track's defaults.
  { args: ['--smooth', 'default'], options: {} },
  { args: ['--smooth', 'strong', '--hold', '100', '--release', '200'],
    options: { smooth: 'strong', holdMs: 100, releaseMs: 200 } },
  // No smoothing: the policy alone, its return a cross-fade.
  { args: ['--smooth', 'off', '--hold', '0'], options: { smooth: 'off', holdMs: 0 } },
];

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

  test('the Shaper gives kxmap replay --smooth\'s frames, lost faces included', async () => {
    const demo = path.join(suite.tmp.dir, 'demo.kxs');
    kxmap('demo', '--save', demo);
    const { page, problems } = await openPage(suite.env, { path: 'index.html' });
    const cut = await page.evaluate(async ([data, stretches, keep]) => {
      const { loadKxMapper } = await import('./kxmapper.mjs');
      const kx = await loadKxMapper();
      const { viewport, records } = kx.readSession(new Uint8Array(data).buffer);
      const lost = (i) => stretches.some(([first, end]) => i >= first && i < end);
      return Array.from(kx.writeSession(viewport, records.map((r, i) => (
        { timestampUs: r.timestampUs, bytes: lost(i) ? r.bytes.subarray(0, keep) : r.bytes }))));
    }, [Array.from(fs.readFileSync(demo)), LOST_STRETCHES, CUT_RECORD_BYTES]);
    const session = path.join(suite.tmp.dir, 'lost.kxs');
    fs.writeFileSync(session, Buffer.from(cut));
    const plain = parseReplayCsv(kxmap('replay', session));
    const refused = plain.rows.filter((r) => r.code !== 0).length;
    assert.equal(refused, LOST_STRETCHES.reduce((n, [first, end]) => n + end - first, 0));

    for (const { args, options } of SHAPINGS) {
      const native = parseReplayCsv(kxmap('replay', session, ...args));
      const wasm = await page.evaluate(async ([data, plainRows, shaping, fields]) => {
        const { loadKxMapper } = await import('./kxmapper.mjs');
        const kx = await loadKxMapper();
        const { viewport: vp, records } = kx.readSession(new Uint8Array(data).buffer);
        const shaped = (s) => ({ weights: Array.from(s.weights), pose: fields.map((f) => s.pose[f]) });
        // The module's own frames, as the page shapes them, and kxmap's
        // unshaped rows, which isolate the shaper.
        const own = new kx.Shaper(shaping);
        const mapper = new kx.Mapper();
        const ofOwn = records.map((r, i) => {
          const code = i === 0 ? mapper.start(r.bytes, vp.width, vp.height, vp.fov) : mapper.update(r.bytes);
          return shaped(own.shape(r.timestampUs, code === 0, mapper.weights(), mapper.pose()));
        });
        const fed = new kx.Shaper(shaping);
        const ofNative = plainRows.map((row) => {
          const pose = Object.fromEntries(fields.map((f, k) => [f, row.pose[k]]));
          return shaped(fed.shape(row.t, row.code === 0, row.weights, pose));
        });
        for (const o of [own, fed, mapper]) o.delete();
        return { ofOwn, ofNative };
      }, [cut, plain.rows, options, native.poseNames]);

      assert.equal(wasm.ofNative.length, native.rows.length);
      const differing = [];
      native.rows.forEach((want, i) => {
        const where = `${JSON.stringify(options)}: frame ${i}`;
        // +, -, *, / and fabs only, rounded alike in wasm and natively: the
        // same inputs give the same bits.
        assert.deepEqual(wasm.ofNative[i], { weights: want.weights, pose: want.pose }, where);
        const got = [...wasm.ofOwn[i].weights, ...wasm.ofOwn[i].pose];
        [...want.weights, ...want.pose].forEach((expected, k) => {
          if (Object.is(got[k], expected)) return;
          differing.push(`${where} value ${k}: ${got[k]} vs ${expected}`);
          assert.ok(Math.abs(got[k] - expected) <= SHAPED_TOLERANCE, differing.at(-1));
        });
      });
      console.log(`${JSON.stringify(options)} against ${args.join(' ')}: ${native.rows.length} frames, ${refused} refused; ` +
                  `${differing.length} values of the module's own frames differ in the last bits`);
      // The stretches reach each part of the policy: the longest ends on the
      // neutral face; the shortest holds the face before it, or with no
      // hold at all begins to let go at once.
      const [shortFirst] = LOST_STRETCHES[1];
      const before = native.rows[shortFirst - 1].weights;
      assert.ok(before.some((w) => w !== 0), 'a face to hold');
      assert.equal(native.rows[shortFirst].weights.every((w, k) => w === before[k]),
                   options.holdMs !== 0, `${JSON.stringify(options)}: the hold`);
      assert.ok(native.rows[LOST_STRETCHES[3][1] - 1].weights.every((w) => w === 0), 'released to neutral');
    }
    assert.deepEqual(problems, []);
  });

  test('the Shaper takes kxmap\'s presets, refuses what kxmap refuses and faulty frames', async () => {
    const help = kxmap('replay', '--help');
    const presets = /One-euro smoothing of every weight and pose value: ([a-z|]+)/.exec(help)[1].split('|');
    const { page } = await openPage(suite.env, { path: 'index.html' });
    const result = await page.evaluate(async () => {
      const { loadKxMapper } = await import('./kxmapper.mjs');
      const kx = await loadKxMapper();
      const refusal = (options) => {
        try {
          new kx.Shaper(options).delete();
          return 'accepted';
        } catch (e) {
          return e instanceof Error ? e.message : `not an Error: ${e}`;
        }
      };
      const accepted = kx.smoothPresets.map((smooth) => refusal({ smooth }));
      const shaper = new kx.Shaper();
      const pose = { x: 0, y: 0, z: 0, pitch: 0, yaw: 0, roll: 0 };
      const weights = new Float32Array(kx.channelNames.length);
      const shapeRefusal = (...args) => {
        try {
          shaper.shape(...args);
          return 'accepted';
        } catch (e) {
          return e instanceof Error ? e.message : `not an Error: ${e}`;
        }
      };
      const frames = {
        good: shapeRefusal(0, true, weights, pose),
        early: shapeRefusal(-1, true, weights, pose),
        fractional: shapeRefusal(0.5, false),
        short: shapeRefusal(1, true, weights.subarray(1), pose),
        noYaw: shapeRefusal(1, true, weights, { ...pose, yaw: undefined }),
      };
      shaper.delete();
      return {
        presets: kx.smoothPresets, accepted, silky: refusal({ smooth: 'silky' }),
        hold: refusal({ holdMs: -1 }), release: refusal({ releaseMs: NaN }), frames,
      };
    });
    assert.deepEqual(result.presets, presets);
    assert.deepEqual(result.accepted, presets.map(() => 'accepted'));
    assert.match(result.silky, /'silky'/);
    assert.match(result.hold, /hold of -1/);
    assert.match(result.release, /release of nan/);
    assert.equal(result.frames.good, 'accepted');
    assert.match(result.frames.early, /timestampUs .* not -1/);
    assert.match(result.frames.fractional, /timestampUs .* not 0\.5/);
    assert.match(result.frames.short, /weights must hold 18 values/);
    assert.match(result.frames.noYaw, /pose\.yaw must be a number/);
  });
});
