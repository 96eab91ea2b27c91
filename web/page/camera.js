// The camera view: a camera or a video file (frame_sources.js), each frame
// tracked once (tracking_run.js: the face mesh model and the module's
// CameraRun, which starts the mapper on the median of half a second of
// frames with a face, shown as "hold still" with the time left, and again
// after "Recalibrate"), the picture drawn (camera_picture.js), and the rig
// and the bars shown the mapper's values as kxmap track shapes them
// (shaping.js): while frames wait for a neutral they are shown as a lost
// face. "Record" keeps the run as a session file and the CSV kxmap replay
// writes (recorder.js).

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
// The result code of a frame the mapper was not fed (toolkit's NoFaceResult).
const NO_FACE = -1;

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
  const { canvas, video, status, hold, mirror, smoothing, recalibrate, record, downloads } = elements;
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
  // The source's frame rate, which the neutral window's length is counted
  // in.
  let framesPerSecond = 0;
  // The record the mapper last started on and its viewport: a recording
  // opens with it, as the mapper's neutral face; and the first pose
  // accepted since, which the drawn head is placed against.
  let calibration;
  let recording;
  // The processed frames, for the tests: the file frame's index, the run's
  // frame number, the time, face found, the record; whether a cut was seen
  // there and its shot-change score; whether the frame waited for a
  // neutral (its result comes once the window closes), or closed one
  // (started: the neutral record, the pose the mapper gave for it, and
  // the window's frames it is the median of); code, weights, pose; the
  // values shown; the
  // landmarks the mouth's own measure reads, and the whole mesh as the
  // adapter got it (x, y, z of each landmark in the picture's fractions),
  // which the native front end is compared with.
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

  // The frames logged that wait for their neutral window, by frame
  // number: they get their results once it closes.
  const waitingEntries = new Map();

  // Says "hold still" with the time left of the neutral window, or
  // nothing once no frames wait.
  function showHold(frame) {
    if (!frame.waiting) {
      hold.hidden = true;
      return;
    }
    hold.hidden = false;
    if (frame.judging) {
      // After a cut, or a face back from a long loss: the same face, or
      // another to start on?
      hold.textContent = 'Looking at the face: hold still';
      delete hold.dataset.framesLeft;
      return;
    }
    const left = Math.max(0, run.neutralFrames - frame.windowFrames);
    hold.textContent = `Hold still, looking at the camera: ${(left / framesPerSecond).toFixed(1)} s`;
    hold.dataset.framesLeft = String(left);
  }

  // A start: the mapper's neutral from then on, which a recording opens
  // with or marks, and where a lost face eases to.
  function started(start) {
    calibration = { bytes: start.record, viewport: run.viewport };
    recording?.neutral(start.timestampUs, start.record);
    shaping.start(start.pose);
  }

  // The starts and the frames a run's frame hands on, each start before
  // the frames from its time on: the frames logged while they waited get
  // their results, and the recording its entries.
  function handOn(starts, frames) {
    let next = 0;
    for (const handed of frames) {
      while (next < starts.length && starts[next].timestampUs <= handed.timestampUs) started(starts[next++]);
      const result = { code: handed.code, weights: Array.from(handed.weights), pose: handed.pose };
      const waited = waitingEntries.get(handed.frame);
      if (waited) {
        Object.assign(waited, result);
        waitingEntries.delete(handed.frame);
      }
      if (handed.code === 0 && calibration && calibration.pose === undefined) calibration.pose = handed.pose;
      if (handed.record) recording?.add(handed.timestampUs, handed.record, handed);
    }
    while (next < starts.length) started(starts[next++]);
  }

  async function processFrame(source) {
    if (!video.videoWidth || !video.videoHeight) return;
    const frame = await run.track(video, source.timeUs);
    if (!frame) return;
    speed.tracked(frame.foundAt, frame.modelMs);
    drawFrame(canvas, video, frame.landmarks, mirror.checked);
    lastTimeUs = source.timeUs;
    const { landmarks } = frame;
    const entry = { index: source.index, frame: frame.frame, timeUs: source.timeUs, dropped: counts.dropped,
      found: Boolean(landmarks) };
    if (frame.error) {
      log.push({ ...entry, error: frame.error });
      status.textContent = frame.error;
      return;
    }
    if (landmarks) speed.mapped(frame.runMs);
    handOn(frame.starts, frame.frames);
    const own = frame.frames.find((f) => f.frame === frame.frame);
    entry.cut = frame.cut;
    entry.cutScore = frame.cutScore;
    if (frame.starts.length) {
      entry.started = true;
      entry.neutral = frame.starts.at(-1).record;
      entry.neutralPose = frame.starts.at(-1).pose;
      // The frames the neutral is the median of.
      entry.window = frame.starts.at(-1).window;
    }
    if (own) Object.assign(entry, { code: own.code, weights: Array.from(own.weights), pose: own.pose });
    if (frame.waiting && !own) entry.waiting = true;
    // A recording opens with the mapper's neutral face.
    if (!recording) record.disabled = !calibration;
    showHold(frame);
    const shownFrom = own ?? { code: NO_FACE };
    if (landmarks) {
      entry.record = frame.record;
      entry.mouth = MOUTH_LANDMARKS.map((i) => ({ x: landmarks[i].x * video.videoWidth, y: landmarks[i].y * video.videoHeight }));
      entry.mesh = meshCoordinates(landmarks, new Float32Array(3 * MESH_LANDMARKS));
    }
    log.push({ ...entry, ...showShaped(source.timeUs, shownFrom) });
    // The log keeps the entry itself: a waiting one gets its result later.
    if (entry.waiting) waitingEntries.set(frame.frame, log.slice(log.length - 1)[0]);
    showStats(Boolean(landmarks));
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
    const opened = source.stream
      ? await openCamera(video, source.stream, counts)
      : await openVideoFile(video, source.url);
    framesPerSecond = opened.framesPerSecond;
    run = startTrackingRun(kx, model,
      { width: video.videoWidth, height: video.videoHeight, fov: CAMERA_FOV, framesPerSecond });
    calibration = undefined;
    waitingEntries.clear();
    shaping.restart();
    counts.dropped = 0;
    recalibrate.disabled = false;
    // Until the first face starts the mapper there is nothing to record.
    record.disabled = true;
    sourceName = source.stream ? 'from the camera' : `from the video file ${source.name}`;
    follow(opened.frames, generation).catch((e) => {
      if (generation === sourceGeneration) status.textContent = e.message;
    });
  }

  function stop() {
    ++sourceGeneration;
    run?.end();
    run = undefined;
    hold.hidden = true;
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
    offerFiles(downloads, [['camera.kxs', session, 'application/octet-stream'], ['camera.csv', csv, 'text/csv']]);
  }

  recalibrate.addEventListener('click', () => run?.restart());
  record.addEventListener('click', () => {
    if (recording) { finishRecording(); return; }
    if (!calibration) return;
    recording = startRecording(kx, calibration, lastTimeUs);
    record.textContent = 'Stop recording';
    record.setAttribute('aria-pressed', 'true');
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
    // The frames with a face each neutral is the median of.
    get neutralFrames() { return run?.neutralFrames; },
  };
}
