// The session timeline: the 18 channel weights (left axis) and the six pose
// values (right axis) over time, drawn by uPlot, with a line at the
// playback cursor. Clicking or dragging on the plot seeks.
import uPlot from './vendor/uPlot.esm.js';

// Height of the plot area in CSS pixels (the legend comes on top of it).
const PLOT_HEIGHT = 240;
// Narrowest plot, so a phone still gets readable axes.
const MIN_WIDTH = 280;
// Series colours: 18 channels in hue steps, then the six pose values dashed.
const channelColour = (i, n) => `hsl(${Math.round((360 * i) / n)} 70% 42%)`;
const POSE_COLOURS = ['#444', '#777', '#000', '#a05a00', '#6a3d9a', '#b15928'];

// A line at the cursor's time, drawn after the series.
function cursorPlugin(getTime) {
  return {
    hooks: {
      draw: (u) => {
        const t = getTime();
        if (t === null) return;
        const x = Math.round(u.valToPos(t, 'x', true));
        const { ctx } = u;
        ctx.save();
        ctx.strokeStyle = '#d00';
        ctx.lineWidth = 2 * devicePixelRatio;
        ctx.beginPath();
        ctx.moveTo(x, u.bbox.top);
        ctx.lineTo(x, u.bbox.top + u.bbox.height);
        ctx.stroke();
        ctx.restore();
      },
    },
  };
}

// container: an empty element; onSeek(seconds) when the user picks a time.
// Returns {setData(seconds, weightRows, poseRows), setCursor(seconds, index), plot}.
export function createTimeline(container, channelNames, poseFields, onSeek) {
  let cursor = null;
  let plot = null;

  const series = [
    { label: 't (s)', value: (u, v) => (v == null ? '' : v.toFixed(3)) },
    ...channelNames.map((name, i) => ({
      label: name, scale: 'w', stroke: channelColour(i, channelNames.length), width: 1.25,
    })),
    ...poseFields.map((field, i) => ({
      label: `pose ${field}`, scale: 'p', stroke: POSE_COLOURS[i], width: 1.25, dash: [5, 3],
    })),
  ];

  const width = () => Math.max(MIN_WIDTH, container.clientWidth);

  function make(data) {
    plot?.destroy();
    plot = new uPlot({
      width: width(),
      height: PLOT_HEIGHT,
      series,
      scales: { x: { time: false } },
      axes: [
        { label: 'seconds' },
        { scale: 'w', label: 'weight' },
        { scale: 'p', side: 1, label: 'pose (depth units, rad)', grid: { show: false } },
      ],
      cursor: { drag: { x: false, y: false } },
      legend: { live: true },
      plugins: [cursorPlugin(() => cursor)],
    }, data, container);
    // A click or a drag with the button held seeks to the time under it.
    const seekAt = (event) => {
      const rect = plot.over.getBoundingClientRect();
      onSeek(plot.posToVal(event.clientX - rect.left, 'x'));
    };
    plot.over.addEventListener('pointerdown', (event) => {
      seekAt(event);
      const move = (e) => { if (e.buttons & 1) seekAt(e); };
      plot.over.addEventListener('pointermove', move);
      plot.over.addEventListener('pointerup', () => plot.over.removeEventListener('pointermove', move), { once: true });
    });
  }

  new ResizeObserver(() => plot?.setSize({ width: width(), height: PLOT_HEIGHT })).observe(container);

  return {
    setData(seconds, weightRows, poseRows) {
      const data = [Float64Array.from(seconds)];
      channelNames.forEach((_, k) => data.push(Float64Array.from(weightRows, (w) => w[k])));
      poseFields.forEach((field) => data.push(Float64Array.from(poseRows, (p) => p[field])));
      cursor = seconds.length ? seconds[0] : null;
      make(data);
    },
    // `index`: the frame's row, whose values the legend then shows.
    setCursor(seconds, index) {
      cursor = seconds;
      plot?.setLegend({ idx: index });
      plot?.redraw(false, false);
    },
    get plot() { return plot; },
  };
}
