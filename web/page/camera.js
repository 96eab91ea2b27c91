// The camera view: a camera or a video file through the face mesh model
// (vendor/face_mesh, served from the playground's own folder), each frame's
// mesh turned into a record by the tracker's mesh adapter in the module,
// and a mapper that starts on the first frame with a face and updates on
// every one after. "Record" keeps the run as a session file and a CSV of
// the rows kxmap replay writes.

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
// Radius of a drawn landmark, in image pixels.
const LANDMARK_RADIUS = 1.2;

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

// The rig is drawn for a head one depth unit away, as the demo's: the
// camera's head is drawn where it is against its place at calibration, in
// units of its distance then, so that the drawing stays in view at any
// camera distance.
function rigPoseOf(pose, neutral) {
  if (!neutral || !(neutral.z < 0)) return pose;
  const unit = -neutral.z;
  return { ...pose, x: (pose.x - neutral.x) / unit, y: (pose.y - neutral.y) / unit, z: pose.z / unit };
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

const runningMean = () => {
  const values = [];
  return {
    add(v) { values.push(v); if (values.length > STATS_WINDOW) values.shift(); },
    get value() { return values.length ? values.reduce((a, b) => a + b, 0) / values.length : NaN; },
  };
};

export function createCamera({ kx, show, elements }) {
  const { canvas, video, status, mirror, recalibrate, record, downloads } = elements;
  const context = canvas.getContext('2d');
  const mapper = new kx.Mapper();
  let mesh;
  let running = false;
  let calibrateNext = true;
  // The record the mapper last started on, with its viewport: a recording
  // opens with it, as the mapper's neutral face.
  let calibration;
  let recording;
  const stats = { model: runningMean(), adapter: runningMean(), mapper: runningMean(), frameTimes: [] };
  // Every processed frame, for the tests: face found, code, weights, pose,
  // and the landmarks the mouth's own measure reads.
  const log = [];

  async function ensureMesh() {
    if (mesh) return mesh;
    const FaceMesh = await loadMeshScript();
    mesh = new FaceMesh({ locateFile: (file) => MESH_FOLDER + file });
    mesh.setOptions({ maxNumFaces: 1, refineLandmarks: false,
      minDetectionConfidence: 0.5, minTrackingConfidence: 0.5 });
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
      + (recording ? ` · recording ${recording.rows.length} frames` : '');
    status.dataset.fps = fps;
  }

  async function processFrame() {
    const width = video.videoWidth;
    const height = video.videoHeight;
    if (!width || !height) return;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    let result;
    mesh.onResults((r) => { result = r; });
    const t0 = performance.now();
    await mesh.send({ image: video });
    const t1 = performance.now();
    const landmarks = result?.multiFaceLandmarks?.[0];
    stats.frameTimes.push(t1);
    if (stats.frameTimes.length > STATS_WINDOW) stats.frameTimes.shift();
    stats.model.add(t1 - t0);
    draw(landmarks);
    if (!landmarks) {
      log.push({ found: false });
      showStats(false);
      return;
    }
    const xyz = new Float32Array(3 * MESH_LANDMARKS);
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
      log.push({ found: true, error: e.message });
      status.textContent = e.message;
      return;
    }
    const t3 = performance.now();
    let code;
    if (calibrateNext) {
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
    show('from the camera', weights, pose, rigPoseOf(pose, calibration.pose));
    const picked = [13, 14, 33, 263].map((i) => ({ x: landmarks[i].x * width, y: landmarks[i].y * height }));
    log.push({ found: true, code, weights: Array.from(weights), pose, mouth: picked });
    if (recording) {
      recording.rows.push({
        timestampUs: Math.max(0, Math.round((t1 - recording.startMs) * 1000)),
        bytes: adapted.bytes, code, weights, pose,
      });
    }
    showStats(true);
  }

  async function loop() {
    while (running) {
      if (video.readyState >= 2 && !video.paused) {
        await processFrame();
      }
      // Lets the page draw and take input between frames.
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  }

  async function begin(source) {
    stop();
    status.textContent = 'Loading the face mesh model…';
    await ensureMesh();
    if (source.stream) {
      video.srcObject = source.stream;
    } else {
      video.srcObject = null;
      video.src = source.url;
      video.loop = true;
    }
    video.muted = true;
    await video.play();
    calibrateNext = true;
    running = true;
    recalibrate.disabled = false;
    record.disabled = false;
    loop();
  }

  function stop() {
    running = false;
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
    recording = { rows: [], calibration: startCopy, startMs: performance.now() };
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
