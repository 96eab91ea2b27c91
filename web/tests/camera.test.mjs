// The camera view in a real browser: chromium's fake camera plays the
// talking-head clip of the tracker's tests, enlarged to 640 x 480, and the
// face mesh model runs on the machine's software WebGL. The clip comes from
// its Debian package at test time (tools/tracker/tests/fetch_test_data.sh)
// and ffmpeg turns it into what chromium reads.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { browserSuite, kxmap, openPage, screenshot } from './browser.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const DATA = process.env.KX_TRACKER_DATA ?? path.join(ROOT, 'build/wasm/tracker-data');
// The size the clip is enlarged to: a webcam's.
const CAMERA = { width: 640, height: 480 };
// The fake camera's frame rate: slower than the clip's 15, so that the face
// mesh model on software WebGL takes every frame even on a loaded machine,
// and the run is the same whatever the load.
const CAMERA_FPS = 5;
// Frames of the clip's first picture before it plays: a user sits still as
// the camera starts, and the view starts on the first frames with a face.
// The model's first frames with a face take it 2 to 3 s on software WebGL,
// and the frames the camera shows meanwhile fall inside the hold.
const HOLD_FRAMES = 25;
// Frames of the clip.
const CLIP_FRAMES = 68;
// The face's frames, and the seconds without it after them, of the file
// the lost-face policy is watched on.
const FACE_FRAMES = 30;
const GONE_SECONDS = 1;
// kxmap track's lost-face policy, as the view applies it: the last values
// held, then eased to the neutral ones.
const HOLD_US = 250000;
const RELEASE_US = 500000;
// Frames a recording holds.
const RECORD_FRAMES = 25;
// Times the mirror is turned on and off on the still face; the model's
// small wander from frame to frame falls on both settings alike.
const MIRROR_TURNS = 6;
// How long the model may take for the frames a test waits for: the fake
// camera's 93 frames take 19 s.
const FRAMES_TIMEOUT_MS = 90000;
// The shares and the correlation the camera view has to reach on the clip.
// Every frame is tracked and the start is the clip's first frame, so the
// figures are the same from run to run (0.94 here, on both sources).
const MIN_FOUND_SHARE = 0.95;
const MIN_MOUTH_R = 0.8;
// kxmap replay and the module compute the same floats; printing and
// parsing them back keeps them exact, so this only allows for a decimal
// rounding of the last digit.
const REPLAY_TOLERANCE = 1e-6;
// Channels of the subject's two sides.
const SIDE_CHANNELS = [
  ['MTEyeCloseL', 'MTEyeCloseR'], ['MTBrowRaiseL', 'MTBrowRaiseR'], ['MTMouthPullL', 'MTMouthPullR'],
];
// The same picture on both mirror settings gives the same channels but for
// the model's own small frame-to-frame wander.
const MIRROR_TOLERANCE = 0.02;

function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
}

// The fake camera's file, the clip as a video file, and a still frame of
// it, in `dir`.
function prepareClips(dir) {
  execFileSync('bash', [path.join(ROOT, 'tools/tracker/tests/fetch_test_data.sh'), DATA], { stdio: 'inherit' });
  const clip = path.join(DATA, 'movie.avi');
  const scale = `scale=${CAMERA.width}:${CAMERA.height}:flags=bicubic`;
  const files = {
    camera: path.join(dir, 'clip.y4m'),
    file: path.join(dir, 'clip.webm'),
    still: path.join(dir, 'still.webm'),
    gone: path.join(dir, 'gone.webm'),
  };
  // Every frame of the clip at the camera's rate, after its first held.
  ffmpeg('-i', clip, '-vf', `${scale},setpts=N/(${CAMERA_FPS}*TB),tpad=start=${HOLD_FRAMES}:start_mode=clone`,
    '-r', String(CAMERA_FPS), '-pix_fmt', 'yuv420p', files.camera);
  // A keyframe every 12 frames: a step seeks into the frames between.
  ffmpeg('-i', clip, '-vf', scale, '-c:v', 'libvpx', '-b:v', '4M', '-g', '12', '-pix_fmt', 'yuv420p', files.file);
  // Frame 10: the face at rest, looking at the camera.
  ffmpeg('-i', clip, '-vf', `select=eq(n\\,10),${scale},loop=loop=-1:size=1,fps=15`, '-t', '3',
    '-c:v', 'libvpx', '-b:v', '2M', '-pix_fmt', 'yuv420p', files.still);
  // The clip's first frames, then the face gone: black frames.
  ffmpeg('-i', clip, '-filter_complex',
    `[0:v]trim=end_frame=${FACE_FRAMES},${scale},setpts=PTS-STARTPTS,fps=15[face];`
    + `color=black:s=${CAMERA.width}x${CAMERA.height}:r=15:d=${GONE_SECONDS}[gone];[face][gone]concat=n=2:v=1`,
    '-c:v', 'libvpx', '-b:v', '4M', '-g', '12', '-pix_fmt', 'yuv420p', files.gone);
  return files;
}

// The times of the video file's frames, in microseconds, as its container
// stores them.
function frameTimesUs(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0',
    '-show_entries', 'frame=pts_time', '-of', 'csv=p=0', file], { encoding: 'utf8' });
  return out.trim().split('\n').map((t) => Math.round(1e6 * Number(t)));
}

function pearson(a, b) {
  const mean = (v) => v.reduce((s, x) => s + x, 0) / v.length;
  const ma = mean(a), mb = mean(b);
  let sab = 0, saa = 0, sbb = 0;
  for (let i = 0; i < a.length; ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) ** 2;
    sbb += (b[i] - mb) ** 2;
  }
  return sab / Math.sqrt(saa * sbb);
}

const logLength = (page) => page.evaluate(() => window.playground.camera.log.length);
// The frames with a face each neutral is the median of, once a source runs.
const neutralFrames = (page) => page.evaluate(() => window.playground.camera.neutralFrames);
// The log's first frames up to the first start, once the view has started.
async function waitStarted(page) {
  await page.waitForFunction(() => window.playground.camera.log.slice().some((f) => f.started),
    null, { timeout: FRAMES_TIMEOUT_MS, polling: 100 });
  return page.evaluate(() => {
    const log = window.playground.camera.log.slice();
    return log.slice(0, log.findIndex((f) => f.started) + 1);
  });
}
// The `count` frames from `from` (by default, from the next one on) once
// the view has tracked them.
async function waitFrames(page, count, from) {
  from ??= await logLength(page);
  await page.waitForFunction((n) => window.playground.camera.log.length >= n, from + count,
    { timeout: FRAMES_TIMEOUT_MS, polling: 100 });
  return page.evaluate(([a, b]) => window.playground.camera.log.slice(a, b), [from, from + count]);
}

// The mesh's own mouth opening: the inner lips' gap over the eye-corner
// distance, in the image.
function lipGap([upper, lower, right, left]) {
  return Math.hypot(lower.x - upper.x, lower.y - upper.y) / Math.hypot(left.x - right.x, left.y - right.y);
}

function parseCsv(text) {
  const [header, ...lines] = text.trim().split('\n');
  return { names: header.split(','), rows: lines.map((l) => l.split(',').map(Number)) };
}

// Every request went to the page's own server.
function assertOffline(env, requests) {
  const elsewhere = requests.filter((u) => !u.startsWith(env.url) && !u.startsWith('blob:') && !u.startsWith('data:'));
  assert.deepEqual(elsewhere, [], 'the camera view fetched from elsewhere');
}

// The drawn head stays in the rig's view at the camera's distance.
async function assertHeadInView(page) {
  const rig = await page.locator('#rig').boundingBox();
  const head = await page.locator('#rig .rig-skin').first().boundingBox();
  const middle = { x: head.x + head.width / 2, y: head.y + head.height / 2 };
  assert.ok(middle.x > rig.x && middle.x < rig.x + rig.width && middle.y > rig.y && middle.y < rig.y + rig.height,
    `the drawn head's middle ${JSON.stringify(middle)} is outside the rig ${JSON.stringify(rig)}`);
}

describe('the camera view', () => {
  let files;
  const suite = browserSuite({
    args: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
      '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
    setup: (dir) => {
      files = prepareClips(dir);
      return [`--use-file-for-fake-video-capture=${files.camera}`];
    },
  });

  async function cameraPage() {
    const opened = await openPage(suite.env, { width: 1500, height: 1000 });
    const requests = [];
    opened.page.on('request', (r) => requests.push(r.url()));
    await opened.page.click('#camera-start');
    return { ...opened, requests };
  }

  // The share of frames with a face, and MTMouthAh against the mesh's own
  // lip gap, over `log`.
  async function clipFigures(page, log) {
    const found = log.filter((f) => f.found && f.code !== undefined);
    const share = found.length / log.length;
    assert.ok(share >= MIN_FOUND_SHARE, `a face in ${(100 * share).toFixed(1)} % of frames`);
    assert.ok(found.every((f) => f.code === 0), 'the mapper refused a camera record');
    const ah = await page.evaluate(() => window.playground.kx.channelNames.indexOf('MTMouthAh'));
    const r = pearson(found.map((f) => f.weights[ah]), found.map((f) => lipGap(f.mouth)));
    assert.ok(r >= MIN_MOUTH_R, `MTMouthAh against the lip gap: r = ${r.toFixed(3)}`);
    return { share, r };
  }

  test('tracks the camera: a face in nearly every frame, the mouth followed, the speed reported', async () => {
    const { page, problems, requests } = await cameraPage();
    // One turn of the camera's file: the held frames and the clip.
    const log = await waitFrames(page, HOLD_FRAMES + CLIP_FRAMES, 0);
    // The still face of the hold: the first frames make the neutral.
    const window = await neutralFrames(page);
    const first = log.findIndex((f) => f.started);
    assert.equal(first, window - 1, 'the view did not start once its first frames had a face');
    assert.deepEqual(log[first].window, log.slice(0, window).map((f) => f.frame));
    const { share, r } = await clipFigures(page, log);

    await assertHeadInView(page);

    const speed = await page.locator('#camera-status').textContent();
    console.log(`camera view, camera: face in ${(100 * share).toFixed(1)} % of ${log.length} frames, `
      + `MTMouthAh r = ${r.toFixed(3)}, ${log.at(-1).dropped} camera frames dropped; ${speed}`);
    await screenshot(page, 'playground-camera.png', { upTo: '#camera-panel' });
    assert.deepEqual(problems, []);
    assertOffline(suite.env, requests);
    await page.close();
  });

  // Every status line and every change of Record's state from the start:
  // no figure reads NaN before it is measured, and Record is offered only
  // once a face has started the mapper (a recording opens with that face).
  test('the status never shows NaN, and Record waits for the first face', async () => {
    const { page, problems } = await openPage(suite.env, { width: 1500, height: 1000 });
    await page.waitForFunction(() => window.playground?.camera);
    await page.evaluate(() => {
      const status = document.getElementById('camera-status');
      const record = document.getElementById('record');
      window.cameraEvents = [];
      const note = () => window.cameraEvents.push({
        text: status.textContent, recordEnabled: !record.disabled,
        started: window.playground.camera.log.slice().some((f) => f.started),
      });
      new MutationObserver(note).observe(status, { childList: true, characterData: true, subtree: true });
      new MutationObserver(note).observe(record, { attributes: true, attributeFilter: ['disabled'] });
    });
    assert.ok(await page.locator('#record').isDisabled(), 'Record is offered before any source');
    await page.click('#camera-start');
    await waitFrames(page, 5, 0);
    const events = await page.evaluate(() => window.cameraEvents);
    assert.ok(events.some((e) => e.text.includes(' fps')), `no status line with the speed figures: ${JSON.stringify(events.slice(0, 5))}`);
    for (const e of events) {
      assert.ok(!e.text.includes('NaN'), `a status line reads ${JSON.stringify(e.text)}`);
      if (e.recordEnabled) assert.ok(e.started, `Record was offered before the first face (status ${JSON.stringify(e.text)})`);
    }
    assert.ok(!(await page.locator('#record').isDisabled()), 'Record is not offered after a face');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a video file is tracked frame by frame at its own times; Recalibrate starts on the next frames', async () => {
    const { page, problems } = await openPage(suite.env, { width: 1500, height: 1000 });
    await page.setInputFiles('#video-file', files.file);
    const times = frameTimesUs(files.file);
    assert.equal(times.length, CLIP_FRAMES);
    const log = await waitFrames(page, 2 * CLIP_FRAMES, 0);
    // Every frame once a turn, in order, stamped with its time in the file;
    // the second turn's times go on from the first's, a frame after its
    // last.
    const turnUs = times.at(-1) - times[0] + (times[1] - times[0]);
    const expected = [0, 1].flatMap((turn) => times.map((t, index) => ({ index, timeUs: turn * turnUs + t - times[0] })));
    assert.deepEqual(log.map(({ index, timeUs }) => ({ index, timeUs })), expected);
    // Its neutral window: the first frames, half a second of them at the
    // rate of the file's own times (its first frame's length).
    const window = await neutralFrames(page);
    assert.equal(window, Math.round(0.5 * 1e6 / (times[1] - times[0])));
    assert.deepEqual(log.filter((f) => f.started).map((f) => f.frame), [window - 1],
      'the view starts once, on its first frames');
    const { share, r } = await clipFigures(page, log.slice(0, CLIP_FRAMES));
    console.log(`camera view, video file: face in ${(100 * share).toFixed(1)} % of ${CLIP_FRAMES} frames, `
      + `MTMouthAh r = ${r.toFixed(3)}`);

    // Pressed between two frames or while the model works on one, the
    // button makes a new neutral of the next frames logged: they wait, and
    // the mapper starts on the last of them.
    const pressedAt = await page.evaluate(() => {
      document.getElementById('recalibrate').click();
      return window.playground.camera.log.length;
    });
    await waitFrames(page, window + 1, pressedAt);
    const next = await page.evaluate(([a, b]) => window.playground.camera.log.slice(a, b), [pressedAt, pressedAt + window + 1]);
    assert.deepEqual(next.map((f) => Boolean(f.started)), [...Array(window - 1).fill(false), true, false],
      'Recalibrate did not start the mapper on the next frames');
    assert.ok(next.slice(0, window - 1).every((f) => f.waiting), 'the new window\'s frames did not wait');
    assert.deepEqual(next[window - 1].window, next.slice(0, window).map((f) => f.frame));
    // They got the mapper's results against the new neutral once it
    // started.
    assert.ok(next.slice(0, window).every((f) => f.code === 0), 'the window\'s frames have no result');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the rig gets the values smoothed, held when the face goes, then eased to neutral', async () => {
    const { page, problems } = await openPage(suite.env, { width: 1500, height: 1000 });
    assert.equal(await page.locator('#smoothing').inputValue(), 'default');
    await page.setInputFiles('#video-file', files.gone);
    // One turn of the file.
    const log = await waitFrames(page, FACE_FRAMES + GONE_SECONDS * 15, 0);
    const ah = await page.evaluate(() => window.playground.kx.channelNames.indexOf('MTMouthAh'));
    const face = log.filter((f) => f.found);
    assert.equal(face.length, FACE_FRAMES);
    const travel = (values) => values.slice(1).reduce((sum, v, i) => sum + Math.abs(v - values[i]), 0);
    const raw = travel(face.map((f) => f.weights[ah]));
    const shown = travel(face.map((f) => f.shown[ah]));
    assert.ok(shown < 0.8 * raw, `MTMouthAh travels ${shown} shown against ${raw} from the mapper`);
    const last = face.at(-1);
    for (const frame of log.slice(FACE_FRAMES)) {
      assert.ok(!frame.found, `a face in the black frame ${frame.index}`);
      const since = frame.timeUs - last.timeUs;
      if (since <= HOLD_US) assert.deepEqual(frame.shown, last.shown, `${since} us after the face`);
      if (since >= HOLD_US + RELEASE_US) assert.ok(frame.shown.every((w) => w === 0), `${since} us after the face`);
    }
    assert.ok(log.at(-1).timeUs - last.timeUs >= HOLD_US + RELEASE_US, 'the file ends before the release does');

    // Unsmoothed, the rig gets the mapper's own values, once the return
    // has eased in.
    await page.selectOption('#smoothing', 'off');
    const from = await logLength(page);
    const next = await page.waitForFunction(([n, release]) => {
      const live = window.playground.camera.log.slice(n).filter((f) => f.found && !f.waiting && f.code === 0);
      const eased = live.filter((f) => f.timeUs - live[0].timeUs > release);
      return eased.length >= 3 && eased;
    }, [from, RELEASE_US], { timeout: FRAMES_TIMEOUT_MS, polling: 100 }).then((h) => h.jsonValue());
    for (const frame of next) assert.deepEqual(frame.shown, frame.weights.map(Math.fround));
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a recording replays with kxmap replay to the weights the page showed', async () => {
    const { page, problems, requests } = await cameraPage();
    await waitStarted(page);
    await page.click('#record');
    await waitFrames(page, RECORD_FRAMES);
    await page.click('#record');
    const saved = {};
    for (const name of ['camera.kxs', 'camera.csv']) {
      const [download] = await Promise.all([page.waitForEvent('download'), page.click(`text=Save ${name}`)]);
      saved[name] = path.join(suite.tmp.dir, name);
      await download.saveAs(saved[name]);
    }
    const shownText = fs.readFileSync(saved['camera.csv'], 'utf8');
    const replayedText = kxmap('replay', saved['camera.kxs']);
    const shown = parseCsv(shownText);
    const replayed = parseCsv(replayedText);
    assert.deepEqual(shown.names, replayed.names);
    assert.ok(shown.rows.length >= RECORD_FRAMES, `${shown.rows.length} rows`);
    assert.equal(replayed.rows.length, shown.rows.length);
    let worst = 0;
    shown.rows.forEach((row, i) => row.forEach((v, j) => {
      worst = Math.max(worst, Math.abs(v - replayed.rows[i][j]));
    }));
    assert.ok(worst <= REPLAY_TOLERANCE, `the replay differs by up to ${worst}`);
    // One CSV rule: a row whose floats are the replay's is the replay's
    // very text.
    const [shownLines, replayedLines] = [shownText, replayedText].map((t) => t.split('\n'));
    const sameFloats = shown.rows.map((row, i) => row.every((v, j) => Math.fround(v) === Math.fround(replayed.rows[i][j])));
    sameFloats.forEach((same, i) => { if (same) assert.equal(shownLines[i + 1], replayedLines[i + 1], `row ${i}`); });
    const sameRows = sameFloats.filter(Boolean).length;
    console.log(`camera view, recording: ${sameRows} of ${shown.rows.length} rows hold the replay's floats`);
    assert.ok(sameRows >= shown.rows.length / 2, 'too few rows hold the replay\'s floats for the text to be compared');
    // The rows moved: the clip talks.
    const ah = shown.names.indexOf('MTMouthAh');
    assert.ok(new Set(shown.rows.map((r) => r[ah])).size > RECORD_FRAMES / 2, 'the mouth weights hardly change');
    // The session player draws the recorded head in view too.
    await page.evaluate(() => window.playground.camera.stop());
    await page.locator('#session-file').setInputFiles(saved['camera.kxs']);
    await page.waitForFunction(() => document.getElementById('frame-status').textContent.startsWith('frame 0 of '));
    await assertHeadInView(page);
    // The 3D view's built head, on the mt map, shows each replayed row's
    // weights as its morph influences.
    await page.evaluate(() => window.playground.avatar.loading);
    assert.equal(await page.locator('#avatar-map').inputValue(), 'mt');
    const influences = await page.evaluate((count) => {
      const scrub = document.getElementById('scrub');
      const out = [];
      for (let i = 0; i < count; ++i) {
        scrub.value = String(i);
        scrub.dispatchEvent(new Event('input'));
        out.push(window.playground.avatar.influences());
      }
      return out;
    }, replayed.rows.length);
    const channels = replayed.names.slice(3, 21);
    influences.forEach((shownInfluences, i) => channels.forEach((name, k) => {
      assert.equal(shownInfluences[name], Math.fround(replayed.rows[i][3 + k]), `recorded frame ${i}: ${name}`);
    }));
    assert.deepEqual(problems, []);
    assertOffline(suite.env, requests);
    await page.close();
  });

  test('the log keeps the latest frames of a long run, each at the index it was counted at', async () => {
    const { page, problems } = await openPage(suite.env);
    const got = await page.evaluate(async () => {
      const { recentLog, LOG_WINDOW } = await import('./recent_log.js');
      const log = recentLog(LOG_WINDOW);
      // Two and a half windows of frames, each entry its own index.
      const total = Math.floor(2.5 * LOG_WINDOW);
      for (let i = 0; i < total; ++i) log.push({ i });
      let refused = '';
      try { log.slice(total - LOG_WINDOW - 1); } catch (e) { refused = e.message; }
      return {
        window: LOG_WINDOW, total, length: log.length,
        kept: log.slice(total - LOG_WINDOW).map((e) => e.i),
        recent: log.slice(total - 3, total - 1).map((e) => e.i),
        latest: log.slice(total - 2).map((e) => e.i),
        refused,
      };
    });
    assert.equal(got.length, got.total);
    assert.deepEqual(got.kept, Array.from({ length: got.window }, (_, k) => got.total - got.window + k));
    assert.deepEqual(got.recent, [got.total - 3, got.total - 2]);
    assert.deepEqual(got.latest, [got.total - 2, got.total - 1]);
    assert.match(got.refused, /has left the log/);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a video file as the source; the mirror turns the picture but not the sides', async () => {
    const { page, problems } = await openPage(suite.env, { width: 1500, height: 1000 });
    await page.setInputFiles('#video-file', files.still);
    await waitStarted(page);
    const names = await page.evaluate(() => window.playground.kx.channelNames);
    const picture = () => page.evaluate(() => {
      const c = document.getElementById('camera-view');
      return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
    });
    // The frame after the switch, with the switch's setting drawn.
    const frameWith = async (mirrored) => {
      await page.setChecked('#mirror', mirrored);
      const [, frame] = await waitFrames(page, 2);
      assert.ok(frame.found && frame.code === 0, 'the still face was lost');
      return frame;
    };
    const sums = { plain: {}, mirrored: {} };
    for (let turn = 0; turn < MIRROR_TURNS; ++turn) {
      for (const [setting, on] of [['plain', false], ['mirrored', true]]) {
        const frame = await frameWith(on);
        for (const name of SIDE_CHANNELS.flat()) {
          sums[setting][name] = (sums[setting][name] ?? 0) + frame.weights[names.indexOf(name)] / MIRROR_TURNS;
        }
      }
    }
    for (const name of SIDE_CHANNELS.flat()) {
      assert.ok(Math.abs(sums.plain[name] - sums.mirrored[name]) <= MIRROR_TOLERANCE,
        `${name}: ${sums.plain[name]} plain, ${sums.mirrored[name]} mirrored`);
    }
    await frameWith(false);
    const plain = { pixels: await picture() };
    await frameWith(true);
    const mirrored = { pixels: await picture() };
    // The picture is the plain one turned left for right.
    const { width, height } = CAMERA;
    let straight = 0, turned = 0;
    for (let y = 0; y < height; y += 4) {
      for (let x = 0; x < width; x += 4) {
        const a = 4 * (y * width + x), b = 4 * (y * width + (width - 1 - x));
        straight += Math.abs(plain.pixels[a] - mirrored.pixels[a]);
        turned += Math.abs(plain.pixels[a] - mirrored.pixels[b]);
      }
    }
    assert.ok(turned < straight / 4, `mirrored picture: ${turned} against the turned plain one, ${straight} straight`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
