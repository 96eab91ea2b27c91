/*
 * Runs a face finder over a video, keeps what the run hands its outputs, and works out figures
 * from it. LogRun passes a RunLogger to RunTracking, which fills a RunLog; the measures then read
 * that log. Channel and LipGaps give one value per frame in frame order, so two series of the same
 * run line up by index for Pearson. MakeFrontEnd builds the finder for a name, and RunEachFrontEnd
 * logs one run for each. Unknown names throw, which ReportMain turns into an exit code.
 */
#include "report_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "kx_outputs/frame_sink.h"
#include "kx_tracker/mesh_models.h"
#include "kx_tracker/mesh_tracker.h"

namespace kx::tracker::report {
namespace {

// The four points LipGap reads, by their index in a front end's landmarks.
struct LipGapPoints {
  int upperLip, lowerLip;  // the inner lips' centres
  int rightEye, leftEye;   // the eyes' outer corners
};
// dlib's 68 (landmark_adapter.h's Correspondence reads them the same).
constexpr LipGapPoints DlibLipGap = {62, 66, 36, 45};
// The face mesh's 468.
constexpr LipGapPoints MeshLipGap = {13, 14, 33, 263};

// The eye distance cancels the face's size in the picture: lips 6 pixels apart with eye corners 60
// apart give 0.1, and so do 12 and 120. Only x and y enter, so the mesh's depth plays no part.
template <typename Points>
double LipGapOf(const Points& p, const LipGapPoints& at) {
  const auto& upper = p[at.upperLip];
  const auto& lower = p[at.lowerLip];
  const auto& right = p[at.rightEye];
  const auto& left = p[at.leftEye];
  return std::hypot(lower.x - upper.x, lower.y - upper.y) /
         std::hypot(left.x - right.x, left.y - right.y);
}

// Keeps what a run hands its outputs.
class RunLogger : public outputs::FrameSink {
 public:
  RunLogger(RunLog& log, Pictures pictures) : log_(log), pictures_(pictures) {}
  bool wantsPictures() const override { return pictures_ == Pictures::Kept; }
  void Record(uint64_t timestampUs,
              const std::vector<uint8_t>& record) override {
    log_.records.emplace_back(timestampUs, record);
  }

 private:
  void Take(const outputs::FrameResult& frame,
            const outputs::FramePicture* picture) override {
    LoggedFrame f;
    f.code = frame.code;
    f.timestampUs = frame.timestampUs;
    std::copy(frame.weights, frame.weights + KX_CHANNEL_COUNT,
              f.weights.begin());
    f.pose = frame.pose;
    // The face is copied by value, so the log does not depend on these pointers after the call. Of
    // the image only the size is kept, which keeps a long run's log free of pixels.
    if (picture != nullptr) {
      if (picture->face != nullptr) f.face = *picture->face;
      if (picture->image != nullptr) f.picture = picture->image->size();
    }
    log_.frames.push_back(std::move(f));
  }

  // Held by reference: the log must outlive the logger.
  RunLog& log_;
  Pictures pictures_;
};

}  // namespace

// Frames whose code is not a success count too, so that value i belongs to frame i.
std::vector<double> RunLog::Channel(const std::string& name) const {
  const int index = ChannelIndex(summary.channelNames, name);
  std::vector<double> values;
  values.reserve(frames.size());
  for (const LoggedFrame& f : frames) values.push_back(f.weights[index]);
  return values;
}

RunLog LogRun(FrameSource& source, FaceFinder& finder,
              const TrackOptions& options, Pictures pictures) {
  RunLog log;
  RunLogger logger(log, pictures);
  // Frames and records reach the log during the call, but the summary only when it returns.
  // Channel takes its names from the summary, so it needs a finished run.
  log.summary = RunTracking(source, finder, options, logger);
  return log;
}

RunLog LogRun(const std::string& input, FaceFinder& finder,
              const TrackOptions& options) {
  const std::unique_ptr<FrameSource> source = FrameSource::Open(input);
  return LogRun(*source, finder, options);
}

int ChannelIndex(const char* const* names, const std::string& name) {
  for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
    if (name == names[i]) return i;
  }
  throw std::invalid_argument("no channel " + name);
}

double LipGap(const FoundFace& face) {
  return face.mesh ? LipGapOf(*face.mesh, MeshLipGap)
                   : LipGapOf(face.landmarks, DlibLipGap);
}

std::vector<double> LipGaps(const RunLog& run) {
  std::vector<double> gaps;
  gaps.reserve(run.frames.size());
  // A frame without a face gets a 0 instead of being skipped, which keeps the index equal to the
  // frame; these zeros do enter a Mean of the series.
  for (const LoggedFrame& f : run.frames)
    gaps.push_back(f.face ? LipGap(*f.face) : 0.0);
  return gaps;
}

std::array<double, KX_CHANNEL_COUNT> LargestWeights(const RunLog& run) {
  std::array<double, KX_CHANNEL_COUNT> largest{};
  for (const LoggedFrame& f : run.frames) {
    if (f.code != KX_RESULT_SUCCESS) continue;
    for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
      // The sign is dropped, so -0.4 outranks 0.3.
      largest[i] = std::max(largest[i], std::abs(double{f.weights[i]}));
    }
  }
  return largest;
}

size_t Taken(const RunLog& run) {
  return static_cast<size_t>(std::count_if(
      run.frames.begin(), run.frames.end(),
      [](const LoggedFrame& f) { return f.code == KX_RESULT_SUCCESS; }));
}

double Mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

// Divides by the count, not the count less one: 1 and 3 have mean 2, squares summing to 2, and
// spread 1.
double Spread(const std::vector<double>& v) {
  const double m = Mean(v);
  double s = 0;
  for (double x : v) s += (x - m) * (x - m);
  return v.empty() ? 0 : std::sqrt(s / static_cast<double>(v.size()));
}

// The loop runs to the length of `a`, so `b` must be no shorter. The sums stay undivided since the
// count cancels: 1, 2, 3 against 2, 4, 6 gives 4 / sqrt(2 * 8) = 1.
double Pearson(const std::vector<double>& a, const std::vector<double>& b) {
  const double ma = Mean(a), mb = Mean(b);
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// Takes the index as the frame number, so `v` must start at the clip's first frame and have no
// gaps. Both ends of the blink are dropped: 68 values leave 65. Series to be correlated must both
// pass through here, or their indices no longer match.
std::vector<double> OutsideClipBlink(const std::vector<double>& v) {
  std::vector<double> kept;
  for (size_t i = 0; i < v.size(); ++i) {
    const int f = static_cast<int>(i);
    if (f < ClipBlinkFirst || f > ClipBlinkLast) kept.push_back(v[i]);
  }
  return kept;
}

std::vector<cv::Mat> ReadAll(FrameSource& source) {
  std::vector<cv::Mat> frames;
  // Copying a cv::Mat shares its pixels; without the clone, a source that reuses its buffer would
  // overwrite the frames already read.
  for (cv::Mat frame; source.Next(frame);) frames.push_back(frame.clone());
  return frames;
}

FramesInMemory::FramesInMemory(
    std::shared_ptr<const std::vector<cv::Mat>> frames, double framesPerSecond,
    std::string name)
    : FrameSource(std::move(name)),
      frames_(std::move(frames)),
      framesPerSecond_(framesPerSecond) {}

bool FramesInMemory::Next(cv::Mat& frame) {
  if (next_ >= frames_->size()) return false;
  // Shares the stored frame's pixels, so a caller that draws on it changes what later passes and
  // reopened copies see.
  frame = (*frames_)[next_++];
  MarkGrabbed();
  return true;
}

// The copy starts at the first frame, however far this one has got.
std::unique_ptr<FrameSource> FramesInMemory::Reopen() const {
  return std::make_unique<FramesInMemory>(frames_, framesPerSecond_, name());
}

std::unique_ptr<FaceFinder> MakeFrontEnd(const std::string& name,
                                         const FrontEndModels& models,
                                         const Detection& detection) {
  if (name == "dlib") {
    TrackerSettings settings;
    settings.detectEvery = detection.every;
    settings.detectSize = detection.size;
    return std::make_unique<FaceTracker>(models.dlib, settings);
  }
  if (name == "mesh") {
    MeshSettings settings;
    settings.detectEvery = detection.every;
    return std::make_unique<MeshTracker>(
        std::make_shared<MeshModels>(models.meshDir), settings);
  }
  throw std::invalid_argument("no front end " + name);
}

std::vector<FrontEndRun> RunEachFrontEnd(const std::string& input,
                                         const FrontEndModels& models,
                                         const TrackOptions& options) {
  std::vector<FrontEndRun> runs;
  for (const char* name : FrontEndNames) {
    const std::unique_ptr<FaceFinder> finder = MakeFrontEnd(name, models);
    runs.push_back({name, LogRun(input, *finder, options)});
  }
  return runs;
}

int ReportMain(
    int argc, char** argv, const char* name, const char* usage, int arguments,
    const std::function<int(const std::vector<std::string>&)>& body) {
  // argc counts the program's name too: two arguments make it 3.
  if (argc != arguments + 1) {
    std::cerr << "usage: " << name << " " << usage << "\n";
    return 2;
  }
  try {
    return body(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << name << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace kx::tracker::report
