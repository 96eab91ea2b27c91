// Types of the kxmapper package: loadKxMapper() and everything it gives.
// Kept beside web/module/api.js, which they describe.

/** A frame's head pose: metres from the camera and radians. */
export interface HeadPose {
  x: number;
  y: number;
  z: number;
  pitch: number;
  yaw: number;
  roll: number;
}

/** The image the records were measured in. */
export interface Viewport {
  width: number;
  height: number;
  /** Vertical field of view, radians. */
  fov: number;
}

/** A tracker frame as the record writer takes it; fields left out are 0. */
export interface TrackerFrame {
  version?: number;
  pointCount?: number;
  /** Per position of layout.points22. */
  x?: ArrayLike<number>;
  y?: ArrayLike<number>;
  /** Per id of layout.params. */
  params?: ArrayLike<number>;
}

/** A record decoded back to a frame; `code` alone for a refused record. */
export interface DecodedRecord {
  code: number;
  version?: number;
  pointCount?: number;
  x?: number[];
  y?: number[];
  params?: number[];
}

/** A field the record writer had to saturate. */
export interface SaturatedField {
  kind: 'x' | 'y' | 'param';
  id: number;
  value: number;
  raw: number;
  problem: 'none' | 'above range' | 'below range' | 'NaN';
}

export interface SessionRecord {
  index: number;
  timestampUs: number;
  offset: number;
  bytes: Uint8Array;
  /** The mapper starts (again) on this record: the first entry, and each
   * one a version-2 file marks a new neutral. */
  neutral: boolean;
}

export interface Session {
  viewport: Viewport;
  records: SessionRecord[];
}

/** readSession's options: with onRecord, each entry goes to it as it is
 * read, and readSession returns {viewport, count}. */
export interface ReadSessionOptions {
  onRecord: (entry: SessionRecord) => void;
}

/** A session's entries, read one at a time as the loop asks for them;
 * leaving the loop early, or close(), frees the reader. */
export interface SessionEntries extends IterableIterator<SessionRecord> {
  readonly viewport: Viewport;
  close(): void;
}

/** The same over a source whose chunks come later. */
export interface SessionEntryStream extends AsyncIterableIterator<SessionRecord> {
  readonly viewport: Viewport;
  close(): void;
}

/** What openSession reads: bytes, a Blob (a File), a ReadableStream or
 * an async iterable of byte chunks (a node stream). */
export type SessionSource = Uint8Array | ArrayBuffer | ArrayBufferView | Blob |
  ReadableStream<Uint8Array> | AsyncIterable<Uint8Array>;

export interface DemoRecord {
  index: number;
  timestampUs: number;
  /** The demo's part this record belongs to. */
  segment: string;
  bytes: Uint8Array;
}

export interface DemoSession {
  viewport: Viewport;
  records: DemoRecord[];
}

export interface RecordLayout {
  /** Feature point IDs by position, 22-point layout. */
  points22: number[];
  /** Feature point IDs by position, 14-point layout. */
  points14: number[];
  /** Track parameter IDs in storage order. */
  params: number[];
  /** Byte offset of the header field that says where the point block starts. */
  blockOffsetOffset: number;
}

/** One mapped frame, as kxmap replay's CSV row holds it. */
export interface FrameRow {
  frame: number;
  timestampUs: number;
  code: number;
  weights: ArrayLike<number>;
  pose: HeadPose;
}

export interface PipelineFrame {
  frame: number;
  timestampUs: number;
  /** The library's result code; -1 for a frame without a face. */
  code: number;
  /** Whether the mapper started on this record. */
  started: boolean;
  weights: Float32Array;
  pose: HeadPose;
}

export interface PipelineCounts {
  frames: number;
  lost: number;
  refused: number;
}

export interface AdaptedMesh {
  frame: TrackerFrame;
  bytes: Uint8Array;
  viewport: Viewport;
}

export type SmoothPreset = 'off' | 'light' | 'default' | 'strong';

export interface ShaperOptions {
  smooth?: SmoothPreset;
  holdMs?: number;
  releaseMs?: number;
}

/** The library's mapper, driven through its exported C functions. */
export interface Mapper {
  /** Calibrates on a neutral record; returns the result code (0 for success). */
  start(record: Uint8Array | ArrayBuffer | ArrayBufferView, width: number, height: number,
        fov: number): number;
  /** Maps one record; returns the result code. */
  update(record: Uint8Array | ArrayBuffer | ArrayBufferView): number;
  reset(): void;
  /** The 18 channel weights, in the order of channelNames; a copy. */
  weights(): Float32Array;
  pose(): HeadPose;
  /** Frees the mapper; any later call but delete() throws. */
  delete(): void;
}

/** kxmap's frame shaper: one-euro smoothing and the lost-face policy. */
export interface Shaper {
  /** The mapper has started on a neutral for which it gave `pose` (null:
   * it refused the record): a lost face eases to weights 0 and that pose. */
  start(pose: HeadPose | null): void;
  shape(timestampUs: number, live: boolean, weights: ArrayLike<number> | null,
        pose: HeadPose | null): { weights: Float32Array; pose: HeadPose };
  delete(): void;
}

/** The tools' one mapper loop over a run of frames. */
export interface Pipeline {
  feed(frame: number, timestampUs: number,
       record: Uint8Array | ArrayBuffer | ArrayBufferView | null): PipelineFrame;
  restart(): void;
  counts(): PipelineCounts;
  delete(): void;
}

export interface CameraRunOptions {
  width: number;
  height: number;
  fov: number;
  /** The source's frame rate: the neutral window is half a second of it. */
  framesPerSecond: number;
  /** The shot-change score above which a frame is a cut. */
  cutThreshold?: number;
}

/** A start of the mapper on a neutral window's median record. */
export interface CameraStart {
  timestampUs: number;
  record: Uint8Array;
  code: number;
  /** The mapper's pose for the neutral record; null where it refused it. */
  pose: HeadPose | null;
  /** The frames the neutral is the median of. */
  window: number[];
}

/** A frame a camera run hands on, with the record fed (null: no face). */
export interface CameraFrame {
  frame: number;
  timestampUs: number;
  code: number;
  weights: Float32Array;
  pose: HeadPose;
  record: Uint8Array | null;
}

/** The camera view's run: neutral windows, cuts and starts. */
export interface CameraRun {
  readonly viewport: Viewport;
  /** The frames with a face each neutral is the median of. */
  readonly neutralFrames: number;
  /** Scores the next frame's grey thumbnail before its face is searched. */
  shot(thumbnail: Uint8Array | ArrayBuffer | ArrayBufferView): { cut: boolean; cutScore: number };
  offer(frame: number, timestampUs: number, mesh: Float32Array | null): {
    record: Uint8Array | null;
    waiting: boolean;
    judging: boolean;
    windowFrames: number;
    starts: CameraStart[];
    frames: CameraFrame[];
  };
  restart(): void;
  delete(): void;
}

/** A name map as `kxmap --map` reads it: each target clamp(offset + sum of
 * gain x channel, min, max), by the toolkit's own rules. */
export interface NameMap {
  readonly name: string;
  /** The targets' names, in the map's order. */
  readonly targets: readonly string[];
  /** The 18 weights to one value per target. */
  apply(weights: ArrayLike<number>): Float32Array;
  delete(): void;
}

/** A map file's text and the name its errors give it. */
export interface NameMapText {
  json: string;
  source: string;
}

export interface KxMapper {
  Mapper: new () => Mapper;
  Shaper: new (options?: ShaperOptions) => Shaper;
  Pipeline: new (viewport: Viewport) => Pipeline;
  CameraRun: {
    new (options: CameraRunOptions): CameraRun;
    /** The side, in pixels, of the square grey thumbnail shot() takes. */
    readonly thumbnailSide: number;
  };
  /** A built-in map by name (one of builtinMaps), or a map file's text;
   * throws an Error with the toolkit's message for a map it cannot use. */
  NameMap: new (source: string | NameMapText) => NameMap;
  readonly builtinMaps: readonly string[];
  readonly smoothPresets: readonly SmoothPreset[];
  readonly channelNames: readonly string[];
  readonly poseFields: readonly (keyof HeadPose)[];
  readonly layout: RecordLayout;
  encodeRecord(frame: TrackerFrame): { bytes: Uint8Array; saturated: SaturatedField[] };
  decodeRecord(bytes: Uint8Array | ArrayBuffer | ArrayBufferView): DecodedRecord;
  /** Throws an Error with the reader's "byte N: reason". */
  readSession(buffer: Uint8Array | ArrayBuffer | ArrayBufferView): Session;
  readSession(buffer: Uint8Array | ArrayBuffer | ArrayBufferView,
              options: ReadSessionOptions): { viewport: Viewport; count: number };
  /** The header is read at once; each entry as the loop asks for it. */
  sessionEntries(buffer: Uint8Array | ArrayBuffer | ArrayBufferView): SessionEntries;
  /** Resolves once the header is read; the file is never whole in memory. */
  openSession(source: SessionSource): Promise<SessionEntryStream>;
  adaptMesh(landmarks: ArrayLike<number>, width: number, height: number,
            fov: number): AdaptedMesh;
  writeSession(viewport: Viewport,
               records: { timestampUs: number; bytes: Uint8Array;
                          neutral?: boolean }[]): Uint8Array;
  viewportFor(width: number, height: number, fov: number): Viewport;
  csvText(rows: FrameRow[]): string;
  /** The head rotation the VMC stream sends: [x, y, z, w], left-handed,
   * y up, the avatar facing +z. */
  headQuaternion(pose: Pick<HeadPose, 'pitch' | 'yaw' | 'roll'>): [number, number, number, number];
  demoSession(): DemoSession;
  resultMessage(code: number): string;
}

export interface LoadOptions {
  /** The module's .wasm bytes; by default read from beside kxmapper.mjs. */
  wasmBinary?: ArrayBuffer | Uint8Array;
  /** Where the .wasm is fetched from in a browser, by file name. */
  locateFile?: (path: string, scriptDirectory: string) => string;
  [option: string]: unknown;
}

/** Loads the module; in node and in a browser its .wasm is found beside it. */
export function loadKxMapper(options?: LoadOptions): Promise<KxMapper>;
