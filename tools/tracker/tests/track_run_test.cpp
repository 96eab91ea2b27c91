// The tracker on real pictures nobody on the project made: a talking-head
// clip, frontal faces and a portrait, unpacked from Debian packages by
// fetch_test_data.sh. Tests that need them skip when they are not there;
// the ones that need only the landmark model skip without it.
#include "kx_tracker/track_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "footage.h"
#include "kx_faces/face_change.h"
#include "kx_pipeline/neutral.h"
#include "kx_pipeline/replay.h"
#include "kx_tracker/frame_pipeline.h"
#include "report_support.h"
#include "synthetic_face.h"
#include "test_data.h"

namespace kx::tracker {
namespace {

namespace fs = std::filesystem;

using test::AstronautPath;
using test::ChannelIndex;
using test::ClipPath;
using test::FacesDir;
using test::ModelPath;

// A scratch folder of the test's own, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ =
        fs::temp_directory_path() / (std::string("kx_tracker_") + info->name() +
                                     "_" + std::to_string(::getpid()));
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const {
    return (path_ / name).string();
  }

 private:
  fs::path path_;
};

// A run logged with its pictures handed on (as to an output that draws),
// and the frame of each face as fed (`adapted`, one for each frame with a
// face, in order).
struct RunResult : report::RunLog {
  std::vector<toolkit::TrackerFrame> adapted;
};

RunResult Track(FrameSource& source, FaceTracker& tracker,
                const TrackOptions& options = {}) {
  RunResult run;
  static_cast<report::RunLog&>(run) =
      report::LogRun(source, tracker, options, report::Pictures::Kept);
  for (const report::LoggedFrame& f : run.frames) {
    if (!f.face) continue;
    const cv::Size& size = f.picture;
    run.adapted.push_back(AdaptLandmarks(
        f.face->landmarks, GeometryFor(size.width, size.height, options.fov),
        size.width, size.height));
  }
  return run;
}

RunResult Track(const std::string& input, const TrackOptions& options = {}) {
  const std::unique_ptr<FrameSource> source = FrameSource::Open(input);
  FaceTracker tracker(ModelPath(), DetectionFor(*source, TrackerSettings{}));
  return Track(*source, tracker, options);
}

// "MTMouthAh" against the lip gap of each frame's landmarks.
double LipGapR(const report::RunLog& run) {
  return report::Pearson(run.Channel("MTMouthAh"), report::LipGaps(run));
}

// The clip is tracked once for the tests that read it.
class Clip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (fs::exists(ClipPath()) && fs::exists(ModelPath())) {
      run_ = new RunResult(Track(ClipPath()));
    }
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  void SetUp() override {
    KX_REQUIRE_FILE(ModelPath());
    KX_REQUIRE_FILE(ClipPath());
  }
  static RunResult* run_;
};
RunResult* Clip::run_ = nullptr;

TEST_F(Clip, FindsTheFaceInEveryFrame) {
  ASSERT_EQ(run_->frames.size(), 68u);
  EXPECT_EQ(run_->summary.lost, 0u);
  EXPECT_TRUE(run_->summary.refusals.empty());
  EXPECT_EQ(run_->summary.saturated, 0u);
  for (const report::LoggedFrame& row : run_->frames)
    EXPECT_EQ(row.code, KX_RESULT_SUCCESS);
  EXPECT_EQ(run_->summary.viewport.width, 160u);
  EXPECT_EQ(run_->summary.viewport.height, 120u);
}

TEST_F(Clip, MouthAhFollowsTheLipGap) {
  const double r = LipGapR(*run_);
  std::cout << "Pearson r of MTMouthAh against the inner-lip gap: " << r
            << "\n";
  EXPECT_GE(r, 0.7);
}

TEST_F(Clip, SessionReplaysToTheSameWeights) {
  // The neutral record first, fed to Start, then one record per frame.
  ASSERT_EQ(run_->records.size(), run_->frames.size() + 1);
  pipeline::Replayer replayer(run_->summary.viewport);
  const auto& [t0, neutral] = run_->records[0];
  EXPECT_EQ(replayer.Feed(t0, neutral.data(), neutral.size()).code,
            KX_RESULT_SUCCESS);
  for (size_t i = 0; i < run_->frames.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& [t, record] = run_->records[i + 1];
    const toolkit::FrameResult& replayed =
        replayer.Feed(t, record.data(), record.size());
    EXPECT_EQ(replayed.code, run_->frames[i].code);
    EXPECT_EQ(0, std::memcmp(replayed.weights, run_->frames[i].weights.data(),
                             sizeof run_->frames[i].weights));
  }
}

// The rate at which frames held in memory are given: the clip's own.
constexpr double HeldFramesPerSecond = 15.0;

// The clip's frames, as they are or enlarged.
std::shared_ptr<const std::vector<cv::Mat>> ClipFrames(cv::Size size) {
  std::vector<cv::Mat> frames = report::ReadAll(*FrameSource::Open(ClipPath()));
  for (cv::Mat& frame : frames) {
    if (frame.size() == size) continue;
    cv::Mat sized;
    cv::resize(frame, sized, size, 0, 0, cv::INTER_LINEAR);
    frame = sized;
  }
  return std::make_shared<const std::vector<cv::Mat>>(std::move(frames));
}

// The clip held in memory, as it is or enlarged to a webcam's 640 x 480.
class ClipInMemory : public report::FramesInMemory {
 public:
  explicit ClipInMemory(cv::Size size)
      : FramesInMemory(ClipFrames(size), HeldFramesPerSecond, "clip") {}
};

// How a run's landmarks and "MTMouthAh" compare with a baseline run's.
struct Comparison {
  size_t sameFrames = 0;  // with a face in both or in neither
  double meanPx = 0, maxPx = 0;
  double maxReadPx = 0;  // over the landmarks the record's points come from
  double mouthAhR = 0;   // "MTMouthAh" against the baseline's
};

Comparison Compare(const RunResult& run, const RunResult& baseline, int ah) {
  // The landmarks that the record's feature points and eye measures come
  // from; not the jaw line, nor the outer brows and lips.
  std::array<bool, LandmarkCount> read{};
  for (const LandmarkSource& source : Correspondence) {
    for (int k = 0; k < source.count; ++k) read[source.landmarks[k]] = true;
  }
  for (uint8_t i : LeftEye) read[i] = true;
  for (uint8_t i : RightEye) read[i] = true;

  Comparison c;
  double sum = 0;
  int points = 0;
  std::vector<double> mine, theirs;
  for (size_t f = 0; f < run.frames.size() && f < baseline.frames.size(); ++f) {
    const report::LoggedFrame& a = run.frames[f];
    const report::LoggedFrame& b = baseline.frames[f];
    mine.push_back(a.weights[ah]);
    theirs.push_back(b.weights[ah]);
    if (a.face.has_value() != b.face.has_value()) continue;
    ++c.sameFrames;
    if (!a.face) continue;
    for (int i = 0; i < LandmarkCount; ++i) {
      const double d =
          std::hypot(a.face->landmarks[i].x - b.face->landmarks[i].x,
                     a.face->landmarks[i].y - b.face->landmarks[i].y);
      sum += d;
      ++points;
      c.maxPx = std::max(c.maxPx, d);
      if (read[i]) c.maxReadPx = std::max(c.maxReadPx, d);
    }
  }
  c.meanPx = points > 0 ? sum / points : 0.0;
  c.mouthAhR = report::Pearson(mine, theirs);
  return c;
}

// Following the face, against detecting it on the whole of every frame as
// the first version did, on the clip as it is and enlarged to 640 x 480.
// Each setting's figures are printed; the defaults must keep the
// baseline's landmarks. The shape predictor places whole pixels, and a box
// a pixel off moves a jaw point by up to four: the baseline itself, given
// another first box ("every 1, size 320"), moves points by 3.2 pixels.
TEST(Following, KeepsTheLandmarksOfDetectingEveryFrame) {
  KX_REQUIRE_FILE(ModelPath());
  KX_REQUIRE_FILE(ClipPath());
  const auto models = std::make_shared<const FaceModels>(ModelPath());
  struct Setting {
    const char* name;
    TrackerSettings settings;
  };
  const Setting settings[] = {
      {"defaults", TrackerSettings{}},
      {"refits 1", {0, DefaultDetectEvery, DefaultDetectSize, 1}},
      {"refits 2", {0, DefaultDetectEvery, DefaultDetectSize, 2}},
      {"every 5", {0, 5, DefaultDetectSize, DefaultTrackedRefits}},
      {"every 30", {0, 30, DefaultDetectSize, DefaultTrackedRefits}},
      {"size 0", {0, DefaultDetectEvery, 0, DefaultTrackedRefits}},
      {"every 1, size 320", {0, 1, DefaultDetectSize, 2}},
  };
  struct ClipCase {
    cv::Size size;
    double maxPx;     // of any landmark
    double minAhR;    // "MTMouthAh" against the baseline's
    double gapSlack;  // how far the lip-gap correlation may fall
  };
  // The small clip's faces are searched enlarged three times, where a
  // pixel of the fit is a third of one of the frame's. The clip as it is
  // keeps its lip-gap correlation; enlarged, one fit a frame costs it
  // 0.002 (docs/tracker.md, "Refits of a followed face").
  const ClipCase clips[] = {
      {{160, 120}, 3.0, 0.95, 0.0},
      {{640, 480}, 4.5, 0.98, 0.005},
  };
  for (const ClipCase& clipCase : clips) {
    SCOPED_TRACE(clipCase.size.width);
    ClipInMemory clip(clipCase.size);
    FaceTracker baselineTracker(models, TrackerSettings{0, 1, 0, 2});
    const RunResult baseline = Track(clip, baselineTracker);
    ASSERT_EQ(baseline.frames.size(), 68u);
    const int ah = ChannelIndex(baseline.summary.channelNames, "MTMouthAh");
    const double baselineGap = LipGapR(baseline);
    std::printf("clip at %d x %d\n%-18s %5s %7s %7s %7s %7s %7s %6s %5s\n",
                clipCase.size.width, clipCase.size.height, "setting", "found",
                "mean px", "max px", "read px", "r(Ah)", "r(gap)", "detect",
                "fits");
    std::printf("%-18s %5zu %7s %7s %7s %7s %7.3f %6zu %5d\n",
                "every 1, size 0",
                baseline.frames.size() - baseline.summary.lost, "", "", "", "",
                baselineGap, baseline.frames.size(), 3);
    for (const Setting& s : settings) {
      SCOPED_TRACE(s.name);
      clip.Rewind();
      FaceTracker tracker(models, s.settings);
      const RunResult run = Track(clip, tracker);
      ASSERT_EQ(run.frames.size(), baseline.frames.size());
      const Comparison c = Compare(run, baseline, ah);
      const double gap = LipGapR(run);
      std::printf("%-18s %5zu %7.3f %7.3f %7.3f %7.4f %7.3f %6llu %5.2f\n",
                  s.name, run.frames.size() - run.summary.lost, c.meanPx,
                  c.maxPx, c.maxReadPx, c.mouthAhR, gap,
                  static_cast<unsigned long long>(tracker.fullDetections() +
                                                  tracker.regionDetections()),
                  static_cast<double>(tracker.fits()) / run.frames.size());
      if (&s != &settings[0]) continue;
      EXPECT_EQ(c.sameFrames, baseline.frames.size());
      EXPECT_EQ(run.summary.lost, 0u);
      EXPECT_LE(c.meanPx, 1.0);
      EXPECT_LE(c.maxPx, clipCase.maxPx);
      EXPECT_GE(c.mouthAhR, clipCase.minAhR);
      EXPECT_GE(gap, baselineGap - clipCase.gapSlack);
    }
  }
}

// The clip as a camera whose frames were each taken 40 ms after the last,
// the first a second before it is read.
class ClipCamera : public ClipInMemory {
 public:
  ClipCamera() : ClipInMemory(cv::Size(160, 120)) {}
  bool Next(cv::Mat& frame) override {
    if (!ClipInMemory::Next(frame)) return false;
    if (read_ == 0) first_ = Clock::now() - std::chrono::seconds(1);
    taken_ = first_ + std::chrono::milliseconds(40) * read_++;
    return true;
  }
  bool isLive() const override { return true; }
  Clock::time_point grabbedAt() const override { return taken_; }
  // A camera's frames come once.
  std::unique_ptr<FrameSource> Reopen() const override { return nullptr; }

 private:
  int read_ = 0;
  Clock::time_point first_, taken_;
};

TEST(ClipLive, RowsAreStampedWhenTheirFramesWereTaken) {
  KX_REQUIRE_FILE(ModelPath());
  KX_REQUIRE_FILE(ClipPath());
  ClipCamera camera;
  FaceTracker tracker(ModelPath(), TrackerSettings{});
  TrackOptions options;
  options.maxFrames = 10;
  const RunResult run = Track(camera, tracker, options);
  ASSERT_EQ(run.frames.size(), 10u);
  for (size_t i = 0; i < run.frames.size(); ++i) {
    EXPECT_EQ(run.frames[i].timestampUs, 40000u * i) << i;
  }
  // Each row comes at least 1 s - 9 x 40 ms after its frame was taken.
  EXPECT_GE(run.summary.latency.medianMs, 640.0);
  EXPECT_GE(run.summary.latency.maxMs, run.summary.latency.medianMs);
  EXPECT_GT(run.summary.seconds, 0.0);
}

// The runs below stop early: the first frames of the clip show all they test.
TEST(ClipNeutral, StartsOnTheNeutralFrameGiven) {
  KX_REQUIRE_FILE(ModelPath());
  KX_REQUIRE_FILE(ClipPath());
  TrackOptions options;
  options.neutralFrame = 20;
  options.neutralFrames = 1;
  options.maxFrames = 30;
  const RunResult run = Track(ClipPath(), options);
  ASSERT_EQ(run.frames.size(), 30u);
  // The neutral frame measured against itself moves nothing.
  for (float w : run.frames[20].weights) EXPECT_EQ(w, 0.0f);
  // The neutral record opens the session, then every frame follows.
  ASSERT_EQ(run.records.size(), 31u);
  EXPECT_EQ(run.records[0].second, run.records[21].second);
  EXPECT_EQ(run.records[0].first, run.records[1].first);
  // Frames before it are measured against it, as the frames after it.
  pipeline::Replayer replayer(run.summary.viewport);
  replayer.Feed(run.records[0].first, run.records[0].second.data(),
                run.records[0].second.size());
  const auto& [t, first] = run.records[1];
  const toolkit::FrameResult& replayed =
      replayer.Feed(t, first.data(), first.size());
  EXPECT_EQ(0, std::memcmp(replayed.weights, run.frames[0].weights.data(),
                           sizeof run.frames[0].weights));
}

TEST(ClipNeutral, StartsOnTheMedianOfTheNeutralWindow) {
  KX_REQUIRE_FILE(ModelPath());
  KX_REQUIRE_FILE(ClipPath());
  // Which frames' median the neutral record is.
  struct Case {
    int line;
    int64_t neutralFrame;
    uint32_t neutralFrames;
    size_t first, last;
  };
  const Case cases[] = {
      {__LINE__, -1, 4, 0, 3},  // the first frames with a face
      {__LINE__, -1, 0, 0, 7},  // half a second of the 15 fps clip
      {__LINE__, 12, 5, 10, 14},
      {__LINE__, 1, 5, 0, 4},  // moved to begin at frame 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TrackOptions options;
    options.neutralFrame = c.neutralFrame;
    options.neutralFrames = c.neutralFrames;
    options.maxFrames = 16;
    const RunResult run = Track(ClipPath(), options);
    ASSERT_EQ(run.adapted.size(), 16u);
    ASSERT_EQ(run.records.size(), 17u);
    const std::vector<toolkit::TrackerFrame> window(
        run.adapted.begin() + c.first, run.adapted.begin() + c.last + 1);
    EXPECT_EQ(run.records[0].second,
              toolkit::EncodeRecord(pipeline::MedianFrame(window)).bytes);
    EXPECT_EQ(run.records[0].first, run.records[1].first);
    // Every frame, those of the window too, is measured against it.
    pipeline::Replayer replayer(run.summary.viewport);
    for (size_t i = 0; i < run.records.size(); ++i) {
      const auto& [t, record] = run.records[i];
      const toolkit::FrameResult& replayed =
          replayer.Feed(t, record.data(), record.size());
      if (i == 0) continue;
      EXPECT_EQ(0,
                std::memcmp(replayed.weights, run.frames[i - 1].weights.data(),
                            sizeof run.frames[i - 1].weights))
          << "frame " << i - 1;
    }
  }
}

TEST(ClipNeutral, NeutralFramePastTheEndIsAnError) {
  KX_REQUIRE_FILE(ModelPath());
  KX_REQUIRE_FILE(ClipPath());
  TrackOptions options;
  options.neutralFrame = 10;
  options.maxFrames = 10;  // the end comes at frame 10
  try {
    Track(ClipPath(), options);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("past the end (10 frames)"),
              std::string::npos)
        << e.what();
  }
}

TEST(TrackImages, FrontalFacesRunWithoutError) {
  KX_REQUIRE_FILE(ModelPath());
  KX_REQUIRE_FILE(FacesDir());
  // Pictures of a folder are no sequence; a video is.
  EXPECT_FALSE(FrameSource::Open(FacesDir())->consecutive());
  if (fs::exists(ClipPath())) {
    EXPECT_TRUE(FrameSource::Open(ClipPath())->consecutive());
  }
  const RunResult run = Track(FacesDir());
  EXPECT_GT(run.frames.size(), 5u);
  EXPECT_LT(run.summary.lost, run.frames.size());
  EXPECT_TRUE(run.summary.refusals.empty());
}

TEST(TrackImages, FindsTheAstronaut) {
  KX_REQUIRE_FILE(ModelPath());
  KX_REQUIRE_FILE(AstronautPath());
  const RunResult run = Track(AstronautPath());
  ASSERT_EQ(run.frames.size(), 1u);
  EXPECT_TRUE(run.frames[0].face);
  EXPECT_EQ(run.frames[0].code, KX_RESULT_SUCCESS);
}

TEST(TrackImages, FrameWithoutAFaceIsMarkedLost) {
  KX_REQUIRE_FILE(ModelPath());
  ScratchDir scratch;
  // A plain grey picture and a gradient: nothing like a face.
  cv::Mat grey(240, 320, CV_8UC3, cv::Scalar(128, 128, 128));
  cv::Mat ramp(240, 320, CV_8UC3);
  for (int y = 0; y < ramp.rows; ++y) ramp.row(y).setTo(cv::Scalar(y, y, y));
  ASSERT_TRUE(cv::imwrite(scratch / "a.png", grey));
  ASSERT_TRUE(cv::imwrite(scratch / "b.png", ramp));
  const RunResult run = Track(scratch / "");
  ASSERT_EQ(run.frames.size(), 2u);
  EXPECT_EQ(run.summary.lost, 2u);
  EXPECT_TRUE(run.records.empty());
  for (const report::LoggedFrame& row : run.frames) {
    EXPECT_EQ(row.code, NoFaceResult);
    EXPECT_FALSE(row.face);
    for (float w : row.weights) EXPECT_EQ(w, 0.0f);
  }
}

TEST(TrackErrors, MissingModelNamesTheFileAndTheWayOut) {
  try {
    FaceTracker tracker("/nonexistent/landmarks.dat", TrackerSettings{});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("/nonexistent/landmarks.dat"), std::string::npos)
        << message;
    EXPECT_NE(message.find("--model"), std::string::npos) << message;
  }
}

TEST(TrackErrors, ModelOfAnotherKindIsRefused) {
  ScratchDir scratch;
  std::ofstream(scratch / "model.dat") << "not a model";
  EXPECT_THROW(FaceTracker(scratch / "model.dat", TrackerSettings{}),
               std::runtime_error);
}

TEST(TrackErrors, UnreadableInputsNameTheFile) {
  ScratchDir scratch;
  std::ofstream(scratch / "clip.avi") << "these bytes are no video";
  fs::create_directories(scratch / "empty");
  std::ofstream(scratch / "broken.png") << "nor a picture";
  struct Case {
    int line;
    std::string path;
    const char* says;
    bool onOpen;  // refused when opened, else on the first frame
  };
  const Case cases[] = {
      {__LINE__, scratch / "clip.avi", "cannot read a frame", true},
      {__LINE__, scratch / "missing.avi", "no such file", true},
      {__LINE__, scratch / "empty", "no images", true},
      {__LINE__, scratch / "broken.png", "cannot read the image", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      std::unique_ptr<FrameSource> source = FrameSource::Open(c.path);
      EXPECT_FALSE(c.onOpen) << "opened";
      cv::Mat frame;
      source->Next(frame);
      FAIL() << "no error";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(c.path, 0), 0u) << message;
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
  }
}

// The clip cut to a second face: the astronaut's portrait, scaled so that
// her face is as large as the man's in the clip's last frame and placed
// where his was or beside it, drifting a third of a pixel a frame as a
// held camera does. Without her (`hers` null), the clip's first frames
// again, moved by `shift`: the same man, cut to another place.
class CutToAnotherFace : public FrameSource {
 public:
  static constexpr size_t SecondFrames = 24;
  // `shift`: where her face's centre lies from his, in his anchor spreads;
  // `hisFrames`: how many of the clip's frames come first.
  CutToAnotherFace(const FaceExtent& his, const FaceExtent* hers, Point2 shift,
                   size_t hisFrames = 68)
      : FrameSource("cut"), clip_(cv::Size(160, 120)), hisFrames_(hisFrames) {
    const Point2 at = {his.centre.x + shift.x * his.spread,
                       his.centre.y + shift.y * his.spread};
    if (hers == nullptr) {
      place_ = (cv::Mat_<double>(2, 3) << 1, 0, shift.x * his.spread, 0, 1,
                shift.y * his.spread);
      return;
    }
    const double s = his.spread / hers->spread;
    portrait_ = cv::imread(AstronautPath(), cv::IMREAD_COLOR);
    place_ = (cv::Mat_<double>(2, 3) << s, 0, at.x - s * hers->centre.x, 0, s,
              at.y - s * hers->centre.y);
  }
  bool Next(cv::Mat& frame) override {
    if (clipFrames_.size() < hisFrames_ && clip_.Next(frame)) {
      clipFrames_.push_back(frame.clone());
      return true;
    }
    if (second_ == SecondFrames) return false;
    cv::Mat place = place_.clone();
    if (portrait_.empty()) {
      cv::warpAffine(clipFrames_[second_++], frame, place, cv::Size(160, 120),
                     cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    } else {
      place.at<double>(0, 2) += 0.33 * static_cast<double>(second_++);
      cv::warpAffine(portrait_, frame, place, cv::Size(160, 120),
                     cv::INTER_AREA, cv::BORDER_REPLICATE);
    }
    MarkGrabbed();
    return true;
  }
  uint64_t frameCount() const override { return hisFrames_ + SecondFrames; }
  double framesPerSecond() const override { return clip_.framesPerSecond(); }

 private:
  ClipInMemory clip_;
  size_t hisFrames_;
  std::vector<cv::Mat> clipFrames_;
  cv::Mat portrait_;
  cv::Mat place_;
  size_t second_ = 0;
};

// The largest shape jump between frames with a face from `first` to `last`
// (indices of `run.adapted`), and the frame at which it came.
std::pair<double, size_t> LargestJump(const RunResult& run, size_t first,
                                      size_t last) {
  std::pair<double, size_t> largest{0.0, first};
  for (size_t i = first + 1; i <= last; ++i) {
    const double jump = faces::ShapeJump(run.adapted[i - 1], run.adapted[i]);
    if (jump > largest.first) largest = {jump, i};
  }
  return largest;
}

// Where her face lies on `portrait` (the astronaut's), found on the whole
// picture; none when it is not found.
std::optional<FaceExtent> HerFace(std::shared_ptr<const FaceModels> models,
                                  const cv::Mat& portrait) {
  FaceTracker tracker(std::move(models), {0, 1, 0, 2});
  const std::optional<FoundFace> face = tracker.Find(portrait);
  if (!face) return std::nullopt;
  return MeasureFace(face->landmarks);
}

// The portrait in a 320 x 240 frame, her face (`hers`) about 110 pixels
// across (its box is 5.1 spreads), turned `degrees` about its centre and
// put `right` pixels right of the frame's centre.
cv::Mat HerFrame(const cv::Mat& portrait, const FaceExtent& hers,
                 double degrees, double right) {
  const double scale = 110.0 / (5.1 * hers.spread);
  cv::Mat place =
      cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(hers.centre.x),
                                          static_cast<float>(hers.centre.y)),
                              degrees, scale);
  place.at<double>(0, 2) += 160.0 + right - hers.centre.x;
  place.at<double>(1, 2) += 120.0 - hers.centre.y;
  cv::Mat frame;
  cv::warpAffine(portrait, frame, place, cv::Size(320, 240), cv::INTER_AREA,
                 cv::BORDER_REPLICATE);
  return frame;
}

// The clip and the portrait that the tests of cuts join: the models
// loaded once, her face's extent, and his at a frame of the clip.
class ClipAndPortrait : public ::testing::Test {
 protected:
  void SetUp() override {
    KX_REQUIRE_FILE(ModelPath());
    KX_REQUIRE_FILE(ClipPath());
    KX_REQUIRE_FILE(AstronautPath());
    models_ = std::make_shared<const FaceModels>(ModelPath());
    const std::optional<FaceExtent> hers =
        HerFace(models_, cv::imread(AstronautPath(), cv::IMREAD_COLOR));
    ASSERT_TRUE(hers);
    hers_ = *hers;
  }
  // His face's extent at `frame` of the clip at 160 x 120 (the size
  // CutToAnotherFace makes), tracked with the defaults.
  FaceExtent HisAt(size_t frame) const {
    ClipInMemory clip(cv::Size(160, 120));
    FaceTracker tracker(models_, TrackerSettings{});
    return MeasureFace(
        Track(clip, tracker).frames.at(frame).face.value().landmarks);
  }

  std::shared_ptr<const FaceModels> models_;
  FaceExtent hers_;
};
using Recalibration = ClipAndPortrait;
using Cuts = ClipAndPortrait;

// A cut from the man of the clip to the astronaut, beside him or in his
// place (only her shape tells), or to himself beside where he was (only
// the place tells): the mapper starts again on the face after the cut, and
// with recalibration off it reads her against his neutral. The clip alone,
// talking and nodding, never starts again, whatever the detection
// settings.
TEST_F(Recalibration, StartsAgainOnTheFaceAfterACutOnly) {
  const struct {
    const char* name;
    cv::Size size;
    TrackerSettings settings;
  } detections[] = {
      {"640 x 480, defaults", {640, 480}, TrackerSettings{}},
      {"every 1, size 0", {160, 120}, {0, 1, 0, 2}},
      {"defaults", {160, 120}, TrackerSettings{}},
  };
  for (const auto& d : detections) {
    SCOPED_TRACE(d.name);
    ClipInMemory clip(d.size);
    FaceTracker tracker(models_, d.settings);
    const RunResult run = Track(clip, tracker);
    ASSERT_EQ(run.adapted.size(), 68u);
    EXPECT_TRUE(run.summary.recalibrations.empty());
    EXPECT_TRUE(run.summary.cuts.empty());
    const auto [jump, at] = LargestJump(run, 0, 67);
    // Judged as after a cut, any of his frames pass for his face against
    // the clip's neutral, with room to spare: a quarter of the judge's limit.
    const toolkit::TrackerFrame neutral =
        pipeline::MedianFrame({run.adapted.begin(), run.adapted.begin() + 8});
    double worst = 0.0;
    for (size_t w = 0; w + faces::JudgedFrames <= run.adapted.size(); ++w) {
      faces::SameFaceJudge judge(neutral, run.summary.viewport);
      for (size_t i = w; i < w + faces::JudgedFrames; ++i)
        judge.Offer(run.adapted[i]);
      worst = std::max(worst, faces::Unlikeness(judge.likeness()));
    }
    EXPECT_LT(worst, 0.75);
    std::printf(
        "clip, %s: largest shape jump %.4f spreads, at frame %zu; judged "
        "against its neutral, unlikeness %.3f at most\n",
        d.name, jump, at, worst);
  }
  const FaceExtent his = HisAt(67);

  // Beside him: a box (5.1 spreads) to the side with more room.
  const double side = his.centre.x < 80.0 ? 5.5 : -5.5;
  const struct {
    const char* name;
    const FaceExtent* second;  // null: him again
    Point2 shift;
    TrackerSettings settings;
  } cuts[] = {
      {"to her beside him", &hers_, {side, 0.0}, TrackerSettings{}},
      {"to her in his place", &hers_, {0.0, 0.0}, TrackerSettings{}},
      // Detecting on every whole frame finds him at once, without a misfit
      // in his old box between, whose shape would tell as well.
      {"to him beside himself", nullptr, {side, 0.0}, {0, 1, 0, 2}},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.name);
    // The mode by its namespace: `Recalibration` alone is the fixture here.
    for (const tracker::Recalibration recalibrate :
         {tracker::Recalibration::Auto, tracker::Recalibration::Never}) {
      const bool again = recalibrate == tracker::Recalibration::Auto;
      SCOPED_TRACE(again ? "auto" : "never");
      CutToAnotherFace source(his, cut.second, cut.shift);
      FaceTracker tracker(models_, cut.settings);
      TrackOptions options;
      options.recalibrate = recalibrate;
      const RunResult run = Track(source, tracker, options);
      ASSERT_EQ(run.frames.size(), 68u + CutToAnotherFace::SecondFrames);
      ASSERT_EQ(run.summary.lost, 0u);
      std::printf(
          "cut %s: shape jump at the cut %.4f spreads; "
          "largest after it %.4f\n",
          cut.name, faces::ShapeJump(run.adapted[67], run.adapted[68]),
          LargestJump(run, 68, run.adapted.size() - 1).first);
      // What her frames after her first second show: she holds still, so
      // against her own neutral nothing; against his, an expression.
      double moved = 0.0;
      for (size_t i = 68 + 15; i < run.frames.size(); ++i) {
        for (float w : run.frames[i].weights) moved += std::abs(w);
      }
      moved /= static_cast<double>(run.frames.size() - 68 - 15);
      std::printf("  %s: her frames' weights, summed, %.3f on average\n",
                  again ? "auto" : "never", moved);
      if (!again) {
        EXPECT_TRUE(run.summary.recalibrations.empty());
        if (cut.second != nullptr) {
          EXPECT_GT(moved, 3.0);
        }
        ASSERT_EQ(run.records.size(), 1u + run.frames.size());
        continue;
      }
      if (cut.second != nullptr) {
        EXPECT_LT(moved, 1.0);
      }
      // Once, at her first frame: the cut is told from the picture, and
      // she is searched for there, never fitted in his old box.
      for (const pipeline::LiveStarts::Verdict& j : run.summary.judged) {
        std::printf(
            "  %s: judged from frame %llu: place %.3f, size %.3f, "
            "shape %.3f over %zu frames\n",
            again ? "auto" : "never", static_cast<unsigned long long>(j.frame),
            j.likeness.place, j.likeness.size, j.likeness.shape,
            j.likeness.frames);
      }
      const std::vector<uint64_t>& again_at = run.summary.recalibrations;
      ASSERT_EQ(again_at, std::vector<uint64_t>{68});
      EXPECT_EQ(run.summary.cuts, std::vector<uint64_t>{68});
      // Her neutral is the median of half a second (8 frames at 15 fps) of
      // her frames from the last start, fed right before the first of them.
      ASSERT_EQ(run.records.size(), 1u + again_at.size() + run.frames.size());
      const size_t last = again_at.back();
      const auto& [t, neutral] = run.records[1 + again_at.size() + last - 1];
      EXPECT_EQ(t, run.frames[last].timestampUs);
      const std::vector<toolkit::TrackerFrame> window(
          run.adapted.begin() + static_cast<ptrdiff_t>(last),
          run.adapted.begin() + static_cast<ptrdiff_t>(last) + 8);
      EXPECT_EQ(neutral,
                toolkit::EncodeRecord(pipeline::MedianFrame(window)).bytes);
      std::printf("  auto: started again on frames");
      for (uint64_t f : again_at)
        std::printf(" %llu", static_cast<unsigned long long>(f));
      std::printf("\n");
    }
  }
}

// A cut inside the first neutral window (half a second, 8 frames): the
// mapper starts on his frames before it, then again on hers.
TEST_F(Recalibration, ACutInsideTheFirstWindowStartsOnTheFramesBeforeIt) {
  CutToAnotherFace source(HisAt(3), &hers_, {0.0, 0.0}, 4);
  FaceTracker tracker(models_, TrackerSettings{});
  const RunResult run = Track(source, tracker);
  ASSERT_EQ(run.frames.size(), 4u + CutToAnotherFace::SecondFrames);
  ASSERT_EQ(run.summary.lost, 0u);
  EXPECT_EQ(run.summary.recalibrations, std::vector<uint64_t>{4});
  // His neutral, his four frames, her neutral, her frames.
  ASSERT_EQ(run.records.size(), 2u + run.frames.size());
  const std::vector<toolkit::TrackerFrame> his4(run.adapted.begin(),
                                                run.adapted.begin() + 4);
  EXPECT_EQ(run.records[0].second,
            toolkit::EncodeRecord(pipeline::MedianFrame(his4)).bytes);
  const std::vector<toolkit::TrackerFrame> her8(run.adapted.begin() + 4,
                                                run.adapted.begin() + 12);
  EXPECT_EQ(run.records[5].second,
            toolkit::EncodeRecord(pipeline::MedianFrame(her8)).bytes);
  EXPECT_EQ(run.records[5].first, run.frames[4].timestampUs);
}

// What a run hands its outputs: each frame's code and a copy of its
// picture (empty where none came), and a check to run when the mapper
// starts.
class PictureCollector : public outputs::FrameSink {
 public:
  explicit PictureCollector(bool wants) : wants_(wants) {}
  bool wantsPictures() const override { return wants_; }
  void Start() override {
    if (onStart) onStart();
  }
  std::vector<int32_t> codes;
  std::vector<cv::Mat> pictures;
  std::function<void()> onStart;

 private:
  void Take(const toolkit::FrameResult& frame,
            const outputs::FramePicture* picture) override {
    codes.push_back(frame.code);
    pictures.push_back(picture != nullptr && picture->image != nullptr
                           ? picture->image->clone()
                           : cv::Mat());
  }
  bool wants_;
};

bool SamePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() &&
         cv::norm(a, b, cv::NORM_INF) == 0.0;
}

TEST(WaitingFrames, KeepNoPixelsUntilTheMapperStarts) {
  KX_REQUIRE_FILE(ModelPath());
  KX_REQUIRE_FILE(ClipPath());
  const auto frames = std::make_shared<const std::vector<cv::Mat>>(
      report::ReadAll(*FrameSource::Open(ClipPath())));
  report::FramesInMemory source(frames, HeldFramesPerSecond);
  FaceTracker tracker(ModelPath(), TrackerSettings{});
  TrackOptions options;
  options.neutralFrames = 20;
  options.maxFrames = 24;
  PictureCollector pictures(true);
  size_t waited = 0, stillHeld = 0;
  // When the mapper starts, every frame so far has waited; none of their
  // pixels may be held by the run (the source's own reference only).
  pictures.onStart = [&] {
    waited = source.given();
    for (size_t i = 0; i < waited; ++i) {
      if ((*frames)[i].u->refcount > 1) ++stillHeld;
    }
  };
  RunTracking(source, tracker, options, pictures);
  EXPECT_EQ(waited, 20u);
  EXPECT_EQ(stillHeld, 0u);
  // Each is drawn on its own picture all the same, read again.
  ASSERT_EQ(pictures.pictures.size(), 24u);
  for (size_t i = 0; i < 24; ++i) {
    EXPECT_TRUE(SamePixels(pictures.pictures[i], (*frames)[i])) << i;
  }
}

TEST(WaitingFrames, AFileIsDecodedAgainForTheirPictures) {
  KX_REQUIRE_FILE(ModelPath());
  KX_REQUIRE_FILE(ClipPath());
  const std::vector<cv::Mat> clip =
      report::ReadAll(*FrameSource::Open(ClipPath()));
  TrackOptions options;
  options.neutralFrame = 20;  // frames 0 to 24 wait
  options.maxFrames = 30;
  std::vector<int32_t> drawnCodes;
  for (const bool wants : {true, false}) {
    SCOPED_TRACE(wants ? "an output draws" : "no output draws");
    // Read on a thread of its own, as kxmap track reads it.
    std::unique_ptr<FrameSource> source =
        ReadInBackground(FrameSource::Open(ClipPath()));
    FaceTracker tracker(ModelPath(), TrackerSettings{});
    PictureCollector pictures(wants);
    RunTracking(*source, tracker, options, pictures);
    ASSERT_EQ(pictures.pictures.size(), 30u);
    for (size_t i = 0; i < 30; ++i) {
      if (wants) {
        EXPECT_TRUE(SamePixels(pictures.pictures[i], clip[i])) << i;
      } else {
        EXPECT_TRUE(pictures.pictures[i].empty()) << i;
      }
    }
    // Whether pictures are kept changes nothing else.
    if (wants) {
      drawnCodes = pictures.codes;
    } else {
      EXPECT_EQ(pictures.codes, drawnCodes);
    }
  }
}

TEST(WaitingFrames, ACameraKeepsAGreyCopyOfThem) {
  KX_REQUIRE_FILE(ModelPath());
  KX_REQUIRE_FILE(ClipPath());
  const std::vector<cv::Mat> clip =
      report::ReadAll(*FrameSource::Open(ClipPath()));
  ClipCamera camera;  // its frames cannot be read twice
  FaceTracker tracker(ModelPath(), TrackerSettings{});
  TrackOptions options;
  options.neutralFrames = 6;
  options.maxFrames = 10;
  PictureCollector pictures(true);
  RunTracking(camera, tracker, options, pictures);
  ASSERT_EQ(pictures.pictures.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const cv::Mat& picture = pictures.pictures[i];
    ASSERT_EQ(picture.size(), clip[i].size());
    if (i >= 6) {
      EXPECT_TRUE(SamePixels(picture, clip[i]));
      continue;
    }
    // The six that waited: grey, and near the frame's own brightness.
    std::vector<cv::Mat> channels;
    cv::split(picture, channels);
    EXPECT_EQ(cv::norm(channels[0], channels[1], cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(channels[0], channels[2], cv::NORM_INF), 0.0);
    cv::Mat grey;
    cv::cvtColor(clip[i], grey, cv::COLOR_BGR2GRAY);
    EXPECT_LE(cv::norm(channels[0], grey, cv::NORM_INF), 1.0);
  }
}

TEST(TrackImages, UnreadablePicturesAreFramesWithoutAFace) {
  KX_REQUIRE_FILE(ModelPath());
  KX_REQUIRE_FILE(FacesDir());
  ScratchDir scratch;
  const std::string folder = scratch / "pictures";
  fs::create_directories(folder);
  std::ofstream(folder + "/a.png") << "not a picture";
  fs::copy_file(FacesDir() + "/2008_001009.jpg", folder + "/b.jpg");
  fs::copy_file(FacesDir() + "/2008_002470.jpg", folder + "/c.jpg");
  // Two million pixels, over the million this run allows.
  ASSERT_TRUE(test::WriteBlankPng(folder + "/d.png", 2000, 1000));
  std::unique_ptr<FrameSource> source =
      ReadInBackground(FrameSource::Open(folder, 1000000));
  FaceTracker tracker(ModelPath(), DetectionFor(*source, TrackerSettings{}));
  std::vector<std::string> warnings;
  TrackOptions options;
  options.warn = [&](const std::string& text) { warnings.push_back(text); };
  PictureCollector pictures(true);
  const TrackSummary summary = RunTracking(*source, tracker, options, pictures);
  ASSERT_EQ(pictures.codes.size(), 4u);
  EXPECT_EQ(pictures.codes[0], NoFaceResult);
  EXPECT_EQ(pictures.codes[1], KX_RESULT_SUCCESS);
  EXPECT_EQ(pictures.codes[2], KX_RESULT_SUCCESS);
  EXPECT_EQ(pictures.codes[3], NoFaceResult);
  EXPECT_EQ(summary.skipped, 2u);
  EXPECT_EQ(summary.lost, 2u);
  // Each said once, by name, as its frame came.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind(folder + "/a.png: cannot read the image", 0), 0u)
      << warnings[0];
  EXPECT_EQ(warnings[1].rfind(folder + "/d.png: 2000 x 1000 pixels is over", 0),
            0u)
      << warnings[1];
  for (const std::string& warning : warnings) {
    EXPECT_NE(warning.find("counted as a frame without a face"),
              std::string::npos);
  }
  // Drawn as black pictures of the first readable one's size.
  EXPECT_EQ(pictures.pictures[0].size(), pictures.pictures[1].size());
  EXPECT_EQ(cv::countNonZero(pictures.pictures[0].reshape(1)), 0);

  // A folder of nothing readable fails before its first frame.
  fs::remove(folder + "/b.jpg");
  fs::remove(folder + "/c.jpg");
  try {
    FrameSource::Open(folder, 1000000);
    FAIL() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  folder + ": none of its 2 pictures can be read", 0),
              0u)
        << e.what();
  }
}

TEST(TrackErrors, AVideoCutShortSaysItEndedEarly) {
  KX_REQUIRE_FILE(ModelPath());
  KX_REQUIRE_FILE(ClipPath());
  ScratchDir scratch;
  const std::string cut = scratch / "cut.avi";
  {
    std::ifstream in(ClipPath(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)),
                      std::istreambuf_iterator<char>());
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  struct Case {
    std::string path;
    uint64_t shortOf;  // 0: ends where it says
  };
  for (const Case& c : {Case{cut, 68}, Case{ClipPath(), 0}}) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<FrameSource> source =
        ReadInBackground(FrameSource::Open(c.path));
    FaceTracker tracker(ModelPath(), TrackerSettings{});
    std::vector<std::string> warnings;
    TrackOptions options;
    options.warn = [&](const std::string& text) { warnings.push_back(text); };
    PictureCollector rows(false);
    const TrackSummary summary = RunTracking(*source, tracker, options, rows);
    EXPECT_EQ(summary.endedShortOf, c.shortOf);
    EXPECT_EQ(summary.frames, rows.codes.size());
    if (c.shortOf == 0) {
      EXPECT_EQ(summary.frames, 68u);
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    EXPECT_LT(summary.frames, 60u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], c.path + ": the file ended early, after " +
                               std::to_string(summary.frames) +
                               " of the 68 frames it announces (cut short, "
                               "or damaged there)");
  }
}

// A cut from the clip to an empty picture (his last frame's mean colour)
// for four frames, then to the astronaut in his place: the empty frames
// show no face (the follower, left to itself, would go on fitting his
// landmarks to the flat picture, whose box stays where his was), and the
// mapper starts again once, at her first frame; the cut to the empty
// picture starts nothing. Read on the tracking thread or on a thread of
// its own (which scores the shots there), the same. A loss longer than the
// hold, without a cut, is judged as a cut is.
TEST_F(Cuts, AreSearchedFirstSoNoFrameFitsTheBackground) {
  CutToAnotherFace cut(HisAt(67), &hers_, {0.0, 0.0});
  std::vector<cv::Mat> frames = report::ReadAll(cut);
  ASSERT_EQ(frames.size(), 68u + CutToAnotherFace::SecondFrames);
  constexpr size_t Empty = 4;
  const cv::Mat flat(frames[67].size(), frames[67].type(),
                     cv::mean(frames[67]));
  frames.insert(frames.begin() + 68, Empty, flat);
  const auto shared =
      std::make_shared<const std::vector<cv::Mat>>(std::move(frames));
  const uint64_t herFirst = 68 + Empty;
  for (const bool thread : {false, true}) {
    SCOPED_TRACE(thread ? "reading thread" : "one thread");
    std::unique_ptr<FrameSource> source =
        std::make_unique<report::FramesInMemory>(shared, HeldFramesPerSecond);
    if (thread) source = ReadInBackground(std::move(source));
    FaceTracker tracker(models_, TrackerSettings{});
    const RunResult run = Track(*source, tracker);
    ASSERT_EQ(run.frames.size(), shared->size());
    EXPECT_EQ(run.summary.cuts, (std::vector<uint64_t>{68, herFirst}));
    for (size_t i = 68; i < herFirst; ++i) {
      EXPECT_FALSE(run.frames[i].face) << "frame " << i;
      EXPECT_EQ(run.frames[i].code, NoFaceResult) << "frame " << i;
    }
    for (size_t i = herFirst; i < run.frames.size(); ++i) {
      EXPECT_EQ(run.frames[i].code, 0) << "frame " << i;
    }
    EXPECT_EQ(run.summary.recalibrations, std::vector<uint64_t>{herFirst});
  }
  // With cuts turned off and the empty frames unreadable (no picture to
  // fit), her face is followed on from his box: only the loss tells. Four
  // frames at 15 fps (267 ms) are longer than a hold of 250 ms, so she is
  // judged, and starts again; under a hold of a second she is read
  // against his neutral.
  std::vector<cv::Mat> unreadable(shared->begin(), shared->end());
  std::fill(unreadable.begin() + 68, unreadable.begin() + herFirst, cv::Mat());
  const auto lost =
      std::make_shared<const std::vector<cv::Mat>>(std::move(unreadable));
  for (const uint64_t holdUs : {250000u, 1000000u}) {
    SCOPED_TRACE(holdUs);
    report::FramesInMemory source(lost, HeldFramesPerSecond);
    FaceTracker tracker(models_, TrackerSettings{});
    TrackOptions options;
    options.cutThreshold = 1.0;
    options.lossHoldUs = holdUs;
    const RunResult run = Track(source, tracker, options);
    ASSERT_EQ(run.frames.size(), lost->size());
    EXPECT_TRUE(run.summary.cuts.empty());
    EXPECT_EQ(run.frames[herFirst].code, 0);
    EXPECT_EQ(run.summary.recalibrations, holdUs == 250000u
                                              ? std::vector<uint64_t>{herFirst}
                                              : std::vector<uint64_t>{});
  }
}

// A cut to the same man in his place before another background (all but
// his face painted over): the picture changes, so it is a cut and he is
// searched for afresh, but the judge takes him for the calibrated face and
// nothing starts again; the session holds one neutral and every frame.
TEST_F(Cuts, TheSameFaceAfterACutStartsNothing) {
  ClipInMemory clip(cv::Size(160, 120));
  std::vector<cv::Mat> frames = report::ReadAll(clip);
  ASSERT_EQ(frames.size(), 68u);
  clip.Rewind();
  FaceTracker clipTracker(models_, TrackerSettings{});
  const RunResult alone = Track(clip, clipTracker);
  // His face's box grown by a third on every side, over the whole clip.
  FaceBox face = BoxAround(alone.frames[0].face.value().landmarks);
  for (const report::LoggedFrame& row : alone.frames) {
    const FaceBox b = BoxAround(row.face.value().landmarks);
    face = {std::min(face.left, b.left), std::min(face.top, b.top),
            std::max(face.right, b.right), std::max(face.bottom, b.bottom)};
  }
  const double grow = (face.right - face.left) / 3.0;
  const cv::Rect kept =
      cv::Rect(cv::Point(static_cast<int>(face.left - grow),
                         static_cast<int>(face.top - grow)),
               cv::Point(static_cast<int>(face.right + grow),
                         static_cast<int>(face.bottom + grow))) &
      cv::Rect(0, 0, 160, 120);
  for (size_t i = 20; i < 68; ++i) {
    cv::Mat painted(frames[i].size(), frames[i].type(),
                    cv::Scalar(40, 160, 40));
    frames[i](kept).copyTo(painted(kept));
    frames.push_back(painted);
  }
  report::FramesInMemory source(
      std::make_shared<const std::vector<cv::Mat>>(frames),
      HeldFramesPerSecond);
  FaceTracker tracker(models_, TrackerSettings{});
  const RunResult run = Track(source, tracker);
  ASSERT_EQ(run.frames.size(), frames.size());
  EXPECT_EQ(run.summary.cuts, std::vector<uint64_t>{68});
  ASSERT_EQ(run.summary.judged.size(), 1u);
  EXPECT_TRUE(run.summary.judged[0].same)
      << faces::Unlikeness(run.summary.judged[0].likeness);
  EXPECT_TRUE(run.summary.recalibrations.empty());
  EXPECT_EQ(run.summary.lost, 0u);
  EXPECT_EQ(run.records.size(), 1u + run.frames.size());
}

// The astronaut's portrait turning in the image plane, a degree a frame up
// to 56: the frontal detector misses her from about 45 degrees on, so the
// re-detection at frame 50 finds nothing near her and nothing in the whole
// frame; her fit, whose box follows her, still passes the check, so every
// frame keeps her face and nothing starts again.
TEST(Following, ADetectorMissDropsNoFaceWhoseFitPasses) {
  KX_REQUIRE_FILE(ModelPath());
  KX_REQUIRE_FILE(AstronautPath());
  const auto models = std::make_shared<const FaceModels>(ModelPath());
  const cv::Mat picture = cv::imread(AstronautPath(), cv::IMREAD_COLOR);
  const std::optional<FaceExtent> her = HerFace(models, picture);
  ASSERT_TRUE(her);
  std::vector<cv::Mat> frames;
  for (int degrees = 0; degrees <= 56; ++degrees) {
    frames.push_back(HerFrame(picture, *her, degrees, 0.0));
  }
  // The point of the test: the whole-frame search, as the tracker runs it
  // (enlarged), misses her at the last re-detection, turned 50 degrees.
  cv::Mat enlarged;
  const int factor = AutoUpscale(240);
  cv::resize(ToGrey(frames[50]), enlarged, cv::Size(), factor, factor,
             cv::INTER_LINEAR);
  EXPECT_TRUE(models->Detect(enlarged, 1.0).empty());
  report::FramesInMemory source(
      std::make_shared<const std::vector<cv::Mat>>(frames),
      HeldFramesPerSecond);
  FaceTracker tracker(models, TrackerSettings{});
  const RunResult run = Track(source, tracker);
  ASSERT_EQ(run.frames.size(), frames.size());
  EXPECT_EQ(run.summary.lost, 0u);
  EXPECT_TRUE(run.summary.recalibrations.empty());
  EXPECT_TRUE(run.summary.cuts.empty());
  EXPECT_GE(tracker.regionDetections(), 2u);
}

// The astronaut's portrait sliding out of the frame, 5 pixels a frame,
// with no cut: once her face has gone, her box keeps fitting consistently
// on what is left (the picture's smeared edge), but the detector's score
// there fails the check at the next re-detection, and the frames after
// that carry no face.
TEST(Following, AFaceThatLeavesIsLostAtTheNextCheck) {
  KX_REQUIRE_FILE(ModelPath());
  KX_REQUIRE_FILE(AstronautPath());
  const auto models = std::make_shared<const FaceModels>(ModelPath());
  const cv::Mat picture = cv::imread(AstronautPath(), cv::IMREAD_COLOR);
  const std::optional<FaceExtent> her = HerFace(models, picture);
  ASSERT_TRUE(her);
  constexpr int Frames = 70;
  std::vector<cv::Mat> frames;
  for (int i = 0; i < Frames; ++i) {
    frames.push_back(HerFrame(picture, *her, 0.0, 5.0 * i));
  }
  report::FramesInMemory source(
      std::make_shared<const std::vector<cv::Mat>>(frames),
      HeldFramesPerSecond);
  FaceTracker tracker(models, TrackerSettings{});
  const RunResult run = Track(source, tracker);
  ASSERT_EQ(run.frames.size(), frames.size());
  EXPECT_TRUE(run.summary.cuts.empty());
  EXPECT_TRUE(run.frames[0].face);
  // Her face (110 pixels wide) has left the frame by frame 45; the check
  // comes within DefaultDetectEvery frames of that.
  for (size_t i = 45 + DefaultDetectEvery; i < run.frames.size(); ++i) {
    EXPECT_FALSE(run.frames[i].face) << "frame " << i;
  }
  size_t found = 0;
  for (const report::LoggedFrame& row : run.frames)
    found += row.face.has_value();
  std::printf("her face kept on %zu of %d frames\n", found, Frames);
}

// The summary counts the frames whose record saturated a value, once a
// frame whatever the fields, and no other: not a frame without a face
// after one, nor the neutral made of them.
TEST(TrackSummary, CountsTheFramesWhoseRecordSaturated) {
  // A narrow field of view keeps the face beyond the edges within 25
  // degrees of the axis, where the pose fits it as well as in the middle.
  const test::Camera camera{160, 120, 0.1f};
  const struct {
    int line;
    std::string script;
  } cases[] = {
      {__LINE__, "ffffff"},
      {__LINE__, "ffS.Sf"},
      {__LINE__, "SSffSS"},
      {__LINE__, "f.S..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    test::GreyFrames source(c.script.size(), camera.width, camera.height);
    test::ScriptedFaces faces(c.script, camera);
    TrackOptions options;
    options.fov = camera.fov;
    options.neutralFrames = 2;
    PictureCollector collector(false);
    const TrackSummary summary = RunTracking(source, faces, options, collector);
    ASSERT_EQ(collector.codes.size(), c.script.size());
    EXPECT_EQ(summary.unfitted, 0u);
    EXPECT_EQ(summary.lost, static_cast<uint64_t>(std::count(
                                c.script.begin(), c.script.end(), '.')));
    EXPECT_EQ(summary.saturated, static_cast<uint64_t>(std::count(
                                     c.script.begin(), c.script.end(), 'S')));
  }
}

}  // namespace
}  // namespace kx::tracker
