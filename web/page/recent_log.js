// The camera view's log of the frames it processed, which the tests read:
// the latest ones only, so that a long run does not fill the memory.

// How many of the latest frames the log keeps: minutes of a camera at
// the model's speed, and far more than a test reads at once.
export const LOG_WINDOW = 1000;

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
