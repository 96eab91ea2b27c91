// The encode -> session -> replay path end to end on the committed fixtures,
// and what a replay does with records the mapper refuses.
#include "kx_pipeline/replay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kx_outputs/row_writers.h"
#include "kx_pipeline/encode.h"
#include "kx_pipeline/session_info.h"
#include "kx_toolkit/frame_csv.h"
#include "kx_toolkit/record_writer.h"
#include "kx_toolkit/session_file.h"

namespace kx::kxmap {

using namespace outputs;
using namespace pipeline;
using namespace toolkit;
namespace {

using Table = std::vector<std::vector<std::string>>;

// Cuts at newlines, then at commas, with no handling of quotes, so it suits only output whose
// fields hold no comma. std::getline gives no last field after a trailing comma: "a,b," comes back
// as two fields, which the width check in the end-to-end test would notice.
Table ParseCsv(const std::string& text) {
  Table rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    rows.emplace_back();
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) rows.back().push_back(field);
  }
  return rows;
}

// The macro has to expand to a string. Wrapping it in std::string first makes both + signs join
// text instead of adding pointers.
std::string Fixture(const char* name) {
  return std::string(KX_TOOLS_FIXTURES) + "/" + name;
}

// Encodes a fixture to a session file and replays that file to CSV.
Table EncodeAndReplay(const char* fixture, const EncodeOptions& options) {
  // Names the fixture in a failure, since both fixtures pass through this helper.
  SCOPED_TRACE(fixture);
  std::ifstream csv(Fixture(fixture), std::ios::binary);
  std::ostringstream warnings;
  // One stream serves as the file. EncodeCsv moves only the write position, so the reader below
  // starts at the first byte without a rewind.
  std::stringstream session;
  EncodeCsv(csv, session, options, warnings);
  EXPECT_EQ(warnings.str(), "");

  // The replay takes its viewport from the session and not from the options, so the encoder's
  // settings must survive the trip through the file.
  toolkit::SessionReader reader(session);
  EXPECT_EQ(reader.viewport().width, options.viewport.width);
  Replayer replayer(reader.viewport());
  std::ostringstream out;
  CsvFrameWriter writer(out, replayer.channelNames());
  ReplaySession(reader, replayer, writer);
  return ParseCsv(out.str());
}

// Column of a channel or pose value in replay output.
size_t Column(const Table& table, const std::string& name) {
  // at() throws on an empty table, which fails the test instead of reading past the end.
  const auto& header = table.at(0);
  for (size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return i;
  }
  // ASSERT macros need a void function, so a missing column is recorded here and the caller goes
  // on with column 0. A value mismatch reported after this message is then only its consequence.
  ADD_FAILURE() << "no column " << name;
  return 0;
}

// `row` counts frames from 0, and the + 1 steps over the header: frame 2 is table row 3.
float Value(const Table& table, size_t row, const std::string& name) {
  return std::stof(table.at(row + 1).at(Column(table, name)));
}

EncodeOptions Options640() {
  EncodeOptions options;
  // The field of view is in radians: 0.7853982 is a quarter of pi, or 45 degrees.
  options.viewport = {640, 480, 0.7853982f};
  return options;
}

// `line` holds the __LINE__ of the table entry, so that a failure in the shared loop points at its
// entry. `frame` is the zero-based frame, without the header row.
struct Expect {
  int line;
  size_t frame;
  const char* channel;
  float value;
};

// face14.csv: neutral; both eye measures halved (closure ratio 0.5, so
// eyeOpening -0.25 and each closing channel 3 x 0.25); both inner brows up
// by 0.1 unit (browHeight 0.1, each raise 4.848 x 0.1); neutral.
// face22.csv (60 fps, no t_us): neutral; eye measure 10 at 0 (ratio 1:
// eyeOpening -0.25, balance 0.25, so the R channel limits at 1 and the L
// one is exactly 0).
TEST(EncodeReplay, CsvToSessionToRowsEndToEnd) {
  const Table rows14 = EncodeAndReplay("face14.csv", Options640());
  EncodeOptions v1 = Options640();
  // The second fixture goes through record version 1 while the first keeps the default, so the
  // same checks cover both settings.
  v1.recordVersion = 1;
  const Table rows22 = EncodeAndReplay("face22.csv", v1);

  // A header plus four frames, and a header plus three. These are ASSERTs because the loops below
  // index the rows directly.
  ASSERT_EQ(rows14.size(), 5u);
  ASSERT_EQ(rows22.size(), 4u);
  for (const Table* table : {&rows14, &rows22}) {
    // Three leading columns (frame, time, result), one for each channel, then six pose values.
    ASSERT_EQ(table->at(0).size(), 3u + KX_CHANNEL_COUNT + 6u);
    for (size_t r = 1; r < table->size(); ++r) {
      ASSERT_EQ(table->at(r).size(), table->at(0).size());
      EXPECT_EQ(table->at(r)[0], std::to_string(r - 1));  // frame
      EXPECT_EQ(table->at(r)[2], "0");                    // result
    }
  }
  // Times are whole microseconds, rounded to nearest: 2/30 s is 66666.67 and gives 66667.
  // face22.csv has no times of its own, so the encoder spaces its frames evenly at 60 fps: 1/60 s
  // gives 16667 and 2/60 s gives 33333.
  const std::string times14[] = {"0", "33333", "66667", "100000"};
  const std::string times22[] = {"0", "16667", "33333"};
  for (size_t r = 0; r < 4; ++r) EXPECT_EQ(rows14[r + 1][1], times14[r]);
  for (size_t r = 0; r < 3; ++r) EXPECT_EQ(rows22[r + 1][1], times22[r]);

  const Expect expect14[] = {
      {__LINE__, 0, "MTEyeClose", 0.0f},
      {__LINE__, 1, "MTEyeClose", 0.75f},
      {__LINE__, 1, "MTEyeCloseR", 0.75f},
      {__LINE__, 1, "MTEyeCloseL", 0.75f},
      {__LINE__, 1, "MTBrowRaise", 0.0f},
      {__LINE__, 2, "MTEyeClose", 0.0f},
      {__LINE__, 2, "MTBrowRaise", 0.4848f},
      {__LINE__, 2, "MTBrowRaiseR", 0.4848f},
      {__LINE__, 2, "MTBrowRaiseL", 0.4848f},
      {__LINE__, 2, "MTBrowFurrow", 0.0f},
      {__LINE__, 3, "MTBrowRaise", 0.0f},
      {__LINE__, 3, "z", -1.0f},
  };
  // The tolerance leaves room for rounding in the record and in the CSV text, and is still far
  // below the smallest expected value that isn't zero, 0.4848.
  for (const Expect& e : expect14) {
    SCOPED_TRACE(e.line);
    EXPECT_NEAR(Value(rows14, e.frame, e.channel), e.value, 5e-4f);
  }
  const Expect expect22[] = {
      {__LINE__, 1, "MTEyeClose", 0.75f},
      {__LINE__, 1, "MTEyeCloseR", 1.0f},
      {__LINE__, 1, "MTEyeCloseL", 0.0f},
      {__LINE__, 2, "MTEyeCloseR", 0.0f},
  };
  for (const Expect& e : expect22) {
    SCOPED_TRACE(e.line);
    EXPECT_NEAR(Value(rows22, e.frame, e.channel), e.value, 5e-4f);
  }
  // Head 10.25 pixels right, at scale 1.5: the pose moves right and nearer.
  EXPECT_GT(Value(rows22, 2, "x"), 0.0f);
  // The neutral pose sits at z = -1. At 1.5 times the size the face is at 1/1.5 of that distance,
  // about -0.6667.
  EXPECT_NEAR(Value(rows22, 2, "z"), -1.0f / 1.5f, 5e-4f);
}

// A neutral 14-point version-2 record, then: eyes half closed, the neutral
// record cut to 10 bytes (result 2), the closing face with 22 points (4),
// neutral. Timestamps 0 to 4 us.
std::string MixedSession() {
  // One frame object is changed step by step and encoded after each change, so the order of the
  // statements matters: what is set for one record carries over to the next.
  toolkit::TrackerFrame frame;
  frame.pointCount = 14;
  const float spots[][2] = {{-100, 0}, {100, 0}, {0, 40},    {0, 55},
                            {-30, 48}, {30, 48}, {0, -100},  {0, 100},
                            {-100, 0}, {100, 0}, {-30, -60}, {30, -60},
                            {0, -100}, {0, 100}};
  // Each spot belongs to the point id at the same index of the layout, so the table has to keep
  // the layout's order.
  for (uint32_t i = 0; i < 14; ++i) {
    frame.SetPoint(PointLayout14[i], spots[i][0], spots[i][1]);
  }
  frame.SetParam(9, 1.0f);
  frame.SetParam(10, 1.0f);
  frame.SetParam(6, 1.0f);
  const std::vector<uint8_t> neutral = toolkit::EncodeRecord(frame).bytes;
  // Both eye measures fall from 1 to 0.5. Against the neutral record that is a ratio of 0.5, which
  // gives the closing weight of 3 x 0.25 = 0.75 expected in the refusal test.
  frame.SetParam(9, 0.5f);
  frame.SetParam(10, 0.5f);
  const std::vector<uint8_t> closing = toolkit::EncodeRecord(frame).bytes;
  // Cuts a copy, because the whole neutral record is needed again as the last entry.
  std::vector<uint8_t> cut = neutral;
  cut.resize(10);
  // Only the count changes. The record still reads as a 22-point one, as the session info test
  // shows, but it doesn't match the 14-point neutral before it.
  frame.pointCount = 22;
  const std::vector<uint8_t> wide = toolkit::EncodeRecord(frame).bytes;

  std::ostringstream session;
  toolkit::SessionWriter writer(session, {640, 480, 1.0f});
  const std::vector<uint8_t>* records[] = {&neutral, &closing, &cut, &wide,
                                           &neutral};
  // The index doubles as the timestamp, so frame i has t_us i. The expected lines in the refusal
  // test rely on this.
  for (size_t i = 0; i < std::size(records); ++i) writer.Append(i, *records[i]);
  // Finish comes before the string is taken, so that whatever it still writes is included.
  writer.Finish();
  return session.str();
}

TEST(EncodeReplay, RefusedFramesKeepTheLastGoodValuesAndAreSummarised) {
  std::istringstream session(MixedSession());
  toolkit::SessionReader reader(session);
  Replayer replayer(reader.viewport());
  std::ostringstream out;
  JsonlFrameWriter rows(out, replayer.channelNames());
  ReplaySession(reader, replayer, rows);
  std::ostringstream summary;
  // The replayer keeps the tally of refusals, so the summary is printed after the whole session
  // has run.
  PrintRefusals(replayer, summary);

  std::vector<std::string> lines;
  std::istringstream text(out.str());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u);
  // Frames 2 and 3 are refused but still get a row, with the 0.75 of frame 1. The last frame
  // returns to 0, which shows that the refusals left the neutral reference in place.
  const char* codes[] = {"0", "0", "2", "4", "0"};
  const char* eyeClose[] = {"0", "0.75", "0.75", "0.75", "0"};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. It
    // fixes the order of the keys and makes MTEyeClose the first weight.
    EXPECT_EQ(
        lines[i].rfind("{\"frame\":" + std::to_string(i) + ",\"t_us\":" +
                           std::to_string(i) + ",\"result\":" + codes[i] +
                           ",\"weights\":{\"MTEyeClose\":" + eyeClose[i] + ",",
                       0),
        0u)
        << lines[i];
    EXPECT_NE(lines[i].find("},\"pose\":{\"x\":"), std::string::npos);
    EXPECT_EQ(lines[i].substr(lines[i].size() - 2), "}}");
  }
  // Refusals are grouped by result code. The messages come from KX_ResultCodeMessage, so rewording
  // one doesn't break this test.
  EXPECT_EQ(summary.str(),
            std::string("5 frames, 2 refused:\n  1 frame with result 2: ") +
                KX_ResultCodeMessage(2) +
                "\n  1 frame with result 4: " + KX_ResultCodeMessage(4) + "\n");
}

TEST(EncodeReplay, ValueTheRecordCannotHoldStopsTheEncodeOrIsClamped) {
  std::ifstream fixture(Fixture("face14.csv"), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(fixture)), {});
  // Row 3 (line 4): head x 320 becomes 700 pixels, past the 512 the
  // record holds.
  const size_t line4 = text.find("\n66667,") + 1;
  const size_t p4 = text.find(",320,240,1,0,0,0", line4);
  text.replace(p4, 4, ",700");

  std::istringstream csv(text);
  std::ostringstream warnings;
  std::stringstream session;
  try {
    EncodeCsv(csv, session, Options640(), warnings);
    ADD_FAILURE() << "encoded a value the record cannot hold";
  } catch (const toolkit::CsvError& e) {
    // Column 32 counts from 1: t_us, 28 coordinates and two parameters come before p4.
    EXPECT_STREQ(e.what(),
                 "line 4, column 32 (p4): 700 is outside the record's range "
                 "-512 to 511.984375");
  }

  // The first run has used up its input, so the same text gets a new stream. `warnings` is shared
  // on purpose: finding just one warning in it below also shows that the refused run wrote none.
  std::istringstream again(text);
  EncodeOptions clamp = Options640();
  clamp.clamp = true;
  std::stringstream clamped;
  // Clamping keeps the row, so all four frames are counted here and read back below. The stored
  // limit is 1/64 short of 512.
  EXPECT_EQ(EncodeCsv(again, clamped, clamp, warnings), 4u);
  EXPECT_EQ(warnings.str(),
            "warning: line 4, column 32 (p4): 700 is outside the record's "
            "range -512 to 511.984375; stored as 511.984375\n");
  toolkit::SessionReader reader(clamped);
  toolkit::SessionRecord record;
  uint32_t frames = 0;
  while (reader.Next(record)) ++frames;
  EXPECT_EQ(frames, 4u);
}

TEST(EncodeReplay, HeaderWithoutRowsIsRefused) {
  std::ifstream fixture(Fixture("face14.csv"), std::ios::binary);
  std::string header;
  std::getline(fixture, header);
  std::istringstream csv(header + "\n\n");
  std::ostringstream warnings;
  std::stringstream session;
  try {
    EncodeCsv(csv, session, Options640(), warnings);
    ADD_FAILURE() << "encoded a session without frames";
  } catch (const toolkit::CsvError& e) {
    EXPECT_STREQ(e.what(), "line 2: no frames after the header");
  }
}

// The accepted cases sit on the edge: a single pixel and a field of view of exactly 0. NaN needs
// its own case because it fails every comparison, so a test for "below 0" alone would let it
// through. Infinity isn't below 0 either.
TEST(EncodeReplay, ViewportsThatStartRefusesAreKnownBeforeEncoding) {
  constexpr float Nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float Inf = std::numeric_limits<float>::infinity();
  const struct {
    toolkit::Viewport viewport;
    bool accepted;
  } cases[] = {
      {{640, 480, 0.7854f}, true}, {{1, 1, 0.0f}, true},
      {{0, 480, 0.7854f}, false},  {{640, 0, 0.7854f}, false},
      {{640, 480, Nan}, false},    {{640, 480, Inf}, false},
      {{640, 480, -0.1f}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.viewport.width << " x " << c.viewport.height << ", fov "
                 << c.viewport.fov);
    EXPECT_EQ(StartAcceptsViewport(c.viewport), c.accepted);
  }
}

// The last record has the same bytes as the first, yet only entry 0 counts as a neutral. The
// record cut to 10 bytes still shows its version, hence five of v2, but not its layout. Entries 0,
// 1 and 4 make up the three 14-point ones, and 4 us prints as 0.000 s.
TEST(SessionInfo, CountsVersionsLayoutsAndRefusals) {
  std::istringstream session(MixedSession());
  const SessionInfo info = GatherSessionInfo(session);
  std::ostringstream text;
  PrintSessionInfo(info, text);
  EXPECT_EQ(text.str(),
            std::string("viewport  640 x 480 pixels, fov 1.0000 rad\n"
                        "frames    5\n"
                        "neutrals  1: entry 0\n"
                        "duration  0.000 s (t_us 0 to 4)\n"
                        "versions  v2: 5\n"
                        "layouts   unreadable: 1, 14 points: 3, 22 points: 1\n"
                        "refused   2\n"
                        "  result 2: 1 (") +
                KX_ResultCodeMessage(2) + ")\n  result 4: 1 (" +
                KX_ResultCodeMessage(4) + ")\n");
}

}  // namespace
}  // namespace kx::kxmap
