// Frames read on a thread of their own while the tracker works on the last
// one, handed over through a bounded queue (docs/tracker.md, "Speed and the
// pipeline").
#ifndef KX_TRACKER_FRAME_PIPELINE_H_
#define KX_TRACKER_FRAME_PIPELINE_H_

#include <memory>

#include "kx_tracker/frame_source.h"

namespace kx::tracker {

// Frames a file's reader may run ahead of the tracker: enough to cover a
// slow decode, few enough that 640 x 480 frames hold under 4 MB.
constexpr size_t FileQueueFrames = 4;
// And the bytes they may hold, so that large frames (33 MB each at 3840 x
// 2880) queue one at a time rather than four: the queue's memory does not
// grow with the resolution.
constexpr size_t FileQueueBytes = size_t{16} << 20;
// A camera's reader keeps only its newest frame: one older than that is
// stale, and is dropped for the newer one, so that a row is never more than
// one frame behind the camera.
constexpr size_t CameraQueueFrames = 1;

// Reads `source` on a thread of its own. A live source drops its stale
// frames (dropped() counts them); any other source hands on every frame, in
// order, its reader waiting while the queue is full (FileQueueFrames, or
// FileQueueBytes once it holds a frame). The source's errors
// reach the caller of Next, after the frames read before them. Destroying
// the pipeline stops the reader; a camera's reader at the latest when the
// camera's next frame arrives.
std::unique_ptr<FrameSource> ReadInBackground(
    std::unique_ptr<FrameSource> source);

}  // namespace kx::tracker

#endif  // KX_TRACKER_FRAME_PIPELINE_H_
