#include "kx_tracker/track_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "kx_faces/mesh_adapter.h"
#include "kx_pipeline/live_starts.h"
#include "kx_pipeline/neutral.h"
#include "kx_toolkit/record_writer.h"
#include "kx_tracker/shot_score.h"

namespace kx::tracker {
namespace {

using pipeline::DefaultNeutralFrames;

// The longer side, in pixels, of the grey copy that a camera's frame keeps
// while it waits for the neutral, for the outputs that draw it: a camera's
// frames cannot be read again, and a copy this small keeps the wait's
// memory flat whatever the window and the resolution.
constexpr int HeldCopySide = 320;

// A frame as it is tracked, and kept while it waits for the mapper to
// start: its face, found and adapted, and, for the outputs that draw it, a
// reduced copy of a camera's picture (a file's is read again when it is
// fed).
struct HeldFrame {
  uint64_t index;
  uint64_t timestampUs;
  FrameSource::Clock::time_point grabbed;
  cv::Mat image;  // the frame's own picture, until it is held
  cv::Mat copy;   // a camera's held picture, grey and reduced
  bool held = false;
  std::optional<FoundFace> face;
  toolkit::TrackerFrame adapted;
};

class Loop {
 public:
  Loop(FrameSource& source, FaceFinder& tracker, const TrackOptions& options,
       outputs::FrameSink& sink, const std::function<bool()>& stop)
      : source_(source),
        tracker_(tracker),
        options_(options),
        stop_(stop),
        sink_(sink),
        live_(StartSettings(source, options, sink)),
        pictures_(sink.wantsPictures()) {
    summary_.channelNames = live_.driver().channelNames();
    live_.OnFed([this](const pipeline::FrameResult& result) { Emit(result); });
    // The frame offered last is the one that begins to wait.
    live_.OnWindowWait([this](uint64_t) { Hold(waiting_.back()); });
  }

  TrackSummary Run() {
    const auto start = FrameSource::Clock::now();
    std::optional<FrameSource::Clock::time_point> firstGrab;
    // Only then are cuts and long losses judged.
    const bool judge = options_.recalibrate == Recalibration::Auto;
    for (uint64_t index = 0;; ++index) {
      // A fresh frame each time: held frames keep their pixels.
      HeldFrame frame;
      if (options_.maxFrames != 0 && index >= options_.maxFrames) break;
      if (stop_ && stop_()) break;
      if (!source_.Next(frame.image)) break;
      frame.index = index;
      frame.grabbed = source_.grabbedAt();
      if (!firstGrab) firstGrab = frame.grabbed;
      // A camera's frames are stamped when taken, counted from the first.
      frame.timestampUs =
          source_.isLive()
              ? static_cast<uint64_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(
                        std::max(frame.grabbed, *firstGrab) - *firstGrab)
                        .count())
              : static_cast<uint64_t>(
                    std::llround(index * 1e6 / source_.framesPerSecond()));
      // The cut is told from the picture before the face is looked for,
      // so that the face is searched for afresh on the cut's own frame.
      const std::optional<double> shot = source_.scoresShots()
                                             ? source_.shotChange()
                                             : shots_.Score(frame.image);
      const bool cut = shot && *shot > options_.cutThreshold;
      if (cut) {
        summary_.cuts.push_back(index);
        tracker_.Search();
      }
      Measure(frame);
      Warn();
      const uint64_t timestampUs = frame.timestampUs;
      const bool face = frame.face.has_value();
      waiting_.push_back(std::move(frame));
      live_.Offer(index, timestampUs, face ? &waiting_.back().adapted : nullptr,
                  judge && cut);
      if (!live_.offeredRecord().saturated.empty()) ++summary_.saturated;
      Judged();
      // The judge's few frames keep their pictures (a window's lose them
      // as they begin to wait, Hold).
      if (live_.heldForJudge() && !waiting_.empty() &&
          waiting_.back().index == index)
        waiting_.back().held = true;
    }
    Warn();
    live_.Finish();
    Judged();
    summary_.seconds =
        std::chrono::duration<double>(FrameSource::Clock::now() - start)
            .count();
    const pipeline::MapperDriver& driver = live_.driver();
    summary_.dropped = source_.dropped();
    summary_.latency = Latency(std::move(latenciesMs_));
    summary_.frames = driver.frameCount();
    summary_.lost = driver.lostCount();
    summary_.refusals = driver.refusals();
    summary_.skipped = source_.skipped();
    summary_.endedShortOf = source_.endedShortOf();
    return summary_;
  }

 private:
  // The start rules' settings for this run: the neutral window of the
  // options (half a second of frames unless given), and no judging of a
  // long loss with Recalibration::Never (nor of a cut: Run passes none).
  static pipeline::LiveStarts::Settings StartSettings(
      const FrameSource& source, const TrackOptions& options,
      outputs::FrameSink& sink) {
    pipeline::LiveStarts::Settings settings;
    settings.neutralFrames =
        options.neutralFrames != 0
            ? options.neutralFrames
            : DefaultNeutralFrames(source.framesPerSecond());
    settings.lossHoldUs = options.recalibrate == Recalibration::Auto
                              ? options.lossHoldUs
                              : std::numeric_limits<uint64_t>::max();
    settings.neutralFrame = options.neutralFrame;
    settings.sink = &sink;
    return settings;
  }

  // The judge's verdicts of the last Offer or Finish, into the summary.
  void Judged() {
    for (const pipeline::LiveStarts::Verdict& verdict : live_.verdicts()) {
      summary_.judged.push_back(verdict);
      if (!verdict.same) summary_.recalibrations.push_back(verdict.frame);
    }
  }

  // Hands on what the source has to say, as it says it.
  void Warn() {
    for (const std::string& notice : source_.TakeNotices()) {
      if (options_.warn) options_.warn(notice);
    }
  }

  // Keeps `frame` until the mapper starts, without its pixels: a camera's
  // as a small grey copy for the outputs that draw it, a file's not at all
  // (Emit reads it again).
  void Hold(HeldFrame& frame) {
    if (pictures_ && source_.isLive() && !frame.image.empty()) {
      const double scale =
          std::min(1.0, static_cast<double>(HeldCopySide) /
                            std::max(frame.image.cols, frame.image.rows));
      cv::Mat grey;
      if (frame.image.channels() == 3) {
        cv::cvtColor(frame.image, grey, cv::COLOR_BGR2GRAY);
      } else {
        grey = frame.image;
      }
      cv::resize(grey, frame.copy, cv::Size(), scale, scale, cv::INTER_AREA);
    }
    frame.image.release();
    frame.held = true;
  }

  // The picture of a held frame `index`, from a second reading of the
  // source, which moves on only forward, as the held frames come. Empty
  // where it cannot be read again (the file gone meanwhile), said once.
  cv::Mat ReadAgain(uint64_t index) {
    cv::Mat image;
    try {
      if (!again_ && !againFailed_) {
        again_ = source_.Reopen();
        againNext_ = 0;
      }
      while (again_ && againNext_ <= index) {
        if (!again_->Next(image)) {
          again_.reset();
          break;
        }
        ++againNext_;
      }
    } catch (const std::exception& e) {
      again_.reset();
      if (!againFailed_ && options_.warn) {
        options_.warn(std::string(e.what()) +
                      "; the frames that waited for the neutral are drawn "
                      "black");
      }
      againFailed_ = true;
    }
    return againNext_ == index + 1 ? image : cv::Mat();
  }

  // The picture an output draws frame `frame` on: its own, read again, a
  // held copy brought back to its size, or (a picture that could not be
  // read) a black one of the first frame's size.
  const cv::Mat& PictureOf(const HeldFrame& frame) {
    if (!frame.image.empty()) return frame.image;
    picture_.release();
    if (!frame.held) {
      // A picture that could not be read: nothing to read again.
    } else if (!frame.copy.empty()) {
      cv::Mat grey;
      cv::resize(frame.copy, grey, cv::Size(width_, height_), 0, 0,
                 cv::INTER_LINEAR);
      cv::cvtColor(grey, picture_, cv::COLOR_GRAY2BGR);
    } else if (!source_.isLive()) {
      picture_ = ReadAgain(frame.index);
    }
    if (picture_.empty())
      picture_ = cv::Mat(height_, width_, CV_8UC3, cv::Scalar::all(0));
    return picture_;
  }

  // Finds the face and adapts it to a tracker frame (LiveStarts encodes
  // it, once); a picture that could not be read (empty) shows none.
  void Measure(HeldFrame& frame) {
    frame.face.reset();
    if (frame.image.empty()) return;
    frame.face = tracker_.Find(frame.image);
    if (!geometry_) {
      width_ = frame.image.cols;
      height_ = frame.image.rows;
      geometry_ = GeometryFor(width_, height_, options_.fov);
      summary_.viewport = geometry_->viewport;
      live_.Begin(geometry_->viewport);
    }
    if (!frame.face) return;
    // A frame of another size than the first (images of a folder) is
    // measured as if scaled to the first one's size; a mesh's depth, in
    // the image's width, with its x.
    const double sx = static_cast<double>(width_) / frame.image.cols;
    const double sy = static_cast<double>(height_) / frame.image.rows;
    const bool rescale =
        frame.image.cols != width_ || frame.image.rows != height_;
    toolkit::TrackerFrame& adapted = frame.adapted;
    try {
      if (frame.face->mesh) {
        faces::MeshLandmarks mesh = *frame.face->mesh;
        if (rescale) {
          for (faces::Point3& p : mesh)
            p = {(p.x + 0.5) * sx - 0.5, (p.y + 0.5) * sy - 0.5, p.z * sx};
        }
        adapted = faces::AdaptMesh(mesh, *geometry_, width_, height_);
      } else {
        Landmarks points = frame.face->landmarks;
        if (rescale) {
          for (Point2& p : points)
            p = {(p.x + 0.5) * sx - 0.5, (p.y + 0.5) * sy - 0.5};
        }
        adapted = AdaptLandmarks(points, *geometry_, width_, height_);
      }
    } catch (const std::runtime_error&) {
      // Landmarks that no head pose explains are no face to feed.
      ++summary_.unfitted;
      frame.face.reset();
      return;
    }
  }

  // Hands frame `result` on with the picture of the oldest waiting frame,
  // which it is: the rules feed the frames in the order offered.
  void Emit(const pipeline::FrameResult& result) {
    if (waiting_.empty() || waiting_.front().index != result.frame)
      throw std::logic_error("a frame was fed out of order");
    const HeldFrame& frame = waiting_.front();
    outputs::FramePicture picture;
    picture.image = pictures_ ? &PictureOf(frame) : nullptr;
    picture.face = frame.face ? &*frame.face : nullptr;
    sink_.Write(result, &picture);
    latenciesMs_.push_back(std::chrono::duration<double, std::milli>(
                               FrameSource::Clock::now() - frame.grabbed)
                               .count());
    waiting_.pop_front();
  }

  FrameSource& source_;
  FaceFinder& tracker_;
  const TrackOptions& options_;
  const std::function<bool()>& stop_;
  outputs::FrameSink& sink_;
  // The start rules (neutral windows, cuts, the judge), which feed the
  // mapper and call Emit for each frame fed.
  pipeline::LiveStarts live_;
  std::optional<ImageGeometry> geometry_;
  int width_ = 0;
  int height_ = 0;
  // The frames offered and not yet fed, oldest first.
  std::deque<HeldFrame> waiting_;
  ShotScorer shots_;  // for a source that scores no shots itself
  std::vector<double> latenciesMs_;
  TrackSummary summary_;
  // Whether an output draws the frames: only then do held frames need
  // their pictures back.
  bool pictures_;
  std::unique_ptr<FrameSource> again_;  // the source read a second time
  uint64_t againNext_ = 0;              // the index it gives next
  bool againFailed_ = false;
  cv::Mat picture_;  // PictureOf's, for one frame
};

}  // namespace

TrackerSettings DetectionFor(const FrameSource& source,
                             TrackerSettings settings) {
  if (!source.consecutive()) {
    settings.detectEvery = 1;
    settings.detectSize = 0;
  }
  return settings;
}

LatencySummary Latency(std::vector<double> ms) {
  LatencySummary latency;
  if (ms.empty()) return latency;
  std::sort(ms.begin(), ms.end());
  const size_t n = ms.size();
  latency.medianMs = n % 2 == 1 ? ms[n / 2] : 0.5 * (ms[n / 2 - 1] + ms[n / 2]);
  latency.maxMs = ms.back();
  return latency;
}

TrackSummary RunTracking(FrameSource& source, FaceFinder& tracker,
                         const TrackOptions& options, outputs::FrameSink& sink,
                         const std::function<bool()>& stop) {
  return Loop(source, tracker, options, sink, stop).Run();
}

}  // namespace kx::tracker
