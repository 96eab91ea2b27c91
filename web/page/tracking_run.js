// One source's run of frames, tracked: each picture's face by the mesh
// model, its record by the module's mesh adapter, and the mapper through
// the module's Pipeline, the tools' one mapper loop, which starts the
// mapper on the run's first frame with a face and again after restart().
import { meshCoordinates, MESH_LANDMARKS } from './mesh_model.js';

// A run of pictures `width` x `height` with the vertical field of view
// `fov`: every record is measured at that size, and a later picture of
// another size as if scaled to it, as kxmap track measures one.
export function startTrackingRun(kx, model, { width, height, fov }) {
  const viewport = kx.viewportFor(width, height, fov);
  const pipeline = new kx.Pipeline(viewport);
  // The mesh's landmarks for the adapter, refilled each frame: the module
  // copies them in.
  const xyz = new Float32Array(3 * MESH_LANDMARKS);
  let frames = 0;
  let ended = false;
  return {
    viewport,
    // The next frame with a face starts the mapper again.
    restart() { pipeline.restart(); },
    // The picture's frame at `timeUs`: {landmarks, foundAt, modelMs} and,
    // when there is a face, either {record, result, adapterMs, mapperMs}
    // or the adapter's {error}; without a face, {result} of a lost frame.
    // Undefined once the run has ended while the model searched.
    async track(picture, timeUs) {
      const t0 = performance.now();
      const landmarks = await model.find(picture);
      const foundAt = performance.now();
      if (ended) return undefined;
      const frame = { landmarks, foundAt, modelMs: foundAt - t0 };
      if (!landmarks) return { ...frame, result: pipeline.feed(frames++, timeUs, null) };
      let adapted;
      try {
        adapted = kx.adaptMesh(meshCoordinates(landmarks, xyz), width, height, fov);
      } catch (e) {
        return { ...frame, error: e.message };
      }
      const t1 = performance.now();
      const result = pipeline.feed(frames++, timeUs, adapted.bytes);
      return { ...frame, record: adapted.bytes, result, adapterMs: t1 - foundAt, mapperMs: performance.now() - t1 };
    },
    end() {
      ended = true;
      pipeline.delete();
    },
  };
}
