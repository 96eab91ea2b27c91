// Wraps the head that build_head.py exported as a VRM 1.0 file: the same
// glTF with the VRMC_vrm extension, whose humanoid names the head's bones
// and whose expressions bind the head's shape keys.
//   node web/avatar/wrap_vrm.mjs HEAD.glb OUT.vrm
// glTF Transform reads and writes the file; the extension's JSON is written
// beside the nodes' final indices.
import fs from 'node:fs';
import { Extension, NodeIO } from '@gltf-transform/core';

const EXTENSION = 'VRMC_vrm';
// The mesh whose morph targets the expressions drive.
const HEAD_MESH = 'KxHead';
// The bones a VRM 1.0 humanoid must have: build_head.py names its empties so.
const HUMAN_BONES = [
  'hips', 'spine', 'head',
  'leftUpperLeg', 'leftLowerLeg', 'leftFoot', 'rightUpperLeg', 'rightLowerLeg', 'rightFoot',
  'leftUpperArm', 'leftLowerArm', 'leftHand', 'rightUpperArm', 'rightLowerArm', 'rightHand',
];
// Each preset expression's shape keys and their weights. The vrm1 map
// (docs/maps.md) sends blink = min(L, R) and blinkLeft = L - R, so blink
// binds both eyes' keys and each side its own: blink + blinkLeft is the
// left eye's closure, a key moved once. The head has no shapes of its own
// for ih and ou, which the map gives half of MTMouthEh and MTMouthOh: ee
// and ih (oh and ou) each bind two thirds of that channel's key, so that
// the map's ee + ih moves MTMouthEh by the channel's weight (1 x 2/3 +
// 0.5 x 2/3 = 1).
const TWO_THIRDS = 2 / 3;
const EXPRESSIONS = {
  blink: { MTEyeCloseL: 1, MTEyeCloseR: 1 },
  blinkLeft: { MTEyeCloseL: 1 },
  blinkRight: { MTEyeCloseR: 1 },
  aa: { MTMouthAh: 1 },
  ee: { MTMouthEh: TWO_THIRDS },
  ih: { MTMouthEh: TWO_THIRDS },
  oh: { MTMouthOh: TWO_THIRDS },
  ou: { MTMouthOh: TWO_THIRDS },
  happy: { MTMouthSmileOpen: 1 },
  angry: { MTBrowFurrow: 1 },
  sad: { MTMouthFrown: 1 },
  relaxed: { MTMouthSmile: 1 },
  surprised: { MTBrowRaise: 1, MTEyeOpenWide: 1 },
};
const META = {
  name: 'kx-expression-mapper head',
  version: '1',
  authors: ['kx-expression-mapper'],
  // VRM 1.0's own licence document, which the meta must name.
  licenseUrl: 'https://vrm.dev/licenses/1.0/',
  avatarPermission: 'everyone',
  commercialUsage: 'corporation',
  allowRedistribution: true,
  modification: 'allowModificationRedistribution',
  creditNotation: 'unnecessary',
};

function vrmExtension(doc, nodeIndex) {
  const nodes = doc.getRoot().listNodes();
  const byName = new Map(nodes.map((n) => [n.getName(), n]));
  const humanBones = {};
  for (const bone of HUMAN_BONES) {
    const node = byName.get(bone);
    if (!node) throw new Error(`no node named ${bone} for the humanoid`);
    humanBones[bone] = { node: nodeIndex.get(node) };
  }
  const headNode = nodes.find((n) => n.getMesh()?.getName() === HEAD_MESH);
  if (!headNode) throw new Error(`no node with the mesh ${HEAD_MESH}`);
  const targetNames = headNode.getMesh().getExtras().targetNames ?? [];
  const preset = {};
  for (const [name, keys] of Object.entries(EXPRESSIONS)) {
    const morphTargetBinds = Object.entries(keys).map(([key, weight]) => {
      const index = targetNames.indexOf(key);
      if (index < 0) throw new Error(`the head has no shape key ${key} for ${name}`);
      return { node: nodeIndex.get(headNode), index, weight };
    });
    preset[name] = { morphTargetBinds, isBinary: false };
  }
  return { specVersion: '1.0', meta: META, humanoid: { humanBones }, expressions: { preset } };
}

class VrmExtension extends Extension {
  static EXTENSION_NAME = EXTENSION;
  extensionName = EXTENSION;
  read() { return this; }
  write(context) {
    const json = context.jsonDoc.json;
    json.extensions ??= {};
    json.extensions[EXTENSION] = vrmExtension(this.document, context.nodeIndexMap);
    return this;
  }
}

const [input, output] = process.argv.slice(2);
if (!input || !output) {
  console.error('usage: wrap_vrm.mjs HEAD.glb OUT.vrm');
  process.exit(2);
}
const io = new NodeIO().registerExtensions([VrmExtension]);
const doc = await io.read(input);
doc.createExtension(VrmExtension);
fs.writeFileSync(output, await io.writeBinary(doc));
