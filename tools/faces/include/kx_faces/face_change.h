// Whether the face after a cut (or after a long loss) is the one the
// mapper was started on. The mapper measures every frame against its
// neutral face, so another face read against the first one's neutral shows
// as an expression nobody made; but starting again on the same face throws
// its neutral away. The judge compares several frames of the face found
// again with the neutral record, by where the head is, how large, and the
// shape of its points outside the lips (docs/tracker.md, "Cuts and another
// face"). Plain C++, so that the browser's module compiles it too.
#ifndef KX_FACES_FACE_CHANGE_H_
#define KX_FACES_FACE_CHANGE_H_

#include <cstddef>
#include <vector>

#include "kx_toolkit/record_writer.h"
#include "kx_toolkit/session_file.h"

namespace kx::faces {

// How far the face's shape moved from `before` to `now`, in anchor
// spreads: the root mean square of the points' movements in the face's own
// frame (where the head's position, size and turn are taken out), over
// every point but the lips' eight, which speech moves by more than a
// change of face moves the rest.
double ShapeJump(const toolkit::TrackerFrame& before,
                 const toolkit::TrackerFrame& now);

// Frames with a face the judge reads before it decides: one frame's fit
// can be off (a blink, a half-turned head), the median of these is not.
constexpr size_t JudgedFrames = 5;

// The scales of the judge, each a median over the judged frames, by which
// Unlikeness adds them up (docs/tracker.md gives the figures they come
// from): the head's centroid from the neutral's, in the neutral's anchor
// spreads;
constexpr double MaxSamePlace = 1.0;
// its size from the neutral's, as |ln(scale / neutral scale)|;
constexpr double MaxSameSize = 0.2;
// its shape from the neutral's (ShapeJump), in anchor spreads.
constexpr double MaxSameShape = 0.07;

// What the judge measured, each the median over the frames read.
struct FaceLikeness {
  double place = 0.0;
  double size = 0.0;
  double shape = 0.0;
  size_t frames = 0;
};

// How unlike the neutral's face the judged frames are: the length of the
// vector of the three medians, each over its limit. Each alone within its
// limit can still add up to another face (one as large, where he was, of
// a shape near the limit): above 1 is another face.
double Unlikeness(const FaceLikeness& likeness);

class SameFaceJudge {
 public:
  // `neutral` is the record the mapper was started on, `viewport` the
  // run's (its height and field of view give the anchor spread in pixels).
  SameFaceJudge(const toolkit::TrackerFrame& neutral,
                const toolkit::Viewport& viewport);

  // One more frame of the face found after the cut.
  void Offer(const toolkit::TrackerFrame& frame);
  // Whether enough frames were read to decide (JudgedFrames).
  bool ready() const { return place_.size() >= JudgedFrames; }
  // The medians so far (all 0 before any frame).
  FaceLikeness likeness() const;
  // Whether the frames read so far show the neutral's face: an
  // Unlikeness of at most 1. True before any frame: nothing shows another
  // face.
  bool Same() const;

 private:
  toolkit::TrackerFrame neutral_;
  double spreadPixels_;  // the neutral's anchor spread, in viewport pixels
  std::vector<double> place_;
  std::vector<double> size_;
  std::vector<double> shape_;
};

}  // namespace kx::faces

#endif  // KX_FACES_FACE_CHANGE_H_
