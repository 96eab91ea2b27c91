// The shot-change score of each frame (kx_faces/shot_cut.h), from the
// frame's small grey thumbnail: where frames are decoded, so that the
// tracking thread only compares it with the threshold.
#ifndef KX_TRACKER_SHOT_SCORE_H_
#define KX_TRACKER_SHOT_SCORE_H_

#include <opencv2/core.hpp>
#include <optional>

#include "kx_faces/shot_cut.h"

namespace kx::tracker {

// The frame's grey thumbnail, ShotThumbnailSide square whatever its
// aspect, made in `buffer` (reused while the frames come).
faces::GreyThumbnail ShotThumbnail(const cv::Mat& frame, cv::Mat& buffer);

class ShotScorer {
 public:
  // How much `frame` changed from the last frame scored (faces::ShotChange);
  // nothing for the first frame and for an empty one (a picture that could
  // not be read, which the next one is not compared with).
  std::optional<double> Score(const cv::Mat& frame);

 private:
  cv::Mat grey_;
  cv::Mat last_;
  cv::Mat now_;
};

}  // namespace kx::tracker

#endif  // KX_TRACKER_SHOT_SCORE_H_
