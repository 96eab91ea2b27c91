// The overlay: each frame enlarged for viewing, with the landmarks, the 22
// record points and, in a panel beside it, the 18 channel weights as bars.
#ifndef KX_TRACKER_OVERLAY_H_
#define KX_TRACKER_OVERLAY_H_

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kx_toolkit/output_file.h"
#include "kx_tracker/face_tracker.h"

namespace kx::tracker {

// Frames lower than this are enlarged by a whole factor for the overlay, so
// that a small clip's landmarks and the channel names stay legible.
constexpr int MinOverlayHeight = 480;
// Width of the panel of channel bars, in overlay pixels.
constexpr int ChannelPanelWidth = 320;

// One overlay picture. `face` null marks a frame without a face; `weights`
// and `names` are KX_CHANNEL_COUNT entries each.
cv::Mat DrawOverlay(const cv::Mat& frame, const FoundFace* face,
                    const float* weights, const char* const* names);

// Writes overlay pictures to a video (.mp4 in MPEG-4 Part 2, .avi in
// Motion JPEG) or, for an image path (.png, .jpg, ...), the last picture,
// as toolkit::OutputFile writes any output: complete or not at all.
class OverlayWriter {
 public:
  // Throws std::runtime_error for a path of another kind, and FileError for
  // one that cannot be written or is one of `inputs`.
  OverlayWriter(const std::string& path, double framesPerSecond,
                const std::vector<toolkit::FileId>& inputs = {});
  OverlayWriter(const OverlayWriter&) = delete;
  OverlayWriter& operator=(const OverlayWriter&) = delete;

  // Pictures of another size than the first are scaled to it. Throws
  // std::runtime_error when the video cannot be created.
  void Add(const cv::Mat& picture);
  // Closes the video or writes the picture; throws std::runtime_error when
  // nothing was added or the file cannot be written.
  void Finish();
  const std::string& path() const { return path_; }
  const toolkit::OutputFile& file() const { return out_; }

 private:
  std::string path_;
  std::string extension_;  // lower case, with the dot
  double framesPerSecond_;
  bool picture_;
  toolkit::OutputFile out_;
  // The encoder writes to a path of its own; Finish copies it to out_.
  std::optional<toolkit::ScratchFile> video_file_;
  cv::VideoWriter video_;
  cv::Mat last_;
};

}  // namespace kx::tracker

#endif  // KX_TRACKER_OVERLAY_H_
