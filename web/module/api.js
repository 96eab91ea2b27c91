// The module's public interface, appended to the generated kxmapper.mjs.
// The mapper is driven through the library's exported C functions, as any
// host drives it; records go through one buffer in the module's memory.

// Bytes of KX_HeadPose: six floats.
const POSE_BYTES = 24;
// Pose fields in the order KX_HeadPose stores them.
const POSE_FIELDS = ['x', 'y', 'z', 'pitch', 'yaw', 'roll'];
// Starting size of a mapper's record buffer; it grows for a longer record.
const RECORD_BUFFER_BYTES = 512;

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
    NameMap,
    // The built-in maps' names, as `kxmap --map` takes them.
    builtinMaps: Object.freeze(M.builtinMaps()),
    // The names Shaper's `smooth` takes, from least to most smoothing.
    smoothPresets: Object.freeze(M.smoothPresets()),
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
    // bytes}]}; throws an Error with the reader's "byte N: reason".
    readSession(buffer) {
      return unwrap(M.readSession(asBytes(buffer, 'a session')));
    },
    // One image's face mesh (x, y, z per landmark as fractions of the image,
    // as the mesh model gives them) to a record by the tracker's mesh
    // adapter: {frame, bytes, viewport}; throws for a mesh it cannot use.
    adaptMesh(landmarks, width, height, fov) {
      return unwrap(M.adaptMesh(landmarks, width, height, fov));
    },
    // A session file (Uint8Array) of the viewport and the records
    // [{timestampUs, bytes}], by the toolkit's session writer.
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
