// The frames that the tracker reads: a video file, a folder of images (in
// name order), a single image, or a V4L2 camera.
#ifndef KX_TRACKER_FRAME_SOURCE_H_
#define KX_TRACKER_FRAME_SOURCE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace kx::tracker {

// Frame rate given to image folders and single images, whose files carry
// none, and to videos that report none.
constexpr double DefaultFramesPerSecond = 30.0;

class FrameSource {
 public:
  // A video file, an image file or a folder of images, by what `path` is.
  // Throws std::runtime_error naming `path` when it is missing, empty or
  // not readable as any of these.
  static std::unique_ptr<FrameSource> Open(const std::string& path);
  // Camera `index` (/dev/videoN); throws std::runtime_error when it cannot
  // be opened.
  static std::unique_ptr<FrameSource> OpenCamera(int index);

  virtual ~FrameSource() = default;
  // The next frame (BGR), or false at the end. Throws std::runtime_error
  // for an image of a folder that cannot be read.
  virtual bool Next(cv::Mat& frame) = 0;
  // Frames expected in all, or 0 when unknown (a camera).
  virtual uint64_t frameCount() const = 0;
  virtual double framesPerSecond() const = 0;
  // Files have an end; a camera runs until stopped.
  virtual bool isLive() const { return false; }
  const std::string& name() const { return name_; }

 protected:
  explicit FrameSource(std::string name) : name_(std::move(name)) {}

 private:
  std::string name_;
};

// Whether `path` names a picture by its extension (.png, .jpg, ...).
bool IsImageFile(const std::string& path);

}  // namespace kx::tracker

#endif  // KX_TRACKER_FRAME_SOURCE_H_
