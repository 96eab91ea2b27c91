// The native face mesh (kxmap track --landmarks mesh: the page's models
// converted to ONNX and run by OpenCV) against the page's camera path, on
// the same frames of the same video file: the tracker's test clip enlarged
// to 640 x 480, stepped through frame by frame by the page. The page's log
// of each frame goes to kx_mesh_agreement, of the native build, which
// writes the per-frame figures to mesh-agreement.txt in the test output and
// gives the summary judged here.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { browserSuite, OUT, openPage } from './browser.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const DATA = process.env.KX_TRACKER_DATA ?? path.join(ROOT, 'build/wasm/tracker-data');
const AGREEMENT = process.env.KX_MESH_AGREEMENT ?? path.join(ROOT, 'build/default/bin/kx_mesh_agreement');
const MODELS = process.env.KX_MESH_MODELS ?? path.join(ROOT, 'build/default/share/kxmap/models');
const CAMERA = { width: 640, height: 480 };
const CLIP_FRAMES = 68;
const FRAMES_TIMEOUT_MS = 90000;
// The figures the native front end has to reach (docs/tracker.md, "The face
// mesh front end"), with room over what it gives here. On the page's own
// region the converted landmark model gives the page's landmarks to 0.054
// px mean, 0.21 px at most: the page's own crop and arithmetic on the GPU
// differ a little from OpenCV's. A half-pixel shift of the crop moves them
// by 0.2 to 0.3 px mean, the colour channels swapped by 5 px.
const MAX_REGION_MEAN_PX = 0.08;
const MAX_REGION_PX = 0.35;
// The whole front end, its own detection included: 0.063 px mean here.
const MAX_FRONT_MEAN_PX = 0.5;
// The weights, each side started on the median of as many first frames as
// the page's neutral window holds: 0.027 at most with the mapper started
// on the page's own neutral record, and as much with each started on its
// own (whose regions came from its own detection); the eyes' weights, on
// lids a few pixels apart, move most with the landmarks.
const MAX_WEIGHT_DIFFERENCE = 0.05;

const missing = [AGREEMENT, path.join(MODELS, 'face_landmark.onnx')].filter((f) => !fs.existsSync(f));

describe('the native face mesh against the page', { skip: missing.length ? `not built: ${missing.join(', ')}` : false }, () => {
  let clip;
  const suite = browserSuite({
    args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
    setup: (dir) => {
      execFileSync('bash', [path.join(ROOT, 'tools/tracker/tests/fetch_test_data.sh'), DATA], { stdio: 'inherit' });
      clip = path.join(dir, 'clip.webm');
      execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', path.join(DATA, 'movie.avi'),
        '-vf', `scale=${CAMERA.width}:${CAMERA.height}:flags=bicubic`, '-c:v', 'libvpx', '-b:v', '4M',
        '-g', '12', '-pix_fmt', 'yuv420p', clip], { stdio: ['ignore', 'ignore', 'pipe'] });
      return [];
    },
  });

  test('the same frames give the same landmarks and weights', async () => {
    const { page, problems } = await openPage(suite.env, { width: 1500, height: 1000 });
    await page.setInputFiles('#video-file', clip);
    await page.waitForFunction((n) => window.playground.camera.log.length >= n, CLIP_FRAMES,
      { timeout: FRAMES_TIMEOUT_MS, polling: 100 });
    const log = await page.evaluate((n) => window.playground.camera.log.slice(0, n).map((f) => ({
      index: f.index, found: f.found, weights: f.weights, mesh: f.mesh && Array.from(f.mesh),
      record: f.record && Array.from(f.record),
      neutral: f.neutral && Array.from(f.neutral), window: f.window,
    })), CLIP_FRAMES);
    assert.deepEqual(log.map((f) => f.index), Array.from({ length: CLIP_FRAMES }, (_, i) => i));
    // The frames as the browser decoded them, drawn to a canvas: the native
    // side reads the same pixels, not its own decoding of the file.
    const times = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries',
      'frame=pts_time', '-of', 'csv=p=0', clip], { encoding: 'utf8' }).trim().split('\n').map(Number);
    assert.equal(times.length, CLIP_FRAMES);
    const pictures = await page.evaluate(async ({ starts, webm }) => {
      const bytes = Uint8Array.from(atob(webm), (c) => c.charCodeAt(0));
      const video = document.createElement('video');
      video.muted = true;
      video.src = URL.createObjectURL(new Blob([bytes], { type: 'video/webm' }));
      await new Promise((resolve) => video.addEventListener('loadeddata', resolve, { once: true }));
      const canvas = document.createElement('canvas');
      canvas.width = video.videoWidth;
      canvas.height = video.videoHeight;
      const context = canvas.getContext('2d');
      const step = starts[1] - starts[0];
      const drawn = [];
      for (const start of starts) {
        await new Promise((resolve) => {
          video.addEventListener('seeked', resolve, { once: true });
          // The frame's middle, clear of rounding at either edge.
          video.currentTime = start + step / 2;
        });
        context.drawImage(video, 0, 0);
        drawn.push(canvas.toDataURL('image/png'));
      }
      URL.revokeObjectURL(video.src);
      return drawn;
    }, { starts: times, webm: fs.readFileSync(clip).toString('base64') });
    const framesDir = path.join(suite.tmp.dir, 'frames');
    fs.mkdirSync(framesDir);
    pictures.forEach((url, i) => fs.writeFileSync(path.join(framesDir, `${String(i).padStart(3, '0')}.png`),
      Buffer.from(url.slice(url.indexOf(',') + 1), 'base64')));
    // Kept beside the report, to look into a disagreement.
    fs.mkdirSync(OUT, { recursive: true });
    const logFile = path.join(OUT, 'mesh-page-log.json');
    fs.writeFileSync(logFile, JSON.stringify(log));
    const report = path.join(OUT, 'mesh-agreement.txt');
    const summary = JSON.parse(execFileSync(AGREEMENT, [framesDir, logFile, MODELS, report], { encoding: 'utf8' }));
    console.log(`native face mesh against the page: ${JSON.stringify(summary)}; per frame in ${report}`);

    assert.equal(summary.frames, CLIP_FRAMES);
    assert.equal(summary.pageFound, CLIP_FRAMES, 'the page lost the face');
    assert.equal(summary.nativeFound, CLIP_FRAMES, 'the native front end lost the face');
    assert.equal(summary.regionFrames, CLIP_FRAMES - 1);
    assert.ok(summary.regionMeanPx <= MAX_REGION_MEAN_PX, `same region: ${summary.regionMeanPx} px mean`);
    assert.ok(summary.regionMaxPx <= MAX_REGION_PX, `same region: ${summary.regionMaxPx} px at most`);
    assert.ok(summary.frontMeanPx <= MAX_FRONT_MEAN_PX, `front end: ${summary.frontMeanPx} px mean`);
    assert.equal(summary.weightFrames, CLIP_FRAMES);
    assert.ok(summary.weightsMaxAfterFirst <= MAX_WEIGHT_DIFFERENCE,
      `weights differ by up to ${summary.weightsMaxAfterFirst}`);
    assert.ok(summary.sameStartWeightsMax <= MAX_WEIGHT_DIFFERENCE,
      `weights from the same start differ by up to ${summary.sameStartWeightsMax}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
