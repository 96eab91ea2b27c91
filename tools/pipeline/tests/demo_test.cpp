// The shape of `kxmap demo`'s output, CSV and live view, and that its
// session shows what it says it shows.
#include "kx_pipeline/demo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kx_outputs/live_view.h"
#include "kx_pipeline/demo_session.h"
#include "kx_pipeline/replay.h"

namespace kx::kxmap {

using namespace outputs;
using namespace pipeline;
using namespace toolkit;
namespace {

// getline drops the newline and yields no empty last element for text that ends in one, so a
// header and N rows give N + 1 entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t CountOf(const std::string& s, char c) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), c));
}

TEST(Demo, CsvHasAHeaderAndOneFullRowPerFrame) {
  const size_t frames = MakeDemoSession().size();
  std::ostringstream out, err;
  PlayDemo(DemoOptions{}, out, err);
  const std::vector<std::string> lines = Lines(out.str());
  ASSERT_EQ(lines.size(), frames + 1);
  // rfind with position 0 can match only at the start, so a result of 0 means the line begins with
  // this text.
  EXPECT_EQ(lines[0].rfind("frame,t_us,result,MTEyeClose,", 0), 0u);
  EXPECT_NE(lines[0].find(",MTMouthPullR,x,y,z,pitch,yaw,roll"),
            std::string::npos);
  for (size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    // Three leading fields, the channels and six pose values; a row has one comma fewer than
    // fields, hence 2 rather than 3.
    ASSERT_EQ(CountOf(lines[i], ','), 2u + KX_CHANNEL_COUNT + 6u);
    EXPECT_EQ(lines[i].rfind(std::to_string(i - 1) + ",", 0), 0u);
  }
  EXPECT_EQ(err.str(), std::to_string(frames) + " frames, none refused\n");
}

// The demo lasts a few seconds at 60 fps and, in each mouth segment, the
// segment's own channel is the largest of the ten mouth channels at the
// segment's peak.
TEST(Demo, SessionShowsEachExpressionInTurn) {
  const std::vector<DemoFrame> session = MakeDemoSession();
  ASSERT_GT(session.size(), 2u * DemoFramesPerSecond);
  EXPECT_LT(session.back().timestampUs, 15'000'000u);
  EXPECT_STREQ(session.front().segment, "neutral");

  Replayer replayer(DemoViewport);
  std::map<std::string, std::vector<float>> peak;  // largest weight by segment
  std::map<std::string, int> segments;
  for (const DemoFrame& frame : session) {
    const FrameResult& r = replayer.Feed(frame.timestampUs, frame.record.data(),
                                         frame.record.size());
    ASSERT_EQ(r.code, 0);
    std::vector<float>& p = peak[frame.segment];
    // Only a segment's first frame grows the vector; later calls change nothing, so the maxima
    // survive. The very low fill lets the first weight win even when it is negative.
    p.resize(KX_CHANNEL_COUNT, -1e9f);
    for (int i = 0; i < KX_CHANNEL_COUNT; ++i)
      p[i] = std::max(p[i], r.weights[i]);
    ++segments[frame.segment];
  }
  const char* const* names = replayer.channelNames();
  for (int k = 8; k < KX_CHANNEL_COUNT; ++k) {
    SCOPED_TRACE(names[k]);
    // Mouth segments bear their channel's name. This must come before peak is indexed, since
    // operator[] would insert an empty vector for an absent name and p[k] would read past its end.
    ASSERT_EQ(segments.count(names[k]), 1u);
    const std::vector<float>& p = peak[names[k]];
    EXPECT_GT(p[k], 0.8f);
    for (int j = 8; j < KX_CHANNEL_COUNT; ++j) {
      if (j != k) {
        EXPECT_LT(p[j], p[k]) << names[j];
      }
    }
  }
  // The channel order puts the right eye (1) before the left (2).
  const std::pair<const char*, int> expressions[] = {
      {"left eye closing", 2}, {"right eye closing", 1}, {"eyes wide", 3},
      {"brows raised", 4},     {"brows furrowed", 7},    {"one brow raised", 5},
  };
  for (const auto& [segment, channel] : expressions) {
    SCOPED_TRACE(segment);
    EXPECT_GT(peak[segment][channel], 0.5f);
  }
  // Exact comparison: a peak of 0 means that no channel rose above 0 on any neutral frame.
  EXPECT_EQ(peak["neutral"], std::vector<float>(KX_CHANNEL_COUNT, 0.0f));
}

TEST(Demo, LiveViewRedrawsLinesOfFixedWidth) {
  float weights[KX_CHANNEL_COUNT] = {};
  weights[0] = 0.5f;
  weights[3] = 2.0f;    // beyond the bar
  weights[9] = -0.25f;  // below it
  Replayer replayer(DemoViewport);
  FrameResult frame;
  frame.frame = 12;
  frame.timestampUs = 200000;
  // The frame only points at the array, which must therefore outlive the rendering below.
  frame.weights = weights;
  frame.pose = {0.1f, -0.2f, -1.0f, 0.0f, 0.3f, 0.0f};
  const std::vector<std::string> lines =
      Lines(RenderLiveView(replayer.channelNames(), frame, "MTMouthOh"));
  // The status line, one line per channel, then the head line; so channel i stands at lines[i +
  // 1].
  ASSERT_EQ(lines.size(), KX_CHANNEL_COUNT + 2u);
  EXPECT_EQ(lines[0].rfind("frame    12    0.200 s  result 0  MTMouthOh", 0),
            0u);
  const std::string bar(BarWidth, ' ');
  // 0.5 fills 20 of the 40 cells.
  EXPECT_EQ(lines[1], "MTEyeClose          0.500 |" + std::string(20, '#') +
                          std::string(20, ' ') + "|");
  // A value past the end keeps the width: 39 filled cells, and '+' in the last.
  EXPECT_EQ(lines[4],
            "MTEyeOpenWide       2.000 |" + std::string(39, '#') + "+|");
  // A negative value fills nothing and puts '-' in the first cell.
  EXPECT_EQ(lines[10],
            "MTMouthDisgust     -0.250 |-" + std::string(39, ' ') + "|");
  EXPECT_EQ(lines[2], "MTEyeCloseR         0.000 |" + bar + "|");
  for (size_t i = 2; i <= KX_CHANNEL_COUNT; ++i) {
    EXPECT_EQ(lines[i].size(), lines[1].size());
  }
  EXPECT_EQ(lines.back(),
            "head x +0.100 y -0.200 z -1.000  pitch +0.000 yaw +0.300 roll "
            "+0.000");
}

TEST(Demo, LiveModeDrawsEveryFrameInPlace) {
  DemoOptions options;
  options.live = true;
  options.speed = 0;  // no waiting
  std::ostringstream out, err;
  PlayDemo(options, out, err);
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("\x1b[2J\x1b[H", 0), 0u);
  size_t homes = 0;
  // Counts cursor-home sequences, one per frame drawn. The opening clear-screen sequence ends in
  // J, so it does not match and adds nothing.
  for (size_t at = text.find("\x1b[H"); at != std::string::npos;
       at = text.find("\x1b[H", at + 1)) {
    ++homes;
  }
  EXPECT_EQ(homes, MakeDemoSession().size());
  // Each frame ends all its lines, the last included, and nothing else adds a newline to the
  // output.
  EXPECT_EQ(CountOf(text, '\n'), homes * (KX_CHANNEL_COUNT + 2));
}

}  // namespace
}  // namespace kx::kxmap
