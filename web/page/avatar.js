// The 3D view: a glTF or VRM model driven by the same weights and pose as
// the 2D rig. The weights reach the model through a name map, read and
// applied by the module's NameMap (the toolkit's own rules, as `kxmap
// --map` applies them); each target drives the VRM expression of its name,
// or else every morph target of its name. The head pose turns the head
// bone (the model's root where it has none) by the quaternion the VMC
// stream sends.
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { VRMLoaderPlugin, VRMUtils } from '@pixiv/three-vrm';

// The head built from source (web/avatar/build_head.py), shown at start.
export const BUILT_HEAD = 'avatar/head.glb';
// The drawing buffer's size in pixels; the canvas scales to its panel.
export const VIEW_SIZE = 480;
// Vertical field of view of the camera (degrees), and the room around the
// framed face: the view's height is this many times the face's.
const CAMERA_FOV = 30;
const FRAME_MARGIN = 1.15;
// The background: darker than the eye white and bluer than the mouth's
// inside, which the tests count by colour.
const BACKGROUND = 0x334155;
// A glTF node of a head bone: "head", "Head", "J_Bip_C_Head",
// "mixamorig:Head", but not "KxHead" or "headTop".
const HEAD_NODE = /(^|[^a-z])head$/i;

// The quaternion [x, y, z, w] of the VMC stream's frame (left-handed, +x
// the avatar's right) in glTF's (right-handed, +x the avatar's left), both
// y up with the avatar facing +z: the mirror of x, under which a rotation
// keeps its x component and negates the other two.
function gltfQuaternion([x, y, z, w]) {
  return new THREE.Quaternion(x, -y, -z, w);
}

// A VRM 0.x model faces -z; rotateVRM0 turns it round, and its bones'
// rotations are then the turned frame's: half a turn about y.
function vrm0Quaternion(q) {
  return new THREE.Quaternion(-q.x, q.y, -q.z, q.w);
}

export function createAvatarView({ kx, elements }) {
  const { canvas, map: mapSelect, mapFile, modelFile, status, targets: targetsLine, missing: missingLine } = elements;
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(1);
  renderer.setSize(VIEW_SIZE, VIEW_SIZE, false);
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(BACKGROUND);
  scene.add(new THREE.HemisphereLight(0xffffff, 0x556070, 1.6));
  const key = new THREE.DirectionalLight(0xffffff, 2.2);
  key.position.set(0.4, 0.8, 1.5);
  scene.add(key);
  const camera = new THREE.PerspectiveCamera(CAMERA_FOV, 1, 0.01, 100);

  const loader = new GLTFLoader();
  loader.register((parser) => new VRMLoaderPlugin(parser));

  let map = null;        // a kx.NameMap
  let mapLabel = '';
  let model = null;      // {name, root, vrm, meshes, morphNames, expressionNames, head, rest}
  let last = null;       // {weights, pose}
  let dirty = false;
  let loading = Promise.resolve();

  function setStatus(text, error = false) {
    status.textContent = text;
    status.classList.toggle('error', error);
  }

  function useMap(next, label) {
    map?.delete();
    map = next;
    mapLabel = label;
    listTargets();
    apply();
  }

  function chooseBuiltin(name) {
    mapSelect.value = name;
    useMap(new kx.NameMap(name), name);
  }

  // The names the model answers to: a VRM's expressions, then every
  // morph target.
  const modelHas = (name) => model && (model.expressionNames.has(name) || model.morphNames.has(name));

  function listTargets() {
    if (!model) {
      targetsLine.textContent = '';
      missingLine.textContent = '';
      return;
    }
    const expressions = [...model.expressionNames];
    const morphs = [...model.morphNames];
    targetsLine.textContent =
      (expressions.length ? `expressions (${expressions.length}): ${expressions.join(', ')}; ` : '') +
      `morph targets (${morphs.length}): ${morphs.join(', ') || 'none'}`;
    const missing = map ? map.targets.filter((name) => !modelHas(name)) : [];
    missingLine.textContent = map
      ? (missing.length
        ? `${missing.length} of the ${map.targets.length} names of map ${mapLabel} are not in the model: ${missing.join(', ')}`
        : `the model has all ${map.targets.length} names of map ${mapLabel}`)
      : '';
    missingLine.dataset.missing = JSON.stringify(missing);
  }

  // The built-in map that drives most of the model's own names (a VRM's
  // expressions, a glTF's morph targets); the map in use stays where no
  // built-in drives more.
  function bestMap() {
    const own = model.vrm ? model.expressionNames : model.morphNames;
    const covered = (names) => names.filter((name) => own.has(name)).length;
    let best = null;
    for (const name of kx.builtinMaps) {
      const candidate = new kx.NameMap(name);
      const count = covered(candidate.targets);
      candidate.delete();
      if (!best || count > best.count) best = { name, count };
    }
    return map && covered(map.targets) >= best.count ? null : best.name;
  }

  function frame(root) {
    // The face: the meshes with morph targets, or the whole model.
    const box = new THREE.Box3();
    root.updateMatrixWorld(true);
    for (const mesh of model.meshes) box.expandByObject(mesh);
    if (box.isEmpty()) box.setFromObject(root);
    const size = box.getSize(new THREE.Vector3());
    const centre = box.getCenter(new THREE.Vector3());
    const height = Math.max(size.y, size.x) * FRAME_MARGIN;
    const distance = height / 2 / Math.tan(THREE.MathUtils.degToRad(CAMERA_FOV / 2)) + size.z / 2;
    camera.position.set(centre.x, centre.y, centre.z + distance);
    camera.lookAt(centre);
    camera.near = distance / 100;
    camera.far = distance * 10;
    camera.updateProjectionMatrix();
  }

  function install(name, gltf) {
    if (model) {
      scene.remove(model.root);
      if (model.vrm) VRMUtils.deepDispose(model.root);
    }
    const vrm = gltf.userData.vrm ?? null;
    const root = vrm ? vrm.scene : gltf.scene;
    if (vrm?.meta?.metaVersion === '0') VRMUtils.rotateVRM0(vrm);
    const meshes = [];
    root.traverse((o) => { if (o.isMesh && o.morphTargetDictionary) meshes.push(o); });
    const morphNames = new Set(meshes.flatMap((m) => Object.keys(m.morphTargetDictionary)));
    const expressionNames = new Set(vrm?.expressionManager?.expressions.map((e) => e.expressionName) ?? []);
    let head = null;
    if (vrm) {
      head = vrm.humanoid?.getNormalizedBoneNode('head') ?? null;
    } else {
      root.traverse((o) => { if (!head && !o.isMesh && HEAD_NODE.test(o.name)) head = o; });
    }
    const turned = head ?? root;
    model = { name, root, vrm, meshes, morphNames, expressionNames, head, turned,
      rest: turned.quaternion.clone(), vrm0: vrm?.meta?.metaVersion === '0' };
    scene.add(root);
    frame(root);
    const best = bestMap();
    if (best) chooseBuiltin(best); else listTargets();
    apply();
    setStatus(`${name}: ${vrm ? `VRM ${vrm.meta?.metaVersion === '0' ? '0.x' : '1.0'}` : 'glTF'}, ` +
      `${head ? 'the head bone' : 'the model\'s root'} turns with the pose`);
  }

  function load(name, source, { missing } = {}) {
    setStatus(`Loading ${name}…`);
    const parse = typeof source === 'string'
      ? loader.loadAsync(source)
      : loader.parseAsync(source, '');
    loading = parse.then((gltf) => install(name, gltf), (e) => {
      // three's file loader gives the HTTP response of a file not found.
      const notFound = e?.response?.status === 404;
      setStatus(missing && notFound ? missing : `${name}: not a model the view can show (${e.message ?? e})`, true);
    });
    return loading;
  }

  function apply() {
    if (!model || !map || !last) return;
    const values = map.apply(last.weights);
    const { vrm } = model;
    const direct = [];
    map.targets.forEach((name, i) => {
      if (vrm && model.expressionNames.has(name)) vrm.expressionManager.setValue(name, values[i]);
      else if (model.morphNames.has(name)) direct.push([name, values[i]]);
    });
    const q = gltfQuaternion(kx.headQuaternion(last.pose));
    if (vrm) {
      model.turned.quaternion.copy(model.head && model.vrm0 ? vrm0Quaternion(q) : q);
      vrm.update(0);
    } else {
      model.turned.quaternion.copy(q).multiply(model.rest);
    }
    // After the VRM's own update, which sets the morph targets its
    // expressions bind.
    for (const [name, value] of direct) {
      for (const mesh of model.meshes) {
        const index = mesh.morphTargetDictionary[name];
        if (index !== undefined) mesh.morphTargetInfluences[index] = value;
      }
    }
    dirty = true;
  }

  function render() {
    renderer.render(scene, camera);
    dirty = false;
  }
  (function tick() {
    if (dirty) render();
    requestAnimationFrame(tick);
  })();

  mapSelect.replaceChildren(...kx.builtinMaps.map((name) => new Option(name, name)));
  let fileMap = null;  // {json, source} of the map file opened last
  mapSelect.addEventListener('change', () => {
    if (mapSelect.value !== '') chooseBuiltin(mapSelect.value);
    else if (fileMap) { const next = new kx.NameMap(fileMap); useMap(next, next.name); }
  });
  mapFile.addEventListener('change', async (event) => {
    const [file] = event.target.files;
    event.target.value = '';
    if (!file) return;
    try {
      const text = { json: await file.text(), source: file.name };
      const next = new kx.NameMap(text);
      fileMap = text;
      const option = new Option(`${next.name} (${file.name})`, '');
      mapSelect.querySelector('option[data-file]')?.remove();
      option.dataset.file = 'true';
      mapSelect.append(option);
      mapSelect.value = '';
      useMap(next, next.name);
    } catch (e) {
      setStatus(e.message, true);
    }
  });
  modelFile.addEventListener('change', async (event) => {
    const [file] = event.target.files;
    event.target.value = '';
    if (file) openFile(file);
  });

  async function openFile(file) {
    return load(file.name, await file.arrayBuffer());
  }

  chooseBuiltin('mt');

  return {
    // The weights (18, by kx.channelNames) and pose of the frame shown.
    show(weights, pose) {
      last = { weights: Float32Array.from(weights), pose: { ...pose } };
      apply();
    },
    openFile,
    loadBuilt: () => load('the built head', BUILT_HEAD, {
      missing: 'No built head here: the build makes it where Debian\'s blender is installed. Open a model.',
    }),
    // For the tests: the model's state after the last frame.
    get loading() { return loading; },
    get mapName() { return mapLabel; },
    influences() {
      const out = {};
      for (const mesh of model?.meshes ?? []) {
        for (const [name, index] of Object.entries(mesh.morphTargetDictionary)) {
          out[name] ??= mesh.morphTargetInfluences[index];
        }
      }
      return out;
    },
    expressions() {
      const out = {};
      for (const name of model?.expressionNames ?? []) out[name] = model.vrm.expressionManager.getValue(name);
      return out;
    },
    headQuaternion: () => model?.turned.quaternion.toArray(),
    render,
    canvas,
  };
}
