#include "kx_tracker/track_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "kx_pipeline/neutral.h"
#include "kx_toolkit/record_writer.h"
#include "kx_tracker/face_change.h"

namespace kx::tracker {
namespace {

using pipeline::DefaultNeutralFrames;
using pipeline::NeutralWindow;

// A frame read before the neutral frame, kept until the mapper has started.
struct HeldFrame {
  uint64_t index;
  uint64_t timestampUs;
  FrameSource::Clock::time_point grabbed;
  cv::Mat image;
  std::optional<FoundFace> face;
  toolkit::TrackerFrame adapted;
  std::vector<uint8_t> record;
};

class Loop {
 public:
  Loop(FrameSource& source, FaceTracker& tracker, const TrackOptions& options,
       outputs::FrameSink& sink, const std::function<bool()>& stop)
      : source_(source),
        tracker_(tracker),
        options_(options),
        stop_(stop),
        driver_(&sink),
        centre_(options.neutralFrame),
        neutralCount_(options.neutralFrames != 0
                          ? options.neutralFrames
                          : DefaultNeutralFrames(source.framesPerSecond())),
        neutral_(centre_, neutralCount_) {
    summary_.channelNames = driver_.channelNames();
    // A neutral of the first frame alone is that frame's own record.
    startOnFirst_ = centre_ < 0 && neutralCount_ == 1;
  }

  TrackSummary Run() {
    const auto start = FrameSource::Clock::now();
    std::optional<FrameSource::Clock::time_point> firstGrab;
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
      Measure(frame);
      if (frame.face) {
        const FaceChange change = changes_.Offer(*frame.face, frame.adapted);
        if (change != FaceChange::Same &&
            options_.recalibrate == Recalibration::Auto) {
          Recalibrate(index);
        }
      }
      if (started_) {
        Feed(frame);
        continue;
      }
      if (centre_ >= 0 && index == static_cast<uint64_t>(centre_) &&
          !frame.face) {
        throw std::runtime_error("neutral frame " + std::to_string(index) +
                                 " shows no face");
      }
      if (!frame.face && held_.empty() && centre_ < 0) {
        // Before the first face: nothing to wait for, the mapper as reset.
        Feed(frame);
        continue;
      }
      if (frame.face) neutral_.Offer(index, frame.adapted);
      held_.push_back(std::move(frame));
      if (neutral_.Closed(index) && !neutral_.frames().empty())
        StartOnNeutral();
    }
    if (!started_ && centre_ >= 0 &&
        driver_.frameCount() + held_.size() <= static_cast<uint64_t>(centre_)) {
      throw std::runtime_error(
          "neutral frame " + std::to_string(centre_) + " is past the end (" +
          std::to_string(driver_.frameCount() + held_.size()) + " frames)");
    }
    // An input that ends inside the window: the neutral of what it had.
    if (!started_ && !neutral_.frames().empty()) StartOnNeutral();
    // No face at all: every frame is lost.
    for (HeldFrame& held : held_) Feed(held);
    held_.clear();
    summary_.seconds =
        std::chrono::duration<double>(FrameSource::Clock::now() - start)
            .count();
    summary_.dropped = source_.dropped();
    summary_.latency = Latency(std::move(latenciesMs_));
    summary_.frames = driver_.frameCount();
    summary_.lost = driver_.lostCount();
    summary_.refusals = driver_.refusals();
    return summary_;
  }

 private:
  // Another face from frame `index` on: the mapper starts again on the
  // median of the first frames with a face from here, as on the first face
  // when no neutral frame was given. A change inside an open neutral window
  // first closes it on the frames of the face before (so that frames never
  // wait longer than a window); one before a neutral window given by frame
  // (not yet open) leaves that window as chosen.
  void Recalibrate(uint64_t index) {
    if (!started_) {
      if (neutral_.frames().empty()) return;
      StartOnNeutral();
    }
    summary_.recalibrations.push_back(index);
    started_ = false;
    centre_ = -1;
    neutral_ = NeutralWindow(centre_, neutralCount_);
    startOnFirst_ = neutralCount_ == 1;
  }

  // Finds the face and builds its record.
  void Measure(HeldFrame& frame) {
    frame.face = tracker_.Find(frame.image);
    frame.record.clear();
    if (!geometry_) {
      width_ = frame.image.cols;
      height_ = frame.image.rows;
      geometry_ = GeometryFor(width_, height_, options_.fov);
      summary_.viewport = geometry_->viewport;
      driver_.Begin(geometry_->viewport);
    }
    if (!frame.face) return;
    // A frame of another size than the first (images of a folder) is
    // measured as if scaled to the first one's size.
    Landmarks points = frame.face->landmarks;
    if (frame.image.cols != width_ || frame.image.rows != height_) {
      const double sx = static_cast<double>(width_) / frame.image.cols;
      const double sy = static_cast<double>(height_) / frame.image.rows;
      for (Point2& p : points)
        p = {(p.x + 0.5) * sx - 0.5, (p.y + 0.5) * sy - 0.5};
    }
    toolkit::TrackerFrame& adapted = frame.adapted;
    try {
      adapted = AdaptLandmarks(points, *geometry_, width_, height_);
    } catch (const std::runtime_error&) {
      // Landmarks that no head pose explains are no face to feed.
      ++summary_.unfitted;
      frame.face.reset();
      return;
    }
    toolkit::EncodedRecord encoded = toolkit::EncodeRecord(adapted);
    if (!encoded.saturated.empty()) ++summary_.saturated;
    frame.record = std::move(encoded.bytes);
  }

  // Starts the mapper on the neutral window's median record, then feeds
  // the frames that waited for it.
  void StartOnNeutral() {
    const std::vector<uint8_t> neutral =
        startOnFirst_
            ? held_.back().record
            : toolkit::EncodeRecord(pipeline::MedianFrame(neutral_.frames()))
                  .bytes;
    // Stamped with the first held frame's time, which precedes every other
    // record's.
    driver_.Start(held_.front().timestampUs, neutral);
    started_ = true;
    startedOnThisFrame_ = startOnFirst_;
    for (HeldFrame& held : held_) Feed(held);
    held_.clear();
  }

  // Updates the mapper with the frame's record (or skips a frame without a
  // face) and hands the frame on.
  void Feed(const HeldFrame& frame) {
    if (!frame.face) {
      driver_.Lost(frame.index, frame.timestampUs);
    } else if (startedOnThisFrame_) {
      // Start has fed this very record; feeding it again would only repeat.
      driver_.Started(frame.index, frame.timestampUs);
      startedOnThisFrame_ = false;
    } else {
      driver_.Update(frame.index, frame.timestampUs, frame.record);
    }
    outputs::FramePicture picture;
    picture.image = &frame.image;
    picture.face = frame.face ? &*frame.face : nullptr;
    driver_.Emit(&picture);
    latenciesMs_.push_back(std::chrono::duration<double, std::milli>(
                               FrameSource::Clock::now() - frame.grabbed)
                               .count());
  }

  FrameSource& source_;
  FaceTracker& tracker_;
  const TrackOptions& options_;
  const std::function<bool()>& stop_;
  pipeline::MapperDriver driver_;
  std::optional<ImageGeometry> geometry_;
  int width_ = 0;
  int height_ = 0;
  bool started_ = false;
  bool startedOnThisFrame_ = false;
  bool startOnFirst_ = false;
  std::vector<HeldFrame> held_;
  // The neutral window's frame, -1 for the first frames with a face (after
  // a recalibration always).
  int64_t centre_;
  uint32_t neutralCount_;
  NeutralWindow neutral_;
  FaceChangeDetector changes_;
  std::vector<double> latenciesMs_;
  TrackSummary summary_;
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

TrackSummary RunTracking(FrameSource& source, FaceTracker& tracker,
                         const TrackOptions& options, outputs::FrameSink& sink,
                         const std::function<bool()>& stop) {
  return Loop(source, tracker, options, sink, stop).Run();
}

}  // namespace kx::tracker
