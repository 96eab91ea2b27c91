// One source's run of frames, tracked: each picture's face by the mesh
// model, and its record and the mapper's starts by the module's CameraRun
// (the tools' LiveStarts, as kxmap track starts): the mapper starts on the
// median of a neutral window of half a second of frames with a face, and
// again on a new window after restart() or after a cut, which the module
// scores on the picture's small grey thumbnail before the model searches
// it. The window's frames wait, and are handed on once it closes.
import { meshCoordinates, MESH_LANDMARKS } from './mesh_model.js';

// A copy of the picture's frame as it shows now, which the thumbnail and
// the model both read: a camera's video moves on meanwhile.
function frameGrabber() {
  const canvas = document.createElement('canvas');
  const context = canvas.getContext('2d');
  return (picture, width, height) => {
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    context.drawImage(picture, 0, 0, width, height);
    return canvas;
  };
}

// The picture's grey thumbnail, as CameraRun takes it: the canvas scales
// the picture down and turns it grey; of each grey pixel's RGBA, one byte.
function thumbnailMaker(side) {
  const canvas = new OffscreenCanvas(side, side);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.filter = 'grayscale(1)';
  const grey = new Uint8Array(side * side);
  return (picture) => {
    context.drawImage(picture, 0, 0, side, side);
    const rgba = context.getImageData(0, 0, side, side).data;
    for (let i = 0; i < grey.length; ++i) grey[i] = rgba[4 * i];
    return grey;
  };
}

// A run of pictures `width` x `height` with the vertical field of view
// `fov`, at `framesPerSecond`: every record is measured at that size, and
// a later picture of another size as if scaled to it, as kxmap track
// measures one.
export function startTrackingRun(kx, model, { width, height, fov, framesPerSecond }) {
  const run = new kx.CameraRun({ width, height, fov, framesPerSecond });
  const grab = frameGrabber();
  const thumbnail = thumbnailMaker(kx.CameraRun.thumbnailSide);
  // The mesh's landmarks for the module, refilled each frame: it copies
  // them in.
  const xyz = new Float32Array(3 * MESH_LANDMARKS);
  let frames = 0;
  let ended = false;
  return {
    viewport: run.viewport,
    neutralFrames: run.neutralFrames,
    // The next frames with a face make a new neutral.
    restart() { run.restart(); },
    // The picture's frame at `timeUs`: {frame, cut, cutScore, landmarks,
    // foundAt, modelMs} and either the module's {record, waiting,
    // windowFrames, starts, frames, runMs} or the adapter's {error}.
    // Undefined once the run has ended while the model searched.
    async track(picture, timeUs) {
      const still = grab(picture, width, height);
      const shot = run.shot(thumbnail(still));
      // After a cut the face is searched for in the whole picture, not
      // followed from where the last shot's face was.
      if (shot.cut) model.reset();
      const t0 = performance.now();
      const landmarks = await model.find(still);
      const foundAt = performance.now();
      if (ended) return undefined;
      const frame = { frame: frames++, ...shot, landmarks, foundAt, modelMs: foundAt - t0 };
      try {
        const offered = run.offer(frame.frame, timeUs, landmarks ? meshCoordinates(landmarks, xyz) : null);
        return { ...frame, ...offered, runMs: performance.now() - foundAt };
      } catch (e) {
        return { ...frame, error: e.message };
      }
    },
    end() {
      ended = true;
      run.delete();
    },
  };
}
