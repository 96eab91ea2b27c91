// The module against the native library, bit for bit, over random sessions:
// kx_random_sessions (built by the default preset) writes each session's
// steps with the native outputs after each, and the module, loaded in node,
// replays the steps and must give every result code, weight and pose value
// with the same bits.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

// Sessions compared, and how many the native program writes per run (a run's
// output is held in memory whole: about 1.8 KB a session).
const SESSIONS = 100_000;
const SESSIONS_PER_RUN = 10_000;
// Any fixed seed: the sessions differ with it, the verdict must not.
const SEED = 29;
// Step calls as the native program writes them.
const CALL_START = 0;
const CALL_UPDATE = 1;
const CALL_RESET = 2;
// Output words per step: 18 weights, then x, y, z, pitch, yaw, roll.
const OUTPUT_WORDS = 24;
// Differences printed in full before the test fails.
const SHOWN_DIFFERENCES = 10;

const site = process.env.KX_SITE;
const generator = process.env.KX_RANDOM_SESSIONS;

// Every session of one run: [{steps: [{call, width, height, fov, record,
// code, words}]}], read from the native program's output.
function* readSessions(buffer) {
  const view = new DataView(buffer.buffer, buffer.byteOffset, buffer.byteLength);
  let at = 0;
  const u32 = () => { const v = view.getUint32(at, true); at += 4; return v; };
  while (at < buffer.length) {
    const steps = [];
    for (let n = u32(); n > 0; --n) {
      const step = { call: view.getUint8(at++) };
      if (step.call === CALL_START) {
        step.width = u32();
        step.height = u32();
        step.fov = view.getFloat32(at, true);
        at += 4;
      }
      if (step.call !== CALL_RESET) {
        const size = u32();
        step.record = buffer.subarray(at, at + size);
        at += size;
      }
      step.code = view.getInt32(at, true);
      at += 4;
      step.words = new Uint32Array(OUTPUT_WORDS);
      for (let i = 0; i < OUTPUT_WORDS; ++i) step.words[i] = u32();
      steps.push(step);
    }
    yield steps;
  }
}

test(`the module gives the native outputs bit for bit over ${SESSIONS} random sessions`, async () => {
  assert.ok(site, 'KX_SITE names the built playground');
  assert.ok(generator && fs.existsSync(generator),
    `KX_RANDOM_SESSIONS (${generator}) is the default preset's kx_random_sessions`);
  const { loadKxMapper } = await import(pathToFileURL(path.resolve(site, 'kxmapper.mjs')).href);
  // In node the module reads its .wasm from beside itself.
  const kx = await loadKxMapper();
  const poseValues = new Float32Array(kx.poseFields.length);
  const poseWords = new Uint32Array(poseValues.buffer);

  let sessions = 0, steps = 0, mapped = 0, differing = 0;
  const fovs = new Set();
  const shown = [];
  for (let first = 0; first < SESSIONS; first += SESSIONS_PER_RUN) {
    const count = Math.min(SESSIONS_PER_RUN, SESSIONS - first);
    const output = execFileSync(generator, [String(SEED), String(first), String(count)],
      { maxBuffer: 1 << 30 });
    for (const session of readSessions(output)) {
      const mapper = new kx.Mapper();
      session.forEach((step, i) => {
        let code = 0;
        if (step.call === CALL_START) {
          code = mapper.start(step.record, step.width, step.height, step.fov);
          fovs.add(step.fov);
        } else if (step.call === CALL_UPDATE) {
          code = mapper.update(step.record);
        } else {
          mapper.reset();
        }
        const weights = new Uint32Array(mapper.weights().buffer);
        const pose = mapper.pose();
        kx.poseFields.forEach((field, k) => { poseValues[k] = pose[field]; });
        const words = [...weights, ...poseWords];
        const wrong = code !== step.code || words.some((w, k) => w !== step.words[k]);
        if (wrong) {
          ++differing;
          if (shown.length < SHOWN_DIFFERENCES) {
            const columns = [...kx.channelNames, ...kx.poseFields];
            const which = words.flatMap((w, k) => (w === step.words[k] ? [] :
              [`${columns[k]} ${w.toString(16)} native ${step.words[k].toString(16)}`]));
            shown.push(`session ${first + sessions % SESSIONS_PER_RUN} step ${i}: code ${code} native ${step.code}; ${which.join(', ')}`);
          }
        }
        if (step.code === 0 && step.call !== CALL_RESET) ++mapped;
        ++steps;
      });
      mapper.delete();
      ++sessions;
    }
  }
  console.log(`${sessions} sessions, ${steps} steps (${mapped} records mapped, ${fovs.size} fovs), ${differing} differing`);
  assert.equal(sessions, SESSIONS);
  // Refused records compare only the held outputs; most must be mapped.
  assert.ok(mapped > steps / 2, `only ${mapped} of ${steps} steps mapped a record`);
  assert.equal(differing, 0, shown.join('\n'));
});
