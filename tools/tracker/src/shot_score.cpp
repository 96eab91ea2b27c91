#include "kx_tracker/shot_score.h"

#include <opencv2/imgproc.hpp>

#include "kx_tracker/face_models.h"

namespace kx::tracker {

faces::GreyThumbnail ShotThumbnail(const cv::Mat& frame, cv::Mat& buffer) {
  cv::Mat grey;
  const cv::Mat view = ToGrey(frame, grey);
  // Area averaging: every pixel counts, so a thumbnail does not flicker
  // with the picture's noise.
  cv::resize(view, buffer,
             cv::Size(faces::ShotThumbnailSide, faces::ShotThumbnailSide), 0, 0,
             cv::INTER_AREA);
  return {buffer.data, buffer.cols, buffer.rows};
}

std::optional<double> ShotScorer::Score(const cv::Mat& frame) {
  if (frame.empty()) return std::nullopt;
  const faces::GreyThumbnail now = ShotThumbnail(frame, now_);
  std::optional<double> score;
  if (!last_.empty()) {
    score = faces::ShotChange({last_.data, last_.cols, last_.rows}, now);
  }
  std::swap(last_, now_);
  return score;
}

}  // namespace kx::tracker
