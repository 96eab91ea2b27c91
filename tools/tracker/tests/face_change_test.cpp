// Which frames are taken for another face, on records made by hand: the
// rule reads where the face was found and how far its shape outside the
// lips jumped since the last frame with a face.
#include "kx_tracker/face_change.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace kx::tracker {
namespace {

bool IsLip(FeaturePointId id) {
  constexpr FeaturePointId lips[] = {110, 111, 112, 113, 118, 119, 120, 121};
  return std::find(std::begin(lips), std::end(lips), id) != std::end(lips);
}

// A face of some shape: points spread over a few anchor spreads.
toolkit::TrackerFrame Face() {
  toolkit::TrackerFrame frame;
  for (int i = 0; i < static_cast<int>(MaxPointCount); ++i) {
    frame.x[i] = static_cast<float>(-2000 + 190 * i);
    frame.y[i] = static_cast<float>(1500 - 130 * ((i * 7) % 22));
  }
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

TEST(FaceChangeDetector, TakesADetectionElsewhereOrAShapeJumpForAnotherFace) {
  struct Step {
    FoundBy by;
    double spreads;  // how far the points outside the lips move since the last
    bool lips;       // the lips' points move instead
    FaceChange expected;
  };
  const struct {
    const char* name;
    Step steps[3];
  } cases[] = {
      {"one face",
       {{FoundBy::Detected, 0, false, FaceChange::Same},
        {FoundBy::Followed, 0.6 * MaxShapeJump, false, FaceChange::Same},
        {FoundBy::Followed, 0.9 * MaxShapeJump, false, FaceChange::Same}}},
      {"an open mouth",
       {{FoundBy::Detected, 0, false, FaceChange::Same},
        {FoundBy::Followed, 0.3, true, FaceChange::Same},
        {FoundBy::Followed, -0.3, true, FaceChange::Same}}},
      {"found elsewhere",
       {{FoundBy::Detected, 0, false, FaceChange::Same},
        {FoundBy::Detected, 0, false, FaceChange::Elsewhere},
        {FoundBy::Followed, 0, false, FaceChange::Same}}},
      {"another shape in place",
       {{FoundBy::Detected, 0, false, FaceChange::Same},
        {FoundBy::Followed, 1.2 * MaxShapeJump, false, FaceChange::Shape},
        {FoundBy::Followed, 0, false, FaceChange::Same}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaceChangeDetector detector;
    toolkit::TrackerFrame frame = Face();
    for (const Step& step : c.steps) {
      frame = Moved(frame, step.spreads, step.lips);
      FoundFace face;
      face.by = step.by;
      EXPECT_EQ(detector.Offer(face, frame), step.expected);
    }
  }
}

}  // namespace
}  // namespace kx::tracker
