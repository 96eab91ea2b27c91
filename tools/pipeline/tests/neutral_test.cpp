#include "kx_pipeline/neutral.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace kx::pipeline {
namespace {

using toolkit::TrackerFrame;

// A frame whose every coordinate and parameter is `value`.
TrackerFrame Uniform(float value) {
  TrackerFrame frame;
  for (uint32_t i = 0; i < MaxPointCount; ++i) frame.x[i] = frame.y[i] = value;
  for (float& p : frame.params) p = value;
  return frame;
}

TEST(Neutral, MedianIsTakenFieldByField) {
  struct Case {
    int line;
    std::vector<float> values;  // one per frame
    float median;
  };
  const Case cases[] = {
      {__LINE__, {7.0f}, 7.0f},
      {__LINE__, {1.0f, 5.0f, 3.0f}, 3.0f},
      {__LINE__, {9.0f, 1.0f, 5.0f, 3.0f}, 4.0f},  // the middle two's mean
      {__LINE__, {-2.0f, 100.0f, -2.0f}, -2.0f},   // an outlier is ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<TrackerFrame> frames;
    for (float v : c.values) frames.push_back(Uniform(v));
    const TrackerFrame median = MedianFrame(frames);
    for (uint32_t i = 0; i < MaxPointCount; ++i) {
      EXPECT_EQ(median.x[i], c.median);
      EXPECT_EQ(median.y[i], c.median);
    }
    for (float p : median.params) EXPECT_EQ(p, c.median);
  }
  // Fields are independent: each takes its own frames' middle value.
  std::vector<TrackerFrame> frames = {Uniform(0.0f), Uniform(1.0f),
                                      Uniform(2.0f)};
  frames[0].x[3] = 10.0f;       // x[3]: 10, 1, 2 -> 2
  frames[2].params[5] = -4.0f;  // params[5]: 0, 1, -4 -> 0
  const TrackerFrame median = MedianFrame(frames);
  EXPECT_EQ(median.x[3], 2.0f);
  EXPECT_EQ(median.y[3], 1.0f);
  EXPECT_EQ(median.params[5], 0.0f);
  EXPECT_THROW(MedianFrame({}), std::invalid_argument);
}

TEST(Neutral, WindowTakesTheFramesItNames) {
  // Frames 0 to 11 are offered; `withoutFace` are not (no face). Which
  // ones the window keeps, and the first frame after which it is closed.
  struct Case {
    int line;
    int64_t centre;
    uint32_t count;
    std::vector<uint64_t> withoutFace;
    std::vector<uint64_t> kept;
    uint64_t closedAt;
  };
  const Case cases[] = {
      {__LINE__, -1, 3, {}, {0, 1, 2}, 2},
      {__LINE__, -1, 3, {0, 2}, {1, 3, 4}, 4},  // the first three with a face
      {__LINE__, -1, 1, {0}, {1}, 1},
      {__LINE__, 6, 5, {}, {4, 5, 6, 7, 8}, 8},  // centred
      {__LINE__, 6, 4, {}, {5, 6, 7, 8}, 8},     // even: one more after
      {__LINE__, 6, 5, {5, 7}, {4, 6, 8}, 8},    // faceless frames left out
      {__LINE__, 1, 5, {}, {0, 1, 2, 3, 4}, 4},  // moved to begin at 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    NeutralWindow window(c.centre, c.count);
    std::vector<uint64_t> kept;
    uint64_t closedAt = 99;
    for (uint64_t i = 0; i < 12; ++i) {
      bool face = true;
      for (uint64_t f : c.withoutFace) face = face && f != i;
      if (face) {
        const size_t before = window.frames().size();
        window.Offer(i, Uniform(static_cast<float>(i)));
        if (window.frames().size() > before) kept.push_back(i);
      }
      if (closedAt == 99 && window.Closed(i)) closedAt = i;
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(closedAt, c.closedAt);
    ASSERT_EQ(window.frames().size(), c.kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(window.frames()[i].x[0], static_cast<float>(c.kept[i]));
    }
  }
}

TEST(Neutral, DefaultIsHalfASecond) {
  struct Case {
    int line;
    double fps;
    uint32_t frames;
  };
  const Case cases[] = {
      {__LINE__, 15.0, 8},  // 7.5 rounds up
      {__LINE__, 30.0, 15}, {__LINE__, 60.0, 30},
      {__LINE__, 1.0, 1},   {__LINE__, 0.5, 1},  // never fewer than one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DefaultNeutralFrames(c.fps), c.frames);
  }
}

}  // namespace
}  // namespace kx::pipeline
