/*
 * Draws a video frame enlarged by a whole factor, with the face's points over it and a panel of
 * channel weights beside it, and writes such pictures to a file. DrawOverlay keeps no state, while
 * OverlayWriter takes the finished pictures through Add and needs Finish after the last one to
 * produce its output. The path's extension decides once, at construction, between a video and a
 * single picture. A video is built in a temporary file and copied to the output stream at the end;
 * of a single picture only the last one added is encoded.
 */
#include "kx_tracker/overlay.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "KX_IExpressionMapper.h"
#include "kx_tracker/frame_source.h"

namespace kx::tracker {
namespace {

// Colours, BGR.
const cv::Scalar LandmarkColour(80, 220, 80);
const cv::Scalar RecordPointColour(0, 160, 255);
const cv::Scalar BoxColour(200, 200, 200);
const cv::Scalar PanelColour(32, 32, 32);
const cv::Scalar TextColour(235, 235, 235);
const cv::Scalar BarColour(255, 170, 60);
const cv::Scalar NegativeBarColour(90, 90, 230);
const cv::Scalar ZeroLineColour(120, 120, 120);

// The bar spans weights from BarLowest to BarHighest; weights beyond are
// drawn to the end, their figure shows the value.
constexpr double BarLowest = -0.5;
// The range is 2.0 wide, so zero lies a quarter of the way along the bar: 0.5 / 2.0.
constexpr double BarHighest = 1.5;

// With factor 3, x = 10 gives 10.5 * 3 - 0.5 = 31, the middle of overlay pixels 30 to 32.
cv::Point ToOverlay(const Point2& p, int factor) {
  // Pixel centres: frame pixel i covers overlay pixels i*f to i*f + f - 1.
  return {static_cast<int>(std::lround((p.x + 0.5) * factor - 0.5)),
          static_cast<int>(std::lround((p.y + 0.5) * factor - 0.5))};
}

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values, which a plain char above 127 can be; hence the
  // cast.
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// `weights` and `names` each need KX_CHANNEL_COUNT entries in the same order. A null `face` draws
// the frame with a "no face" note.
cv::Mat DrawOverlay(const cv::Mat& frame, const FoundFace* face,
                    const float* weights, const char* const* names) {
  // Rounded up to the smallest whole factor that reaches MinOverlayHeight: for a minimum of 720,
  // 480 rows would give 1199 / 480 = 2. The inner max keeps a frame of no rows from dividing by
  // zero.
  const int factor = std::max(
      1, (MinOverlayHeight + frame.rows - 1) / std::max(1, frame.rows));
  cv::Mat picture(frame.rows * factor, frame.cols * factor + ChannelPanelWidth,
                  CV_8UC3, PanelColour);
  // Shares its pixels with `picture`, so drawing here lands in the result, and whatever passes the
  // edge is clipped before it reaches the panel.
  cv::Mat view =
      picture(cv::Rect(0, 0, frame.cols * factor, frame.rows * factor));
  cv::Mat colour;
  if (frame.channels() == 1) {
    cv::cvtColor(frame, colour, cv::COLOR_GRAY2BGR);
  } else if (frame.channels() == 4) {
    cv::cvtColor(frame, colour, cv::COLOR_BGRA2BGR);
  } else {
    // No copy: the frame's pixels are shared, and only read below.
    colour = frame;
  }
  // The destination already has the right size and, for 8-bit frames, the right type, so resize
  // fills `picture` in place instead of allocating. Nearest neighbour makes each frame pixel a
  // plain block, which ToOverlay's centres rely on.
  cv::resize(colour, view, view.size(), 0, 0, cv::INTER_NEAREST);

  // Marks grow with the enlargement: factor 4 gives mesh dots of radius 2, landmark dots of radius
  // 3 and rings of radius 6.
  const int dot = std::max(2, factor);
  if (face != nullptr) {
    cv::rectangle(view, ToOverlay({face->box.left, face->box.top}, factor),
                  ToOverlay({face->box.right, face->box.bottom}, factor),
                  BoxColour, 1, cv::LINE_AA);
    if (face->mesh) {
      // The mesh's points, many and close together: small dots.
      for (const faces::Point3& p : *face->mesh) {
        cv::circle(view, ToOverlay({p.x, p.y}, factor), std::max(1, dot / 2),
                   LandmarkColour, cv::FILLED, cv::LINE_AA);
      }
      for (const faces::MeshSource& source : faces::MeshCorrespondence) {
        cv::circle(view, ToOverlay(MeanOf(*face->mesh, source), factor),
                   dot + 2, RecordPointColour, 2, cv::LINE_AA);
      }
    } else {
      for (const Point2& p : face->landmarks) {
        cv::circle(view, ToOverlay(p, factor), dot / 2 + 1, LandmarkColour,
                   cv::FILLED, cv::LINE_AA);
      }
      for (const LandmarkSource& source : Correspondence) {
        Point2 mean;
        for (int i = 0; i < source.count; ++i) {
          // Each term is divided before it is added, so the sum is the mean: x of 10 and 14 give 5
          // + 7 = 12.
          mean.x += face->landmarks[source.landmarks[i]].x / source.count;
          mean.y += face->landmarks[source.landmarks[i]].y / source.count;
        }
        cv::circle(view, ToOverlay(mean, factor), dot + 2, RecordPointColour, 2,
                   cv::LINE_AA);
      }
    }
  } else {
    cv::putText(view, "no face", {10, view.rows - 12}, cv::FONT_HERSHEY_SIMPLEX,
                0.8, NegativeBarColour, 2, cv::LINE_AA);
  }

  // The panel: one row per channel, its name, a bar and the figure.
  const int left = view.cols + 8;
  const int rowHeight = std::max(12, (picture.rows - 8) / KX_CHANNEL_COUNT);
  // Rows of 12 pixels get a scale of 0.4; from 14 pixels on the cap of 0.45 holds.
  const double textScale = std::min(0.45, rowHeight / 30.0);
  // The name has 130 pixels before the bar and the figure 50 after it, so ChannelPanelWidth must
  // stay well above 188 for a bar to remain.
  const int barLeft = left + 130;
  const int barWidth = picture.cols - barLeft - 50;
  // Weight 0.5 gives t = 0.5, the middle of the bar; 2.0 is clamped to 1.5 and ends at the right
  // edge.
  const auto barX = [&](double w) {
    const double t = (std::clamp(w, BarLowest, BarHighest) - BarLowest) /
                     (BarHighest - BarLowest);
    return barLeft + static_cast<int>(std::lround(t * barWidth));
  };
  for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
    const int top = 4 + i * rowHeight;
    const int baseline = top + rowHeight * 3 / 4;
    cv::putText(picture, names[i], {left, baseline}, cv::FONT_HERSHEY_SIMPLEX,
                textScale, TextColour, 1, cv::LINE_AA);
    const int zero = barX(0.0);
    const int end = barX(weights[i]);
    // The bar starts at zero, not at the left edge: a negative weight runs left from there, so the
    // corners are put in order first.
    cv::rectangle(picture, {std::min(zero, end), top + 3},
                  {std::max(zero, end), top + rowHeight - 3},
                  weights[i] < 0 ? NegativeBarColour : BarColour, cv::FILLED);
    cv::line(picture, {zero, top + 1}, {zero, top + rowHeight - 1},
             ZeroLineColour, 1);
    char figure[16];
    std::snprintf(figure, sizeof figure, "%.2f",
                  static_cast<double>(weights[i]));
    cv::putText(picture, figure, {barLeft + barWidth + 6, baseline},
                cv::FONT_HERSHEY_SIMPLEX, textScale, TextColour, 1,
                cv::LINE_AA);
  }
  return picture;
}

namespace {

// `path` itself, once it is known to name a video or a picture.
const std::string& OverlayPath(const std::string& path) {
  // Compared in lower case, so "A.MP4" passes. The reference returned is the argument itself and
  // lives no longer than it.
  const std::string extension =
      Lower(std::filesystem::path(path).extension().string());
  if (!IsImageFile(path) && extension != ".mp4" && extension != ".avi") {
    throw std::runtime_error(
        path + ": the overlay is a .mp4 or .avi video or a picture");
  }
  return path;
}

}  // namespace

OverlayWriter::OverlayWriter(const std::string& path, double framesPerSecond,
                             const std::vector<toolkit::FileId>& inputs)
    : path_(OverlayPath(path)),
      extension_(Lower(std::filesystem::path(path).extension().string())),
      framesPerSecond_(framesPerSecond),
      picture_(IsImageFile(path)),
      out_(path, inputs) {
  if (!picture_) {
    // cv::VideoWriter writes to a named file, not to a stream, so the video cannot go straight to
    // `out_`.
    video_file_.emplace(std::filesystem::temp_directory_path().string(),
                        extension_);
  }
}

void OverlayWriter::Add(const cv::Mat& picture) {
  if (picture_) {
    // A deep copy, since a cv::Mat assignment would share pixels that the caller may draw over.
    last_ = picture.clone();
    return;
  }
  // Opened with the first picture, whose size becomes the video's.
  if (!video_.isOpened()) {
    const int fourcc = extension_ == ".mp4"
                           ? cv::VideoWriter::fourcc('m', 'p', '4', 'v')
                           : cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    if (!video_.open(video_file_->path(), cv::CAP_FFMPEG, fourcc,
                     framesPerSecond_, picture.size(), true)) {
      throw std::runtime_error(path_ + ": cannot create the overlay video");
    }
    // For a video, `last_` only remembers the size; its pixels are never filled or read.
    last_ = cv::Mat(picture.size(), picture.type());
  }
  if (picture.size() == last_.size()) {
    video_.write(picture);
  } else {
    // A video has one frame size, so a picture of another size is stretched to the first one's,
    // without keeping its proportions.
    cv::Mat fitted;
    cv::resize(picture, fitted, last_.size());
    video_.write(fitted);
  }
}

void OverlayWriter::Finish() {
  if (picture_) {
    if (last_.empty()) throw std::runtime_error(path_ + ": no frame to draw");
    std::vector<uchar> bytes;
    // The smallest PNG; other formats ignore the setting.
    if (!cv::imencode(extension_, last_, bytes,
                      {cv::IMWRITE_PNG_COMPRESSION, 9})) {
      throw std::runtime_error(path_ + ": cannot encode the overlay picture");
    }
    out_.stream().write(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()));
  } else {
    if (!video_.isOpened())
      throw std::runtime_error(path_ + ": no frame to draw");
    // Closes the video file, which writes what is still pending, such as an MP4's index; copied
    // earlier, it would be incomplete.
    video_.release();
    video_file_->CopyTo(out_.stream());
  }
  // Reached only if nothing above threw, so a failed encoding or an empty run commits nothing.
  out_.Commit();
}

}  // namespace kx::tracker
