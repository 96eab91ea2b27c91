// The face mesh model (vendor/face_mesh, served from the playground's own
// folder), loaded when first needed and run on one picture at a time.

// Where the face mesh model's files are served.
const MESH_FOLDER = 'vendor/face_mesh/';
// The mesh's landmarks that the adapter reads; the model's iris landmarks,
// if any, come after them.
export const MESH_LANDMARKS = 468;

// Loads the mesh model's script once: it defines window.FaceMesh.
let meshScript;
function loadMeshScript() {
  meshScript ??= new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = `${MESH_FOLDER}face_mesh.js`;
    script.onload = () => resolve(window.FaceMesh);
    script.onerror = () => reject(new Error(`${script.src} did not load`));
    document.head.append(script);
  });
  return meshScript;
}

// The model, ready to run: find(picture) gives the one face's landmarks
// ({x, y, z} as fractions of the picture), or undefined when it finds no
// face; reset() makes the next search cover the whole picture again rather
// than start from where the last face was.
export async function loadMeshModel() {
  const FaceMesh = await loadMeshScript();
  const mesh = new FaceMesh({ locateFile: (file) => MESH_FOLDER + file });
  mesh.setOptions({ maxNumFaces: 1, refineLandmarks: false,
    minDetectionConfidence: 0.5, minTrackingConfidence: 0.5 });
  // The model's result for the picture sent last.
  let result;
  mesh.onResults((r) => { result = r; });
  await mesh.initialize();
  return {
    async find(picture) {
      result = undefined;
      await mesh.send({ image: picture });
      return result?.multiFaceLandmarks?.[0];
    },
    reset() { mesh.reset(); },
  };
}

// The landmarks as the module's adaptMesh takes them, x, y, z of each in
// turn, into `xyz` (3 x MESH_LANDMARKS long, refilled for every frame).
export function meshCoordinates(landmarks, xyz) {
  for (let i = 0; i < MESH_LANDMARKS; ++i) {
    xyz[3 * i] = landmarks[i].x;
    xyz[3 * i + 1] = landmarks[i].y;
    xyz[3 * i + 2] = landmarks[i].z;
  }
  return xyz;
}
