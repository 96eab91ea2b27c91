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

// Frames the Pipeline is told have no face: two before its first start,
// a stretch, the frame right after a restart is asked for (so the start
// moves to the next one), and one more after it.
const PIPELINE_LOST = [0, 1, 40, 41, 42, 43, 44, 299, 450];
// The frame before which the Pipeline is asked for a new start.
const PIPELINE_RESTART = 299;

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

// The demo session that kxmap demo --save writes, with LOST_STRETCHES cut
// short by the module's session writer: its path and bytes.
async function writeLostSession(page) {
  const demo = path.join(suite.tmp.dir, 'demo.kxs');
  kxmap('demo', '--save', demo);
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
  return { session, cut };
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

  test('the Shaper gives kxmap replay --smooth\'s frames, lost faces included', async () => {
    const { page, problems } = await openPage(suite.env, { path: 'index.html' });
    const { session, cut } = await writeLostSession(page);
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
  test('the Pipeline starts, updates, loses frames and starts again as kxmap replay starts and updates', async () => {
    const demo = path.join(suite.tmp.dir, 'demo.kxs');
    kxmap('demo', '--save', demo);
    const { page, problems } = await openPage(suite.env, { path: 'index.html' });
    const run = await page.evaluate(async ([data, lostFrames, restartAt, fields]) => {
      const { loadKxMapper } = await import('./kxmapper.mjs');
      const kx = await loadKxMapper();
      const { viewport, records } = kx.readSession(new Uint8Array(data).buffer);
      const pipeline = new kx.Pipeline(viewport);
      const fresh = new kx.Mapper();
      const unfed = { weights: Array.from(fresh.weights()), pose: fields.map((f) => fresh.pose()[f]) };
      fresh.delete();
      // Each start's records, as the session a host would replay from it.
      const segments = [];
      const rows = records.map((r, i) => {
        if (i === restartAt) pipeline.restart();
        const lost = lostFrames.includes(i);
        const out = pipeline.feed(i, r.timestampUs, lost ? null : r.bytes);
        if (out.started) segments.push({ first: i, records: [] });
        if (!lost && segments.length) segments.at(-1).records.push({ timestampUs: r.timestampUs, bytes: r.bytes });
        return { frame: out.frame, t: out.timestampUs, code: out.code, started: out.started, lost,
                 segment: segments.length - 1, weights: Array.from(out.weights), pose: fields.map((f) => out.pose[f]) };
      });
      const counts = pipeline.counts();
      pipeline.delete();
      return { rows, counts, unfed, t: records.map((r) => r.timestampUs),
               sessions: segments.map((g) => ({ first: g.first, bytes: Array.from(kx.writeSession(viewport, g.records)) })) };
    }, [Array.from(fs.readFileSync(demo)), PIPELINE_LOST, PIPELINE_RESTART, ['x', 'y', 'z', 'pitch', 'yaw', 'roll']]);

    // It starts on the first frame with a face, and after the restart on
    // the first with a face from there on.
    const firstFace = (from) => run.t.findIndex((_, i) => i >= from && !PIPELINE_LOST.includes(i));
    assert.deepEqual(run.sessions.map((g) => g.first), [firstFace(0), firstFace(PIPELINE_RESTART)]);
    assert.deepEqual(run.rows.filter((r) => r.started).map((r) => r.frame), [firstFace(0), firstFace(PIPELINE_RESTART)]);
    assert.deepEqual(run.counts, { frames: run.rows.length, lost: PIPELINE_LOST.length, refused: 0 });
    // Each start's frames give what kxmap replay gives for its records.
    const natives = run.sessions.map((g, k) => {
      const file = path.join(suite.tmp.dir, `segment${k}.kxs`);
      fs.writeFileSync(file, Buffer.from(g.bytes));
      return parseReplayCsv(kxmap('replay', file)).rows;
    });
    const fed = natives.map(() => 0);
    let held = run.unfed;
    run.rows.forEach((row, i) => {
      assert.equal(row.frame, i, `frame ${i}: its number`);
      assert.equal(row.t, run.t[i], `frame ${i}: its time`);
      if (row.lost) {
        // The mapper is not fed: the values are the last frame's.
        assert.equal(row.code, -1, `frame ${i}: a lost frame's code`);
        assert.deepEqual({ weights: row.weights, pose: row.pose }, held, `frame ${i}: a lost frame's values`);
        return;
      }
      const want = natives[row.segment][fed[row.segment]++];
      assert.equal(row.code, want.code, `frame ${i}: result code`);
      [...row.weights, ...row.pose].forEach((got, k) => {
        const expected = [...want.weights, ...want.pose][k];
        assert.ok(Math.abs(got - expected) <= MATH_LIBRARY_TOLERANCE, `frame ${i} value ${k}: ${got} vs native ${expected}`);
      });
      held = { weights: row.weights, pose: row.pose };
    });
    assert.deepEqual(fed, natives.map((n) => n.length), 'every record replayed was fed');
    assert.ok(natives[1][0].weights.every((w) => w === 0), 'started on itself, the face shows no expression');
    assert.ok(natives[1].some((r) => r.weights.some((w) => w !== 0)), 'the demo moves after the restart');
    assert.deepEqual(problems, []);
  });

  test('the Pipeline refuses frame numbers and times that are not whole counts', async () => {
    const { page } = await openPage(suite.env, { path: 'index.html' });
    const refusals = await page.evaluate(async () => {
      const { loadKxMapper } = await import('./kxmapper.mjs');
      const kx = await loadKxMapper();
      const pipeline = new kx.Pipeline(kx.demoSession().viewport);
      const refusal = (...args) => {
        try {
          pipeline.feed(...args);
          return 'accepted';
        } catch (e) {
          return e instanceof Error ? e.message : `not an Error: ${e}`;
        }
      };
      const got = [refusal(-1, 0, null), refusal(0.5, 0, null), refusal(0, 2 ** 54, null), refusal(0, 0, [1, 2])];
      pipeline.delete();
      got.push(refusal(0, 0, null));
      return got;
    });
    assert.deepEqual(refusals.map((r) => r.replace(/not .*/, 'not …')), [
      'frame must be whole numbers from 0 to 2^53, not …',
      'frame must be whole numbers from 0 to 2^53, not …',
      'timestampUs must be whole microseconds from 0 to 2^53, not …',
      'a record must be a Uint8Array or an ArrayBuffer',
      'the pipeline has been deleted',
    ]);
  });

  test('the CameraRun scores cuts on thumbnails and refuses what it cannot use', async () => {
    const { page } = await openPage(suite.env, { path: 'index.html' });
    const got = await page.evaluate(async () => {
      const { loadKxMapper } = await import('./kxmapper.mjs');
      const kx = await loadKxMapper();
      const side = kx.CameraRun.thumbnailSide;
      const options = { width: 640, height: 480, fov: 0.75, framesPerSecond: 30 };
      const refusal = (f) => {
        try {
          f();
          return 'accepted';
        } catch (e) {
          return e.message;
        }
      };
      // A thumbnail of grey `level` with a left half 150 brighter when
      // `split`.
      const thumbnail = (level, split) => Uint8Array.from({ length: side * side },
        (_, i) => (split && i % side < side / 2 ? level + 150 : level));
      const run = new kx.CameraRun(options);
      // The same picture, then the same brighter (exposure is no cut),
      // then another picture.
      const shots = [thumbnail(40, true), thumbnail(40, true), thumbnail(90, true), thumbnail(90, false)]
        .map((t) => run.shot(t));
      const frames = run.offer(0, 0, null);
      const result = {
        neutralFrames: run.neutralFrames, shots, frames,
        shortThumbnail: refusal(() => run.shot(new Uint8Array(side))),
        badFrame: refusal(() => run.offer(0.5, 0, null)),
        badMesh: refusal(() => run.offer(1, 1, new Float32Array(9))),
        threshold: refusal(() => new kx.CameraRun({ ...options, cutThreshold: 2 })),
        noRate: refusal(() => new kx.CameraRun({ ...options, framesPerSecond: 0 })),
      };
      run.delete();
      result.deleted = refusal(() => run.offer(2, 2, null));
      return result;
    });
    assert.equal(got.neutralFrames, 15);
    assert.deepEqual(got.shots.map((s) => s.cut), [false, false, false, true]);
    assert.equal(got.shots[1].cutScore, 0);
    assert.ok(got.shots[2].cutScore < 0.01, `exposure scored ${got.shots[2].cutScore}`);
    // A frame without a face before any: lost at once, nothing waits.
    assert.equal(got.frames.waiting, false);
    assert.deepEqual(got.frames.frames.map((f) => [f.frame, f.code, f.record]), [[0, -1, null]]);
    assert.match(got.shortThumbnail, /thumbnail holds 1024 bytes, not 32/);
    assert.match(got.badFrame, /frame must be whole numbers/);
    assert.match(got.badMesh, /landmarks|mesh/);
    assert.match(got.threshold, /threshold/);
    assert.match(got.noRate, /framesPerSecond must be a number above 0/);
    assert.match(got.deleted, /deleted/);
  });

  test('csvText writes kxmap replay\'s very text for the same values', async () => {
    const { page, problems } = await openPage(suite.env, { path: 'index.html' });
    const { session } = await writeLostSession(page);
    const demo = path.join(suite.tmp.dir, 'demo.kxs');
    const empty = path.join(suite.tmp.dir, 'empty.kxs');
    const emptyBytes = await page.evaluate(async () => {
      const { loadKxMapper } = await import('./kxmapper.mjs');
      const kx = await loadKxMapper();
      return Array.from(kx.writeSession(kx.demoSession().viewport, []));
    });
    fs.writeFileSync(empty, Buffer.from(emptyBytes));
    // The plain demo, refusals with the policy's eased values, smoothing's
    // small values in the exponent form, and no frame at all.
    const texts = [
      kxmap('replay', demo),
      kxmap('replay', session, '--hold', '0'),
      kxmap('replay', session, '--smooth', 'strong', '--hold', '100', '--release', '200'),
      kxmap('replay', empty),
    ];
    assert.ok(texts.some((t) => /\de-0\d/.test(t)), 'no value in the exponent form');
    const written = await page.evaluate(async (all) => {
      const { loadKxMapper } = await import('./kxmapper.mjs');
      const kx = await loadKxMapper();
      return all.map((text) => {
        const [header, ...lines] = text.trim().split('\n');
        const names = header.split(',');
        const rows = lines.map((line) => {
          // The shortest text reads back to the very float the native
          // program wrote.
          const f = line.split(',').map(Number);
          const pose = Object.fromEntries(names.slice(21).map((name, k) => [name, Math.fround(f[21 + k])]));
          return { frame: f[0], timestampUs: f[1], code: f[2], weights: f.slice(3, 21).map(Math.fround), pose };
        });
        return kx.csvText(rows);
      });
    }, texts);
    written.forEach((text, i) => assert.equal(text, texts[i], `case ${i}`));
    assert.deepEqual(problems, []);
  });

  test('csvText refuses rows it cannot write', async () => {
    const { page } = await openPage(suite.env, { path: 'index.html' });
    const refusals = await page.evaluate(async () => {
      const { loadKxMapper } = await import('./kxmapper.mjs');
      const kx = await loadKxMapper();
      const good = { frame: 0, timestampUs: 0, code: 0, weights: new Float32Array(18),
                     pose: { x: 0, y: 0, z: -1, pitch: 0, yaw: 0, roll: 0 } };
      const cases = [
        'not rows',
        [good, { ...good, frame: 1.5 }],
        [{ ...good, timestampUs: -1 }],
        [{ ...good, weights: new Float32Array(17) }],
        [{ ...good, pose: { ...good.pose, yaw: undefined } }],
        [{ ...good, code: undefined }],
      ];
      return cases.map((rows) => {
        try {
          kx.csvText(rows);
          return 'accepted';
        } catch (e) {
          return e instanceof Error ? e.message : `not an Error: ${e}`;
        }
      });
    });
    assert.deepEqual(refusals, [
      'rows must be an array',
      'row 1: frame must be whole numbers from 0 to 2^53, not 1.500000',
      'row 0: timestampUs must be whole microseconds from 0 to 2^53, not -1.000000',
      'row 0: weights must hold 18 values',
      'row 0: pose.yaw must be a number',
      'row 0: code must be a number',
    ]);
  });
});
