// What the camera view shows of the mapper's values: kxmap track's
// one-euro smoothing and lost-face policy, by the module's Shaper, with
// the smoothing chosen in the page.

// The smoothing the view starts with: kxmap track's.
const DEFAULT_SMOOTHING = 'default';

// Fills the `smoothing` choice with the module's presets.
export function createShaping(kx, smoothing) {
  for (const name of kx.smoothPresets) smoothing.add(new Option(name, name, false, name === DEFAULT_SMOOTHING));
  let shaper;
  // A new shaper with each source, whose times start again, and with each
  // smoothing chosen.
  const restart = () => {
    shaper?.delete();
    shaper = new kx.Shaper({ smooth: smoothing.value });
  };
  smoothing.addEventListener('change', restart);
  restart();
  return {
    restart,
    // A frame's result as shown: a frame without a face, or refused by the
    // mapper, is one lost.
    shape(timeUs, { code, weights, pose }) {
      return shaper.shape(timeUs, code === 0, weights, pose);
    },
  };
}
