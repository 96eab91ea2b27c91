// The camera view: a camera or a video file through the face mesh model
// (vendor/face_mesh, served from the playground's own folder), each frame's
// mesh turned into a record by the tracker's mesh adapter in the module,
// and a mapper that starts on the first frame with a face and updates on
// every one after. The rig and the bars get the mapper's values through
// the same smoothing and lost-face policy as kxmap track's. "Record" keeps
// the run as a session file and a CSV of the rows kxmap replay writes.
//
// Each frame is tracked once. A camera's newest frame is taken whenever the
// model is free, and the frames it showed meanwhile are counted as dropped.
// A file is stepped through frame by frame, as kxmap track reads one, so
// every frame is tracked in order whatever the machine's speed, and its
// rows are stamped with the frame's time in the file.

import { poseInView } from './rig.js';

// Where the face mesh model's files are served.
const MESH_FOLDER = 'vendor/face_mesh/';
// The mesh's landmarks that the adapter reads; the model's iris landmarks,
// if any, come after them.
const MESH_LANDMARKS = 468;
// The camera's vertical field of view, as the native tracker assumes it
// when none is given: a typical webcam's, 43 degrees.
const CAMERA_FOV = 0.75;
// The camera picture asked for: what most webcams give without scaling.
const CAMERA_SIZE = { width: 640, height: 480 };
// How many frames the speed figures average over.
const STATS_WINDOW = 30;
// The smoothing the view starts with: kxmap track's.
const DEFAULT_SMOOTHING = 'default';
// Radius of a drawn landmark, in image pixels.
const LANDMARK_RADIUS = 1.2;
// Where a step seeks inside a frame: its middle, clear of rounding at
// either edge.
const STEP_POSITION = 0.5;
// The first seek past a file's first frame, in seconds; it doubles until
// another frame shows.
const MIN_SEEK_STEP = 0.001;
// How long a seek may take to show its frame before the file counts as
// broken.
const SEEK_TIMEOUT_MS = 10000;
// The landmarks the mouth's own measure reads: the inner lips' middles,
// then the eyes' outer corners.
const MOUTH_LANDMARKS = [13, 14, 33, 263];
// How many of the latest frames the log keeps: minutes of a camera at
// the model's speed, and far more than a test reads at once.
export const LOG_WINDOW = 1000;

// Loads the mesh model's script once: it defines window.FaceMesh.
let meshScript;
function loadMeshScript() {
  meshScript ??= new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = `${MESH_FOLDER}face_mesh.js`;
    script.onload = () => resolve(window.FaceMesh);
    script.onerror = () => reject(new Error(`${script.src} did not load`));
    document.head.append(script);
  });
  return meshScript;
}

function csvOf(rows, channelNames, poseFields) {
  const header = ['frame', 't_us', 'result', ...channelNames, ...poseFields].join(',');
  const lines = rows.map((r, i) => [
    i, r.timestampUs, r.code,
    ...Array.from(r.weights, (w) => String(w)),
    ...poseFields.map((f) => String(r.pose[f])),
  ].join(','));
  return `${[header, ...lines].join('\n')}\n`;
}

// The latest `window` entries pushed. `length` counts every entry ever
// pushed and slice() takes that count's indices, so an index taken once
// stays the same entry's; asking for one that has left the window throws.
export function recentLog(window) {
  const entries = [];
  let left = 0;
  return {
    push(entry) {
      entries.push(entry);
      if (entries.length > window) {
        entries.shift();
        ++left;
      }
    },
    get length() { return left + entries.length; },
    slice(from = 0, to = left + entries.length) {
      if (from < left) throw new RangeError(`entry ${from} has left the log; it keeps ${left} on`);
      return entries.slice(from - left, to - left);
    },
  };
}

const runningMean = () => {
  const values = [];
  return {
    add(v) { values.push(v); if (values.length > STATS_WINDOW) values.shift(); },
    get value() { return values.length ? values.reduce((a, b) => a + b, 0) / values.length : NaN; },
  };
};

// The video's next frame shown, with its metadata.
const nextShownFrame = (video) => new Promise((resolve) => {
  video.requestVideoFrameCallback((now, metadata) => resolve({ now, ...metadata }));
});

// Seeks, and gives the metadata of the frame shown there: its mediaTime is
// that frame's own time in the file.
function showAt(video, seconds) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the video showed no frame at ${seconds} s`)), SEEK_TIMEOUT_MS);
    video.requestVideoFrameCallback((now, metadata) => { clearTimeout(timer); resolve(metadata); });
    video.currentTime = seconds;
  });
}

// The time from a file's first frame to its second, found by seeking ever
// further until another frame shows: the first step that does lands inside
// the second frame, short of the third. A file of one frame gives its
// whole length.
async function secondFrameStep(video, first) {
  for (let step = MIN_SEEK_STEP; first + step < video.duration; step *= 2) {
    const shown = await showAt(video, first + step);
    if (shown.mediaTime > first) return shown.mediaTime - first;
  }
  return video.duration;
}

// A camera's frames: the newest one each time the model is free, stamped
// with its capture time where the browser gives it.
async function* cameraFrames(video, counts) {
  let last;
  for (;;) {
    const frame = await nextShownFrame(video);
    if (last !== undefined) counts.dropped += Math.max(0, frame.presentedFrames - last - 1);
    last = frame.presentedFrames;
    yield { timeUs: Math.round(1000 * (frame.captureTime ?? frame.now)) };
  }
}

// A file's frames, every one in order, from the start again after the
// last; the time goes on across the turns. Each step seeks half a frame
// into the next frame, reckoned from the frame shown last, so a frame's
// time never drifts from the file's; a frame longer than the one before is
// reached by further steps of that length.
async function* fileFrames(video) {
  const first = (await showAt(video, 0)).mediaTime;
  const step = await secondFrameStep(video, first);
  let turnStart = 0;
  for (;;) {
    let shown = await showAt(video, first);
    let index = 0;
    let last = shown.mediaTime;
    for (;;) {
      yield { index, timeUs: Math.round(1e6 * (turnStart + last - first)) };
      let target = last + (1 + STEP_POSITION) * step;
      shown = undefined;
      while (target < video.duration) {
        shown = await showAt(video, target);
        if (shown.mediaTime > last) break;
        target += step;
      }
      if (!shown || !(shown.mediaTime > last)) break;
      last = shown.mediaTime;
      ++index;
    }
    turnStart += last - first + step;
  }
}

export function createCamera({ kx, show, elements }) {
  const { canvas, video, status, mirror, smoothing, recalibrate, record, downloads } = elements;
  const context = canvas.getContext('2d');
  const mapper = new kx.Mapper();
  for (const name of kx.smoothPresets) smoothing.add(new Option(name, name, false, name === DEFAULT_SMOOTHING));
  // What the rig is shown: a new one with each source, whose times start
  // again, and with each smoothing chosen.
  let shaper;
  const newShaper = () => {
    shaper?.delete();
    shaper = new kx.Shaper({ smooth: smoothing.value });
  };
  smoothing.addEventListener('change', newShaper);
  let mesh;
  let running = false;
  // Counts up with each source, so that a source's loop stops once another
  // begins.
  let sourceGeneration = 0;
  const counts = { dropped: 0 };
  // The time of the frame tracked last: a recording's times count from it.
  let lastTimeUs = 0;
  let calibrateNext = true;
  // The record the mapper last started on, with its viewport: a recording
  // opens with it, as the mapper's neutral face.
  let calibration;
  let recording;
  const stats = { model: runningMean(), adapter: runningMean(), mapper: runningMean(), frameTimes: [] };
  // The processed frames, for the tests: the file frame's index, the time,
  // face found, the record and whether the mapper started on it, code,
  // weights, pose, and the landmarks the mouth's own measure reads.
  const log = recentLog(LOG_WINDOW);
  // The model's result for the frame sent last.
  let meshResult;
  // The mesh's landmarks for the adapter, refilled each frame: the module
  // copies them in.
  const xyz = new Float32Array(3 * MESH_LANDMARKS);

  async function ensureMesh() {
    if (mesh) return mesh;
    const FaceMesh = await loadMeshScript();
    mesh = new FaceMesh({ locateFile: (file) => MESH_FOLDER + file });
    mesh.setOptions({ maxNumFaces: 1, refineLandmarks: false,
      minDetectionConfidence: 0.5, minTrackingConfidence: 0.5 });
    mesh.onResults((r) => { meshResult = r; });
    await mesh.initialize();
    return mesh;
  }

  // The frame as the model saw it, mirrored on request: the tracking never
  // sees the mirror, so the subject's left stays the subject's left.
  function draw(landmarks) {
    const { width, height } = canvas;
    context.save();
    if (mirror.checked) {
      context.translate(width, 0);
      context.scale(-1, 1);
    }
    context.drawImage(video, 0, 0, width, height);
    if (landmarks) {
      context.fillStyle = '#3ddc84';
      for (let i = 0; i < MESH_LANDMARKS; ++i) {
        context.beginPath();
        context.arc(landmarks[i].x * width, landmarks[i].y * height, LANDMARK_RADIUS, 0, 2 * Math.PI);
        context.fill();
      }
    }
    context.restore();
  }

  function showStats(found) {
    const times = stats.frameTimes;
    const fps = times.length > 1 ? (1000 * (times.length - 1)) / (times.at(-1) - times[0]) : NaN;
    status.textContent = `${found ? 'face' : 'no face'} · ${fps.toFixed(1)} fps · model ${stats.model.value.toFixed(1)} ms, `
      + `adapter ${stats.adapter.value.toFixed(2)} ms, mapper ${stats.mapper.value.toFixed(3)} ms`
      + (video.srcObject ? ` · ${counts.dropped} camera frames dropped` : '')
      + (recording ? ` · recording ${recording.rows.length} frames` : '');
    status.dataset.fps = fps;
  }

  // Shows the frame's values as shaped, a frame without a face or refused
  // by the mapper as one lost; gives them for the log.
  function showShaped(source, live, weights, pose) {
    const shown = shaper.shape(source.timeUs, live, weights, pose);
    show('from the camera', shown.weights, shown.pose, poseInView(shown.pose, calibration?.pose));
    return { shown: Array.from(shown.weights), shownPose: shown.pose };
  }

  async function processFrame(source) {
    const width = video.videoWidth;
    const height = video.videoHeight;
    if (!width || !height) return;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    meshResult = undefined;
    const t0 = performance.now();
    await mesh.send({ image: video });
    const t1 = performance.now();
    const landmarks = meshResult?.multiFaceLandmarks?.[0];
    stats.frameTimes.push(t1);
    if (stats.frameTimes.length > STATS_WINDOW) stats.frameTimes.shift();
    stats.model.add(t1 - t0);
    draw(landmarks);
    lastTimeUs = source.timeUs;
    const entry = { index: source.index, timeUs: source.timeUs, dropped: counts.dropped, found: Boolean(landmarks) };
    if (!landmarks) {
      log.push({ ...entry, ...showShaped(source, false) });
      showStats(false);
      return;
    }
    for (let i = 0; i < MESH_LANDMARKS; ++i) {
      xyz[3 * i] = landmarks[i].x;
      xyz[3 * i + 1] = landmarks[i].y;
      xyz[3 * i + 2] = landmarks[i].z;
    }
    const t2 = performance.now();
    let adapted;
    try {
      adapted = kx.adaptMesh(xyz, width, height, CAMERA_FOV);
    } catch (e) {
      log.push({ ...entry, error: e.message });
      status.textContent = e.message;
      return;
    }
    const t3 = performance.now();
    let code;
    const started = calibrateNext;
    if (started) {
      const { width: w, height: h, fov } = adapted.viewport;
      code = mapper.start(adapted.bytes, w, h, fov);
      calibration = { bytes: adapted.bytes, viewport: adapted.viewport, pose: undefined };
      calibrateNext = false;
    } else {
      code = mapper.update(adapted.bytes);
    }
    const t4 = performance.now();
    stats.adapter.add(t3 - t2);
    stats.mapper.add(t4 - t3);
    const weights = mapper.weights();
    const pose = mapper.pose();
    if (code === 0 && calibration.pose === undefined) calibration.pose = pose;
    const picked = MOUTH_LANDMARKS.map((i) => ({ x: landmarks[i].x * width, y: landmarks[i].y * height }));
    log.push({ ...entry, code, started, record: adapted.bytes,
      weights: Array.from(weights), pose, mouth: picked, ...showShaped(source, code === 0, weights, pose) });
    if (recording) {
      recording.rows.push({
        timestampUs: Math.max(0, source.timeUs - recording.startUs),
        bytes: adapted.bytes, code, weights, pose,
      });
    }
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
    await ensureMesh();
    // A new source starts from a search of the whole picture, not from
    // where the last source's face was.
    mesh.reset();
    video.muted = true;
    let frames;
    if (source.stream) {
      video.srcObject = source.stream;
      video.loop = false;
      await video.play();
      frames = cameraFrames(video, counts);
    } else {
      video.srcObject = null;
      video.loop = false;
      video.src = source.url;
      await new Promise((resolve, reject) => {
        video.addEventListener('loadeddata', resolve, { once: true });
        video.addEventListener('error', () => reject(new Error('the video file cannot be played')), { once: true });
      });
      frames = fileFrames(video);
    }
    calibrateNext = true;
    calibration = undefined;
    newShaper();
    counts.dropped = 0;
    running = true;
    recalibrate.disabled = false;
    record.disabled = false;
    follow(frames, generation).catch((e) => {
      if (generation === sourceGeneration) status.textContent = e.message;
    });
  }

  function stop() {
    running = false;
    ++sourceGeneration;
    if (recording) finishRecording();
    if (video.srcObject) {
      for (const track of video.srcObject.getTracks()) track.stop();
    }
  }

  function finishRecording() {
    const { rows, calibration: start } = recording;
    recording = undefined;
    record.textContent = 'Record';
    record.setAttribute('aria-pressed', 'false');
    recalibrate.disabled = !running;
    // The session opens with the record the mapper started on, so that
    // replaying it starts the same way; its rows are those Updates.
    const records = [{ timestampUs: 0, bytes: start.bytes }, ...rows];
    const session = kx.writeSession(start.viewport, records);
    const startRow = { timestampUs: 0, code: start.code, weights: start.weights, pose: start.pose };
    const csv = csvOf([startRow, ...rows], kx.channelNames, kx.poseFields);
    downloads.replaceChildren();
    for (const [name, data, type] of [['camera.kxs', session, 'application/octet-stream'], ['camera.csv', csv, 'text/csv']]) {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob([data], { type }));
      link.download = name;
      link.textContent = `Save ${name}`;
      downloads.append(link, ' ');
    }
  }

  recalibrate.addEventListener('click', () => { calibrateNext = true; });
  record.addEventListener('click', () => {
    if (recording) { finishRecording(); return; }
    if (!calibration) return;
    // The mapper's state at its Start is replayed from the session's first
    // record: the CSV's first row is what Start gave then.
    const replayer = new kx.Mapper();
    const { width, height, fov } = calibration.viewport;
    const code = replayer.start(calibration.bytes, width, height, fov);
    const startCopy = { ...calibration, code, weights: replayer.weights(), pose: replayer.pose() };
    replayer.delete();
    recording = { rows: [], calibration: startCopy, startUs: lastTimeUs };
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
      await begin({ url: URL.createObjectURL(file) });
    },
    stop,
    log,
  };
}
