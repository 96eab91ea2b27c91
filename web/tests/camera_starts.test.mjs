// The camera view's starts in a real browser: chromium's fake camera plays
// a video of two faces built at test time from the tracker's Debian test
// data (tools/tracker/tests/fetch_test_data.sh): the talking-head clip, a
// hard cut to the astronaut's portrait drifting slowly, and a cut to black
// frames, the face gone. The view starts on a neutral window of half a
// second ("hold still"), again at the cut to the other face once the
// judge has read it, and eases the rig to the neutral pose once the face
// has gone.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { browserSuite, kxmap, openPage } from './browser.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const DATA = process.env.KX_TRACKER_DATA ?? path.join(ROOT, 'build/wasm/tracker-data');
const CAMERA = { width: 640, height: 480 };
// Slower than the model on software WebGL, so that it takes every frame;
// half a second of it is a neutral window of 3 frames (an odd count: its
// median is one frame's value in each field).
const CAMERA_FPS = 5;
// The shots of the fake camera's file, in frames: the talking clip's
// first frames, the portrait held still, then black. Each cut has the
// model search the whole picture afresh, which takes it 2 to 3 s on
// software WebGL: the frames the camera shows meanwhile are dropped, and
// the black lasts well past the lost-face policy's hold and release.
const TALK_FRAMES = 30;
const PORTRAIT_FRAMES = 40;
const BLACK_FRAMES = 25;
// Where the two faces are: the clip's in the picture's middle, the
// portrait's (cropped to the face, on the left) left of this fraction.
const SIDE_OF_FACES = 0.45;
// The mesh landmark at the nose's tip.
const NOSE = 1;
// kxmap track's lost-face policy, as the view applies it.
const HOLD_US = 250000;
const RELEASE_US = 500000;
// The portrait drifts without moving a feature: against its own neutral a
// frame's largest weight is the model's own wander (0.09 to 0.12 in the
// median frame here, 0.23 at most in one), while against the talking
// face's neutral channels read about 0.6 in every frame.
const STILL_FACE_MAX_WEIGHT = 0.25;
// kxmap replay and the page compute the same floats; the CSV's decimal
// text allows for a rounding of the last digit.
const REPLAY_TOLERANCE = 1e-6;
const FRAMES_TIMEOUT_MS = 120000;

function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
}

// The fake camera's file in `dir`: the three shots, joined with hard cuts.
function twoFaces(dir) {
  execFileSync('bash', [path.join(ROOT, 'tools/tracker/tests/fetch_test_data.sh'), DATA], { stdio: 'inherit' });
  const file = path.join(dir, 'two_faces.y4m');
  const { width, height } = CAMERA;
  ffmpeg('-i', path.join(DATA, 'movie.avi'), '-loop', '1', '-i', path.join(DATA, 'astronaut.png'),
    '-filter_complex',
    `[0:v]trim=end_frame=${TALK_FRAMES},scale=${width}:${height}:flags=bicubic,setsar=1,setpts=N/(${CAMERA_FPS}*TB)[talk];`
    // The portrait, cropped to the face, drifts a third of a pixel of the
    // crop a frame.
    + `[1:v]fps=${CAMERA_FPS},crop=240:240:'120+n/3':0,scale=${height}:${height},pad=${width}:${height}:0:0:black,`
    + `format=yuv420p,setsar=1,trim=end_frame=${PORTRAIT_FRAMES},setpts=PTS-STARTPTS[portrait];`
    + `color=black:s=${width}x${height}:r=${CAMERA_FPS}:d=${BLACK_FRAMES / CAMERA_FPS},format=yuv420p,setsar=1[black];`
    + '[talk][portrait][black]concat=n=3:v=1[out]',
    '-map', '[out]', '-r', String(CAMERA_FPS), '-pix_fmt', 'yuv420p', file);
  return file;
}

// Which shot a logged frame is of, from the picture the model saw: the
// portrait's face left of the middle, the clip's in it, none in black.
const shotOf = (f) => (!f.found ? 'black' : f.mesh[3 * NOSE] < SIDE_OF_FACES ? 'portrait' : 'talk');

// The median of `values` (an odd count).
function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[(sorted.length - 1) / 2];
}

function parseCsv(text) {
  const [header, ...lines] = text.trim().split('\n');
  return { names: header.split(','), rows: lines.map((l) => l.split(',').map(Number)) };
}

describe('the camera view\'s starts', () => {
  const suite = browserSuite({
    args: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
      '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
    setup: (dir) => [`--use-file-for-fake-video-capture=${twoFaces(dir)}`],
  });

  // A page whose camera has run through the three shots from a start on
  // the talking face on, past the release after the face went, recording
  // from its first start on; the log, the "hold still" lines it showed,
  // and the neutral window's length. One run for every test of the suite.
  let shared;
  const throughTheShots = () => (shared ??= runThroughTheShots());
  async function runThroughTheShots() {
    const { page, problems } = await openPage(suite.env, { width: 1500, height: 1000 });
    await page.waitForFunction(() => window.playground?.camera);
    await page.evaluate(() => {
      const hold = document.getElementById('camera-hold');
      window.holdLines = [];
      new MutationObserver(() => window.holdLines.push({
        hidden: hold.hidden, text: hold.textContent, left: Number(hold.dataset.framesLeft),
        frames: window.playground.camera.log.length,
      })).observe(hold, { attributes: true, childList: true, characterData: true, subtree: true });
    });
    await page.click('#camera-start');
    // Once the first start offers it. Pressed from the page itself: the
    // model's fresh searches keep the page too busy for a pointer's click
    // to wait on its layout.
    await page.waitForFunction(() => !document.getElementById('record').disabled,
      null, { timeout: FRAMES_TIMEOUT_MS, polling: 100 });
    await page.evaluate(() => document.getElementById('record').click());
    // Until, after a start on the talking face, then one on the portrait,
    // the black frames have lasted past the release. The camera's file
    // plays from wherever it is when the view starts.
    await page.waitForFunction(([hold, release, side]) => {
      const log = window.playground.camera.log.slice();
      const onTalk = log.findIndex((f) => f.started && f.found && f.mesh[3] >= side);
      const onPortrait = log.findIndex((f, i) => i > onTalk && f.started && f.found && f.mesh[3] < side);
      if (onTalk < 0 || onPortrait < 0) return false;
      const gone = log.findIndex((f, i) => i > onPortrait && !f.found);
      return gone >= 0 && log.slice(gone).some((f) => !f.found && f.timeUs - log[gone].timeUs > hold + release);
    }, [HOLD_US, RELEASE_US, SIDE_OF_FACES], { timeout: FRAMES_TIMEOUT_MS, polling: 200 });
    const log = await page.evaluate(() => window.playground.camera.log.slice());
    const holdLines = await page.evaluate(() => window.holdLines);
    const neutralFrames = await page.evaluate(() => window.playground.camera.neutralFrames);
    return { page, problems, log, holdLines, neutralFrames };
  }

  test('the neutral is the median of a window of half a second, counted down as "hold still"', async () => {
    const { page, problems, log, holdLines, neutralFrames } = await throughTheShots();
    assert.equal(neutralFrames, Math.round(0.5 * CAMERA_FPS));
    // The first start, on whichever face the file showed as the view
    // started: on the first frames with a face, which waited for it.
    const first = log.find((f) => f.started);
    const firstAt = log.indexOf(first);
    assert.notEqual(shotOf(first), 'black');
    const window = log.filter((f) => first.window.includes(f.frame));
    assert.equal(window.length, neutralFrames);
    assert.deepEqual(log.slice(0, firstAt + 1).filter((f) => f.found).map((f) => f.frame), first.window);
    for (const f of window) {
      if (f !== first) assert.ok(f.waiting, `frame ${f.frame} of the window did not wait`);
      assert.equal(f.code, 0, `frame ${f.frame} of the window has no result`);
    }
    // Each field of the neutral is the window's median, and the moving
    // face makes it no one frame's record.
    const kxDecode = (records) => page.evaluate(async (all) => {
      const { loadKxMapper } = await import('./kxmapper.mjs');
      const kx = await loadKxMapper();
      return all.map((bytes) => kx.decodeRecord(new Uint8Array(Object.values(bytes))));
    }, records);
    const [neutral, ...frames] = await kxDecode([first.neutral, ...window.map((f) => f.record)]);
    let fieldsApart = 0;
    for (const key of ['x', 'y', 'params']) {
      neutral[key].forEach((value, i) => {
        const values = frames.map((f) => f[key][i]);
        assert.equal(value, median(values), `${key}[${i}]: ${value}, the window's ${values}`);
        if (new Set(values).size === values.length) ++fieldsApart;
      });
    }
    assert.ok(fieldsApart > 0, 'the window\'s frames are alike: the median is not told from one frame');
    for (const f of window) {
      assert.notDeepEqual(Array.from(Object.values(f.record)), Array.from(Object.values(first.neutral)),
        `the neutral is frame ${f.frame}'s record`);
    }
    // "Hold still" counted down frame by frame while the window filled,
    // and gone once the mapper started. A line is noted once its frame is
    // in the log.
    const windowAt = log.indexOf(window[0]);
    const countdown = holdLines.filter((l) => l.frames > windowAt && l.frames <= firstAt + 1);
    const shown = countdown.filter((l) => !l.hidden);
    assert.ok(shown.length > 0, 'no "hold still" was shown');
    assert.deepEqual(shown.map((l) => l.left), Array.from({ length: neutralFrames - 1 }, (_, k) => neutralFrames - 1 - k));
    for (const l of shown) {
      assert.match(l.text, new RegExp(`^Hold still.*: ${(l.left / CAMERA_FPS).toFixed(1)} s$`));
    }
    assert.ok(countdown.at(-1).hidden, '"hold still" stays after the start');
    assert.deepEqual(problems, []);
  });

  test('a cut to the other face starts again on it; the face gone, the rig eases to its neutral pose', async () => {
    const { page, problems, log, neutralFrames } = await throughTheShots();
    // From the first start on the talking face through one turn of the
    // file: the talking face, the portrait, and the black frames up to the
    // talking face's return.
    const shots = log.map(shotOf);
    const from = log.findIndex((f, i) => f.started && shots[i] === 'talk');
    const portraitAt = shots.indexOf('portrait', from);
    const blackAt = shots.indexOf('black', portraitAt);
    const backAt = shots.indexOf('talk', blackAt);
    const run = log.slice(from, backAt < 0 ? log.length : backAt);
    // A cut exactly where the shot changes, none inside a shot.
    run.slice(1).forEach((f, i) => {
      const changed = shotOf(f) !== shotOf(run[i]);
      assert.equal(f.cut, changed, `frame ${f.frame} (${shotOf(run[i])} to ${shotOf(f)}): cut ${f.cut}, `
        + `score ${f.cutScore.toFixed(3)}`);
    });
    const scores = (inside) => run.slice(1).filter((f, i) => (shotOf(f) === shotOf(run[i])) === inside).map((f) => f.cutScore);
    console.log(`camera view, starts: shot-change score inside shots up to ${Math.max(...scores(true)).toFixed(3)}, `
      + `at the cuts from ${Math.min(...scores(false)).toFixed(3)}`);
    // The one start after the first: on the portrait's first frames.
    const portrait = run.filter((f) => shotOf(f) === 'portrait');
    const starts = run.filter((f) => f.started);
    assert.equal(starts.length, 2, `starts at frames ${starts.map((f) => f.frame)}`);
    const [talkStart, portraitStart] = starts;
    assert.equal(talkStart, run[0]);
    assert.deepEqual(portraitStart.window, portrait.slice(0, neutralFrames).map((f) => f.frame));
    // Against its own neutral the drifting face shows no expression: the
    // median over its frames of each frame's largest weight.
    const after = portrait.filter((f) => f.frame > portraitStart.frame);
    assert.ok(after.length >= neutralFrames, `${after.length} frames of the portrait after its start`);
    const largest = after.map((f) => Math.max(...f.weights.map(Math.abs))).sort((a, b) => a - b);
    const middle = largest[Math.floor(largest.length / 2)];
    console.log(`camera view, starts: the portrait against its own neutral: largest weight ${middle.toFixed(3)} `
      + `in the median frame, ${largest.at(-1).toFixed(3)} at most`);
    assert.ok(middle <= STILL_FACE_MAX_WEIGHT, `the portrait reads ${middle} in its median frame`);

    // The face gone: the last values held, then eased to weights 0 and the
    // pose the mapper gave for the portrait's neutral, not the pose of a
    // mapper that has seen nothing.
    const lastFace = portrait.at(-1);
    const gone = run.filter((f) => f.timeUs > lastFace.timeUs && shotOf(f) === 'black');
    assert.ok(gone.at(-1).timeUs - lastFace.timeUs >= HOLD_US + RELEASE_US, 'the black frames end before the release');
    const reset = await page.evaluate(async () => {
      const { loadKxMapper } = await import('./kxmapper.mjs');
      const kx = await loadKxMapper();
      const mapper = new kx.Mapper();
      const pose = mapper.pose();
      mapper.delete();
      return pose;
    });
    const neutralPose = portraitStart.neutralPose;
    assert.ok(Math.abs(neutralPose.z - reset.z) > 1, `the portrait's neutral pose ${JSON.stringify(neutralPose)} is the reset pose`);
    for (const f of gone) {
      const since = f.timeUs - lastFace.timeUs;
      if (since <= HOLD_US) assert.deepEqual(f.shownPose, lastFace.shownPose, `${since} us after the face`);
      if (since < HOLD_US + RELEASE_US) continue;
      assert.ok(f.shown.every((w) => w === 0), `${since} us after the face: weights ${f.shown}`);
      for (const [field, value] of Object.entries(neutralPose)) {
        assert.ok(Math.abs(f.shownPose[field] - value) <= 1e-6, `${since} us after the face: ${field} ${f.shownPose[field]}, neutral ${value}`);
      }
    }
    assert.deepEqual(problems, []);
  });

  test('a recording across the cut holds both starts and replays to the rows the page had', async () => {
    const { page, problems } = await throughTheShots();
    // Stopped between two frames: the log then holds every start the
    // recording saw.
    const log = await page.evaluate(() => {
      document.getElementById('record').click();
      return window.playground.camera.log.slice();
    });
    const saved = path.join(suite.tmp.dir, 'two_faces.kxs');
    const csvFile = path.join(suite.tmp.dir, 'two_faces.csv');
    for (const [name, file] of [['camera.kxs', saved], ['camera.csv', csvFile]]) {
      const [download] = await Promise.all([page.waitForEvent('download'), page.evaluate((text) => {
        Array.from(document.querySelectorAll('#camera-downloads a')).find((a) => a.textContent === text).click();
      }, `Save ${name}`)]);
      await download.saveAs(file);
    }
    // The recording opened at the first start and marks every later one.
    const starts = log.filter((f) => f.started).length;
    assert.ok(starts >= 2, `${starts} starts`);
    const info = kxmap('info', saved);
    assert.equal(Number(/^neutrals +(\d+)/m.exec(info)?.[1]), starts, info);
    const shown = parseCsv(fs.readFileSync(csvFile, 'utf8'));
    const replayed = parseCsv(kxmap('replay', saved));
    assert.deepEqual(shown.names, replayed.names);
    assert.equal(replayed.rows.length, shown.rows.length);
    shown.rows.forEach((row, i) => row.forEach((v, j) => {
      assert.ok(Math.abs(v - replayed.rows[i][j]) <= REPLAY_TOLERANCE,
        `row ${i} ${shown.names[j]}: ${v} shown, ${replayed.rows[i][j]} replayed`);
    }));
    // The page's own rows for the frames it fed are in it, at least those
    // of the portrait after its start.
    const fed = log.filter((f) => f.found && f.code === 0).length;
    assert.ok(shown.rows.length >= fed / 2, `${shown.rows.length} rows for ${fed} frames fed`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
