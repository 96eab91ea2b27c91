// The camera view's speed figures: the frames tracked a second, and the
// mean time the model and the module (the adapter and the mapper) took,
// over the latest frames.

// How many frames the figures average over.
const STATS_WINDOW = 30;

const runningMean = () => {
  const values = [];
  return {
    add(v) { values.push(v); if (values.length > STATS_WINDOW) values.shift(); },
    get value() { return values.length ? values.reduce((a, b) => a + b, 0) / values.length : NaN; },
  };
};

const shown = (value, digits) => (Number.isFinite(value) ? value.toFixed(digits) : '–');

export function createSpeedFigures() {
  const model = runningMean();
  const moduleTime = runningMean();
  // When each of the latest frames was tracked, in milliseconds.
  const frameTimes = [];
  return {
    // A frame the model has searched: it ended at `at` and took `modelMs`.
    tracked(at, modelMs) {
      frameTimes.push(at);
      if (frameTimes.length > STATS_WINDOW) frameTimes.shift();
      model.add(modelMs);
    },
    // A frame with a face: its record and the mapper took `ms`.
    mapped(ms) {
      moduleTime.add(ms);
    },
    get fps() {
      const n = frameTimes.length;
      return n > 1 ? (1000 * (n - 1)) / (frameTimes.at(-1) - frameTimes[0]) : NaN;
    },
    // A figure not yet measured (one frame gives no rate, a frame without
    // a face no module time) reads as a dash, not NaN.
    text() {
      return `${shown(this.fps, 1)} fps · model ${shown(model.value, 1)} ms, `
        + `adapter and mapper ${shown(moduleTime.value, 2)} ms`;
    },
  };
}
