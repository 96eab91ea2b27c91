// The camera view: a camera or a video file (frame_sources.js), each frame
// tracked once (tracking_run.js: the face mesh model, the module's mesh
// adapter and its Pipeline, which starts the mapper on the first frame
// with a face and again on the next one after "Recalibrate"), the picture
// drawn (camera_picture.js), and the rig and the bars shown the mapper's
// values as kxmap track shapes them (shaping.js). "Record" keeps the run
// as a session file and the CSV kxmap replay writes (recorder.js).

import { drawFrame } from './camera_picture.js';
import { openCamera, openVideoFile } from './frame_sources.js';
import { loadMeshModel, meshCoordinates, MESH_LANDMARKS } from './mesh_model.js';
import { LOG_WINDOW, recentLog } from './recent_log.js';
import { startRecording } from './recorder.js';
import { poseInView } from './rig.js';
import { createShaping } from './shaping.js';
import { createSpeedFigures } from './speed_figures.js';
import { startTrackingRun } from './tracking_run.js';

// The camera's vertical field of view, as the native tracker assumes it
// when none is given: a typical webcam's, 43 degrees.
const CAMERA_FOV = 0.75;
// The camera picture asked for: what most webcams give without scaling.
const CAMERA_SIZE = { width: 640, height: 480 };
// The landmarks the mouth's own measure reads: the inner lips' middles,
// then the eyes' outer corners.
const MOUTH_LANDMARKS = [13, 14, 33, 263];

// Links that save each of `files` ([name, data, type]) in `container`.
function offerFiles(container, files) {
  container.replaceChildren();
  for (const [name, data, type] of files) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([data], { type }));
    link.download = name;
    link.textContent = `Save ${name}`;
    container.append(link, ' ');
  }
}

export function createCamera({ kx, show, elements }) {
  const { canvas, video, status, mirror, smoothing, recalibrate, record, downloads } = elements;
  const shaping = createShaping(kx, smoothing);
  const speed = createSpeedFigures();
  let model;
  // The source's tracking run, and a count that goes up with each source,
  // so that a source's loop stops once another begins.
  let run;
  let sourceGeneration = 0;
  const counts = { dropped: 0 };
  // The time of the frame tracked last: a recording's times count from it.
  let lastTimeUs = 0;
  // The record the mapper last started on, its viewport and Start's
  // result: a recording opens with it, as the mapper's neutral face; and
  // the first pose accepted since, which the drawn head is placed against.
  let calibration;
  let recording;
  // The processed frames, for the tests: the file frame's index, the time,
  // face found, the record and whether the mapper started on it, code,
  // weights, pose, the landmarks the mouth's own measure reads, and the
  // whole mesh as the adapter got it (x, y, z of each landmark in the
  // picture's fractions), which the native front end is compared with.
  const log = recentLog(LOG_WINDOW);

  function showStats(found) {
    status.textContent = `${found ? 'face' : 'no face'} · ${speed.text()}`
      + (video.srcObject ? ` · ${counts.dropped} camera frames dropped` : '')
      + (recording ? ` · recording ${recording.length} frames` : '');
    status.dataset.fps = speed.fps;
  }

  // What the values shown come from: the camera, or the file being played.
  let sourceName = 'from the camera';

  // Shows the frame's values as shaped; gives them for the log.
  function showShaped(timeUs, result) {
    const shown = shaping.shape(timeUs, result);
    show(sourceName, shown.weights, shown.pose, poseInView(shown.pose, calibration?.pose));
    return { shown: Array.from(shown.weights), shownPose: shown.pose };
  }

  async function processFrame(source) {
    if (!video.videoWidth || !video.videoHeight) return;
    const frame = await run.track(video, source.timeUs);
    if (!frame) return;
    speed.tracked(frame.foundAt, frame.modelMs);
    drawFrame(canvas, video, frame.landmarks, mirror.checked);
    lastTimeUs = source.timeUs;
    const { landmarks, result } = frame;
    const entry = { index: source.index, timeUs: source.timeUs, dropped: counts.dropped, found: Boolean(landmarks) };
    if (frame.error) {
      log.push({ ...entry, error: frame.error });
      status.textContent = frame.error;
      return;
    }
    if (!landmarks) {
      log.push({ ...entry, ...showShaped(source.timeUs, result) });
      showStats(false);
      return;
    }
    speed.mapped(frame.adapterMs, frame.mapperMs);
    const { code, started, weights, pose } = result;
    if (started) calibration = { bytes: frame.record, viewport: run.viewport, start: { code, weights, pose } };
    // A recording opens with the mapper's neutral face: there is one now.
    if (!recording) record.disabled = false;
    if (code === 0 && calibration.pose === undefined) calibration.pose = pose;
    const mouth = MOUTH_LANDMARKS.map((i) => ({ x: landmarks[i].x * video.videoWidth, y: landmarks[i].y * video.videoHeight }));
    const mesh = meshCoordinates(landmarks, new Float32Array(3 * MESH_LANDMARKS));
    log.push({ ...entry, code, started, record: frame.record, mesh,
      weights: Array.from(weights), pose, mouth, ...showShaped(source.timeUs, result) });
    recording?.add(source.timeUs, frame.record, result);
    showStats(true);
  }

  // Tracks the source's frames until another source begins.
  async function follow(frames, generation) {
    for await (const frame of frames) {
      if (generation !== sourceGeneration) return;
      await processFrame(frame);
      if (generation !== sourceGeneration) return;
    }
  }

  async function begin(source) {
    stop();
    const generation = ++sourceGeneration;
    status.textContent = 'Loading the face mesh model…';
    model ??= await loadMeshModel();
    // A new source starts from a search of the whole picture, not from
    // where the last source's face was.
    model.reset();
    const frames = source.stream
      ? await openCamera(video, source.stream, counts)
      : await openVideoFile(video, source.url);
    run = startTrackingRun(kx, model, { width: video.videoWidth, height: video.videoHeight, fov: CAMERA_FOV });
    calibration = undefined;
    shaping.restart();
    counts.dropped = 0;
    recalibrate.disabled = false;
    // Until the first face starts the mapper there is nothing to record.
    record.disabled = true;
    sourceName = source.stream ? 'from the camera' : `from the video file ${source.name}`;
    follow(frames, generation).catch((e) => {
      if (generation === sourceGeneration) status.textContent = e.message;
    });
  }

  function stop() {
    ++sourceGeneration;
    run?.end();
    run = undefined;
    if (recording) finishRecording();
    if (video.srcObject) {
      for (const track of video.srcObject.getTracks()) track.stop();
    }
  }

  function finishRecording() {
    const { session, csv } = recording.files();
    recording = undefined;
    record.textContent = 'Record';
    record.setAttribute('aria-pressed', 'false');
    recalibrate.disabled = !run;
    offerFiles(downloads, [['camera.kxs', session, 'application/octet-stream'], ['camera.csv', csv, 'text/csv']]);
  }

  recalibrate.addEventListener('click', () => run?.restart());
  record.addEventListener('click', () => {
    if (recording) { finishRecording(); return; }
    if (!calibration) return;
    recording = startRecording(kx, calibration, lastTimeUs);
    record.textContent = 'Stop recording';
    record.setAttribute('aria-pressed', 'true');
    // A new Start could not be told apart in the session.
    recalibrate.disabled = true;
    downloads.replaceChildren();
  });

  return {
    async startCamera() {
      const stream = await navigator.mediaDevices.getUserMedia({ video: CAMERA_SIZE, audio: false });
      await begin({ stream });
    },
    async startFile(file) {
      await begin({ url: URL.createObjectURL(file), name: file.name });
    },
    stop,
    log,
  };
}
