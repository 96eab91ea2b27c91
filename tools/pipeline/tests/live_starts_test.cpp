#include "kx_pipeline/live_starts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "kx_pipeline/demo_session.h"

namespace kx::pipeline {
namespace {

using toolkit::TrackerFrame;

// Frame i's face: the demo face with its mouth a little more open each
// frame, so that each frame's record is its own and a median tells which
// frames it was taken of; `other`: another person's, smaller and to the
// side, as after a cut to another shot.
TrackerFrame FaceOf(size_t i, bool other = false) {
  TrackerFrame face = DemoMouthFace(0, 0.05 * static_cast<double>(i % 16));
  if (other) {
    for (uint32_t k = 0; k < MaxPointCount; ++k) {
      face.x[k] = 0.6f * face.x[k] + 200.0f;
      face.y[k] = 0.6f * face.y[k] + 40.0f;
    }
  }
  return face;
}

uint64_t TimeOf(size_t i) { return 1000 + 33333 * i; }

// A face lost for longer than this is judged when found again: kxmap
// track's hold.
constexpr uint64_t LossHoldUs = 250000;

// A run written as one letter a frame: 'f' a face, '.' none, 'C' a cut to
// another person (whose face the later frames show), 'X' the same without
// a face on the cut's frame, 'S' a cut to the same person, 'O' another
// person without a cut, 'R' a face after Restart.
struct Played {
  std::vector<std::vector<uint64_t>> handed;  // by each Offer
  std::vector<std::vector<LiveStarts::Start>> starts;
  std::vector<bool> waiting;
};

Played Play(const std::string& frames, uint32_t neutral) {
  LiveStarts live(DemoViewport, neutral, LossHoldUs);
  Played run;
  bool other = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    const char c = frames[i];
    if (c == 'R') live.Restart();
    if (c == 'C' || c == 'O' || c == 'X') other = !other;
    const TrackerFrame face = FaceOf(i, other);
    const bool hasFace = c != '.' && c != 'X';
    const auto& handed = live.Offer(i, TimeOf(i), hasFace ? &face : nullptr,
                                    c == 'C' || c == 'S' || c == 'X');
    std::vector<uint64_t> indices;
    for (const LiveStarts::Frame& f : handed) {
      EXPECT_EQ(f.timestampUs, TimeOf(f.frame));
      EXPECT_EQ(f.record.empty(), f.code == NoFaceResult)
          << "frame " << f.frame;
      indices.push_back(f.frame);
    }
    run.handed.push_back(indices);
    run.starts.push_back(live.starts());
    run.waiting.push_back(live.waiting());
  }
  return run;
}

// The neutral record of the frames `window` (their faces' median).
std::vector<uint8_t> NeutralOf(const std::vector<size_t>& window,
                               const std::string& frames) {
  std::vector<TrackerFrame> faces;
  for (size_t i : window) {
    const auto switches = std::count_if(
        frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(i) + 1,
        [](char c) { return c == 'C' || c == 'O' || c == 'X'; });
    faces.push_back(FaceOf(i, switches % 2 == 1));
  }
  return toolkit::EncodeRecord(MedianFrame(faces)).bytes;
}

TEST(LiveStarts, WindowsWaitThenHandOnTheirFramesAfterTheirStart) {
  struct Start {
    size_t at;                   // the Offer that makes it
    std::vector<size_t> window;  // the frames its neutral is the median of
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
      {__LINE__,
       ".ff.ff",
       3,
       {{0}, {}, {}, {}, {1, 2, 3, 4}, {5}},
       {{4, {1, 2, 4}}}},
      // A cut to another person: the frames wait while the judge reads
      // five of them, then make a new window from the cut on.
      {__LINE__,
       "ffffCffff.f",
       3,
       {{}, {}, {0, 1, 2}, {3}, {}, {}, {}, {}, {4, 5, 6, 7, 8}, {9}, {10}},
       {{2, {0, 1, 2}}, {8, {4, 5, 6}}}},
      // A cut to the same person: the judged frames go on against the
      // neutral they had.
      {__LINE__,
       "fffSffff",
       3,
       {{}, {}, {0, 1, 2}, {}, {}, {}, {}, {3, 4, 5, 6, 7}},
       {{2, {0, 1, 2}}}},
      // A cut inside an open window, judged against its median: another
      // person closes it on the frames before the cut first.
      {__LINE__,
       "ffCffff",
       4,
       {{}, {}, {}, {}, {}, {}, {0, 1, 2, 3, 4, 5, 6}},
       {{6, {0, 1}}, {6, {2, 3, 4, 5}}}},
      // Another person after a loss longer than the hold, without a cut.
      {__LINE__,
       "ff..........Offff",
       2,
       {{},
        {0, 1},
        {2},
        {3},
        {4},
        {5},
        {6},
        {7},
        {8},
        {9},
        {10},
        {11},
        {},
        {},
        {},
        {},
        {12, 13, 14, 15, 16}},
       {{1, {0, 1}}, {16, {12, 13}}}},
      // A cut to no face: the frames before the first face found go on
      // lost; the judge's frames begin there.
      {__LINE__,
       "ffX..fffff",
       2,
       {{}, {0, 1}, {2}, {3}, {4}, {}, {}, {}, {}, {5, 6, 7, 8, 9}},
       {{1, {0, 1}}, {9, {5, 6}}}},
      // A face found on too few frames after the cut is judged on those
      // once 15 frames have waited (here another person, on 3).
      {__LINE__,
       "ffC...f...f......",
       2,
       {{},
        {0, 1},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
       {{1, {0, 1}}, {16, {2, 6}}}},
      // A short loss is no cut: another person then reads against the
      // first one's neutral.
      {__LINE__,
       "ff..Off",
       2,
       {{}, {0, 1}, {2}, {3}, {4}, {5}, {6}},
       {{1, {0, 1}}}},
      // Restart: the frame it comes before opens the window, whoever it
      // shows.
      {__LINE__,
       "ffRff",
       2,
       {{}, {0, 1}, {}, {2, 3}, {4}},
       {{1, {0, 1}}, {3, {2, 3}}}},
      // A window of one frame starts on that frame's own record.
      {__LINE__,
       ".fCffff",
       1,
       {{0}, {1}, {}, {}, {}, {}, {2, 3, 4, 5, 6}},
       {{1, {1}}, {6, {2}}}},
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
        EXPECT_EQ(start.record, NeutralOf(want.window, c.frames));
        EXPECT_EQ(start.window, std::vector<uint64_t>(want.window.begin(),
                                                      want.window.end()));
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
  const std::string frames = "ff.fffffCff.ffffff";
  LiveStarts live(DemoViewport, 3, LossHoldUs);
  MapperDriver host;
  host.Begin(DemoViewport);
  size_t compared = 0;
  bool moved = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    const TrackerFrame face = FaceOf(i, i >= frames.find('C'));
    const bool hasFace = frames[i] != '.';
    const auto& handed =
        live.Offer(i, TimeOf(i), hasFace ? &face : nullptr, frames[i] == 'C');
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

// What a front end that hands its frames on itself hears, as one word
// each, in order: the sink's b (Begin), s (Start), r (Record), p
// (Started); fN frame N fed (OnFed); wN frame N waits for a window
// (OnWindowWait); vN=same / vN=other a verdict from frame N; "end" where
// the input ends (Finish).
class Heard : public outputs::FrameSink {
 public:
  explicit Heard(std::string& words) : words_(words) {}
  void Begin(const toolkit::Viewport&) override { Say("b"); }
  void Start() override { Say("s"); }
  void Record(uint64_t, const std::vector<uint8_t>&) override { Say("r"); }
  void Started(const KX_HeadPose*) override { Say("p"); }
  void Say(const std::string& word) {
    words_ += (words_.empty() ? "" : " ") + word;
  }

 private:
  void Take(const FrameResult&, const outputs::FramePicture*) override {}
  std::string& words_;
};

// `frames` as in Play, the viewport given before frame `beginAt`, then
// Finish: what the front end heard.
std::string Hear(const std::string& frames, uint32_t neutral,
                 int64_t neutralFrame, size_t beginAt) {
  std::string words;
  Heard heard(words);
  LiveStarts live(
      LiveStarts::Settings{neutral, LossHoldUs, neutralFrame, &heard});
  live.OnFed(
      [&](const FrameResult& r) { heard.Say("f" + std::to_string(r.frame)); });
  live.OnWindowWait(
      [&](uint64_t index) { heard.Say("w" + std::to_string(index)); });
  const auto verdicts = [&] {
    for (const LiveStarts::Verdict& v : live.verdicts())
      heard.Say("v" + std::to_string(v.frame) + (v.same ? "=same" : "=other"));
  };
  bool other = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i == beginAt) live.Begin(DemoViewport);
    const char c = frames[i];
    if (c == 'C' || c == 'O' || c == 'X') other = !other;
    const TrackerFrame face = FaceOf(i, other);
    const bool hasFace = c != '.' && c != 'X';
    live.Offer(i, TimeOf(i), hasFace ? &face : nullptr,
               c == 'C' || c == 'S' || c == 'X');
    verdicts();
  }
  heard.Say("end");
  live.Finish();
  verdicts();
  return words;
}

// A front end's run (kxmap track): the sink hears the viewport first and
// each start before the frames fed after it; a neutral frame may be given;
// the end of the input starts the mapper on an open window and hands on
// every frame that waits; each verdict names the first face judged.
TEST(LiveStarts, AFrontEndHearsStartsFramesAndVerdictsInOrder) {
  const struct {
    int line;
    std::string frames;
    uint32_t neutral;
    int64_t neutralFrame;
    size_t beginAt;
    std::string heard;
  } cases[] = {
      // A frame without a face before the first face goes on at once; one
      // inside the window waits, and is fed lost (no record).
      {__LINE__, ".ff.ff", 3, -1, 0,
       "b f0 w1 w2 w3 w4 s r p r f1 r f2 f3 r f4 r f5 end"},
      // Frames before the viewport wait for it, faces or not.
      {__LINE__, "..ff", 2, -1, 2, "w0 w1 b w2 w3 s r p f0 f1 r f2 r f3 end"},
      // A neutral frame given: the frames before it wait, even without a
      // face, and its own record is fed again (Update, not Started).
      {__LINE__, ".ffff", 1, 2, 0,
       "b w0 w1 w2 s r p f0 r f1 r f2 r f3 r f4 end"},
      // The input ends inside the window: the mapper starts on what it had.
      {__LINE__, "fff", 5, -1, 0, "b w0 w1 w2 end s r p r f0 r f1 r f2"},
      // A window of one frame: Start gives its result (Started, no second
      // record); another person after a cut starts again from the face.
      // (A verdict is told once its Offer has handed its frames on.)
      {__LINE__, "fCffff", 1, -1, 0,
       "b w0 s r p f0 s r p f1 r f2 r f3 r f4 r f5 v1=other end"},
      // The same person after a cut: the judge's frames go on.
      {__LINE__, "ffSffff", 2, -1, 0,
       "b w0 w1 s r p r f0 r f1 r f2 r f3 r f4 r f5 r f6 v2=same end"},
      // The verdict names the first face after the cut, not the cut.
      {__LINE__, "ffX.fffff", 2, -1, 0,
       "b w0 w1 s r p r f0 r f1 f2 f3 s r p r f4 r f5 r f6 r f7 r f8 v4=other "
       "end"},
      // A cut followed by no face until the end: nothing is judged.
      {__LINE__, "ffX..", 2, -1, 0, "b w0 w1 s r p r f0 r f1 f2 f3 f4 end"},
      // The input ends while the judge reads: it decides on what it read.
      {__LINE__, "ffCff", 2, -1, 0,
       "b w0 w1 s r p r f0 r f1 end s r p r f2 r f3 r f4 v2=other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Hear(c.frames, c.neutral, c.neutralFrame, c.beginAt), c.heard);
  }
}

// Each Offer's face is encoded once, and that encoding is what the front
// end reads: the record the frame is fed with, and the fields it could not
// hold as given, none left over from a frame before; a frame without a
// face, and Finish, have none.
TEST(LiveStarts, OfferedRecordIsTheFramesOwnEncodingAndItsSaturation) {
  using toolkit::FieldKind;
  using toolkit::FieldProblem;
  struct Saturated {
    FieldKind kind;
    int32_t id;
    FieldProblem problem;
  };
  const struct {
    int line;
    bool face;
    // What is done to the frame's face before it is offered.
    void (*change)(TrackerFrame&);
    std::vector<Saturated> saturated;
  } frames[] = {
      {__LINE__, true, [](TrackerFrame&) {}, {}},
      // A point far beyond the image, then a frame back in range.
      {__LINE__,
       true,
       [](TrackerFrame& f) { f.x[3] = 40000.0f; },
       {{FieldKind::PointX, PointLayout22[3], FieldProblem::AboveRange}}},
      {__LINE__, true, [](TrackerFrame&) {}, {}},
      // Two fields at once: a head position beyond the range and an eye
      // measure that is no number.
      {__LINE__,
       true,
       [](TrackerFrame& f) {
         f.SetParam(4, -600.0f);
         f.SetParam(9, std::numeric_limits<float>::quiet_NaN());
       },
       {{FieldKind::Param, 9, FieldProblem::NotANumber},
        {FieldKind::Param, 4, FieldProblem::BelowRange}}},
      // No face right after a saturated one: nothing is left of it.
      {__LINE__, false, [](TrackerFrame&) {}, {}},
      {__LINE__,
       true,
       [](TrackerFrame& f) { f.y[0] = -40000.0f; },
       {{FieldKind::PointY, PointLayout22[0], FieldProblem::BelowRange}}},
  };
  // A window of one frame: every frame is handed on by its own Offer.
  LiveStarts live(DemoViewport, 1, LossHoldUs);
  for (size_t i = 0; i < std::size(frames); ++i) {
    SCOPED_TRACE(frames[i].line);
    TrackerFrame face = FaceOf(i);
    frames[i].change(face);
    const auto& handed =
        live.Offer(i, TimeOf(i), frames[i].face ? &face : nullptr, false);
    const toolkit::EncodedRecord& offered = live.offeredRecord();
    const toolkit::EncodedRecord want =
        frames[i].face ? toolkit::EncodeRecord(face) : toolkit::EncodedRecord{};
    EXPECT_EQ(offered.bytes, want.bytes);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].record, offered.bytes);
    ASSERT_EQ(offered.saturated.size(), frames[i].saturated.size());
    for (size_t k = 0; k < offered.saturated.size(); ++k) {
      EXPECT_EQ(offered.saturated[k].kind, frames[i].saturated[k].kind) << k;
      EXPECT_EQ(offered.saturated[k].id, frames[i].saturated[k].id) << k;
      EXPECT_EQ(offered.saturated[k].problem, frames[i].saturated[k].problem)
          << k;
    }
  }
  live.Finish();
  EXPECT_TRUE(live.offeredRecord().bytes.empty());
  EXPECT_TRUE(live.offeredRecord().saturated.empty());
}

// A neutral frame given that shows no face, or that the input never
// reaches, is an error that names it.
TEST(LiveStarts, ANeutralFrameWithoutAFaceOrPastTheEndIsAnError) {
  const struct {
    int line;
    std::string frames;
    int64_t neutralFrame;
    std::string error;
  } cases[] = {
      {__LINE__, "f.f", 1, "neutral frame 1 shows no face"},
      {__LINE__, "ff", 5, "neutral frame 5 is past the end (2 frames)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      Hear(c.frames, 3, c.neutralFrame, 0);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

}  // namespace
}  // namespace kx::pipeline
