// A recording of the camera view's run, from "Record" to its second press:
// the records the mapper was fed and its rows, kept as a session file that
// kxmap replay starts as the page did and the CSV that replay writes.

// calibration: {bytes, viewport, start}, the record the mapper last
// started on, its viewport and what Start gave ({code, weights, pose}).
// The recording's times count from `startUs`.
export function startRecording(kx, calibration, startUs) {
  const rows = [];
  return {
    get length() { return rows.length; },
    // A frame the mapper was fed: its time, record and result.
    add(timeUs, bytes, { code, weights, pose }) {
      rows.push({ timestampUs: Math.max(0, timeUs - startUs), bytes, code, weights, pose });
    },
    // The session opens with the record the mapper started on, so that
    // replaying it starts the same way; its rows are those Updates, after
    // the row of Start.
    files() {
      const { bytes, viewport, start } = calibration;
      const session = kx.writeSession(viewport, [{ timestampUs: 0, bytes }, ...rows]);
      const csv = kx.csvText([{ timestampUs: 0, ...start }, ...rows].map((row, frame) => ({ ...row, frame })));
      return { session, csv };
    },
  };
}
