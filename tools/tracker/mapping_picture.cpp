// kx_tracker_mapping_picture PICTURE OUT.png: the face of PICTURE, enlarged,
// with its 68 landmarks numbered and the 22 feature points they place
// labelled by FeaturePointId: the picture of docs/tracker.md.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "kx_toolkit/output_file.h"
#include "kx_tracker/face_tracker.h"

namespace {

// Height of the picture, pixels.
constexpr int PictureHeight = 900;

}  // namespace

int main(int argc, char** argv) {
  using namespace kx::tracker;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PICTURE OUT.png\n", argv[0]);
    return 2;
  }
  try {
    const cv::Mat image = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (image.empty())
      throw std::runtime_error(std::string(argv[1]) + ": cannot read");
    // One picture: searched whole, at its own size, as kxmap track does.
    TrackerSettings settings;
    settings.detectEvery = 1;
    settings.detectSize = 0;
    FaceTracker tracker(DefaultModelPath(), settings);
    const auto face = tracker.Find(image);
    if (!face) throw std::runtime_error(std::string(argv[1]) + ": no face");

    // The face's box, widened so that the brows and the chin have room.
    const FaceBox& b = face->box;
    const double side = 1.25 * std::max(b.right - b.left, b.bottom - b.top);
    const double cx = 0.5 * (b.left + b.right), cy = 0.5 * (b.top + b.bottom);
    cv::Rect crop(static_cast<int>(cx - side / 2),
                  static_cast<int>(cy - side / 2), static_cast<int>(side),
                  static_cast<int>(side));
    crop &= cv::Rect(0, 0, image.cols, image.rows);
    const double zoom = static_cast<double>(PictureHeight) / crop.height;
    cv::Mat picture;
    cv::resize(image(crop), picture, cv::Size(), zoom, zoom, cv::INTER_CUBIC);
    // Dimmed, so that the marks stand out.
    picture.convertTo(picture, -1, 0.6, 0);
    const auto at = [&](const Point2& p) {
      return cv::Point(
          static_cast<int>(std::lround((p.x - crop.x + 0.5) * zoom)),
          static_cast<int>(std::lround((p.y - crop.y + 0.5) * zoom)));
    };
    for (int i = 0; i < LandmarkCount; ++i) {
      const cv::Point p = at(face->landmarks[i]);
      cv::circle(picture, p, 3, cv::Scalar(80, 220, 80), cv::FILLED,
                 cv::LINE_AA);
      cv::putText(picture, std::to_string(i), p + cv::Point(4, -4),
                  cv::FONT_HERSHEY_SIMPLEX, 0.35, cv::Scalar(150, 240, 150), 1,
                  cv::LINE_AA);
    }
    const FeaturePoints features = FeaturePointsOf(face->landmarks);
    for (uint32_t i = 0; i < kx::MaxPointCount; ++i) {
      const kx::FeaturePointId id = kx::PointLayout22[i];
      const cv::Point p = at(features[i]);
      cv::circle(picture, p, 9, cv::Scalar(0, 160, 255), 2, cv::LINE_AA);
      // Labels of the lower lip's points below them, the rest above.
      const bool below = id == 111 || id == 120 || id == 121;
      cv::putText(picture, std::to_string(id),
                  p + cv::Point(-14, below ? 30 : -14),
                  cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 200, 255), 2,
                  cv::LINE_AA);
    }
    cv::putText(picture,
                "green: landmark index; orange: feature point of the record",
                {12, picture.rows - 14}, cv::FONT_HERSHEY_SIMPLEX, 0.6,
                cv::Scalar(235, 235, 235), 1, cv::LINE_AA);
    // Encoded first, so that a picture that cannot be encoded leaves OUT as
    // it was; never written over PICTURE.
    std::vector<uchar> bytes;
    if (!cv::imencode(std::filesystem::path(argv[2]).extension().string(),
                      picture, bytes)) {
      throw std::runtime_error(std::string(argv[2]) + ": cannot write");
    }
    std::vector<kx::toolkit::FileId> inputs;
    if (const auto id = kx::toolkit::FileIdOf(argv[1])) inputs.push_back(*id);
    kx::toolkit::OutputFile out(argv[2], inputs);
    out.stream().write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
    out.Commit();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
