// The playground's wiring: one mapper follows the points editor, another
// replays the open session; the rig and the bars show whichever was used
// last. Every record the page hands the mapper comes from the module's
// record writer, and every session from its session reader.
import { loadKxMapper } from './kxmapper.mjs';
import { createAvatarView } from './avatar.js';
import { createBars } from './bars.js';
import { createCamera } from './camera.js';
import { createPointEditor } from './points.js';
import { createRig, poseInView } from './rig.js';
import { createTimeline } from './timeline.js';

const $ = (id) => document.getElementById(id);

// The track parameters' sliders, by parameter ID: label, range and step in
// the parameter's natural unit. A frame holds the parameters in the order
// of the module's layout.params, which places each slider.
const PARAM_CONTROLS = {
  9: { label: 'eye openness (9)', min: 0, max: 2, step: 0.01 },
  10: { label: 'eye openness (10)', min: 0, max: 2, step: 0.01 },
  4: { label: 'head x (px)', min: 0, max: 'width', step: 1 },
  5: { label: 'head y (px)', min: 0, max: 'height', step: 1 },
  6: { label: 'head scale', min: 0.25, max: 3, step: 0.01 },
  60: { label: 'head angle 60 (rad)', min: -1, max: 1, step: 0.01 },
  61: { label: 'head angle 61 (rad)', min: -1, max: 1, step: 0.01 },
  62: { label: 'head angle 62 (rad)', min: -1, max: 1, step: 0.01 },
};
// How long the page replays a session to measure Update, in milliseconds:
// long enough that the timer's coarse resolution does not matter.
const COST_BUDGET_MS = 150;
// The files a drop opens in the 3D view rather than the session player.
const MODEL_FILE = /\.(glb|vrm)$/i;

const status = $('status');
let kx;
try {
  kx = await loadKxMapper();
} catch (e) {
  status.textContent = `The WebAssembly module did not load: ${e.message}`;
  status.classList.add('error');
  throw e;
}
window.playground = { kx };

const renderRig = createRig($('rig'), kx.channelNames);
const renderBars = createBars($('bars'), kx.channelNames);
const avatar = createAvatarView({
  kx,
  elements: {
    canvas: $('avatar-view'), map: $('avatar-map'), mapFile: $('avatar-map-file'),
    modelFile: $('avatar-file'), status: $('avatar-status'), targets: $('avatar-targets'),
    missing: $('avatar-missing'),
  },
});
window.playground.avatar = avatar;

// rigPose: where the drawn head goes, when not the mapper's own pose.
function show(source, weights, pose, rigPose = pose) {
  $('rig-source').textContent = source;
  renderRig(weights, rigPose);
  renderBars(weights);
  avatar.show(weights, pose);
  $('pose').textContent = kx.poseFields.map((f) => `${f} ${pose[f].toFixed(3)}`).join('  ');
}

// ---- The points editor -------------------------------------------------

const demo = kx.demoSession();
const viewport = demo.viewport;
const editMapper = new kx.Mapper();
const copyFrame = (f) => ({ version: f.version, pointCount: f.pointCount, x: [...f.x], y: [...f.y], params: [...f.params] });
let neutral = kx.decodeRecord(demo.records[0].bytes);
let edited = copyFrame(neutral);

function encode(frame) {
  const { bytes, saturated } = kx.encodeRecord(frame);
  $('editor-status').textContent = saturated.length
    ? `saturated: ${saturated.map((s) => `${s.kind} ${s.id} ${s.problem}`).join(', ')}`
    : '';
  return bytes;
}

function editorResult(code) {
  if (code !== 0) {
    $('editor-status').textContent = `result code ${code}: ${kx.resultMessage(code)}`;
  }
  show('from the points', editMapper.weights(), editMapper.pose());
}

function calibrate() {
  editorResult(editMapper.start(encode(neutral), viewport.width, viewport.height, viewport.fov));
  if (!sameFrame(edited, neutral)) editorResult(editMapper.update(encode(edited)));
}

const sameFrame = (a, b) => JSON.stringify(a) === JSON.stringify(b);

const editor = createPointEditor($('points'), kx.layout, (frame) => {
  edited = frame;
  editorResult(editMapper.update(encode(frame)));
});

// One slider per parameter a frame holds, at its storage index.
const paramInputs = kx.layout.params.map((id, index) => {
  const control = PARAM_CONTROLS[id];
  if (!control) throw new Error(`the page has no slider for track parameter ${id}`);
  const label = document.createElement('label');
  const name = document.createElement('span');
  name.textContent = control.label;
  const input = document.createElement('input');
  Object.assign(input, {
    type: 'range', min: control.min, step: control.step,
    max: typeof control.max === 'string' ? viewport[control.max] : control.max,
  });
  input.dataset.param = id;
  const value = document.createElement('output');
  input.addEventListener('input', () => {
    edited.params[index] = Number(input.value);
    value.textContent = input.value;
    editorResult(editMapper.update(encode(edited)));
  });
  label.append(name, input, value);
  $('params').appendChild(label);
  return { input, value };
});

function showEdited({ refit = false } = {}) {
  editor.show(edited, { refit });
  paramInputs.forEach(({ input, value }, i) => {
    input.value = edited.params[i];
    value.textContent = edited.params[i].toFixed(2);
  });
}

$('layout').addEventListener('change', (event) => {
  const pointCount = Number(event.target.value);
  neutral.pointCount = pointCount;
  edited.pointCount = pointCount;
  showEdited({ refit: true });
  calibrate();
});
$('reset').addEventListener('click', () => {
  edited = copyFrame(neutral);
  showEdited();
  editorResult(editMapper.update(encode(edited)));
});
$('set-neutral').addEventListener('click', () => {
  neutral = copyFrame(edited);
  calibrate();
});

showEdited({ refit: true });
calibrate();

// ---- Sessions ----------------------------------------------------------

const sessionMapper = new kx.Mapper();
const timeline = createTimeline($('timeline'), kx.channelNames, kx.poseFields, (seconds) => {
  pause();
  seek(frameAt(seconds * 1e6));
});
window.playground.timeline = timeline;
let session = null;  // {name, records, rows, seconds}
let current = 0;

// Every frame's result, computed once: the timeline needs them all, and
// scrubbing backwards must not replay from the start.
function replay(records, vp) {
  return records.map((record, i) => {
    // The demo's records say nothing: it starts on its first alone.
    const code = i === 0 || record.neutral
      ? sessionMapper.start(record.bytes, vp.width, vp.height, vp.fov)
      : sessionMapper.update(record.bytes);
    return { code, weights: sessionMapper.weights(), pose: sessionMapper.pose() };
  });
}

// Mean cost of one wasm Update over repeated replays of the records.
function measureUpdateCost(records, vp) {
  if (records.length < 2) return null;
  sessionMapper.start(records[0].bytes, vp.width, vp.height, vp.fov);
  let calls = 0;
  const begin = performance.now();
  let elapsed = 0;
  while (elapsed < COST_BUDGET_MS) {
    for (let i = 1; i < records.length; ++i) sessionMapper.update(records[i].bytes);
    calls += records.length - 1;
    elapsed = performance.now() - begin;
  }
  return { microseconds: (elapsed * 1000) / calls, calls };
}

function showCost(cost, name) {
  const el = $('update-cost');
  if (!cost) return;
  el.textContent = `wasm Update: ${cost.microseconds.toFixed(3)} µs per frame ` +
    `(mean of ${cost.calls} calls replaying ${name}; the record copied in each time)`;
  el.dataset.microseconds = String(cost.microseconds);
}

function openSession(name, parsed) {
  pause();
  const rows = replay(parsed.records, parsed.viewport);
  const t0 = parsed.records.length ? parsed.records[0].timestampUs : 0;
  const seconds = parsed.records.map((r) => (r.timestampUs - t0) / 1e6);
  // The pose the session's first accepted record gives: where the drawn
  // head is placed against.
  const neutralPose = rows.find((r) => r.code === 0)?.pose;
  session = { name, records: parsed.records, rows, seconds, t0, neutralPose };
  $('session-error').hidden = true;
  $('session-name').textContent =
    `${name}: ${parsed.records.length} records, ${parsed.viewport.width} x ${parsed.viewport.height}, ` +
    `fov ${parsed.viewport.fov.toFixed(4)} rad`;
  const scrub = $('scrub');
  scrub.max = Math.max(0, parsed.records.length - 1);
  scrub.disabled = parsed.records.length === 0;
  $('play').disabled = parsed.records.length === 0;
  timeline.setData(seconds, rows.map((r) => r.weights), rows.map((r) => r.pose));
  seek(0);
  showCost(measureUpdateCost(parsed.records, parsed.viewport), name);
}

function refuse(name, message) {
  pause();
  const error = $('session-error');
  error.textContent = `${name}: ${message}`;
  error.hidden = false;
}

function frameAt(timestampUs) {
  // The last frame at or before the time: a binary search over the sorted
  // timestamps.
  const { records, t0 } = session;
  let lo = 0, hi = records.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (records[mid].timestampUs - t0 <= timestampUs) lo = mid; else hi = mid - 1;
  }
  return lo;
}

function seek(index) {
  if (!session || session.records.length === 0) return;
  current = Math.max(0, Math.min(session.records.length - 1, index));
  const row = session.rows[current];
  const record = session.records[current];
  $('scrub').value = current;
  const segment = record.segment ? ` · ${record.segment}` : '';
  const frameStatus = $('frame-status');
  // Numbered from 0, as kxmap numbers a session's frames.
  frameStatus.textContent = `frame ${current} of ${session.records.length} · ` +
    `${session.seconds[current].toFixed(3)} s${segment}` +
    (row.code === 0 ? '' : ` · refused: result code ${row.code}: ${kx.resultMessage(row.code)}`);
  frameStatus.classList.toggle('refused', row.code !== 0);
  frameStatus.dataset.code = row.code;
  timeline.setCursor(session.seconds[current], current);
  show(`session frame ${current}`, row.weights, row.pose, poseInView(row.pose, session.neutralPose));
}

// Playback: the clock runs at the chosen speed; each animation frame shows
// the last record at or before it.
let playing = null;  // {startClock, startTime}
function play() {
  if (!session) return;
  if (current >= session.records.length - 1) seek(0);
  playing = { startClock: performance.now(), startTime: session.seconds[current] };
  $('play').textContent = 'Pause';
  $('play').setAttribute('aria-pressed', 'true');
  requestAnimationFrame(tick);
}
function pause() {
  playing = null;
  $('play').textContent = 'Play';
  $('play').setAttribute('aria-pressed', 'false');
}
function tick(now) {
  if (!playing) return;
  const speed = Number($('speed').value);
  const t = playing.startTime + ((now - playing.startClock) / 1000) * speed;
  seek(frameAt(t * 1e6));
  if (current >= session.records.length - 1) { pause(); return; }
  requestAnimationFrame(tick);
}

$('play').addEventListener('click', () => (playing ? pause() : play()));
$('speed').addEventListener('change', () => { if (playing) { pause(); play(); } });
$('scrub').addEventListener('input', (event) => { pause(); seek(Number(event.target.value)); });
$('demo').addEventListener('click', () => openSession('demo session', kx.demoSession()));

async function openFile(file) {
  let parsed;
  try {
    parsed = kx.readSession(await file.arrayBuffer());
  } catch (e) {
    refuse(file.name, e.message);
    return;
  }
  openSession(file.name, parsed);
}
$('session-file').addEventListener('change', (event) => {
  const [file] = event.target.files;
  if (file) openFile(file);
  event.target.value = '';
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dropping');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dropping');
  const [file] = event.dataTransfer.files;
  if (!file) return;
  // A model goes to the 3D view, anything else to the session player.
  if (MODEL_FILE.test(file.name)) avatar.openFile(file); else openFile(file);
});

// ---- The camera -------------------------------------------------------

const camera = createCamera({
  kx,
  show,
  elements: {
    canvas: $('camera-view'), video: $('camera-video'), status: $('camera-status'), hold: $('camera-hold'),
    mirror: $('mirror'), smoothing: $('smoothing'), recalibrate: $('recalibrate'), record: $('record'),
    downloads: $('camera-downloads'),
  },
});
window.playground.camera = camera;
async function startSource(start) {
  try {
    await start();
  } catch (e) {
    $('camera-status').textContent = `The camera view could not start: ${e.message}`;
  }
}
$('camera-start').addEventListener('click', () => startSource(() => camera.startCamera()));
$('video-file').addEventListener('change', (event) => {
  const [file] = event.target.files;
  if (file) startSource(() => camera.startFile(file));
  event.target.value = '';
});

avatar.loadBuilt();
status.textContent = 'Ready: drag a point, or open a session.';
status.dataset.ready = 'true';
// The cost figure, measured on the demo once the page is drawn.
setTimeout(() => showCost(measureUpdateCost(demo.records, viewport), 'the demo session'), 0);
