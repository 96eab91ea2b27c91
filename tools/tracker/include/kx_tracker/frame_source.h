// The frames that the tracker reads: a video file, a folder of images (in
// name order), a single image, or a V4L2 camera.
#ifndef KX_TRACKER_FRAME_SOURCE_H_
#define KX_TRACKER_FRAME_SOURCE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kx_tracker/picture_size.h"

namespace kx::tracker {

// Frame rate given to image folders and single images, whose files carry
// none, and to videos that report none.
constexpr double DefaultFramesPerSecond = 30.0;

// What `--camera` asks of the device; 0 leaves the device's own choice.
struct CameraRequest {
  int width = 0;
  int height = 0;
  double fps = 0.0;
};

// "640 x 480 at 30 fps", and what was asked where the device gave
// something else: "640 x 480 at 30 fps (asked 1280 x 720 at 60 fps)".
std::string DescribeCamera(const CameraRequest& asked, int width, int height,
                           double fps);

// "WxH" as --size takes it: two positive whole numbers; nothing otherwise.
std::optional<std::pair<int, int>> ParseFrameSize(const std::string& text);

// A file that ends more than this many frames (or a hundredth of them)
// short of the frames it announces has ended early: a count estimated from
// the duration may be off by a frame or two.
constexpr uint64_t ShortEndSlackFrames = 2;

class FrameSource {
 public:
  using Clock = std::chrono::steady_clock;

  // A video file, an image file or a folder of images, by what `path` is.
  // Throws std::runtime_error naming `path` when it is missing, empty or
  // not readable as any of these, and when a picture or a video's frames
  // are larger than `maxPixels` (before decoding any).
  static std::unique_ptr<FrameSource> Open(
      const std::string& path, uint64_t maxPixels = DefaultMaxPixels);
  // Camera `index` (/dev/videoN); throws std::runtime_error when it cannot
  // be opened or gives frames larger than `maxPixels`.
  // The device is asked for `request` (and to buffer as little as it can);
  // description() then says what it gives.
  static std::unique_ptr<FrameSource> OpenCamera(
      int index, const CameraRequest& request = {},
      uint64_t maxPixels = DefaultMaxPixels);

  virtual ~FrameSource() = default;
  // The next frame (BGR), or false at the end. A picture of a folder that
  // cannot be read (or is larger than the limit) is an empty frame, which
  // shows no face, and a notice; a folder none of whose pictures could be
  // read throws std::runtime_error at its end.
  virtual bool Next(cv::Mat& frame) = 0;
  // Frames expected in all, or 0 when unknown (a camera).
  virtual uint64_t frameCount() const = 0;
  virtual double framesPerSecond() const = 0;
  // Files have an end; a camera runs until stopped.
  virtual bool isLive() const { return false; }
  // Whether each frame follows on from the last (a video, a camera), so
  // that a face may be followed from one to the next; images of a folder
  // need not.
  virtual bool consecutive() const { return true; }
  // When the frame that Next gave last was taken from the device or file.
  virtual Clock::time_point grabbedAt() const { return grabbedAt_; }
  // Frames the source skipped because they had gone stale (a camera read
  // faster than it is tracked).
  virtual uint64_t dropped() const { return 0; }
  // Pictures given as empty frames because they could not be read.
  virtual uint64_t skipped() const { return 0; }
  // The frames a file announced, when it ended early (ShortEndSlackFrames)
  // after the frames given; 0 when it did not.
  virtual uint64_t endedShortOf() const { return 0; }
  // Whether the source scores its own frames for cuts (shotChange), as
  // the reading thread of ReadInBackground does; else the tracking loop
  // scores them itself.
  virtual bool scoresShots() const { return false; }
  // The shot-change score (ShotScorer) of the frame Next gave last against
  // the frame given before it, or against the one before frames the
  // source skipped (the largest of their scores); nothing for the first.
  virtual std::optional<double> shotChange() const { return std::nullopt; }
  // The same frames again, from the first, read apart from this one: the
  // pictures of frames that waited for the neutral without their pixels.
  // Null where frames cannot be read twice (a camera).
  virtual std::unique_ptr<FrameSource> Reopen() const { return nullptr; }
  // What the user should hear of the frames given so far (a picture that
  // could not be read, a file that ended early), each once, in order.
  virtual std::vector<std::string> TakeNotices() {
    return std::exchange(notices_, {});
  }
  // What the source is, for the user: a camera tells what it gives.
  virtual std::string description() const { return name_; }
  const std::string& name() const { return name_; }

 protected:
  explicit FrameSource(std::string name) : name_(std::move(name)) {}
  void MarkGrabbed() { grabbedAt_ = Clock::now(); }
  void Notice(std::string text) { notices_.push_back(std::move(text)); }

 private:
  std::string name_;
  Clock::time_point grabbedAt_ = Clock::now();
  std::vector<std::string> notices_;
};

// Whether `path` names a picture by its extension (.png, .jpg, ...).
bool IsImageFile(const std::string& path);

// The pictures of `folder` that Open reads, in the order read.
std::vector<std::string> PicturesIn(const std::string& folder);
// Every file that opening `input` reads: the input itself and, for a
// folder, each of its pictures; for the check that no output replaces one.
std::vector<std::string> FilesRead(const std::string& input);

}  // namespace kx::tracker

#endif  // KX_TRACKER_FRAME_SOURCE_H_
