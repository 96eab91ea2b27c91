// The 2D face rig. The drawing is a set of named control points; each of the
// 18 channels is a morph target, a set of offsets for some of the points,
// and a frame's drawing is the neutral points plus every target times its
// weight, unclamped, as a blend-shape rig adds them. The head pose then
// moves, scales and rolls the face, and foreshortens and shifts the features
// for yaw and pitch.
//
// Rig coordinates: a 300 x 380 box, the face seen as the camera sees it, so
// the right eye ("R", track parameter 10) is on the image's left.

const SVG_NS = 'http://www.w3.org/2000/svg';

// Neutral position of every control point.
export const NEUTRAL_POINTS = {
  // Head outline, clockwise from the crown.
  crown: [150, 36], foreheadL: [212, 52], templeL: [244, 112], cheekL: [246, 205], jawL: [220, 300],
  chin: [150, 348], jawR: [80, 300], cheekR: [54, 205], templeR: [56, 112], foreheadR: [88, 52],
  // Brows, outer to inner.
  browR_out: [78, 130], browR_mid: [104, 118], browR_in: [130, 125],
  browL_in: [170, 125], browL_mid: [196, 118], browL_out: [222, 130],
  // Eyes: corners, and the control points of the upper and lower lid curves.
  eyeR_out: [84, 160], eyeR_in: [132, 160], eyeR_top: [108, 140], eyeR_bot: [108, 178],
  eyeL_in: [168, 160], eyeL_out: [216, 160], eyeL_top: [192, 140], eyeL_bot: [192, 178],
  // Mouth: corners, the upper lip's outer and inner edges, the lower lip's
  // inner and outer edges (each R, centre, L).
  mC_R: [115, 268], mC_L: [185, 268],
  mU_R: [133, 259], mU_C: [150, 257], mU_L: [167, 259],
  mUi_R: [133, 266], mUi_C: [150, 267], mUi_L: [167, 266],
  mLi_R: [133, 268], mLi_C: [150, 269], mLi_L: [167, 268],
  mL_R: [133, 279], mL_C: [150, 282], mL_L: [167, 279],
};

// The head outline, clockwise from the crown.
const OUTLINE = ['crown', 'foreheadL', 'templeL', 'cheekL', 'jawL', 'chin', 'jawR', 'cheekR', 'templeR', 'foreheadR'];
const UPPER_LIP = ['mU_R', 'mU_C', 'mU_L', 'mUi_R', 'mUi_C', 'mUi_L'];
const LOWER_LIP = ['mLi_R', 'mLi_C', 'mLi_L', 'mL_R', 'mL_C', 'mL_L'];
const MOUTH = ['mC_R', 'mC_L', ...UPPER_LIP, ...LOWER_LIP];
const BROW_R = ['browR_out', 'browR_mid', 'browR_in'];
const BROW_L = ['browL_in', 'browL_mid', 'browL_out'];

// Offsets of `names` by (dx, dy) each.
function move(names, dx, dy) {
  return Object.fromEntries(names.map((n) => [n, [dx, dy]]));
}

// A jaw that drops by `d`: the chin the whole way, the jaw corners part of it.
function jawDrop(d) {
  return { chin: [0, d], jawR: [0, d * 0.4], jawL: [0, d * 0.4] };
}

// The morph target of each channel: offsets in rig units at weight 1.
// Where the mapper has a channel for both sides and one per side (eyes,
// brows), the per-side targets carry the shape and the shared one a
// lighter touch, so that their sum stays a face.
export const MORPH_TARGETS = {
  MTEyeClose: { ...move(['eyeR_bot', 'eyeL_bot'], 0, -3), ...move([...BROW_R, ...BROW_L], 0, 2) },
  MTEyeCloseR: { eyeR_top: [0, 37], eyeR_bot: [0, -2] },
  MTEyeCloseL: { eyeL_top: [0, 37], eyeL_bot: [0, -2] },
  MTEyeOpenWide: { ...move(['eyeR_top', 'eyeL_top'], 0, -8), ...move(['eyeR_bot', 'eyeL_bot'], 0, 4) },
  MTBrowRaise: move([...BROW_R, ...BROW_L], 0, -10),
  MTBrowRaiseR: { browR_out: [0, -8], browR_mid: [0, -10], browR_in: [0, -12] },
  MTBrowRaiseL: { browL_out: [0, -8], browL_mid: [0, -10], browL_in: [0, -12] },
  MTBrowFurrow: {
    browR_in: [5, 8], browR_mid: [2, 5], browR_out: [0, 2],
    browL_in: [-5, 8], browL_mid: [-2, 5], browL_out: [0, 2],
  },
  MTMouthAh: {
    ...move(UPPER_LIP, 0, -3), ...move(LOWER_LIP, 0, 26),
    mC_R: [5, 4], mC_L: [-5, 4], ...jawDrop(22),
  },
  MTMouthDisgust: {
    mU_R: [0, -10], mU_C: [0, -8], mU_L: [0, -10], ...move(['mUi_R', 'mUi_C', 'mUi_L'], 0, -6),
    ...move(['mLi_R', 'mLi_C', 'mLi_L'], 0, 8), ...move(['mL_R', 'mL_C', 'mL_L'], 0, 5),
    mC_R: [0, -2], mC_L: [0, -2],
  },
  MTMouthDown: { ...move(MOUTH, 0, 8), mC_R: [0, 12], mC_L: [0, 12], ...jawDrop(3) },
  MTMouthOh: {
    mC_R: [18, 0], mC_L: [-18, 0],
    mU_R: [8, -4], mU_C: [0, -4], mU_L: [-8, -4], mUi_R: [8, -3], mUi_C: [0, -3], mUi_L: [-8, -3],
    mLi_R: [8, 16], mLi_C: [0, 16], mLi_L: [-8, 16], mL_R: [8, 12], mL_C: [0, 12], mL_L: [-8, 12],
    ...jawDrop(12),
  },
  MTMouthEh: {
    mC_R: [-10, 1], mC_L: [10, 1], ...move(UPPER_LIP, 0, -2),
    ...move(['mLi_R', 'mLi_C', 'mLi_L'], 0, 12), ...move(['mL_R', 'mL_C', 'mL_L'], 0, 9),
    ...jawDrop(8),
  },
  MTMouthSmile: {
    mC_R: [-12, -12], mC_L: [12, -12],
    mU_R: [-4, -3], mU_L: [4, -3], mUi_R: [-4, -3], mUi_L: [4, -3],
    mLi_R: [-4, -4], mLi_L: [4, -4], mL_R: [-4, -4], mL_L: [4, -4], mLi_C: [0, -1], mL_C: [0, -1],
  },
  MTMouthSmileOpen: {
    mC_R: [-13, -13], mC_L: [13, -13], ...move(UPPER_LIP, 0, -4),
    mLi_R: [-4, 16], mLi_C: [0, 18], mLi_L: [4, 16], mL_R: [-4, 12], mL_C: [0, 14], mL_L: [4, 12],
    ...jawDrop(14),
  },
  MTMouthFrown: { mC_R: [2, 12], mC_L: [-2, 12], mU_C: [0, -2], mUi_C: [0, -1], mL_C: [0, -1] },
  // Towards larger image x: the face's left, the drawing's right.
  MTMouthPullL: { ...move(MOUTH, 14, 0), mC_R: [16, 0], mC_L: [16, 0] },
  MTMouthPullR: { ...move(MOUTH, -14, 0), mC_R: [-16, 0], mC_L: [-16, 0] },
};

// The drawing's points for the given weights (by channel name).
export function morph(weights, channelNames) {
  const points = {};
  for (const [name, [x, y]] of Object.entries(NEUTRAL_POINTS)) points[name] = [x, y];
  channelNames.forEach((channel, i) => {
    const w = weights[i];
    if (w === 0) return;
    for (const [name, [dx, dy]] of Object.entries(MORPH_TARGETS[channel] ?? {})) {
      points[name][0] += w * dx;
      points[name][1] += w * dy;
    }
  });
  return points;
}

const fmt = (v) => (Math.round(v * 100) / 100).toString();
const pt = (p) => `${fmt(p[0])} ${fmt(p[1])}`;

// A smooth curve through the points (Catmull-Rom as cubic Béziers).
function smooth(points, closed) {
  const n = points.length;
  const at = (i) => (closed ? points[(i + n) % n] : points[Math.max(0, Math.min(n - 1, i))]);
  let d = `M${pt(points[0])}`;
  const last = closed ? n : n - 1;
  for (let i = 0; i < last; ++i) {
    const p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    const c1 = [p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6];
    const c2 = [p2[0] - (p3[0] - p1[0]) / 6, p2[1] - (p3[1] - p1[1]) / 6];
    d += `C${pt(c1)} ${pt(c2)} ${pt(p2)}`;
  }
  return closed ? `${d}Z` : d;
}

// An eye: the upper lid from the outer corner to the inner one, the lower
// lid back, each a quadratic curve on its control point.
function eyePath(P, side) {
  const out = P[`eye${side}_out`], inner = P[`eye${side}_in`];
  const top = P[`eye${side}_top`], bot = P[`eye${side}_bot`];
  // Lids that have crossed close the eye rather than turn it inside out.
  const lower = bot[1] < top[1] ? [bot[0], top[1]] : bot;
  return `M${pt(out)}Q${pt(top)} ${pt(inner)}Q${pt(lower)} ${pt(out)}Z`;
}

function el(name, attrs, parent) {
  const node = document.createElementNS(SVG_NS, name);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  parent?.appendChild(node);
  return node;
}

// Pixels of rig translation per depth unit of head translation.
const TRANSLATION_SCALE = 160;
// How far the features slide across the face for a full quarter turn, in
// rig units: small enough that the outer brows stay inside the narrowed
// outline at the demo's half-radian turn.
const FEATURE_SHIFT = 36;
// Limits of the drawn head scale, so a pose far from the camera stays visible.
const MIN_HEAD_SCALE = 0.3, MAX_HEAD_SCALE = 3;

// Builds the rig's drawing inside `svg`; returns render(weights, pose).
export function createRig(svg, channelNames) {
  svg.setAttribute('viewBox', '0 0 300 380');
  const defs = el('defs', {}, svg);
  const clipR = el('clipPath', { id: 'rig-clip-eye-R' }, defs);
  const clipL = el('clipPath', { id: 'rig-clip-eye-L' }, defs);
  const clipPathR = el('path', {}, clipR);
  const clipPathL = el('path', {}, clipL);

  const head = el('g', { id: 'rig-head' }, svg);
  const skull = el('g', {}, head);
  const outline = el('path', { id: 'rig-outline', class: 'rig-skin' }, skull);
  const features = el('g', { id: 'rig-features' }, head);
  const parts = {};
  for (const side of ['R', 'L']) {
    parts[`eye${side}`] = el('path', { id: `rig-eye-${side}`, class: 'rig-eye-white' }, features);
    const iris = el('g', { 'clip-path': `url(#rig-clip-eye-${side})` }, features);
    parts[`iris${side}`] = el('circle', { class: 'rig-iris', r: 9 }, iris);
    parts[`pupil${side}`] = el('circle', { class: 'rig-pupil', r: 4 }, iris);
    parts[`lid${side}`] = el('path', { id: `rig-lid-${side}`, class: 'rig-lid' }, features);
    parts[`brow${side}`] = el('path', { id: `rig-brow-${side}`, class: 'rig-brow' }, features);
  }
  el('path', { class: 'rig-nose', d: 'M150 150 L141 214 Q150 222 159 214' }, features);
  parts.cavity = el('path', { id: 'rig-mouth-cavity', class: 'rig-cavity' }, features);
  parts.upper = el('path', { id: 'rig-lip-upper', class: 'rig-lip' }, features);
  parts.lower = el('path', { id: 'rig-lip-lower', class: 'rig-lip' }, features);
  const clipPaths = { R: clipPathR, L: clipPathL };

  return function render(weights, pose) {
    const P = morph(weights, channelNames);
    outline.setAttribute('d', smooth(OUTLINE.map((n) => P[n]), true));
    for (const side of ['R', 'L']) {
      const eye = eyePath(P, side);
      parts[`eye${side}`].setAttribute('d', eye);
      clipPaths[side].setAttribute('d', eye);
      const top = P[`eye${side}_top`];
      parts[`lid${side}`].setAttribute('d', `M${pt(P[`eye${side}_out`])}Q${pt(top)} ${pt(P[`eye${side}_in`])}`);
      const cx = (P[`eye${side}_out`][0] + P[`eye${side}_in`][0]) / 2;
      const cy = (P[`eye${side}_out`][1] + P[`eye${side}_in`][1]) / 2;
      for (const k of ['iris', 'pupil']) {
        parts[`${k}${side}`].setAttribute('cx', fmt(cx));
        parts[`${k}${side}`].setAttribute('cy', fmt(cy));
      }
      const brow = side === 'R' ? BROW_R : BROW_L;
      parts[`brow${side}`].setAttribute('d', smooth(brow.map((n) => P[n]), false));
    }
    const ring = (names) => smooth(names.map((n) => P[n]), true);
    parts.cavity.setAttribute('d', ring(['mC_R', 'mUi_R', 'mUi_C', 'mUi_L', 'mC_L', 'mLi_L', 'mLi_C', 'mLi_R']));
    parts.upper.setAttribute('d', ring(['mC_R', 'mU_R', 'mU_C', 'mU_L', 'mC_L', 'mUi_L', 'mUi_C', 'mUi_R']));
    parts.lower.setAttribute('d', ring(['mC_R', 'mLi_R', 'mLi_C', 'mLi_L', 'mC_L', 'mL_L', 'mL_C', 'mL_R']));

    // Depth -1 / scale: a head at scale 1 draws at its neutral size.
    const scale = pose.z < 0 ? Math.min(MAX_HEAD_SCALE, Math.max(MIN_HEAD_SCALE, -1 / pose.z)) : 1;
    const tx = pose.x * TRANSLATION_SCALE, ty = pose.y * TRANSLATION_SCALE;
    const roll = (pose.roll * 180) / Math.PI;
    head.setAttribute('transform',
      `translate(${fmt(150 + tx)} ${fmt(190 + ty)}) rotate(${fmt(roll)}) scale(${fmt(scale)}) translate(-150 -190)`);
    const cyaw = Math.cos(pose.yaw), cpitch = Math.cos(pose.pitch);
    const foreshorten = (sx, sy) => `translate(150 190) scale(${fmt(sx)} ${fmt(sy)}) translate(-150 -190)`;
    skull.setAttribute('transform', foreshorten(cyaw, cpitch));
    features.setAttribute('transform',
      `translate(${fmt(Math.sin(pose.yaw) * FEATURE_SHIFT)} ${fmt(Math.sin(pose.pitch) * FEATURE_SHIFT)}) ${foreshorten(cyaw, cpitch)}`);
  };
}

// The rig is drawn for a head one depth unit away, as the demo's. A head
// from a real camera (about 14 units away) is drawn where it is against
// `neutral`, its pose at calibration, in units of its distance then, so
// that the drawing stays in view at any camera distance. The demo's own
// neutral pose (0, 0, -1) leaves its poses as they are.
export function poseInView(pose, neutral) {
  if (!neutral || !(neutral.z < 0)) return pose;
  const unit = -neutral.z;
  return { ...pose, x: (pose.x - neutral.x) / unit, y: (pose.y - neutral.y) / unit, z: pose.z / unit };
}
