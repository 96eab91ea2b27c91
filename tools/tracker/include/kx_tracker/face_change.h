// Whether a frame shows another face than the one the mapper was started
// on: a cut in a video, or another person in front of the camera. The
// mapper measures every frame against its neutral face, so a second face
// read against the first one's neutral shows as an expression that nobody
// made (docs/tracker.md, "Cuts and another face: `--recalibrate`").
#ifndef KX_TRACKER_FACE_CHANGE_H_
#define KX_TRACKER_FACE_CHANGE_H_

#include <optional>

#include "kx_toolkit/record_writer.h"
#include "kx_tracker/face_tracker.h"

namespace kx::tracker {

// A frame-to-frame jump of the face's shape larger than this, in anchor
// spreads, is another face (ShapeJump). Between frames of the test clip,
// talking and nodding, the shape jumps by at most 0.052; at a cut from it
// to another face, in his place or beside him, by 0.088 to 0.127
// (docs/tracker.md, "Cuts and another face").
constexpr double MaxShapeJump = 0.075;

// How far the face's shape moved from `before` to `now`, in anchor
// spreads: the root mean square of the points' movements in the face's own
// frame (where the head's position, size and turn are taken out), over
// every point but the lips' eight, which speech moves by more than a cut
// moves the rest (0.13 between frames of the clip).
double ShapeJump(const toolkit::TrackerFrame& before,
                 const toolkit::TrackerFrame& now);

// Why a frame was taken for another face.
enum class FaceChange {
  Same,
  Elsewhere,  // the detector found a face not where the last one was
  Shape,      // the face's shape jumped (ShapeJump)
};

// Follows the faces of a run, frame by frame. `Offer` each frame with a
// face in order, with the record built from it; frames without a face need
// not be offered (a loss is judged by where the face comes back).
class FaceChangeDetector {
 public:
  FaceChange Offer(const FoundFace& face, const toolkit::TrackerFrame& frame);
  // The last ShapeJump measured (0 on the first frame).
  double lastJump() const { return lastJump_; }

 private:
  std::optional<toolkit::TrackerFrame> last_;
  double lastJump_ = 0.0;
};

}  // namespace kx::tracker

#endif  // KX_TRACKER_FACE_CHANGE_H_
