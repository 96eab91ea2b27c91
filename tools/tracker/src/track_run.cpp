#include "kx_tracker/track_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "kx_faces/face_change.h"
#include "kx_faces/mesh_adapter.h"
#include "kx_pipeline/neutral.h"
#include "kx_toolkit/record_writer.h"
#include "kx_tracker/shot_score.h"

namespace kx::tracker {
namespace {

using pipeline::DefaultNeutralFrames;
using pipeline::NeutralWindow;

// The most frames that wait for the judge after the first face found
// after a cut, with or without a face: a face found on only some of them
// is judged on those, rather than holding the run up.
constexpr size_t MaxJudgingFrames = 3 * faces::JudgedFrames;

// The longer side, in pixels, of the grey copy that a camera's frame keeps
// while it waits for the neutral, for the outputs that draw it: a camera's
// frames cannot be read again, and a copy this small keeps the wait's
// memory flat whatever the window and the resolution.
constexpr int HeldCopySide = 320;

// A frame as it is tracked, and kept while it waits for the mapper to
// start: its record, its face and, for the outputs that draw it, a reduced
// copy of a camera's picture (a file's is read again when it is fed).
struct HeldFrame {
  uint64_t index;
  uint64_t timestampUs;
  FrameSource::Clock::time_point grabbed;
  cv::Mat image;  // the frame's own picture, until it is held
  cv::Mat copy;   // a camera's held picture, grey and reduced
  bool held = false;
  std::optional<FoundFace> face;
  toolkit::TrackerFrame adapted;
  std::vector<uint8_t> record;
};

class Loop {
 public:
  Loop(FrameSource& source, FaceFinder& tracker, const TrackOptions& options,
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
        neutral_(centre_, neutralCount_),
        pictures_(sink.wantsPictures()) {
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
      const bool longLoss =
          frame.face && lastFaceUs_ && !lastHadFace_ &&
          frame.timestampUs - *lastFaceUs_ > options_.lossHoldUs;
      lastHadFace_ = frame.face.has_value();
      if (frame.face) lastFaceUs_ = frame.timestampUs;
      if (options_.recalibrate == Recalibration::Auto && (cut || longLoss)) {
        if (judging_) Decide();
        BeginJudging(index);
      }
      // Frames without a face before the judge's first go on as any lost
      // frame: nothing waits for a face that may not come.
      if (judging_ && (judging_->seen || frame.face)) {
        if (!judging_->seen) {
          judging_->seen = true;
          judging_->index = index;
          judging_->firstHeld = held_.size();
        }
        if (frame.face) judging_->judge.Offer(frame.adapted);
        // A few frames at most: they keep their pictures.
        frame.held = true;
        held_.push_back(std::move(frame));
        if (judging_->judge.ready() || ++judging_->frames >= MaxJudgingFrames)
          Decide();
        continue;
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
      // Before the first face: nothing to wait for, the mapper as reset;
      // pictures that could not be read before the first that could wait
      // for the viewport, which every output hears first.
      if (!frame.face && held_.empty() && centre_ < 0 && geometry_) {
        Feed(frame);
        continue;
      }
      if (frame.face) neutral_.Offer(index, frame.adapted);
      Hold(std::move(frame));
      if (neutral_.Closed(index) && !neutral_.frames().empty())
        StartOnNeutral();
    }
    Warn();
    if (judging_) Decide();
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
    summary_.skipped = source_.skipped();
    summary_.endedShortOf = source_.endedShortOf();
    return summary_;
  }

 private:
  // A cut (or a long loss) at frame `index`: the frames from the first
  // face found after it wait while the judge reads that face, against the
  // neutral the mapper started on or, inside the first neutral window, the
  // median of its frames so far. Before any face there is nothing to judge
  // against: the window goes on (one given by frame, not yet open, stays).
  void BeginJudging(uint64_t index) {
    const toolkit::TrackerFrame* against = nullptr;
    toolkit::TrackerFrame median;
    if (started_) {
      against = &neutralFrame_;
    } else if (!neutral_.frames().empty()) {
      median = pipeline::MedianFrame(neutral_.frames());
      against = &median;
    }
    if (against == nullptr || !geometry_) return;
    judging_.emplace(
        Judging{index, held_.size(),
                faces::SameFaceJudge(*against, geometry_->viewport)});
  }

  // The judge's verdict on the frames since the first face after the cut.
  // The same face: they go on as they would have (fed, or offered to the
  // open window). Another face: an open window first closes on the frames
  // before (so that frames never wait longer than a window), then the
  // mapper starts again, from that first face's frame, on the median of the
  // first frames with a face from there, as on the first face when no
  // neutral frame was given.
  void Decide() {
    Judging judging = std::move(*judging_);
    judging_.reset();
    // No face since the cut: nothing waited, nothing to judge.
    if (!judging.seen) return;
    std::vector<HeldFrame> after(
        std::make_move_iterator(held_.begin() +
                                static_cast<ptrdiff_t>(judging.firstHeld)),
        std::make_move_iterator(held_.end()));
    held_.resize(judging.firstHeld);
    const bool same = judging.judge.Same();
    summary_.judged.push_back({judging.index, judging.judge.likeness(), same});
    if (!same) {
      if (!started_) StartOnNeutral();
      summary_.recalibrations.push_back(judging.index);
      started_ = false;
      centre_ = -1;
      neutral_ = NeutralWindow(centre_, neutralCount_);
      startOnFirst_ = neutralCount_ == 1;
    }
    for (HeldFrame& frame : after) {
      if (started_) {
        Feed(frame);
        continue;
      }
      if (frame.face) neutral_.Offer(frame.index, frame.adapted);
      held_.push_back(std::move(frame));
      if (neutral_.Closed(held_.back().index) && !neutral_.frames().empty())
        StartOnNeutral();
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
  // (Feed reads it again).
  void Hold(HeldFrame frame) {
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
    held_.push_back(std::move(frame));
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

  // Finds the face and builds its record; a picture that could not be
  // read (empty) shows none.
  void Measure(HeldFrame& frame) {
    frame.record.clear();
    frame.face.reset();
    if (frame.image.empty()) return;
    frame.face = tracker_.Find(frame.image);
    if (!geometry_) {
      width_ = frame.image.cols;
      height_ = frame.image.rows;
      geometry_ = GeometryFor(width_, height_, options_.fov);
      summary_.viewport = geometry_->viewport;
      driver_.Begin(geometry_->viewport);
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
    toolkit::EncodedRecord encoded = toolkit::EncodeRecord(adapted);
    if (!encoded.saturated.empty()) ++summary_.saturated;
    frame.record = std::move(encoded.bytes);
  }

  // Starts the mapper on the neutral window's median record, then feeds
  // the frames that waited for it.
  void StartOnNeutral() {
    neutralFrame_ = startOnFirst_ ? held_.back().adapted
                                  : pipeline::MedianFrame(neutral_.frames());
    const std::vector<uint8_t> neutral =
        startOnFirst_ ? held_.back().record
                      : toolkit::EncodeRecord(neutralFrame_).bytes;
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
    picture.image = pictures_ ? &PictureOf(frame) : nullptr;
    picture.face = frame.face ? &*frame.face : nullptr;
    driver_.Emit(&picture);
    latenciesMs_.push_back(std::chrono::duration<double, std::milli>(
                               FrameSource::Clock::now() - frame.grabbed)
                               .count());
  }

  FrameSource& source_;
  FaceFinder& tracker_;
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
  // The record the mapper was started on last, which the judge reads
  // faces against.
  toolkit::TrackerFrame neutralFrame_;
  // The frames since a cut, while the judge reads them.
  struct Judging {
    uint64_t index;    // the cut's frame, then the first face's after it
    size_t firstHeld;  // where the judged frames begin in held_
    faces::SameFaceJudge judge;
    bool seen = false;  // a face was found since the cut
    size_t frames = 0;  // frames held for the judge
  };
  std::optional<Judging> judging_;
  ShotScorer shots_;  // for a source that scores no shots itself
  std::optional<uint64_t> lastFaceUs_;  // when a face was last seen
  bool lastHadFace_ = false;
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
