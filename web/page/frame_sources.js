// The frames a camera view tracks, each once. A camera's newest frame is
// taken whenever the model is free, and the frames it showed meanwhile are
// counted as dropped. A file is stepped through frame by frame, as kxmap
// track reads one, so every frame is tracked in order whatever the
// machine's speed, and its frames are stamped with their time in the file.

// Where a step seeks inside a frame: its middle, clear of rounding at
// either edge.
const STEP_POSITION = 0.5;
// The first seek past a file's first frame, in seconds; it doubles until
// another frame shows.
const MIN_SEEK_STEP = 0.001;
// How long a seek may take to show its frame before the file counts as
// broken.
const SEEK_TIMEOUT_MS = 10000;

// The video's next frame shown, with its metadata.
const nextShownFrame = (video) => new Promise((resolve) => {
  video.requestVideoFrameCallback((now, metadata) => resolve({ now, ...metadata }));
});

// Seeks, and gives the metadata of the frame shown there: its mediaTime is
// that frame's own time in the file.
function showAt(video, seconds) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the video showed no frame at ${seconds} s`)), SEEK_TIMEOUT_MS);
    video.requestVideoFrameCallback((now, metadata) => { clearTimeout(timer); resolve(metadata); });
    video.currentTime = seconds;
  });
}

// The time from a file's first frame to its second, found by seeking ever
// further until another frame shows: the first step that does lands inside
// the second frame, short of the third. A file of one frame gives its
// whole length.
async function secondFrameStep(video, first) {
  for (let step = MIN_SEEK_STEP; first + step < video.duration; step *= 2) {
    const shown = await showAt(video, first + step);
    if (shown.mediaTime > first) return shown.mediaTime - first;
  }
  return video.duration;
}

// A camera's frames: the newest one each time the model is free, stamped
// with its capture time where the browser gives it. `counts.dropped` adds
// up the frames shown in between.
async function* cameraFrames(video, counts) {
  let last;
  for (;;) {
    const frame = await nextShownFrame(video);
    if (last !== undefined) counts.dropped += Math.max(0, frame.presentedFrames - last - 1);
    last = frame.presentedFrames;
    yield { timeUs: Math.round(1000 * (frame.captureTime ?? frame.now)) };
  }
}

// A file's frames, every one in order, from the start again after the
// last; the time goes on across the turns. Each step seeks half a frame
// into the next frame, reckoned from the frame shown last, so a frame's
// time never drifts from the file's; a frame longer than the one before is
// reached by further steps of that length.
async function* fileFrames(video, first, step) {
  let turnStart = 0;
  for (;;) {
    let shown = await showAt(video, first);
    let index = 0;
    let last = shown.mediaTime;
    for (;;) {
      yield { index, timeUs: Math.round(1e6 * (turnStart + last - first)) };
      let target = last + (1 + STEP_POSITION) * step;
      shown = undefined;
      while (target < video.duration) {
        shown = await showAt(video, target);
        if (shown.mediaTime > last) break;
        target += step;
      }
      if (!shown || !(shown.mediaTime > last)) break;
      last = shown.mediaTime;
      ++index;
    }
    turnStart += last - first + step;
  }
}

// The frame rate a camera is taken at when its stream does not say.
const FALLBACK_CAMERA_FPS = 30;

// Plays the camera's stream in `video`: {frames, framesPerSecond}, its
// frames once it shows them and the rate the camera says it gives.
export async function openCamera(video, stream, counts) {
  video.muted = true;
  video.srcObject = stream;
  video.loop = false;
  await video.play();
  const rate = stream.getVideoTracks()[0]?.getSettings().frameRate;
  return { frames: cameraFrames(video, counts), framesPerSecond: rate > 0 ? rate : FALLBACK_CAMERA_FPS };
}

// Loads the file at `url` in `video`: {frames, framesPerSecond}, its
// frames once it shows the first, and its rate from its first frame's
// length.
export async function openVideoFile(video, url) {
  video.muted = true;
  video.srcObject = null;
  video.loop = false;
  video.src = url;
  await new Promise((resolve, reject) => {
    video.addEventListener('loadeddata', resolve, { once: true });
    video.addEventListener('error', () => reject(new Error('the video file cannot be played')), { once: true });
  });
  const first = (await showAt(video, 0)).mediaTime;
  const step = await secondFrameStep(video, first);
  return { frames: fileFrames(video, first, step), framesPerSecond: 1 / step };
}
