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
// Frames the clip's measures are taken over: the clip's 68 frames twice
// over at the tracked rate, so that which frames the model keeps up with
// matters little.
const CLIP_FRAMES = 100;
// Frames watched for the mouth at rest before recalibrating on it: the
// clip's length, about, at the tracked rate.
const WATCH_FRAMES = 40;
// The watched frames' share whose lip gap is at most the one recalibrated on.
const REST_QUANTILE = 0.25;
// Frames a recording holds.
const RECORD_FRAMES = 25;
// Times the mirror is turned on and off on the still face; the model's
// small wander from frame to frame falls on both settings alike.
const MIRROR_TURNS = 6;
// How long the model may take for the frames a test waits for: the clip
// plays at about 10 frames a second here.
const FRAMES_TIMEOUT_MS = 90000;
// The shares and the correlation the camera view has to reach on the clip.
// The correlation depends on which frames a loaded machine gets to track
// and on the frame recalibrated on: quiet runs give 0.84-0.90, a loaded CI
// run gave 0.795, so the bound holds "follows the mouth" without making the
// run depend on the machine's load (a mouth not followed gives about 0).
const MIN_FOUND_SHARE = 0.95;
const MIN_MOUTH_R = 0.7;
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

// The fake camera's file, a video file of the clip and one of a still
// frame of it, in `dir`.
function prepareClips(dir) {
  execFileSync('bash', [path.join(ROOT, 'tools/tracker/tests/fetch_test_data.sh'), DATA], { stdio: 'inherit' });
  const clip = path.join(DATA, 'movie.avi');
  const scale = `scale=${CAMERA.width}:${CAMERA.height}:flags=bicubic`;
  const files = {
    camera: path.join(dir, 'clip.y4m'),
    still: path.join(dir, 'still.webm'),
  };
  ffmpeg('-i', clip, '-vf', scale, '-pix_fmt', 'yuv420p', files.camera);
  // Frame 10: the face at rest, looking at the camera.
  ffmpeg('-i', clip, '-vf', `select=eq(n\\,10),${scale},loop=loop=-1:size=1,fps=15`, '-t', '3',
    '-c:v', 'libvpx', '-b:v', '2M', '-pix_fmt', 'yuv420p', files.still);
  return files;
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
async function waitFrames(page, count) {
  const from = await logLength(page);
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

  test('tracks the clip: a face in nearly every frame, the mouth followed, the speed reported', async () => {
    const { page, problems, requests } = await cameraPage();
    // Start took whatever frame came first; a user recalibrates with the
    // face at rest, and so does the test: on a frame whose mouth is as
    // closed as the clip's quietest quarter.
    const watched = (await waitFrames(page, WATCH_FRAMES)).filter((f) => f.found);
    const rest = watched.map((f) => lipGap(f.mouth)).sort((a, b) => a - b)[Math.floor(REST_QUANTILE * watched.length)];
    await page.waitForFunction((limit) => {
      const last = window.playground.camera.log.at(-1);
      if (!last?.found) return false;
      const [upper, lower, right, left] = last.mouth;
      const gap = Math.hypot(lower.x - upper.x, lower.y - upper.y) / Math.hypot(left.x - right.x, left.y - right.y);
      if (gap > limit) return false;
      document.getElementById('recalibrate').click();
      return true;
    }, rest, { timeout: FRAMES_TIMEOUT_MS, polling: 'raf' });
    await waitFrames(page, 1);
    const log = await waitFrames(page, CLIP_FRAMES);
    const found = log.filter((f) => f.found && f.code !== undefined);
    const share = found.length / log.length;
    assert.ok(share >= MIN_FOUND_SHARE, `a face in ${(100 * share).toFixed(1)} % of frames`);
    assert.ok(found.every((f) => f.code === 0), 'the mapper refused a camera record');

    const ah = await page.evaluate(() => window.playground.kx.channelNames.indexOf('MTMouthAh'));
    const weights = found.map((f) => f.weights[ah]);
    const gap = found.map((f) => lipGap(f.mouth));
    const r = pearson(weights, gap);
    assert.ok(r >= MIN_MOUTH_R, `MTMouthAh against the lip gap: r = ${r.toFixed(3)}`);

    // The drawn head stays in the rig's view at the camera's distance.
    const rig = await page.locator('#rig').boundingBox();
    const head = await page.locator('#rig .rig-skin').first().boundingBox();
    const middle = { x: head.x + head.width / 2, y: head.y + head.height / 2 };
    assert.ok(middle.x > rig.x && middle.x < rig.x + rig.width && middle.y > rig.y && middle.y < rig.y + rig.height,
      `the drawn head's middle ${JSON.stringify(middle)} is outside the rig ${JSON.stringify(rig)}`);

    const speed = await page.locator('#camera-status').textContent();
    console.log(`camera view: face in ${(100 * share).toFixed(1)} % of ${log.length} frames, `
      + `MTMouthAh r = ${r.toFixed(3)}; ${speed}`);
    await screenshot(page, 'playground-camera.png', { upTo: '#camera-panel' });
    assert.deepEqual(problems, []);
    assertOffline(suite.env, requests);
    await page.close();
  });

  test('a recording replays with kxmap replay to the weights the page showed', async () => {
    const { page, problems, requests } = await cameraPage();
    await waitFrames(page, 3);
    await page.click('#record');
    await waitFrames(page, RECORD_FRAMES);
    assert.ok(await page.locator('#recalibrate').isDisabled(), 'Recalibrate stays off while recording');
    await page.click('#record');
    const saved = {};
    for (const name of ['camera.kxs', 'camera.csv']) {
      const [download] = await Promise.all([page.waitForEvent('download'), page.click(`text=Save ${name}`)]);
      saved[name] = path.join(suite.tmp.dir, name);
      await download.saveAs(saved[name]);
    }
    const shown = parseCsv(fs.readFileSync(saved['camera.csv'], 'utf8'));
    const replayed = parseCsv(kxmap('replay', saved['camera.kxs']));
    assert.deepEqual(shown.names, replayed.names);
    assert.ok(shown.rows.length >= RECORD_FRAMES, `${shown.rows.length} rows`);
    assert.equal(replayed.rows.length, shown.rows.length);
    let worst = 0;
    shown.rows.forEach((row, i) => row.forEach((v, j) => {
      worst = Math.max(worst, Math.abs(v - replayed.rows[i][j]));
    }));
    assert.ok(worst <= REPLAY_TOLERANCE, `the replay differs by up to ${worst}`);
    // The rows moved: the clip talks.
    const ah = shown.names.indexOf('MTMouthAh');
    assert.ok(new Set(shown.rows.map((r) => r[ah])).size > RECORD_FRAMES / 2, 'the mouth weights hardly change');
    assert.deepEqual(problems, []);
    assertOffline(suite.env, requests);
    await page.close();
  });

  test('a video file as the source; the mirror turns the picture but not the sides', async () => {
    const { page, problems } = await openPage(suite.env, { width: 1500, height: 1000 });
    await page.setInputFiles('#video-file', files.still);
    await waitFrames(page, 2);
    const names = await page.evaluate(() => window.playground.kx.channelNames);
    const picture = () => page.evaluate(() => {
      const c = document.getElementById('camera-view');
      return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
    });
    // The frame after the switch, with the switch's setting drawn.
    const frameWith = async (mirrored) => {
      await page.setChecked('#mirror', mirrored);
      const [, frame] = await waitFrames(page, 2);
      assert.ok(frame.found, 'the still face was lost');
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
