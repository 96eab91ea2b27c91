// The camera view's picture: the frame as the model saw it, with the
// mesh's landmarks, mirrored on request. The tracking never sees the
// mirror, so the subject's left stays the subject's left.
import { MESH_LANDMARKS } from './mesh_model.js';

// Radius of a drawn landmark, in image pixels.
const LANDMARK_RADIUS = 1.2;
// The landmarks' colour.
const LANDMARK_COLOUR = '#3ddc84';

// Draws the video's current frame on the canvas, which takes the frame's
// size, and the landmarks when there are any.
export function drawFrame(canvas, video, landmarks, mirrored) {
  const width = video.videoWidth;
  const height = video.videoHeight;
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const context = canvas.getContext('2d');
  context.save();
  if (mirrored) {
    context.translate(width, 0);
    context.scale(-1, 1);
  }
  context.drawImage(video, 0, 0, width, height);
  if (landmarks) {
    context.fillStyle = LANDMARK_COLOUR;
    for (let i = 0; i < MESH_LANDMARKS; ++i) {
      context.beginPath();
      context.arc(landmarks[i].x * width, landmarks[i].y * height, LANDMARK_RADIUS, 0, 2 * Math.PI);
      context.fill();
    }
  }
  context.restore();
}
