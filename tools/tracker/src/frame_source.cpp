#include "kx_tracker/frame_source.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

namespace kx::tracker {
namespace {

namespace fs = std::filesystem;

// What a picture that passes its header check but does not decode says.
constexpr const char* UnreadablePicture = "cannot read the image";

// Extensions of the pictures a folder may hold, lower case.
constexpr const char* ImageExtensions[] = {
    ".png", ".jpg", ".jpeg", ".bmp", ".pgm", ".ppm", ".tif", ".tiff", ".webp"};

std::string Lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// The pictures of a folder (or one picture), each checked before it is
// decoded: one that cannot be read is a frame without a face.
class ImageListSource : public FrameSource {
 public:
  ImageListSource(std::string name, std::vector<std::string> files,
                  uint64_t maxPixels)
      : FrameSource(std::move(name)),
        files_(std::move(files)),
        maxPixels_(maxPixels) {}

  bool Next(cv::Mat& frame) override {
    if (next_ == files_.size()) {
      if (read_ == 0 && !files_.empty()) {
        throw std::runtime_error(name() + ": none of its " +
                                 std::to_string(files_.size()) +
                                 " pictures could be read");
      }
      return false;
    }
    const std::string& file = files_[next_++];
    std::string fault = PictureFault(file, maxPixels_);
    frame.release();
    if (fault.empty()) {
      try {
        frame = cv::imread(file, cv::IMREAD_COLOR);
      } catch (const cv::Exception&) {
        frame.release();
      }
      if (frame.empty()) fault = file + ": " + UnreadablePicture;
    }
    MarkGrabbed();
    if (fault.empty()) {
      ++read_;
    } else {
      ++skipped_;
      Notice(fault + "; counted as a frame without a face");
    }
    return true;
  }
  bool consecutive() const override { return false; }
  uint64_t frameCount() const override { return files_.size(); }
  double framesPerSecond() const override { return DefaultFramesPerSecond; }
  uint64_t skipped() const override { return skipped_; }
  std::unique_ptr<FrameSource> Reopen() const override {
    return std::make_unique<ImageListSource>(name(), files_, maxPixels_);
  }

 private:
  std::vector<std::string> files_;
  uint64_t maxPixels_;
  size_t next_ = 0;
  uint64_t read_ = 0;
  std::atomic<uint64_t> skipped_{0};
};

class CaptureSource : public FrameSource {
 public:
  CaptureSource(std::string name, cv::VideoCapture capture, bool live,
                uint64_t maxPixels)
      : FrameSource(std::move(name)),
        capture_(std::move(capture)),
        live_(live),
        maxPixels_(maxPixels) {
    const double count = capture_.get(cv::CAP_PROP_FRAME_COUNT);
    frameCount_ = !live && count > 0 ? static_cast<uint64_t>(count) : 0;
    const double fps = capture_.get(cv::CAP_PROP_FPS);
    fps_ = std::isfinite(fps) && fps > 0 ? fps : DefaultFramesPerSecond;
  }

  bool Next(cv::Mat& frame) override {
    if (pending_) {
      // Read ahead, so it counts as read now.
      frame = first_;
      first_ = cv::Mat();
      pending_ = false;
      grabbed_ = Clock::now();
      ++given_;
      return true;
    }
    const bool read = !ended_ && capture_.read(frame) && !frame.empty();
    grabbed_ = Clock::now();
    if (read) {
      ++given_;
    } else if (!ended_) {
      ended_ = true;
      NoteShortEnd();
    }
    return read;
  }
  // The frames' size as the file or device states it, before any is
  // decoded; empty when it may be decoded.
  std::string SizeFaultBeforeReading() const {
    const double width = capture_.get(cv::CAP_PROP_FRAME_WIDTH);
    const double height = capture_.get(cv::CAP_PROP_FRAME_HEIGHT);
    if (!(width >= 1 && height >= 1)) return "";  // not stated: decoded
    return SizeFault(static_cast<uint64_t>(width),
                     static_cast<uint64_t>(height), maxPixels_);
  }
  // Reads the first frame now, so that a file the backend opens but cannot
  // decode is reported when it is opened.
  bool ReadFirst() {
    pending_ = capture_.read(first_) && !first_.empty();
    // What the device gives is what its frames measure, whatever it reports.
    if (pending_) width_ = first_.cols, height_ = first_.rows;
    const bool read = pending_;
    // A camera's first frame is stale by the time the model has loaded.
    if (live_) pending_ = false, first_ = cv::Mat();
    return read;
  }
  Clock::time_point grabbedAt() const override { return grabbed_; }
  std::string description() const override {
    if (!live_) return name();
    return name() + ": " + DescribeCamera(asked_, width_, height_, fps_);
  }
  // Asks a camera for `request` before its first frame is read.
  void Ask(const CameraRequest& request) {
    asked_ = request;
    if (request.width > 0)
      capture_.set(cv::CAP_PROP_FRAME_WIDTH, request.width);
    if (request.height > 0)
      capture_.set(cv::CAP_PROP_FRAME_HEIGHT, request.height);
    if (request.fps > 0) capture_.set(cv::CAP_PROP_FPS, request.fps);
    // Frames waiting in the driver are stale ones; the pipeline keeps its
    // own single newest frame.
    capture_.set(cv::CAP_PROP_BUFFERSIZE, 1);
    const double fps = capture_.get(cv::CAP_PROP_FPS);
    fps_ = std::isfinite(fps) && fps > 0 ? fps : DefaultFramesPerSecond;
  }
  uint64_t frameCount() const override { return frameCount_; }
  double framesPerSecond() const override { return fps_; }
  bool isLive() const override { return live_; }
  uint64_t endedShortOf() const override { return endedShortOf_; }
  std::unique_ptr<FrameSource> Reopen() const override;

 private:
  void NoteShortEnd() {
    if (live_ || frameCount_ == 0) return;
    const uint64_t slack = std::max(ShortEndSlackFrames, frameCount_ / 100);
    if (given_ + slack >= frameCount_) return;
    endedShortOf_ = frameCount_;
    Notice(name() + ": the file ended early, after " + std::to_string(given_) +
           " of the " + std::to_string(frameCount_) +
           " frames it announces (cut short, or damaged there)");
  }

  cv::VideoCapture capture_;
  bool live_;
  uint64_t maxPixels_;
  uint64_t frameCount_ = 0;
  double fps_ = DefaultFramesPerSecond;
  cv::Mat first_;
  bool pending_ = false;
  bool ended_ = false;
  uint64_t given_ = 0;
  std::atomic<uint64_t> endedShortOf_{0};
  Clock::time_point grabbed_;
  CameraRequest asked_;
  int width_ = 0, height_ = 0;
};

// A video file through FFmpeg only: the other back ends take anything
// with a number in its name for an image sequence.
std::unique_ptr<CaptureSource> OpenVideo(const std::string& path,
                                         uint64_t maxPixels) {
  cv::VideoCapture capture;
  capture.open(path, cv::CAP_FFMPEG);
  auto source = std::make_unique<CaptureSource>(path, std::move(capture), false,
                                                maxPixels);
  const std::string tooLarge = source->SizeFaultBeforeReading();
  if (!tooLarge.empty()) throw std::runtime_error(path + ": " + tooLarge);
  if (!source->ReadFirst()) {
    throw std::runtime_error(path +
                             ": cannot read a frame from it (not a video?)");
  }
  return source;
}

std::unique_ptr<FrameSource> CaptureSource::Reopen() const {
  if (live_) return nullptr;
  return OpenVideo(name(), maxPixels_);
}

std::string SizeAndRate(int width, int height, double fps) {
  char text[64];
  std::snprintf(text, sizeof text, "%d x %d at %.4g fps", width, height, fps);
  return text;
}

}  // namespace

std::string DescribeCamera(const CameraRequest& asked, int width, int height,
                           double fps) {
  std::string text = SizeAndRate(width, height, fps);
  const bool sizeDiffers = (asked.width > 0 && asked.width != width) ||
                           (asked.height > 0 && asked.height != height);
  // Drivers report rates such as 29.97 for 30.
  const bool rateDiffers =
      asked.fps > 0 && std::abs(asked.fps - fps) > 0.01 * asked.fps;
  if (sizeDiffers || rateDiffers) {
    std::string wanted;
    if (asked.width > 0 || asked.height > 0) {
      wanted =
          std::to_string(asked.width) + " x " + std::to_string(asked.height);
    }
    if (asked.fps > 0) {
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.4g fps", asked.fps);
      wanted += (wanted.empty() ? "" : " at ") + std::string(rate);
    }
    text += " (asked " + wanted + ")";
  }
  return text;
}

std::optional<std::pair<int, int>> ParseFrameSize(const std::string& text) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos || x == 0 || x + 1 == text.size())
    return std::nullopt;
  const auto whole = [](const std::string& part) -> std::optional<int> {
    if (part.size() > 5 ||
        part.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    const int v = std::stoi(part);
    if (v <= 0) return std::nullopt;
    return v;
  };
  const auto w = whole(text.substr(0, x));
  const auto h = whole(text.substr(x + 1));
  if (!w || !h) return std::nullopt;
  return std::make_pair(*w, *h);
}

bool IsImageFile(const std::string& path) {
  const std::string extension = Lower(fs::path(path).extension().string());
  return std::find_if(std::begin(ImageExtensions), std::end(ImageExtensions),
                      [&](const char* e) { return extension == e; }) !=
         std::end(ImageExtensions);
}

std::unique_ptr<FrameSource> FrameSource::Open(const std::string& path,
                                               uint64_t maxPixels) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) {
    throw std::runtime_error(path + ": no such file or folder");
  }
  if (fs::is_directory(status)) {
    std::vector<std::string> files = PicturesIn(path);
    if (files.empty())
      throw std::runtime_error(path + ": no images in the folder");
    // A folder of nothing but bad pictures fails before its first frame;
    // the first readable header is enough to go on.
    std::string first;
    for (const std::string& file : files) {
      const std::string fault = PictureFault(file, maxPixels);
      if (fault.empty()) break;
      if (first.empty()) first = fault;
      if (&file == &files.back()) {
        throw std::runtime_error(path + ": none of its " +
                                 std::to_string(files.size()) +
                                 " pictures can be read (" + first + ")");
      }
    }
    return std::make_unique<ImageListSource>(path, std::move(files), maxPixels);
  }
  if (IsImageFile(path)) {
    // One picture: the run is that picture, so a fault ends it at once.
    const std::string fault = PictureFault(path, maxPixels);
    if (!fault.empty()) throw std::runtime_error(fault);
    return std::make_unique<ImageListSource>(
        path, std::vector<std::string>{path}, maxPixels);
  }
  return OpenVideo(path, maxPixels);
}

std::unique_ptr<FrameSource> FrameSource::OpenCamera(
    int index, const CameraRequest& request, uint64_t maxPixels) {
  cv::VideoCapture capture;
  const std::string name = "/dev/video" + std::to_string(index);
  if (index < 0 || !capture.open(index, cv::CAP_V4L2)) {
    throw std::runtime_error(name + ": cannot open the camera");
  }
  auto source = std::make_unique<CaptureSource>(name, std::move(capture), true,
                                                maxPixels);
  source->Ask(request);
  const std::string tooLarge = source->SizeFaultBeforeReading();
  if (!tooLarge.empty()) throw std::runtime_error(name + ": " + tooLarge);
  if (!source->ReadFirst()) {
    throw std::runtime_error(name + ": the camera gives no frames");
  }
  return source;
}

std::vector<std::string> PicturesIn(const std::string& folder) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && IsImageFile(entry.path().string())) {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> FilesRead(const std::string& input) {
  std::error_code error;
  if (!fs::is_directory(input, error)) return {input};
  std::vector<std::string> files;
  try {
    files = PicturesIn(input);
  } catch (const fs::filesystem_error&) {
    // An unreadable folder fails when it is opened, with its own message.
  }
  files.push_back(input);
  return files;
}

}  // namespace kx::tracker
