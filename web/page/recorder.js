// A recording of the camera view's run, from "Record" to its second press:
// the records the mapper was fed and its rows, kept as a session file that
// kxmap replay starts as the page did and the CSV that replay writes.

// calibration: {bytes, viewport}, the record the mapper last started on
// and its viewport. The recording's times count from `startUs`.
export function startRecording(kx, calibration, startUs) {
  const { bytes, viewport } = calibration;
  // The session's entries and the CSV's rows: the neutral first, then the
  // records fed.
  const entries = [{ timestampUs: 0, bytes }];
  const rows = [startRow(kx, bytes, viewport)];
  // A time of the run as the recording counts it; a frame that waited for
  // a neutral since before "Record" is stamped at its start. Times never
  // go back: each entry's is at least the one before.
  let last = 0;
  const at = (timeUs) => (last = Math.max(last, timeUs - startUs));
  return {
    // The rows after the neutral's.
    get length() { return rows.length - 1; },
    // A frame the mapper was fed: its time, record and result.
    add(timeUs, record, { code, weights, pose }) {
      const timestampUs = at(timeUs);
      entries.push({ timestampUs, bytes: record });
      rows.push({ timestampUs, code, weights, pose });
    },
    // The mapper started again on `record`: an entry marked a new neutral,
    // on which a replay starts again, with Start's row.
    neutral(timeUs, record) {
      const timestampUs = at(timeUs);
      entries.push({ timestampUs, bytes: record, neutral: true });
      rows.push({ ...startRow(kx, record, viewport), timestampUs });
    },
    // The session opens with the record the mapper started on, so that
    // replaying it starts the same way, and marks every start after it
    // (format version 2); its rows are those a replay gives: Start's for
    // each neutral, then the Updates.
    files() {
      const session = kx.writeSession(viewport, entries);
      const csv = kx.csvText(rows.map((row, frame) => ({ ...row, frame })));
      return { session, csv };
    },
  };
}

// The row a replay gives for a neutral record: what a mapper started on it
// holds, as any host starting on it would read it.
function startRow(kx, bytes, viewport) {
  const mapper = new kx.Mapper();
  try {
    const code = mapper.start(bytes, viewport.width, viewport.height, viewport.fov);
    return { timestampUs: 0, code, weights: Array.from(mapper.weights()), pose: mapper.pose() };
  } finally {
    mapper.delete();
  }
}
