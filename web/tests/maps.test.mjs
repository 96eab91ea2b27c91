// The module's name maps: the built-ins are tools/maps/*.json as kxmap
// embeds them, a map file's text is read by the same toolkit parser, and
// every target's value follows the rule docs/maps.md gives, clamp(offset +
// sum of gain x channel, min, max), or the least product for "combine":
// "min", over every frame of the demo session.
// A map that cannot be used throws the toolkit's own message. Node only.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

const MAPS = path.join(import.meta.dirname, '..', '..', 'tools', 'maps');
// The toolkit sums in float in its own term order; the rule here in double.
const SUM_TOLERANCE = 1e-6;

async function load() {
  const site = process.env.KX_SITE;
  assert.ok(site, 'KX_SITE names the built playground');
  const { loadKxMapper } = await import(pathToFileURL(path.resolve(site, 'kxmapper.mjs')).href);
  return loadKxMapper();
}

// Every demo frame's 18 weights from the module's mapper.
function demoWeights(kx) {
  const { viewport, records } = kx.demoSession();
  const mapper = new kx.Mapper();
  const frames = records.map((r, i) => {
    if (i === 0) mapper.start(r.bytes, viewport.width, viewport.height, viewport.fov);
    else mapper.update(r.bytes);
    return mapper.weights();
  });
  mapper.delete();
  return frames;
}

// The rule, read straight from the map's JSON.
function expected(map, names, weights) {
  return map.targets.map((t) => {
    const products = Object.entries(t.from).map(([channel, gain]) => gain * weights[names.indexOf(channel)]);
    // "combine": "min" takes the least product in place of the sum.
    const sum = (t.offset ?? 0)
      + (t.combine === 'min' ? Math.min(...products) : products.reduce((a, b) => a + b, 0));
    const min = t.min ?? map.min ?? -Infinity;
    const max = t.max ?? map.max ?? Infinity;
    return Math.min(Math.max(sum, min), max);
  });
}

function checkMap(kx, nameMap, json, frames) {
  assert.equal(nameMap.name, json.map);
  assert.deepEqual(nameMap.targets, json.targets.map((t) => t.name));
  let moved = 0;
  frames.forEach((weights, f) => {
    const got = nameMap.apply(weights);
    const want = expected(json, kx.channelNames, weights);
    assert.equal(got.length, want.length);
    want.forEach((v, k) => {
      assert.ok(Math.abs(got[k] - v) <= SUM_TOLERANCE,
        `${json.map} frame ${f} ${json.targets[k].name}: ${got[k]}, the rule gives ${v}`);
      if (v !== 0) ++moved;
    });
  });
  return moved;
}

// A map file of its own: offsets, a target's bounds over the map's, an
// unbounded side, a negative gain and a target of several channels.
const FIXTURE = {
  map: 'fixture',
  min: 0,
  max: 1,
  targets: [
    { name: 'open', from: { MTMouthAh: 2 } },
    { name: 'shut', from: { MTMouthAh: -1 }, offset: 1 },
    { name: 'wide', from: { MTMouthAh: 1, MTMouthSmileOpen: 1 }, min: -1, max: 0.5 },
    { name: 'signed', from: { MTBrowRaise: 3, MTBrowFurrow: -3 }, min: -2 },
    { name: 'free', from: { MTMouthSmile: 10 }, offset: -0.25, min: -100, max: 100 },
  ],
};

describe('name maps in the module', () => {
  test('the built-in maps are tools/maps/*.json and follow the rule on every demo frame', async () => {
    const kx = await load();
    assert.deepEqual([...kx.builtinMaps].sort(), ['arkit', 'mt', 'vrm0', 'vrm1']);
    const frames = demoWeights(kx);
    for (const name of kx.builtinMaps) {
      const json = JSON.parse(fs.readFileSync(path.join(MAPS, `${name}.json`), 'utf8'));
      const nameMap = new kx.NameMap(name);
      const moved = checkMap(kx, nameMap, json, frames);
      assert.ok(moved > frames.length, `${name}: the demo moves its targets (${moved} values)`);
      nameMap.delete();
    }
  });

  test("a map file's text gives its own targets by the same rule", async () => {
    const kx = await load();
    const nameMap = new kx.NameMap({ json: JSON.stringify(FIXTURE), source: 'fixture.json' });
    checkMap(kx, nameMap, FIXTURE, demoWeights(kx));
    // Past the bounds both ways, where only the clamps decide.
    const weights = new Float32Array(kx.channelNames.length);
    weights[kx.channelNames.indexOf('MTMouthAh')] = 0.8;
    weights[kx.channelNames.indexOf('MTMouthSmileOpen')] = 0.3;
    weights[kx.channelNames.indexOf('MTBrowFurrow')] = 1;
    weights[kx.channelNames.indexOf('MTMouthSmile')] = 1;
    assert.deepEqual(Array.from(nameMap.apply(weights)), [1, 1 - Math.fround(0.8), 0.5, -2, 9.75]);
    nameMap.delete();
    assert.throws(() => nameMap.apply(weights), /deleted/);
  });

  test("a map that cannot be used throws the toolkit's message", async () => {
    const kx = await load();
    const cases = [
      [{ json: '{"map": "x", "targets": [{"name": "A", "from": {"MTSmile": 1}}]}', source: 'bad.json' },
        /: bad\.json: target 1 \(A\): unknown channel "MTSmile"/],
      [{ json: '{"map": "x",\n "targets": [', source: 'cut.json' }, /: cut\.json: line 2, column \d+: /],
      ['vrm2', /no built-in map 'vrm2' \(mt, vrm0, vrm1, arkit\)/],
    ];
    for (const [source, message] of cases) {
      assert.throws(() => new kx.NameMap(source), message);
    }
    assert.throws(() => new kx.NameMap({ json: 1 }), TypeError);
  });
});
