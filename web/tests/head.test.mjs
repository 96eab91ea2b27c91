// The head that web/avatar/build_head.py built, read back with glTF
// Transform, without a browser: each channel's morph target moves the parts
// its name says, on the side it says (+x is the head's own left in glTF,
// as the subject's left is "L"), the way it says, and the eyeballs never
// move. The VRM wrap names the same mesh and bones.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { NodeIO } from '@gltf-transform/core';

const SITE = process.env.KX_SITE;
// A vertex moves when a target shifts it by more than this (metres; the
// head is 0.16 m wide and the smallest move, the narrowing of the eyes, is
// about 2 mm).
const MOVED = 1e-4;

// What each channel moves: the materials of the parts with moved vertices,
// the side of the head they are on ('L' +x only, 'R' -x only, 'both'),
// and for some the mean direction of the material's moved vertices
// (glTF axes: +y up, +x the head's left).
const MOVES = {
  MTEyeClose: { parts: ['brow', 'skin'], side: 'both', way: { skin: ['y', +1], brow: ['y', -1] } },
  MTEyeCloseR: { parts: ['skin'], side: 'R', way: { skin: ['y', -1] } },
  MTEyeCloseL: { parts: ['skin'], side: 'L', way: { skin: ['y', -1] } },
  MTEyeOpenWide: { parts: ['skin'], side: 'both' },
  MTBrowRaise: { parts: ['brow'], side: 'both', way: { brow: ['y', +1] } },
  MTBrowRaiseR: { parts: ['brow'], side: 'R', way: { brow: ['y', +1] } },
  MTBrowRaiseL: { parts: ['brow'], side: 'L', way: { brow: ['y', +1] } },
  MTBrowFurrow: { parts: ['brow'], side: 'both', way: { brow: ['y', -1] } },
  MTMouthAh: { parts: ['lip', 'mouth', 'skin'], side: 'both', way: { skin: ['y', -1], mouth: ['y', -1] } },
  MTMouthDisgust: { parts: ['lip', 'mouth'], side: 'both' },
  MTMouthDown: { parts: ['lip', 'mouth', 'skin'], side: 'both', way: { lip: ['y', -1] } },
  MTMouthOh: { parts: ['lip', 'mouth', 'skin'], side: 'both' },
  MTMouthEh: { parts: ['lip', 'mouth', 'skin'], side: 'both' },
  MTMouthSmile: { parts: ['lip', 'mouth'], side: 'both', way: { lip: ['y', +1] } },
  MTMouthSmileOpen: { parts: ['lip', 'mouth', 'skin'], side: 'both' },
  MTMouthFrown: { parts: ['lip', 'mouth'], side: 'both', way: { lip: ['y', -1] } },
  MTMouthPullL: { parts: ['lip', 'mouth'], side: 'both', way: { lip: ['x', +1], mouth: ['x', +1] } },
  MTMouthPullR: { parts: ['lip', 'mouth'], side: 'both', way: { lip: ['x', -1], mouth: ['x', -1] } },
};

async function read(file) {
  assert.ok(SITE, 'KX_SITE names the built playground');
  return new NodeIO().read(path.join(SITE, 'avatar', file));
}

// Per target name: per material, the moved vertices' sides and mean move.
function targetMoves(doc) {
  const mesh = doc.getRoot().listMeshes().find((m) => m.getName() === 'KxHead');
  assert.ok(mesh, 'the head mesh is in the file');
  const names = mesh.getExtras().targetNames;
  const out = Object.fromEntries(names.map((n) => [n, {}]));
  for (const prim of mesh.listPrimitives()) {
    const material = prim.getMaterial().getName();
    const base = prim.getAttribute('POSITION').getArray();
    prim.listTargets().forEach((target, t) => {
      const delta = target.getAttribute('POSITION').getArray();
      const entry = out[names[t]][material] ??= { left: 0, right: 0, sum: [0, 0, 0], count: 0 };
      for (let v = 0; v < base.length; v += 3) {
        const length = Math.hypot(delta[v], delta[v + 1], delta[v + 2]);
        if (length <= MOVED) continue;
        if (base[v] > 0) ++entry.left; else ++entry.right;
        for (let k = 0; k < 3; ++k) entry.sum[k] += delta[v + k];
        ++entry.count;
      }
    });
  }
  return { names, out };
}

describe('the built head', () => {
  test('each channel\'s morph target moves its own parts, on its side, its way', async () => {
    const { names, out } = targetMoves(await read('head.glb'));
    assert.deepEqual(names, Object.keys(MOVES), 'one morph target per channel, in catalogue order');
    for (const [channel, want] of Object.entries(MOVES)) {
      const moved = Object.entries(out[channel]).filter(([, e]) => e.count > 0);
      assert.deepEqual(moved.map(([m]) => m).sort(), want.parts, `${channel}: the parts moved`);
      const left = moved.reduce((s, [, e]) => s + e.left, 0);
      const right = moved.reduce((s, [, e]) => s + e.right, 0);
      const side = left && right ? 'both' : (left ? 'L' : 'R');
      assert.equal(side, want.side, `${channel}: ${left} vertices moved on the left, ${right} on the right`);
      for (const [material, [axis, sign]] of Object.entries(want.way ?? {})) {
        const e = out[channel][material];
        const mean = e.sum['xyz'.indexOf(axis)] / e.count;
        assert.ok(Math.sign(mean) === sign, `${channel}: ${material} moves ${mean} along ${axis}`);
      }
    }
  });

  test('the VRM wrap is the same head with its humanoid and expressions', async () => {
    const glb = targetMoves(await read('head.glb'));
    const vrm = targetMoves(await read('head.vrm'));
    assert.deepEqual(vrm.names, glb.names);
    // The file's own JSON: glTF Transform keeps no extension it does not
    // know in a document.
    const own = (await new NodeIO().binaryToJSON(fs.readFileSync(path.join(SITE, 'avatar', 'head.vrm')))).json;
    const ext = own.extensions.VRMC_vrm;
    assert.deepEqual(own.extensionsUsed, ['VRMC_vrm']);
    assert.equal(ext.specVersion, '1.0');
    const nodeName = (i) => own.nodes[i].name;
    for (const [bone, { node }] of Object.entries(ext.humanoid.humanBones)) assert.equal(nodeName(node), bone);
    const bind = (name) => Object.fromEntries(ext.expressions.preset[name].morphTargetBinds.map(
      (b) => [glb.names[b.index], b.weight]));
    assert.deepEqual(bind('blink'), { MTEyeCloseL: 1, MTEyeCloseR: 1 });
    assert.deepEqual(bind('blinkLeft'), { MTEyeCloseL: 1 });
    assert.deepEqual(bind('blinkRight'), { MTEyeCloseR: 1 });
    // ee + ih, as the vrm1 map sends them (the channel and half of it),
    // move MTMouthEh by the channel's weight.
    assert.ok(Math.abs(bind('ee').MTMouthEh + 0.5 * bind('ih').MTMouthEh - 1) < 1e-12);
    assert.ok(Math.abs(bind('oh').MTMouthOh + 0.5 * bind('ou').MTMouthOh - 1) < 1e-12);
  });
});
