/*
 * Checks how a JSON map turns an array of channel weights into one output value per target, and
 * how faulty maps are refused. Most tests parse JSON text held in memory against three channels,
 * then call Apply with a weights array in channel order and compare the outputs, which come in the
 * order of the map's targets. Faults surface as a MapError whose text is compared, so its wording
 * is part of what is pinned here. The last test goes through a real temporary file to check the
 * size limit.
 */
#include "kx_toolkit/name_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace kx::toolkit {
namespace {

// The order here gives each weight its place in the arrays passed to Apply: index 0 is EyeL, 1 is
// EyeR and 2 is Jaw.
const char* const Channels[] = {"EyeL", "EyeR", "Jaw"};

// No file is opened: "rig.json" is just the source label that the expected error messages begin
// with.
NameMap Parse(const std::string& json) {
  return NameMap::Parse(json, "rig.json", Channels, std::size(Channels));
}

TEST(NameMap, AppliesGainsOffsetsAndBounds) {
  // The outer "min" and "max" are defaults that a target may override one at a time: jaw replaces
  // just the upper bound and keeps 0 as its lower one, while raw replaces both. "why" is an
  // accepted key that leaves the result unchanged.
  const NameMap map = Parse(R"({
    "map": "rig", "min": 0, "max": 1,
    "targets": [
      {"name": "blink", "from": {"EyeL": 0.5, "EyeR": 0.5}},
      {"name": "wink", "from": {"EyeL": 1, "EyeR": -1}, "why": "one eye"},
      {"name": "jaw", "from": {"Jaw": 2}, "offset": -0.5, "max": 3},
      {"name": "raw", "from": {"Jaw": 1}, "min": -5, "max": 5}
    ]})");
  EXPECT_EQ(map.name(), "rig");
  // Fatal on a mismatch, because the next check indexes the third target.
  ASSERT_EQ(map.targets().size(), 4u);
  EXPECT_EQ(map.targets()[2].name, "jaw");
  struct Case {
    int line;
    float weights[3];
    float out[4];
  };
  // Second row: blink is 0.5 x 1 + 0.5 x 0.5 = 0.75, wink is 1 - 0.5 = 0.5, jaw is 2 x 1 - 0.5 =
  // 1.5. In the third, jaw reaches 2 x 3 - 0.5 = 5.5 and is cut to its own maximum, 3.
  const Case cases[] = {
      {__LINE__, {0, 0, 0}, {0, 0, 0, 0}},  // jaw: -0.5 clamped to 0
      {__LINE__, {1, 0.5f, 1}, {0.75f, 0.5f, 1.5f, 1}},
      {__LINE__, {0, 1, 3}, {0.5f, 0, 3, 3}},  // wink below 0, jaw at its max
      {__LINE__, {2, 2, -7}, {1, 0, 0, -5}},   // blink above 1, raw at -5
  };
  for (const Case& c : cases) {
    // The stored __LINE__ makes a failure point at its table row rather than at this shared loop.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(map.Apply(c.weights), std::vector<float>(c.out, c.out + 4));
  }
}

// "combine": "min" takes the least of the terms' products, then adds the
// offset and clamps; "sum" is the default spelled out.
TEST(NameMap, CombineMinTakesTheLeastProduct) {
  const NameMap map = Parse(R"({
    "targets": [
      {"name": "both", "from": {"EyeL": 1, "EyeR": 1}, "combine": "min",
       "min": 0, "max": 1},
      {"name": "scaled", "from": {"EyeL": 2, "Jaw": -1}, "combine": "min",
       "offset": 0.5},
      {"name": "sum", "from": {"EyeL": 1, "EyeR": 1}, "combine": "sum"}
    ]})");
  struct Case {
    int line;
    float weights[3];
    float out[3];
  };
  // Gains are applied before the least is picked. In the fourth row scaled compares 2 x 2 with -1
  // x -4, both 4, and adds 0.5; in the last it takes -2 over 0 and gives -1.5, as it has no lower
  // bound.
  const Case cases[] = {
      {__LINE__, {1, 0, 0}, {0, 0.5f, 1}},  // a wink: nothing shared
      {__LINE__, {0.25f, 0.75f, 0}, {0.25f, 0.5f, 1}},
      {__LINE__, {0.75f, 0.25f, 1}, {0.25f, -0.5f, 1}},  // -1 x Jaw least
      {__LINE__, {2, 3, -4}, {1, 4.5f, 5}},              // both clamped at 1
      {__LINE__, {-1, 0.5f, 0}, {0, -1.5f, -0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(map.Apply(c.weights), std::vector<float>(c.out, c.out + 3));
  }
  // Past a float the least product is taken again in double, then held.
  const NameMap huge = Parse(R"({"targets": [{"name": "h", "combine": "min",
      "from": {"EyeL": 3e38, "EyeR": 3e38}, "offset": 3e38}]})");
  // The products are 3e38 and 6e38, and the second is too large for a float. The least, 3e38, plus
  // the offset makes 6e38, so the result is held at the largest float.
  const float big[] = {1, 2, 0};
  EXPECT_EQ(huge.Apply(big)[0], std::numeric_limits<float>::max());
}

// With no bounds in the map nothing is clamped, neither to 0..1 nor at zero.
TEST(NameMap, UnboundedWithoutMinAndMax) {
  const NameMap map =
      Parse(R"({"targets": [{"name": "j", "from": {"Jaw": 10}}]})");
  const float big[] = {0, 0, 1e30f};
  EXPECT_EQ(map.Apply(big)[0], 1e31f);
  const float negative[] = {0, 0, -2};
  EXPECT_EQ(map.Apply(negative)[0], -20.0f);
}

// Each fault names the source, where it is, and what is wrong.
TEST(NameMap, BadMapsAreRefusedWithTheReason) {
  struct Case {
    int line;
    // Becomes a std::string that ends at the first zero byte, so the U+0000 row has to spell that
    // character as a JSON escape.
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {__LINE__, "{\n  \"targets\": [\n    {\"name\": \"a\",, }\n  ]\n}",
       "rig.json: line 3, column 18: syntax error"},
      {__LINE__, "", "rig.json: line 1, column 1: syntax error"},
      {__LINE__, "[1]", "rig.json: the map must be an object"},
      {__LINE__, R"({"targets": []})",
       "rig.json: \"targets\" must be a non-empty array"},
      {__LINE__, R"({"target": [{"name": "a", "from": {"Jaw": 1}}]})",
       "rig.json: unknown key \"target\""},
      {__LINE__, R"({"targets": [{"name": "a", "from": {"Mouth": 1}}]})",
       "rig.json: target 1 (a): unknown channel \"Mouth\""},
      {__LINE__,
       R"({"targets": [{"name": "a", "from": {"Jaw": 1}}, {"name": "a", "from": {"EyeL": 1}}]})",
       "rig.json: target 2 (a): duplicate target \"a\""},
      {__LINE__, R"({"targets": [{"name": "a", "from": {"Jaw": "1"}}]})",
       "rig.json: target 1 (a): \"Jaw\" must be a number, not \"1\""},
      {__LINE__, R"({"targets": [{"name": "a", "from": {"Jaw": 1e300}}]})",
       "rig.json: target 1 (a): \"Jaw\" is out of range"},
      {__LINE__, R"({"targets": [{"name": "a", "from": {}}]})",
       "rig.json: target 1 (a): needs \"from\", an object of channel: gain"},
      {__LINE__, R"({"targets": [{"from": {"Jaw": 1}}]})",
       "rig.json: target 1: needs a \"name\" string"},
      {__LINE__,
       R"({"targets": [{"name": "a", "from": {"Jaw": 1}, "gain": 2}]})",
       "rig.json: target 1 (a): unknown key \"gain\""},
      {__LINE__,
       R"({"min": 1, "max": 0, "targets": [{"name": "a", "from": {"Jaw": 1}}]})",
       "rig.json: target 1 (a): \"min\" is above \"max\""},
      {__LINE__,
       R"({"targets": [{"name": "a", "from": {"Jaw": 1}, "combine": "max"}]})",
       "rig.json: target 1 (a): \"combine\" must be \"sum\" or \"min\", not "
       "\"max\""},
      {__LINE__,
       R"({"targets": [{"name": "a", "from": {"Jaw": 1}, "combine": 1}]})",
       "rig.json: target 1 (a): \"combine\" must be \"sum\" or \"min\", not 1"},
      {__LINE__,
       R"({"map": 3, "targets": [{"name": "a", "from": {"Jaw": 1}}]})",
       "rig.json: \"map\" must be a string"},
      // Past a double, the parser itself refuses the number.
      {__LINE__,
       "{\"targets\": [{\"name\": \"a\",\n \"from\": {\"Jaw\": 1e999}}]}",
       "rig.json: line 2, column 22: number overflow parsing '1e999'"},
      {__LINE__, R"({"targets": [{"name": "a", "from": {"Jaw": -1e400}}]})",
       "rig.json: line 1, column 49: number overflow parsing '-1e400'"},
      // The map's bytes and characters are shown escaped, never raw.
      {__LINE__, "{\"targets\": [{\"name\": \"a\xff\"}]}",
       "rig.json: line 1, column 25: syntax error while parsing value - "
       "invalid string: ill-formed UTF-8 byte; last read: '\"a\\xff'"},
      {__LINE__, "{\"\xfe\": 1}",
       "rig.json: line 1, column 3: syntax error while parsing object key - "
       "invalid string: ill-formed UTF-8 byte; last read: '\"\\xfe'; "
       "expected string literal"},
      {__LINE__,
       R"({"targets": [{"name": "\u001b[2J", "from": {"Mouth": 1}}]})",
       "rig.json: target 1 (\\x1b[2J): unknown channel \"Mouth\""},
      {__LINE__,
       "{\"targets\": [{\"name\": \"\xe3\x81\xbe\", \"from\": "
       "{\"\xe3\x81\xbe\": 1}}]}",
       "rig.json: target 1 (\\xe3\\x81\\xbe): unknown channel "
       "\"\\xe3\\x81\\xbe\""},
      {__LINE__, R"({"targets": [{"name": "a", "from": {"Jaw": [[[1]]]}}]})",
       "rig.json: target 1 (a): \"Jaw\" must be a number, not an array"},
      // A zero byte would end the name early on the wire.
      {__LINE__, R"({"targets": [{"name": "a\u0000b", "from": {"Jaw": 1}}]})",
       "rig.json: target 1 (a\\x00b): a name cannot hold U+0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      Parse(c.json);
      // Not fatal, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const MapError& e) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test;
      // the parser may add more detail after the expected text.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
      for (const unsigned char byte : std::string(e.what())) {
        ASSERT_TRUE(byte >= 0x20 && byte <= 0x7E) << e.what();
      }
    }
  }
}

// Finite gains can still overflow a float sum: the value sent is held at
// the largest float, or, where the float sum lost itself in inf - inf, is
// the double sum's.
TEST(NameMap, SumsThatOverflowAFloatStayFinite) {
  const NameMap map = Parse(R"({"targets": [
    {"name": "up", "from": {"EyeL": 3.4e38, "EyeR": 3.4e38}},
    {"name": "down", "from": {"EyeL": -3.4e38}, "offset": -3.4e38},
    {"name": "cancel", "from": {"EyeL": 3.4e38, "EyeR": 3.4e38, "Jaw": -3.4e38}},
    {"name": "bounded", "from": {"EyeL": 3.4e38, "EyeR": 3.4e38}, "max": 2}
  ]})");
  constexpr float Largest = std::numeric_limits<float>::max();
  struct Case {
    int line;
    float weights[3];
    float out[4];
  };
  // In the first row cancel adds 3.4e38 twice and takes away 6.8e38: infinity minus infinity in
  // float, but 0 in double. In the last row bounded falls to -Largest, since it has a "max" but no
  // "min".
  const Case cases[] = {
      {__LINE__, {1, 1, 2}, {Largest, -Largest, 0, 2}},
      {__LINE__, {1, 1, 0}, {Largest, -Largest, Largest, 2}},
      {__LINE__, {-1, -1, -2}, {-Largest, 0, 0, -Largest}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A NaN would fail here too, as it never equals anything.
    EXPECT_EQ(map.Apply(c.weights), std::vector<float>(c.out, c.out + 4));
  }
}

// A map file is read up to MaxMapFileBytes and refused past it, whatever
// it holds (here a map that would do, after whitespace).
TEST(LoadNameMap, AFileIsReadUpToItsLimit) {
  const std::string map =
      R"({"targets": [{"name": "a", "from": {"MTEyeClose": 1}}]})";
  const std::string path = ::testing::TempDir() + "kx_name_map_limit.json";
  struct Case {
    int line;
    // Must be at least map.size(), or the unsigned subtraction that sizes the padding wraps
    // around.
    size_t bytes;
    bool accepted;
  };
  const Case cases[] = {
      {__LINE__, map.size(), true},
      {__LINE__, MaxMapFileBytes, true},
      {__LINE__, MaxMapFileBytes + 1, false},
      {__LINE__, 3 * MaxMapFileBytes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    {
      // The inner scope closes the stream, which flushes it, before the file is loaded; truncation
      // clears the previous row's content.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << std::string(c.bytes - map.size(), ' ') << map;
    }
    try {
      EXPECT_EQ(LoadNameMap(path).targets().size(), 1u);
      // Reached only when loading did not throw, so together with the check in the handler each
      // row's outcome is tested both ways.
      EXPECT_TRUE(c.accepted);
    } catch (const MapError& e) {
      EXPECT_FALSE(c.accepted) << e.what();
      // Compares the whole message, with the limit written out, so changing MaxMapFileBytes means
      // changing this text as well.
      EXPECT_EQ(std::string(e.what()),
                path +
                    ": larger than 1048576 bytes (1 MiB), the most a map "
                    "file may hold");
    }
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace kx::toolkit
