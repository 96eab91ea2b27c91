// What the camera view shows of the mapper's values: kxmap track's
// one-euro smoothing and lost-face policy, by the module's Shaper, with
// the smoothing chosen in the page: a lost face eases to the neutral the
// mapper last started on.

// The smoothing the view starts with: kxmap track's.
const DEFAULT_SMOOTHING = 'default';

// Fills the `smoothing` choice with the module's presets.
export function createShaping(kx, smoothing) {
  for (const name of kx.smoothPresets) smoothing.add(new Option(name, name, false, name === DEFAULT_SMOOTHING));
  let shaper;
  // The pose the mapper gave for the neutral it last started on, where a
  // lost face eases to; undefined before the source's first start.
  let neutralPose;
  const renew = () => {
    shaper?.delete();
    shaper = new kx.Shaper({ smooth: smoothing.value });
    if (neutralPose !== undefined) shaper.start(neutralPose);
  };
  // A new shaper with each source, whose times start again, and with each
  // smoothing chosen, which keeps the neutral.
  const restart = () => {
    neutralPose = undefined;
    renew();
  };
  smoothing.addEventListener('change', renew);
  restart();
  return {
    restart,
    // The mapper has started on a neutral record, for which it gave `pose`
    // (null: it refused the record, and the last neutral stays).
    start(pose) {
      if (pose !== null) neutralPose = pose;
      shaper.start(pose);
    },
    // A frame's result as shown: a frame without a face, or refused by the
    // mapper, is one lost.
    shape(timeUs, { code, weights, pose }) {
      return shaper.shape(timeUs, code === 0, weights, pose);
    },
  };
}
