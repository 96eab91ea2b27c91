// The tracker-points editor: the record's feature points drawn over a guide
// face, each draggable with the pointer or movable with the arrow keys.
// Every move hands the edited frame back through onChange, which re-encodes
// it; this module never builds a record itself.

// What each feature point marks, by ID: the one table of
// tools/faces/feature_points.json, which docs/tracker.md and the README show.
import { POINT_NAMES } from './point_names.js';

export { POINT_NAMES };

const SVG_NS = 'http://www.w3.org/2000/svg';

// Image pixels an arrow key moves a point; with Shift, the larger step.
const KEY_STEP = 1, KEY_STEP_LARGE = 10;
// Image pixels of margin around the points' bounding box in the view.
const VIEW_MARGIN = 50;
// Radius of a point's visible dot and of its larger touch target, image px.
const DOT_RADIUS = 5, HIT_RADIUS = 14;
// Image pixels from a dot's centre to its label's near edge, and a label's
// height (its font size, style.css's .point-label).
const LABEL_OFFSET = DOT_RADIUS + 2, LABEL_HEIGHT = 9;

// Points that follow a lip's centre point when it moves, so that the lip
// moves as a whole, as a real lip does; Alt moves the centre point alone.
const FOLLOWERS = { 110: [118, 119], 111: [120, 121] };

const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

function el(name, attrs, parent) {
  const node = document.createElementNS(SVG_NS, name);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  parent?.appendChild(node);
  return node;
}

// svg: the editor's <svg>; layout: {points22, points14} (IDs by position);
// onChange(frame) after every move. Returns {show(frame), frame()}.
export function createPointEditor(svg, layout, onChange) {
  let frame = null;
  let shownCount = 0;  // the point count the drawn points are for
  const groups = new Map();  // position in the 22-point layout -> <g>
  const guide = el('path', { class: 'face-guide' }, svg);
  const layer = el('g', {}, svg);

  function toImage(event) {
    const p = new DOMPoint(event.clientX, event.clientY).matrixTransform(svg.getScreenCTM().inverse());
    return [p.x, p.y];
  }

  // Moves the point at `position` to (x, y), and its followers by as much
  // unless `alone`.
  function moveTo(position, x, y, alone) {
    const dx = Math.round(x) - frame.x[position], dy = Math.round(y) - frame.y[position];
    if (dx === 0 && dy === 0) return;
    const followers = alone ? [] : (FOLLOWERS[layout.points22[position]] ?? []);
    for (const p of [position, ...followers.map((id) => layout.points22.indexOf(id))]) {
      if (!groups.has(p)) continue;
      frame.x[p] += dx;
      frame.y[p] += dy;
      place(p);
    }
    onChange(frame);
  }

  // The middle of the points as built: each label sits on the side of its
  // dot away from it, so that the labels of close points (the lips, an
  // eye's corners) spread outwards instead of overlapping one another.
  let middle = { x: 0, y: 0 };

  function place(position) {
    const g = groups.get(position);
    g.setAttribute('transform', `translate(${frame.x[position]} ${frame.y[position]})`);
    const label = g.querySelector('.point-label');
    const right = frame.x[position] >= middle.x, below = frame.y[position] > middle.y;
    label.setAttribute('x', right ? LABEL_OFFSET : -LABEL_OFFSET);
    label.setAttribute('y', below ? LABEL_OFFSET + LABEL_HEIGHT : -LABEL_OFFSET);
    label.setAttribute('text-anchor', right ? 'start' : 'end');
    g.setAttribute('aria-label', `${g.dataset.name} (point ${g.dataset.id}) at x ${frame.x[position]}, y ${frame.y[position]}`);
  }

  function build() {
    layer.replaceChildren();
    groups.clear();
    const shown = new Set(layout[frame.pointCount === 14 ? 'points14' : 'points22']);
    const positions = layout.points22.flatMap((id, position) => (shown.has(id) ? [position] : []));
    middle = {
      x: positions.reduce((sum, p) => sum + frame.x[p], 0) / positions.length,
      y: positions.reduce((sum, p) => sum + frame.y[p], 0) / positions.length,
    };
    layout.points22.forEach((id, position) => {
      if (!shown.has(id)) return;
      const name = POINT_NAMES[id] ?? `point ${id}`;
      const g = el('g', {
        class: 'point-group', tabindex: 0, role: 'button', 'aria-roledescription': 'movable point',
        'data-id': id, 'data-name': name,
      }, layer);
      el('circle', { class: 'point-hit', r: HIT_RADIUS }, g);
      el('circle', { class: 'point', r: DOT_RADIUS }, g);
      el('text', { class: 'point-label' }, g).textContent = id;
      g.addEventListener('pointerdown', (event) => {
        event.preventDefault();
        g.setPointerCapture(event.pointerId);
        g.classList.add('dragging');
        g.focus();
        const [sx, sy] = toImage(event);
        const grab = [frame.x[position] - sx, frame.y[position] - sy];
        const drag = (e) => {
          const [x, y] = toImage(e);
          moveTo(position, x + grab[0], y + grab[1], e.altKey);
        };
        const drop = () => {
          g.classList.remove('dragging');
          g.removeEventListener('pointermove', drag);
          g.removeEventListener('pointerup', drop);
          g.removeEventListener('pointercancel', drop);
        };
        g.addEventListener('pointermove', drag);
        g.addEventListener('pointerup', drop);
        g.addEventListener('pointercancel', drop);
      });
      g.addEventListener('keydown', (event) => {
        const arrow = ARROWS[event.key];
        if (!arrow) return;
        event.preventDefault();
        const step = event.shiftKey ? KEY_STEP_LARGE : KEY_STEP;
        moveTo(position, frame.x[position] + arrow[0] * step, frame.y[position] + arrow[1] * step, event.altKey);
      });
      groups.set(position, g);
      place(position);
    });
  }

  // The view: the neutral points' box with a margin, so the face fills it.
  function frameView() {
    const xs = [], ys = [];
    for (const position of groups.keys()) { xs.push(frame.x[position]); ys.push(frame.y[position]); }
    const x0 = Math.min(...xs) - VIEW_MARGIN, y0 = Math.min(...ys) - VIEW_MARGIN;
    const w = Math.max(...xs) + VIEW_MARGIN - x0, h = Math.max(...ys) + VIEW_MARGIN - y0;
    svg.setAttribute('viewBox', `${x0} ${y0} ${w} ${h}`);
    // A plain ellipse behind the points, so the face reads as a face.
    const cx = x0 + w / 2, cy = y0 + h / 2;
    guide.setAttribute('d', `M${cx - w / 2 + 10} ${cy}a${w / 2 - 10} ${h / 2 - 10} 0 1 0 ${w - 20} 0a${w / 2 - 10} ${h / 2 - 10} 0 1 0 ${-(w - 20)} 0`);
  }

  return {
    // Shows a frame ({pointCount, x, y, params}); `refit` also reframes the
    // view, for a new neutral face or layout.
    show(next, { refit = false } = {}) {
      const rebuild = shownCount !== next.pointCount;
      frame = next;
      shownCount = next.pointCount;
      if (rebuild) build();
      else for (const position of groups.keys()) place(position);
      if (rebuild || refit) frameView();
    },
    frame: () => frame,
  };
}
