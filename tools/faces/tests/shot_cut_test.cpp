/*
 * Checks the change score and the cut detector on small synthetic pictures, drawn pixel by pixel
 * from a grey function, so that the expected scores and cuts follow from simple arithmetic. A
 * bright disc on a vertical ramp stands for a face in a scene; shifting, brightening or mirroring
 * it gives the next frame. Other tests feed the detector a short sequence, flat pictures with a
 * known score, and input that has to throw.
 */
#include "kx_faces/shot_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kx::faces {
namespace {

constexpr int Side = ShotThumbnailSide;

// A thumbnail drawn by `grey(x, y)`, clamped to the byte range.
struct Picture {
  std::vector<uint8_t> pixels;
  int width = Side;
  int height = Side;
  // Points into `pixels` without copying, so the picture has to outlive the view and keep its
  // pixels unchanged.
  GreyThumbnail view() const { return {pixels.data(), width, height}; }
};

Picture Draw(const std::function<double(int, int)>& grey, int width = Side,
             int height = Side) {
  Picture p;
  p.width = width;
  p.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rounded and clamped while still a long, since a cast to a byte first would wrap 256 to 0.
      // The bounds are longs because std::clamp takes all three arguments as one type.
      p.pixels.push_back(
          static_cast<uint8_t>(std::clamp(std::lround(grey(x, y)), 0L, 255L)));
    }
  }
  return p;
}

// A bright disc, the size of a close-up face, off to the left on a ramp.
double Scene(int x, int y, double dx = 0.0, double light = 0.0) {
  const double cx = 11.0 + dx, cy = 14.0, r = 8.0;
  const double ramp = 40.0 + 2.0 * y;
  const bool inside = (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
  return (inside ? 200.0 : ramp) + light;
}

TEST(ShotChangeTest, ScoresWhatCutsChangeAndNotWhatShotsDo) {
  struct Case {
    std::string name;
    std::function<double(int, int)> next;
    bool cut;
  };
  // The exposure case peaks at 200 + 30 = 230, so nothing is clamped and the mean shift cancels
  // the change completely. Mirroring moves the disc's centre from x = 11 to 31 - 11 = 20 but
  // leaves the ramp alone, as it varies with y only.
  const std::vector<Case> cases = {
      {"the same picture", [](int x, int y) { return Scene(x, y); }, false},
      {"the exposure changed",
       [](int x, int y) { return Scene(x, y, 0.0, 30.0); }, false},
      {"the face moved a pixel", [](int x, int y) { return Scene(x, y, 1.0); },
       false},
      {"the mirrored picture",
       [](int x, int y) { return Scene(Side - 1 - x, y); }, true},
      {"another picture", [](int x, int) { return 255.0 - 6.0 * x; }, true},
  };
  const Picture before = Draw([](int x, int y) { return Scene(x, y); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture now = Draw(c.next);
    ShotCutDetector detector;
    EXPECT_TRUE(detector.Offer(before.view())) << "the first frame starts";
    EXPECT_EQ(detector.Offer(now.view()), c.cut) << detector.lastScore();
    EXPECT_DOUBLE_EQ(detector.lastScore(),
                     ShotChange(before.view(), now.view()));
  }
}

TEST(ShotChangeTest, IsTheMeanDifferenceAfterTheExposureShift) {
  // Half the pixels step by 51 (a fifth of the range) and half stay: the
  // mean shift is 25.5, so every pixel is 25.5 off it, a tenth of the range.
  const Picture before = Draw([](int, int) { return 100.0; });
  const Picture now =
      Draw([](int x, int) { return x < Side / 2 ? 151.0 : 100.0; });
  EXPECT_NEAR(ShotChange(before.view(), now.view()), 0.1, 1e-12);
}

TEST(ShotChangeTest, RefusesThumbnailsThatCannotBeCompared) {
  const Picture square = Draw([](int, int) { return 0.0; });
  // 64 x 16 has the same 1024 pixels as 32 x 32, so only the comparison of widths can refuse it.
  const Picture wide = Draw([](int, int) { return 0.0; }, Side * 2, Side / 2);
  EXPECT_THROW(ShotChange(square.view(), wide.view()), std::invalid_argument);
  EXPECT_THROW(ShotChange(square.view(), GreyThumbnail{}),
               std::invalid_argument);
  for (const double threshold : {0.0, -0.1, 1.5, std::nan("")}) {
    EXPECT_THROW(ShotCutDetector{threshold}, std::invalid_argument)
        << threshold;
  }
}

TEST(ShotCutDetectorTest, FollowsTheShotsOfAVideo) {
  const Picture a = Draw([](int x, int y) { return Scene(x, y); });
  const Picture b = Draw([](int x, int y) { return Scene(Side - 1 - x, y); });
  // The scene's top left quarter, not a scaled copy: the change of size alone has to start a shot,
  // both on the way in and on the way back to `a`.
  const Picture small = Draw([](int x, int y) { return Scene(x, y); }, 16, 16);
  // The frames, and whether each starts a shot.
  const std::vector<std::pair<const Picture*, bool>> video = {
      {&a, true},     {&a, false},     {&b, true}, {&b, false},
      {&small, true}, {&small, false}, {&a, true},
  };
  ShotCutDetector detector;
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_EQ(detector.Offer(video[i].first->view()), video[i].second)
        << "frame " << i;
  }
  // The last frame offered was `a`, so without the reset offering it again would score 0 and start
  // no shot.
  detector.Reset();
  EXPECT_TRUE(detector.Offer(a.view())) << "after Reset";
  EXPECT_EQ(detector.lastScore(), 0.0);
}

TEST(ShotCutDetectorTest, TheThresholdDecides) {
  const Picture before = Draw([](int, int) { return 100.0; });
  const Picture now =
      Draw([](int x, int) { return x < Side / 2 ? 151.0 : 100.0; });
  // The pair scores 0.1, which lies between the two thresholds: above 0.05, so a cut, and below
  // 0.2, so none.
  for (const auto& [threshold, cut] :
       std::vector<std::pair<double, bool>>{{0.05, true}, {0.2, false}}) {
    ShotCutDetector detector(threshold);
    detector.Offer(before.view());
    EXPECT_EQ(detector.Offer(now.view()), cut) << threshold;
    EXPECT_EQ(detector.threshold(), threshold);
  }
}

}  // namespace
}  // namespace kx::faces
