// Whether the face after a cut is taken for the calibrated one, on records
// made by hand: where the head is, how large, and the shape of its points
// outside the lips, each a median over the judged frames.
#include "kx_faces/face_change.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "kx_faces/face_frame.h"

namespace kx::faces {
namespace {

bool IsLip(FeaturePointId id) {
  constexpr FeaturePointId lips[] = {110, 111, 112, 113, 118, 119, 120, 121};
  return std::find(std::begin(lips), std::end(lips), id) != std::end(lips);
}

// A 640 x 480 viewport whose field of view makes the anchor spread equal to
// the head scale times 240 pixels.
const toolkit::Viewport View{640, 480, static_cast<float>(2 * std::atan(1.0))};
constexpr double NeutralScale = 0.25;  // an anchor spread of 60 pixels
constexpr double SpreadPixels = 60.0;

// A face of some shape: points spread over a few anchor spreads, at
// (320, 240).
toolkit::TrackerFrame Face() {
  toolkit::TrackerFrame frame;
  for (int i = 0; i < static_cast<int>(MaxPointCount); ++i) {
    frame.x[i] = static_cast<float>(-2000 + 190 * i);
    frame.y[i] = static_cast<float>(1500 - 130 * ((i * 7) % 22));
  }
  frame.SetParam(4, 320.0f);
  frame.SetParam(5, 240.0f);
  frame.SetParam(6, static_cast<float>(NeutralScale));
  return frame;
}

// `frame` with every point outside the lips (or the lips' points) moved
// right by `spreads` anchor spreads.
toolkit::TrackerFrame Moved(toolkit::TrackerFrame frame, double spreads,
                            bool lips) {
  for (uint32_t i = 0; i < MaxPointCount; ++i) {
    if (IsLip(PointLayout22[i]) == lips) {
      frame.x[i] += static_cast<float>(spreads * PointUnitsPerSpread);
    }
  }
  return frame;
}

TEST(ShapeJump, IsTheMovementOfThePointsOutsideTheLipsInSpreads) {
  const toolkit::TrackerFrame face = Face();
  EXPECT_DOUBLE_EQ(ShapeJump(face, face), 0.0);
  EXPECT_NEAR(ShapeJump(face, Moved(face, 0.25, false)), 0.25, 1e-6);
  EXPECT_DOUBLE_EQ(ShapeJump(face, Moved(face, 3.0, true)), 0.0);
}

// How each judged frame differs from the neutral.
struct Change {
  double place = 0.0;  // spreads to the right
  double size = 1.0;   // times the neutral's scale
  double shape = 0.0;  // spreads the points outside the lips move
  double lips = 0.0;   // spreads the lips' points move
};

toolkit::TrackerFrame Changed(const Change& c) {
  toolkit::TrackerFrame frame =
      Moved(Moved(Face(), c.shape, false), c.lips, true);
  frame.SetParam(4, static_cast<float>(320.0 + c.place * SpreadPixels));
  frame.SetParam(6, static_cast<float>(NeutralScale * c.size));
  return frame;
}

TEST(SameFaceJudge, TakesAFaceElsewhereLargerOrOfAnotherShapeForAnother) {
  const struct {
    std::string name;
    std::vector<Change> frames;
    bool same;
  } cases[] = {
      {"the face in place, talking",
       {{0.1, 1.02, 0.02, 0.4},
        {-0.1, 0.98, 0.03, -0.4},
        {0, 1, 0.01, 0.3},
        {0.2, 1.05, 0.02, 0},
        {0, 1, 0.02, 0.2}},
       true},
      {"each at half its limit",
       {{0.55 * MaxSamePlace, std::exp(0.55 * MaxSameSize),
         0.55 * MaxSameShape}},
       true},
      {"each within its limit, together too far",
       {{0.7 * MaxSamePlace, std::exp(-0.7 * MaxSameSize), 0.7 * MaxSameShape}},
       false},
      {"moved aside", {{1.2 * MaxSamePlace}}, false},
      {"further away", {{0, std::exp(-1.2 * MaxSameSize)}}, false},
      {"nearer", {{0, std::exp(1.2 * MaxSameSize)}}, false},
      {"another shape in place", {{0, 1, 1.2 * MaxSameShape}}, false},
      {"one odd frame of five",
       {{0, 1}, {0, 1}, {3 * MaxSamePlace, 2, 1}, {0, 1}, {0, 1}},
       true},
      {"three odd frames of five",
       {{3 * MaxSamePlace},
        {0, 1},
        {3 * MaxSamePlace},
        {0, 1},
        {3 * MaxSamePlace}},
       false},
      {"no head", {{0, 0}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SameFaceJudge judge(Face(), View);
    for (const Change& change : c.frames) {
      EXPECT_FALSE(judge.ready());
      judge.Offer(Changed(change));
    }
    EXPECT_EQ(judge.ready(), c.frames.size() >= JudgedFrames);
    EXPECT_EQ(judge.Same(), c.same)
        << "place " << judge.likeness().place << ", size "
        << judge.likeness().size << ", shape " << judge.likeness().shape;
    EXPECT_EQ(judge.likeness().frames, c.frames.size());
  }
}

TEST(SameFaceJudge, UnlikenessAddsTheMediansOverTheirLimits) {
  EXPECT_DOUBLE_EQ(Unlikeness({}), 0.0);
  EXPECT_DOUBLE_EQ(Unlikeness({3 * MaxSamePlace, 0, 0, 5}), 3.0);
  EXPECT_DOUBLE_EQ(Unlikeness({0, 4 * MaxSameSize, 0, 5}), 4.0);
  EXPECT_DOUBLE_EQ(Unlikeness({0, 0, 2 * MaxSameShape, 5}), 2.0);
  EXPECT_NEAR(Unlikeness({0.6 * MaxSamePlace, 0, 0.8 * MaxSameShape, 5}), 1.0,
              1e-12);
}

TEST(SameFaceJudge, MeasuresInTheNeutralsSpreads) {
  SameFaceJudge judge(Face(), View);
  EXPECT_TRUE(judge.Same()) << "nothing read shows no other face";
  judge.Offer(Changed({0.5, 1.1, 0.05}));
  judge.Offer(Changed({0.7, 1.1, 0.07}));
  const FaceLikeness l = judge.likeness();
  EXPECT_NEAR(l.place, 0.6, 1e-5);
  EXPECT_NEAR(l.size, std::log(1.1), 1e-6);
  EXPECT_NEAR(l.shape, 0.06, 1e-6);
}

}  // namespace
}  // namespace kx::faces
