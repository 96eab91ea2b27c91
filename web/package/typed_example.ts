// Uses every part of kxmapper's interface with its types, so that
// `tsc --noEmit --strict` on it checks kxmapper.d.ts against a caller
// (web/tests/package.test.mjs runs it against the packed package).
import { loadKxMapper, type HeadPose, type KxMapper, type FrameRow } from 'kxmapper';

const kx: KxMapper = await loadKxMapper();
const demo = kx.demoSession();
const { width, height, fov } = demo.viewport;
const mapper = new kx.Mapper();
const shaper = new kx.Shaper({ smooth: 'strong', holdMs: 100, releaseMs: 200 });
const pipeline = new kx.Pipeline(kx.viewportFor(640, 480, 1.0));
const rows: FrameRow[] = demo.records.map((record, i) => {
  const code: number = i === 0 ? mapper.start(record.bytes, width, height, fov) : mapper.update(record.bytes);
  const pose: HeadPose = mapper.pose();
  const shaped = shaper.shape(record.timestampUs, code === 0, mapper.weights(), pose);
  const fed = pipeline.feed(i, record.timestampUs, i % 7 === 0 ? null : record.bytes);
  const started: boolean = fed.started;
  return { frame: i, timestampUs: record.timestampUs, code: started ? fed.code : code,
           weights: shaped.weights, pose: shaped.pose };
});
const { frames, lost, refused } = pipeline.counts();
const csv: string = kx.csvText(rows);
const session: Uint8Array = kx.writeSession(demo.viewport, demo.records);
const read = kx.readSession(session);
const counted: number = kx.readSession(session, { onRecord: (entry) => entry.bytes.length }).count;
let entryBytes = 0;
for (const entry of kx.sessionEntries(session)) entryBytes += entry.bytes.length;
const streamed = await kx.openSession(new Blob([session.slice()]));
for await (const entry of streamed) entryBytes += entry.index === 0 ? streamed.viewport.width : 0;
const first = kx.decodeRecord(read.records[0].bytes);
const encoded = kx.encodeRecord({ version: first.version, pointCount: first.pointCount,
                                  x: first.x, y: first.y, params: first.params });
const problems: string[] = encoded.saturated.map((f) => `${f.kind} ${f.id}: ${f.problem}`);
const names: readonly string[] = kx.channelNames;
const fields: readonly (keyof HeadPose)[] = kx.poseFields;
const points: number = kx.layout.points22.length + kx.layout.points14.length;
const message: string = kx.resultMessage(0);
const presets = kx.smoothPresets.join(' ');
const [qx, qy, qz, qw]: number[] = kx.headQuaternion(rows[0].pose);
const vrm = new kx.NameMap(kx.builtinMaps.includes('vrm1') ? 'vrm1' : kx.builtinMaps[0]);
const own = new kx.NameMap({ json: '{"map": "own", "targets": [{"name": "A", "from": {"MTMouthAh": 1}}]}',
                             source: 'own.json' });
const expressions: Float32Array = vrm.apply(rows[0].weights);
const targets: readonly string[] = [...vrm.targets, ...own.targets, vrm.name];
vrm.delete();
own.delete();
console.log(expressions, targets, qx, qy, qz, qw);
try {
  kx.adaptMesh(new Float32Array(3), 640, 480, 1.0);
} catch (e) {
  console.log((e as Error).message);
}
mapper.reset();
mapper.delete();
shaper.delete();
pipeline.restart();
pipeline.delete();
console.log(csv.length, frames, lost, refused, problems, names, fields, points, message, presets,
            counted, entryBytes);
