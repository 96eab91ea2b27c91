// The module's public interface, appended to the generated kxmapper.mjs.
// The mapper is driven through the library's exported C functions, as any
// host drives it; records go through one buffer in the module's memory.

// Bytes of KX_HeadPose: six floats.
const POSE_BYTES = 24;
// Pose fields in the order KX_HeadPose stores them.
const POSE_FIELDS = ['x', 'y', 'z', 'pitch', 'yaw', 'roll'];
// Starting size of a mapper's record buffer; it grows for a longer record.
const RECORD_BUFFER_BYTES = 512;
// Most bytes of a session handed to the module's reader at once: a buffer
// or a stream's chunk is cut to pieces of this, so that the module holds
// at most one piece beyond the entry it reads, whatever the file's size.
const SESSION_PIECE_BYTES = 256 * 1024;

function asBytes(bytes, what) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) {
    return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }
  throw new TypeError(`${what} must be a Uint8Array or an ArrayBuffer`);
}

function unwrap(result) {
  if (result.error !== undefined) throw new Error(result.error);
  return result;
}

// In node the module reads its .wasm from beside itself: the generated
// loader would fetch() a file path, which node's fetch refuses. A browser
// fetches it from beside the script's URL as it is.
async function nodeWasmBinary() {
  const isNode = typeof process === 'object' && typeof process.versions?.node === 'string';
  if (!isNode) return undefined;
  const { readFile } = await import('node:fs/promises');
  return readFile(new URL('kxmapper.wasm', import.meta.url));
}

// A source of a session's bytes as a function that gives the next chunk
// (a Uint8Array) or null at the end: a Blob (a File), a ReadableStream, an
// async iterable of chunks (a node stream), or the bytes themselves.
function chunksOf(source) {
  if (source instanceof Uint8Array || source instanceof ArrayBuffer || ArrayBuffer.isView(source)) {
    let bytes = asBytes(source, 'a session');
    return async () => {
      const chunk = bytes;
      bytes = null;
      return chunk;
    };
  }
  if (typeof Blob !== 'undefined' && source instanceof Blob) return chunksOf(source.stream());
  if (typeof source?.getReader === 'function') {
    const reader = source.getReader();
    return async () => {
      const { done, value } = await reader.read();
      return done ? null : asBytes(value, 'a chunk of the session');
    };
  }
  if (typeof source?.[Symbol.asyncIterator] === 'function') {
    const iterator = source[Symbol.asyncIterator]();
    return async () => {
      const { done, value } = await iterator.next();
      return done ? null : asBytes(value, 'a chunk of the session');
    };
  }
  throw new TypeError('a session must be a Uint8Array, an ArrayBuffer, a Blob, a ReadableStream or an async iterable of chunks');
}

export async function loadKxMapper(options = {}) {
  const wasmBinary = options.wasmBinary ?? (options.locateFile ? undefined : await nodeWasmBinary());
  const M = await createKxMapperModule(wasmBinary === undefined ? options : { ...options, wasmBinary });
  const layout = M.recordLayout();
  const RESULT_MESSAGES_CACHE = new Map();

  class Mapper {
    #handle;
    #buffer;
    #capacity;
    #pose;

    constructor() {
      this.#handle = M._KX_IExpressionMapper_New(0);
      if (this.#handle === 0) throw new Error('cannot create a mapper');
      this.#capacity = RECORD_BUFFER_BYTES;
      this.#buffer = M._malloc(this.#capacity);
      this.#pose = M._malloc(POSE_BYTES);
      if (this.#buffer === 0 || this.#pose === 0) {
        this.delete();
        throw new Error('out of memory for a mapper');
      }
    }

    #live() {
      if (this.#handle === 0) throw new Error('the mapper has been deleted');
      return this.#handle;
    }

    // Copies the record into the module's memory; returns its size.
    #put(bytes) {
      const record = asBytes(bytes, 'a record');
      if (record.length > this.#capacity) {
        // A null buffer would have the record written over the module's
        // own data at address 0.
        const larger = M._malloc(record.length);
        if (larger === 0) throw new Error(`out of memory for a record of ${record.length} bytes`);
        M._free(this.#buffer);
        this.#buffer = larger;
        this.#capacity = record.length;
      }
      M.HEAPU8.set(record, this.#buffer);
      return record.length;
    }

    start(bytes, width, height, fov) {
      const handle = this.#live();
      const size = this.#put(bytes);
      return M._KX_IExpressionMapper_Start(handle, this.#buffer, size,
                                           width >>> 0, height >>> 0, fov);
    }

    update(bytes) {
      const handle = this.#live();
      const size = this.#put(bytes);
      return M._KX_IExpressionMapper_Update(handle, this.#buffer, size);
    }

    reset() {
      M._KX_IExpressionMapper_Reset(this.#live());
    }

    weights() {
      const at = M._KX_IExpressionMapper_GetChannelWeights(this.#live());
      return M.HEAPF32.slice(at >> 2, (at >> 2) + channelNames.length);
    }

    pose() {
      M._KX_IExpressionMapper_GetHeadPose(this.#live(), this.#pose);
      const at = this.#pose >> 2;
      const pose = {};
      POSE_FIELDS.forEach((field, i) => { pose[field] = M.HEAPF32[at + i]; });
      return pose;
    }

    delete() {
      if (this.#handle === 0) return;
      M._KX_IExpressionMapper_Delete(this.#handle);
      M._free(this.#buffer);  // free(0) does nothing
      M._free(this.#pose);
      this.#handle = 0;
    }
  }

  // kxmap's frame shaper: one-euro smoothing of every weight and pose value,
  // and on a frame without a face (not live) the last output held, then
  // eased to the neutral face, as `kxmap track` shapes its frames.
  class Shaper {
    #native;
    // The frame's values as the native shaper takes them, refilled each
    // call: the module copies them in.
    #values = new Float32Array(channelNames.length + POSE_FIELDS.length);

    // options: {smooth: a name of smoothPresets, holdMs, releaseMs}, each
    // left out for track's default ('default', 250, 500).
    constructor(options = {}) {
      const native = new M.Shaper({
        smooth: options.smooth, holdMs: options.holdMs, releaseMs: options.releaseMs,
      });
      const error = native.error();
      if (error !== '') {
        native.delete();
        throw new Error(error);
      }
      this.#native = native;
    }

    // The mapper has started (again) on a neutral record for which it gave
    // `pose` ({x, y, z, pitch, yaw, roll}; null where it refused the
    // record): a lost face eases to weights 0 and that pose from now on,
    // and the filters forget the face before.
    start(pose) {
      if (this.#native === undefined) throw new Error('the shaper has been deleted');
      if (pose !== null) {
        for (const field of POSE_FIELDS) {
          if (typeof pose?.[field] !== 'number') throw new TypeError(`pose.${field} must be a number`);
        }
      }
      this.#native.start(pose);
    }

    // One frame: weights (18, Float32Array or array) and pose ({x, y, z,
    // pitch, yaw, roll}) are read only when `live`. Returns the shaped
    // {weights: Float32Array(18), pose}.
    shape(timestampUs, live, weights, pose) {
      if (this.#native === undefined) throw new Error('the shaper has been deleted');
      const values = this.#values;
      if (live) {
        if (weights?.length !== channelNames.length) {
          throw new TypeError(`weights must hold ${channelNames.length} values`);
        }
        values.set(weights);
        POSE_FIELDS.forEach((field, i) => {
          if (typeof pose?.[field] !== 'number') throw new TypeError(`pose.${field} must be a number`);
          values[channelNames.length + i] = pose[field];
        });
      } else {
        values.fill(0);
      }
      const out = unwrap(this.#native.shape(timestampUs, Boolean(live), values));
      const shapedPose = {};
      POSE_FIELDS.forEach((field, i) => { shapedPose[field] = out[channelNames.length + i]; });
      // `out` is the caller's own copy already.
      return { weights: out.subarray(0, channelNames.length), pose: shapedPose };
    }

    delete() {
      this.#native?.delete();
      this.#native = undefined;
    }
  }

  // A name map as `kxmap --map` reads it, applied by the toolkit's rules:
  // each target clamp(offset + sum of gain x channel, min, max).
  class NameMap {
    #native;

    // source: a built-in map's name (one of builtinMaps), or {json, source}:
    // a map file's text and the name its errors give it. Throws an Error
    // with the toolkit's message for a map that cannot be used.
    constructor(source) {
      const options = typeof source === 'string' ? { builtin: source } : source;
      if (typeof options?.builtin !== 'string' &&
          (typeof options?.json !== 'string' || typeof options?.source !== 'string')) {
        throw new TypeError('a name map is a built-in name or {json, source} strings');
      }
      const native = new M.NameMap(options);
      const error = native.error();
      if (error !== '') {
        native.delete();
        throw new Error(error);
      }
      this.#native = native;
      this.name = native.name();
      this.targets = Object.freeze(native.targets());
    }

    // The 18 weights (Float32Array or array) to one value per target.
    apply(weights) {
      if (this.#native === undefined) throw new Error('the name map has been deleted');
      if (weights?.length !== channelNames.length) {
        throw new TypeError(`weights must hold ${channelNames.length} values`);
      }
      return unwrap(this.#native.apply(weights));
    }

    delete() {
      this.#native?.delete();
      this.#native = undefined;
    }
  }

  // The tools' one mapper loop (the pipeline's MapperDriver) over a run of
  // frames: the first frame with a face starts the mapper, and so does the
  // next one after restart(); every other frame with a face updates it, and
  // a frame without one is lost, the mapper not fed.
  class Pipeline {
    #native;

    // viewport: {width, height, fov}, as viewportFor gives it for the
    // images whose records are fed.
    constructor(viewport) {
      for (const key of ['width', 'height', 'fov']) {
        if (typeof viewport?.[key] !== 'number') throw new TypeError(`viewport.${key} must be a number`);
      }
      this.#native = new M.Pipeline({ width: viewport.width, height: viewport.height, fov: viewport.fov });
    }

    #live() {
      if (this.#native === undefined) throw new Error('the pipeline has been deleted');
      return this.#native;
    }

    // One frame: its record (Uint8Array), or null for a frame without a
    // face. Returns {frame, timestampUs, code, started, weights:
    // Float32Array(18), pose}: code is the library's (-1 for a lost frame,
    // which keeps the last frame's weights and pose), started whether the
    // mapper started on this record.
    feed(frame, timestampUs, record) {
      const native = this.#live();
      const bytes = record === null ? null : asBytes(record, 'a record');
      return unwrap(native.feed(frame, timestampUs, bytes));
    }

    // The next frame with a face starts the mapper again.
    restart() {
      this.#live().restart();
    }

    // {frames, lost, refused}: frames fed, those without a face, and those
    // the mapper refused.
    counts() {
      return this.#live().counts();
    }

    delete() {
      this.#native?.delete();
      this.#native = undefined;
    }
  }

  // The camera view's run of frames (the pipeline's LiveStarts): each
  // frame's face mesh adapted to a record, the mapper started on the
  // per-field median of a neutral window, half a second of frames with a
  // face, as kxmap track starts; again on a new window after restart(), or
  // where a cut in the picture (the faces layer's shot-change score of
  // each frame's grey thumbnail) or a long loss is followed by a face that
  // the faces layer's judge does not take for the calibrated one. Frames
  // wait while a window fills or the judge reads them, and are handed on
  // once decided.
  class CameraRun {
    #native;

    // {width, height, fov}: the pictures' size and vertical field of view;
    // framesPerSecond: the source's rate, which sets the window's frames;
    // cutThreshold: the shot-change score above which a frame is a cut
    // (left out, the faces layer's default). Throws for a threshold it
    // refuses.
    constructor({ width, height, fov, framesPerSecond, cutThreshold } = {}) {
      for (const [key, value] of Object.entries({ width, height, fov, framesPerSecond })) {
        if (!(Number.isFinite(value) && value > 0)) throw new TypeError(`${key} must be a number above 0`);
      }
      for (const [key, value] of Object.entries({ width, height })) {
        if (!Number.isInteger(value)) throw new TypeError(`${key} must be a whole number`);
      }
      if (cutThreshold !== undefined && typeof cutThreshold !== 'number') throw new TypeError('cutThreshold must be a number');
      const native = new M.CameraRun({ width, height, fov, framesPerSecond, cutThreshold });
      const error = native.error();
      if (error !== '') {
        native.delete();
        throw new Error(error);
      }
      this.#native = native;
      // The viewport Start gets, and the window's frames with a face.
      this.viewport = this.#native.viewport();
      this.neutralFrames = this.#native.neutralFrames();
    }

    // The side, in pixels, of the square grey thumbnail offer() takes.
    static get thumbnailSide() {
      return M.CameraRun.thumbnailSide();
    }

    #live() {
      if (this.#native === undefined) throw new Error('the camera run has been deleted');
      return this.#native;
    }

    // The next frame's grey thumbnail (a Uint8Array of thumbnailSide x
    // thumbnailSide pixels, row by row), before its face is searched:
    // {cut, cutScore}, whether a new shot starts there (search the face
    // afresh; the next offer() is a change of face) and the shot-change
    // score against the frame before.
    shot(thumbnail) {
      return unwrap(this.#live().shot(asBytes(thumbnail, 'a thumbnail')));
    }

    // Frame number `frame` at `timestampUs`, with its face mesh (x, y, z
    // per landmark as adaptMesh takes them) or null. Returns {record,
    // waiting, judging, windowFrames, starts, frames}: the frame's record
    // (null without a face); whether frames wait (for the window to close,
    // or while the judge reads them) and the window's frames with a face
    // so far; the starts this frame made [{timestampUs, record, code,
    // pose, window}] (pose: the mapper's for the neutral record, null
    // where it refused it; window: the frames it is the median of), and
    // the frames it hands on [{frame, timestampUs, code, weights, pose,
    // record}] (none while frames wait; those once decided). Throws for
    // a mesh the adapter cannot use, or a number or time that is not a
    // whole count.
    offer(frame, timestampUs, mesh) {
      return unwrap(this.#live().offer(frame, timestampUs, mesh ?? null));
    }

    // The next frames with a face make a new neutral.
    restart() {
      this.#live().restart();
    }

    delete() {
      this.#native?.delete();
      this.#native = undefined;
    }
  }

  // The toolkit's session reader, given the bytes its next step takes as
  // pieces of the source's chunks: memory holds one entry and a piece of
  // the file, whatever its size. A fault of the file throws an Error with
  // the reader's "byte N: reason" when the reading reaches it, and frees
  // the reader, as the end and close() do.
  class SessionReader {
    #native = new M.SessionStream();
    #pending = new Uint8Array(0);  // the rest of the last chunk given

    // Whether the reader wants the source's next chunk (give) before its
    // next step; false when it holds what that step takes.
    wantsChunk() {
      const native = this.#native;
      if (native === undefined) return false;
      while (native.wanted() > 0) {
        if (this.#pending.length === 0) return true;
        native.push(this.#pending.subarray(0, SESSION_PIECE_BYTES));
        this.#pending = this.#pending.subarray(SESSION_PIECE_BYTES);
      }
      return false;
    }

    // The source's next chunk, or null at its end.
    give(chunk) {
      if (chunk === null) this.#native.end();
      else this.#pending = asBytes(chunk, 'a chunk of the session');
    }

    // The header's viewport.
    start() {
      return this.#step(() => this.#native.start()).viewport;
    }

    // The next entry {index, timestampUs, offset, bytes, neutral}, or undefined
    // after the end marker, once the file's end has been checked.
    next() {
      if (this.#native === undefined) return undefined;
      const { entry } = this.#step(() => this.#native.next());
      if (entry === undefined) this.close();
      return entry;
    }

    #step(read) {
      try {
        return unwrap(read());
      } catch (e) {
        this.close();
        throw e;
      }
    }

    close() {
      this.#native?.delete();
      this.#native = undefined;
      this.#pending = new Uint8Array(0);
    }
  }

  // A session in memory as an iterable of its entries (for...of), with the
  // header's `viewport`; a loop left early frees the reader.
  class SessionEntries {
    #reader = new SessionReader();
    #take;  // the next chunk, or null at the end
    viewport;

    constructor(take) {
      this.#take = take;
      this.#fill();
      this.viewport = this.#reader.start();
    }

    #fill() {
      try {
        while (this.#reader.wantsChunk()) this.#reader.give(this.#take());
      } catch (e) {
        this.close();
        throw e;
      }
    }

    next() {
      this.#fill();
      const entry = this.#reader.next();
      return entry === undefined ? { done: true, value: undefined } : { done: false, value: entry };
    }

    return() {
      this.close();
      return { done: true, value: undefined };
    }

    [Symbol.iterator]() {
      return this;
    }

    close() {
      this.#reader.close();
    }
  }

  // The same over a source whose chunks come later (a file, a stream): an
  // async iterable (for await...of), made by openSession once the header
  // is read.
  class SessionEntryStream {
    #reader = new SessionReader();
    #take;  // a promise of the next chunk, or of null at the end
    viewport;

    constructor(take) {
      this.#take = take;
    }

    async #fill() {
      try {
        while (this.#reader.wantsChunk()) this.#reader.give(await this.#take());
      } catch (e) {
        this.close();
        throw e;
      }
    }

    async opened() {
      await this.#fill();
      this.viewport = this.#reader.start();
      return this;
    }

    async next() {
      await this.#fill();
      const entry = this.#reader.next();
      return entry === undefined ? { done: true, value: undefined } : { done: false, value: entry };
    }

    async return() {
      this.close();
      return { done: true, value: undefined };
    }

    [Symbol.asyncIterator]() {
      return this;
    }

    close() {
      this.#reader.close();
    }
  }

  function sessionEntries(buffer) {
    let bytes = asBytes(buffer, 'a session');
    return new SessionEntries(() => {
      const chunk = bytes;
      bytes = null;
      return chunk;
    });
  }

  // The rows' fields as the CSV writer reads them; a row that lacks one
  // would be written as 0 or nan.
  function checkRows(rows) {
    if (!Array.isArray(rows)) throw new TypeError('rows must be an array');
    rows.forEach((row, i) => {
      for (const key of ['frame', 'timestampUs', 'code']) {
        if (typeof row?.[key] !== 'number') throw new TypeError(`row ${i}: ${key} must be a number`);
      }
      if (row.weights?.length !== channelNames.length) {
        throw new TypeError(`row ${i}: weights must hold ${channelNames.length} values`);
      }
      for (const field of POSE_FIELDS) {
        if (typeof row.pose?.[field] !== 'number') throw new TypeError(`row ${i}: pose.${field} must be a number`);
      }
    });
    return rows;
  }

  const channelNames = (() => {
    const handle = M._KX_IExpressionMapper_New(0);
    const count = M._KX_IExpressionMapper_GetNumChannels(handle);
    const table = M._KX_IExpressionMapper_GetChannelNames(handle) >> 2;
    const names = [];
    for (let i = 0; i < count; ++i) names.push(M.UTF8ToString(M.HEAPU32[table + i]));
    M._KX_IExpressionMapper_Delete(handle);
    return Object.freeze(names);
  })();

  // A frame with every field the record writer needs; what the caller left
  // out takes TrackerFrame's defaults.
  function fullFrame(frame) {
    const full = {
      version: frame.version ?? 2,
      pointCount: frame.pointCount ?? 22,
      x: Array.from({ length: layout.points22.length }, (_, i) => frame.x?.[i] ?? 0),
      y: Array.from({ length: layout.points22.length }, (_, i) => frame.y?.[i] ?? 0),
      params: Array.from({ length: layout.params.length }, (_, i) => frame.params?.[i] ?? 0),
    };
    for (const key of ['version', 'pointCount']) {
      if (!Number.isInteger(full[key]) || full[key] < 0) {
        throw new TypeError(`frame.${key} must be a whole number`);
      }
    }
    return full;
  }

  return {
    Mapper,
    Shaper,
    Pipeline,
    CameraRun,
    NameMap,
    // The built-in maps' names, as `kxmap --map` takes them.
    builtinMaps: Object.freeze(M.builtinMaps()),
    // The names Shaper's `smooth` takes, from least to most smoothing.
    smoothPresets: Object.freeze(M.smoothPresets()),
    // The head rotation of a pose ({pitch, yaw, roll}) as the VMC stream
    // sends it: [x, y, z, w] in a left-handed, y-up frame, the avatar
    // facing +z and +x its right (docs/avatar.md).
    headQuaternion(pose) {
      for (const field of ['pitch', 'yaw', 'roll']) {
        if (typeof pose?.[field] !== 'number') throw new TypeError(`pose.${field} must be a number`);
      }
      return M.headQuaternion(pose.pitch, pose.yaw, pose.roll);
    },
    channelNames,
    poseFields: Object.freeze([...POSE_FIELDS]),
    // Feature point IDs by position (22- and 14-point layouts), the track
    // parameter IDs in storage order, and the byte offset of the header's
    // point block offset field.
    layout,
    // A tracker frame to a record: {bytes, saturated}; throws for a version
    // or point count that has no layout.
    encodeRecord(frame) {
      return unwrap(M.encodeRecord(fullFrame(frame)));
    },
    // A record back to a frame, as the library decodes it; {code} alone for a
    // refused record.
    decodeRecord(bytes) {
      return M.decodeRecord(asBytes(bytes, 'a record'));
    },
    // {viewport: {width, height, fov}, records: [{index, timestampUs, offset,
    // bytes, neutral}]} (neutral: the mapper starts on the record, the first
    // and each new neutral of a version-2 file); throws an Error with the reader's "byte N: reason". With
    // {onRecord}, each entry goes to onRecord as it is read instead, and
    // the result is {viewport, count}: memory stays that of one entry.
    readSession(buffer, options = {}) {
      const { onRecord } = options;
      if (onRecord !== undefined && typeof onRecord !== 'function') {
        throw new TypeError('onRecord must be a function');
      }
      const entries = sessionEntries(buffer);
      if (onRecord === undefined) return { viewport: entries.viewport, records: Array.from(entries) };
      let count = 0;
      for (const entry of entries) {
        onRecord(entry);
        ++count;
      }
      return { viewport: entries.viewport, count };
    },
    // The entries of a session in memory, one at a time: an iterable with
    // the header's `viewport`; the header is read here, and each entry as
    // the loop asks for it.
    sessionEntries,
    // The same from a Blob (a File), a ReadableStream or an async iterable
    // of chunks (a node stream): resolves, once the header is read, to an
    // async iterable (for await...of) with `viewport`. The file is never
    // whole in memory.
    async openSession(source) {
      return new SessionEntryStream(chunksOf(source)).opened();
    },
    // One image's face mesh (x, y, z per landmark as fractions of the image,
    // as the mesh model gives them) to a record by the tracker's mesh
    // adapter: {frame, bytes, viewport}; throws for a mesh it cannot use.
    adaptMesh(landmarks, width, height, fov) {
      return unwrap(M.adaptMesh(landmarks, width, height, fov));
    },
    // A session file (Uint8Array) of the viewport and the records
    // [{timestampUs, bytes, neutral}] (neutral: a new start there, which
    // makes the file version 2), by the toolkit's session writer.
    writeSession(viewport, records) {
      return unwrap(M.writeSession(viewport, records)).bytes;
    },
    // The viewport {width, height, fov} that adaptMesh's records of images
    // of this size are measured in; throws for an empty image.
    viewportFor(width, height, fov) {
      return unwrap(M.viewportFor(width, height, fov));
    },
    // kxmap's CSV text of the rows [{frame, timestampUs, code, weights,
    // pose}], by the outputs' CSV writer: kxmap replay's header and, for
    // the same values, its very text.
    csvText(rows) {
      const text = M.csvText(checkRows(rows));
      if (typeof text !== 'string') unwrap(text);
      return text;
    },
    // The built-in demo session, records with their segment names.
    demoSession() {
      return M.demoSession();
    },
    resultMessage(code) {
      if (!RESULT_MESSAGES_CACHE.has(code)) {
        RESULT_MESSAGES_CACHE.set(code, M.UTF8ToString(M._KX_ResultCodeMessage(code)));
      }
      return RESULT_MESSAGES_CACHE.get(code);
    },
  };
}
