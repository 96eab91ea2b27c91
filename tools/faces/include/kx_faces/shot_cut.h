// Cuts in a video, told from the pictures themselves rather than from the
// landmarks: a face's landmarks jitter, talk and turn within a shot, and a
// cut to the same person in the same place moves them by no more. The
// score compares each frame's small grey thumbnail with the one before,
// as scene detection in video editing does (docs/tracker.md, "Cuts").
// Plain C++, so that the browser's module compiles it too.
#ifndef KX_FACES_SHOT_CUT_H_
#define KX_FACES_SHOT_CUT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx::faces {

// The thumbnail's side, in pixels, whatever the frame's aspect: small
// enough that a face's own movement blurs into a few pixels and costs
// nothing, large enough that a cut to the mirrored picture still shows.
constexpr int ShotThumbnailSide = 32;

// A score above this is a cut (docs/tracker.md, "Cuts", gives the
// margins measured on real footage).
constexpr double DefaultCutThreshold = 0.08;

// One frame's grey thumbnail: `width` x `height` bytes, row by row, no
// padding between rows.
struct GreyThumbnail {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
};

// How much the picture changed between two thumbnails of one size, from 0
// (the same) to 1: the mean absolute difference of their pixels, each
// taken from its own thumbnail's mean so that a change of exposure alone
// is no cut, in units of the full grey range. Throws std::invalid_argument
// for thumbnails of different or empty sizes.
double ShotChange(const GreyThumbnail& before, const GreyThumbnail& now);

// Follows a video frame by frame. `Offer` every frame's thumbnail in order;
// it says whether a new shot starts there. The first frame, and a frame
// whose thumbnail differs in size from the last one, start a shot.
class ShotCutDetector {
 public:
  // Throws std::invalid_argument unless 0 < threshold <= 1.
  explicit ShotCutDetector(double threshold = DefaultCutThreshold);

  bool Offer(const GreyThumbnail& frame);
  // The score of the last offered frame against the one before (0 for a
  // frame that started a shot with nothing to compare).
  double lastScore() const { return lastScore_; }
  double threshold() const { return threshold_; }
  // Forgets the last frame: the next one starts a shot.
  void Reset();

 private:
  double threshold_;
  std::vector<uint8_t> last_;
  int lastWidth_ = 0;
  int lastHeight_ = 0;
  double lastScore_ = 0.0;
};

}  // namespace kx::faces

#endif  // KX_FACES_SHOT_CUT_H_
