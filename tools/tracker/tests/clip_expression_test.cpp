// What the channels read on the talking-head clip (68 frames: a man talks,
// nods and turns a little, and blinks fully once, in frames 34 to 36), and
// on the same clip mirrored: head motion must not read as expression, open
// eyes must read as open, and each side must reach its own channels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include "kx_tracker/track_run.h"
#include "report_support.h"
#include "test_data.h"

namespace kx::tracker {
namespace {

using report::ClipBlinkFirst;
using report::ClipBlinkLast;
using report::Mean;
using report::OutsideClipBlink;
using report::Pearson;
using report::Spread;
using test::ClipPath;
using test::ModelPath;

// The clip's frames flipped left to right.
class MirroredSource : public FrameSource {
 public:
  explicit MirroredSource(std::unique_ptr<FrameSource> source)
      : FrameSource(source->name() + " (mirrored)"),
        source_(std::move(source)) {}
  bool Next(cv::Mat& frame) override {
    cv::Mat original;
    if (!source_->Next(original)) return false;
    cv::flip(original, frame, 1);
    return true;
  }
  uint64_t frameCount() const override { return source_->frameCount(); }
  double framesPerSecond() const override { return source_->framesPerSecond(); }

 private:
  std::unique_ptr<FrameSource> source_;
};

report::RunLog TrackClip(bool mirrored) {
  // The landmarks of detecting on every whole frame, on which the
  // thresholds below were measured; what following the face changes is
  // measured against them in track_run_test.cpp.
  FaceTracker tracker(ModelPath(), TrackerSettings{0, 1, 0, 2});
  std::unique_ptr<FrameSource> source = FrameSource::Open(ClipPath());
  if (mirrored) source = std::make_unique<MirroredSource>(std::move(source));
  return report::LogRun(*source, tracker);
}

double MeanAbsoluteDifference(const std::vector<double>& a,
                              const std::vector<double>& b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

class ClipExpression : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::filesystem::exists(ClipPath()) &&
        std::filesystem::exists(ModelPath())) {
      clip_ = new report::RunLog(TrackClip(false));
      mirrored_ = new report::RunLog(TrackClip(true));
    }
  }
  static void TearDownTestSuite() {
    delete clip_;
    delete mirrored_;
    clip_ = mirrored_ = nullptr;
  }
  void SetUp() override {
    KX_REQUIRE_FILE(ModelPath());
    KX_REQUIRE_FILE(ClipPath());
    ASSERT_EQ(clip_->frames.size(), 68u);
    ASSERT_EQ(mirrored_->frames.size(), 68u);
  }
  static report::RunLog* clip_;
  static report::RunLog* mirrored_;
};
report::RunLog* ClipExpression::clip_ = nullptr;
report::RunLog* ClipExpression::mirrored_ = nullptr;

TEST_F(ClipExpression, NodsDoNotPullTheMouthDown) {
  const double mean = Mean(clip_->Channel("MTMouthDown"));
  std::printf("MTMouthDown: mean %.3f\n", mean);
  EXPECT_LE(mean, 0.15);
}

TEST_F(ClipExpression, MouthAhFollowsTheLipGap) {
  const double r =
      Pearson(clip_->Channel("MTMouthAh"), report::LipGaps(*clip_));
  std::printf("MTMouthAh against the inner-lip gap: r = %.3f\n", r);
  // 0.897 with the first frame as the neutral; the median of the first
  // half second, whose mouth is already parting, costs about 0.03
  // (docs/tracker.md).
  EXPECT_GE(r, 0.85);
}

TEST_F(ClipExpression, OpenEyesReadOpenAndTheBlinkClosed) {
  for (const report::RunLog* run : {clip_, mirrored_}) {
    SCOPED_TRACE(run == clip_ ? "clip" : "mirrored");
    for (const char* name : {"MTEyeCloseR", "MTEyeCloseL"}) {
      SCOPED_TRACE(name);
      const std::vector<double> all = run->Channel(name);
      const std::vector<double> open = OutsideClipBlink(all);
      std::printf("%s%s: open mean %.3f spread %.3f, blink %.2f %.2f %.2f\n",
                  name, run == clip_ ? "" : " (mirrored)", Mean(open),
                  Spread(open), all[ClipBlinkFirst], all[ClipBlinkFirst + 1],
                  all[ClipBlinkLast]);
      // The first frame as the neutral left "MTEyeCloseR" at 0.19 on open
      // eyes. What remains is the landmarks' jitter on an eye 2 pixels
      // high, and eyes a little more open in the neutral half second than
      // later (docs/tracker.md).
      EXPECT_LE(Mean(open), 0.12);
      EXPECT_LE(Spread(open), 0.11);
      for (int i = ClipBlinkFirst; i <= ClipBlinkLast; ++i) {
        EXPECT_GE(all[i], 0.55) << "frame " << i;
      }
      EXPECT_GE(all[ClipBlinkFirst + 1], 0.8);
    }
  }
}

TEST_F(ClipExpression, MirroredClipSwapsTheSides) {
  // The mirror shows the subject's left side where the clip shows the
  // right: each channel must follow its partner on the mirrored clip. Only
  // the mouth is pulled to one side on this clip (eyes and brows move
  // together, their difference is jitter), so its difference, left minus
  // right, must follow the mirrored clip's right minus left.
  const std::pair<const char*, const char*> pairs[] = {
      {"MTEyeCloseL", "MTEyeCloseR"},
      {"MTBrowRaiseL", "MTBrowRaiseR"},
      {"MTMouthPullL", "MTMouthPullR"},
  };
  for (const auto& [left, right] : pairs) {
    SCOPED_TRACE(left);
    const std::vector<double> l = clip_->Channel(left);
    const std::vector<double> r = clip_->Channel(right);
    const std::vector<double> ml = mirrored_->Channel(left);
    const std::vector<double> mr = mirrored_->Channel(right);
    std::vector<double> difference, mirroredDifference;
    for (size_t i = 0; i < l.size(); ++i) {
      difference.push_back(l[i] - r[i]);
      mirroredDifference.push_back(mr[i] - ml[i]);
    }
    const double sides = Pearson(difference, mirroredDifference);
    const double leftR = Pearson(l, mr);
    const double rightR = Pearson(r, ml);
    std::printf(
        "%s - %s against the mirrored clip's %s - %s: r = %.2f; each "
        "against its mirrored partner: r = %.2f, %.2f; mean |difference| "
        "%.3f, %.3f\n",
        left, right, right, left, sides, leftR, rightR,
        MeanAbsoluteDifference(l, mr), MeanAbsoluteDifference(r, ml));
    EXPECT_GE(leftR, 0.5);
    EXPECT_GE(rightR, 0.5);
    if (std::string(left) == "MTMouthPullL") {
      EXPECT_GE(sides, 0.5);
    }
  }
}

}  // namespace
}  // namespace kx::tracker
