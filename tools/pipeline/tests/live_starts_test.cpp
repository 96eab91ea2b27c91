#include "kx_pipeline/live_starts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "kx_pipeline/demo_session.h"

namespace kx::pipeline {
namespace {

using toolkit::TrackerFrame;

// Frame i's face: the demo face with its mouth a little more open each
// frame, so that each frame's record is its own and a median tells which
// frames it was taken of.
TrackerFrame FaceOf(size_t i) {
  return DemoMouthFace(0, 0.05 * static_cast<double>(i % 16));
}

uint64_t TimeOf(size_t i) { return 1000 + 33333 * i; }

// A run written as one letter a frame: 'f' a face, '.' none, 'C' another
// face from here on (a change), 'c' a change without a face, 'R' a face
// after Restart.
struct Played {
  std::vector<std::vector<uint64_t>> handed;  // by each Offer
  std::vector<std::vector<LiveStarts::Start>> starts;
  std::vector<bool> waiting;
};

Played Play(const std::string& frames, uint32_t neutral) {
  LiveStarts live(DemoViewport, neutral);
  Played run;
  for (size_t i = 0; i < frames.size(); ++i) {
    const char c = frames[i];
    if (c == 'R') live.Restart();
    const TrackerFrame face = FaceOf(i);
    const bool hasFace = c != '.' && c != 'c';
    const auto& handed = live.Offer(i, TimeOf(i), hasFace ? &face : nullptr,
                                    c == 'C' || c == 'c');
    std::vector<uint64_t> indices;
    for (const LiveStarts::Frame& f : handed) {
      EXPECT_EQ(f.timestampUs, TimeOf(f.frame));
      EXPECT_EQ(f.record.empty(), f.code == NoFaceResult) << "frame " << f.frame;
      indices.push_back(f.frame);
    }
    run.handed.push_back(indices);
    run.starts.push_back(live.starts());
    run.waiting.push_back(live.waiting());
  }
  return run;
}

// The neutral record of the frames `window` (their faces' median).
std::vector<uint8_t> NeutralOf(const std::vector<size_t>& window) {
  std::vector<TrackerFrame> faces;
  for (size_t i : window) faces.push_back(FaceOf(i));
  return toolkit::EncodeRecord(MedianFrame(faces)).bytes;
}

TEST(LiveStarts, WindowsWaitThenHandOnTheirFramesAfterTheirStart) {
  struct Start {
    size_t at;                  // the Offer that makes it
    std::vector<size_t> window; // the frames its neutral is the median of
  };
  struct Case {
    int line;
    std::string frames;
    uint32_t neutral;
    // The frames each Offer hands on.
    std::vector<std::vector<uint64_t>> handed;
    std::vector<Start> starts;
  };
  const Case cases[] = {
      // Before a face nothing waits; a frame without a face inside the
      // window waits with the others and is handed on lost.
      {__LINE__, ".ff.ff", 3,
       {{0}, {}, {}, {}, {1, 2, 3, 4}, {5}}, {{4, {1, 2, 4}}}},
      // A change after the start: a new window of the frames from it on;
      // a frame without a face between faces waits in it.
      {__LINE__, "ffffCf.ff", 3,
       {{}, {}, {0, 1, 2}, {3}, {}, {}, {}, {4, 5, 6, 7}, {8}},
       {{2, {0, 1, 2}}, {7, {4, 5, 7}}}},
      // A change inside an open window closes it on the frames it holds
      // before the new face's window opens.
      {__LINE__, "ffCfff", 4,
       {{}, {}, {0, 1}, {}, {}, {2, 3, 4, 5}},
       {{2, {0, 1}}, {5, {2, 3, 4, 5}}}},
      // A change without a face: the next face opens the window; before
      // it, the frames are lost at once.
      {__LINE__, "fffc.ff", 2,
       {{}, {0, 1}, {2}, {3}, {4}, {}, {5, 6}}, {{1, {0, 1}}, {6, {5, 6}}}},
      // Restart: the frame it comes before opens the window.
      {__LINE__, "ffRff", 2, {{}, {0, 1}, {}, {2, 3}, {4}},
       {{1, {0, 1}}, {3, {2, 3}}}},
      // A window of one frame starts on that frame's own record.
      {__LINE__, ".fCf", 1, {{0}, {1}, {2}, {3}}, {{1, {1}}, {2, {2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Played run = Play(c.frames, c.neutral);
    EXPECT_EQ(run.handed, c.handed);
    size_t next = 0;
    for (size_t i = 0; i < run.starts.size(); ++i) {
      for (const LiveStarts::Start& start : run.starts[i]) {
        ASSERT_LT(next, c.starts.size()) << "an unexpected start at " << i;
        const Start& want = c.starts[next++];
        EXPECT_EQ(i, want.at);
        EXPECT_EQ(start.timestampUs, TimeOf(want.window.front()));
        EXPECT_EQ(start.record, NeutralOf(want.window));
        EXPECT_EQ(start.code, 0);
      }
    }
    EXPECT_EQ(next, c.starts.size()) << "starts missing";
    // Frames wait exactly when the frame offered was not handed on.
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const auto& h = run.handed[i];
      EXPECT_EQ(run.waiting[i], std::find(h.begin(), h.end(), i) == h.end())
          << "frame " << i;
    }
  }
}

// What the run hands on is what a host that Starts on each start's record
// and Updates with every record after it gets: a session of those records
// replays to the same values.
TEST(LiveStarts, HandedFramesAreTheMapperFedTheStartsAndRecords) {
  const std::string frames = "ff.fffffCff.ffff";
  LiveStarts live(DemoViewport, 3);
  MapperDriver host;
  host.Begin(DemoViewport);
  size_t compared = 0;
  bool moved = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    const TrackerFrame face = FaceOf(i);
    const bool hasFace = frames[i] != '.';
    const auto& handed = live.Offer(i, TimeOf(i), hasFace ? &face : nullptr,
                                    frames[i] == 'C');
    size_t startsSeen = 0;
    for (const LiveStarts::Frame& f : handed) {
      // A frame handed on after its window's start.
      while (startsSeen < live.starts().size() &&
             live.starts()[startsSeen].timestampUs <= f.timestampUs) {
        const LiveStarts::Start& s = live.starts()[startsSeen++];
        EXPECT_EQ(host.Start(s.timestampUs, s.record), s.code);
        // The pose a host's mapper holds right after that Start.
        ASSERT_TRUE(s.pose.has_value());
        const FrameResult& started = host.Started(f.frame, s.timestampUs);
        EXPECT_EQ(toolkit::PoseValues(*s.pose),
                  toolkit::PoseValues(started.pose));
      }
      const FrameResult& want =
          f.record.empty() ? host.Lost(f.frame, f.timestampUs)
                           : host.Update(f.frame, f.timestampUs, f.record);
      EXPECT_EQ(f.code, want.code);
      for (size_t k = 0; k < KX_CHANNEL_COUNT; ++k) {
        EXPECT_EQ(f.weights[k], want.weights[k]) << "frame " << f.frame;
        moved = moved || f.weights[k] != 0.0f;
      }
      EXPECT_EQ(toolkit::PoseValues(f.pose), toolkit::PoseValues(want.pose));
      ++compared;
    }
    EXPECT_EQ(startsSeen, live.starts().size());
  }
  EXPECT_EQ(compared, frames.size());
  EXPECT_TRUE(moved) << "the faces made no expression against their neutral";
  EXPECT_EQ(live.driver().lostCount(), 2u);
}

}  // namespace
}  // namespace kx::pipeline
