#include "kx_toolkit/name_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kx::toolkit {
namespace {

const char* const Channels[] = {"EyeL", "EyeR", "Jaw"};

NameMap Parse(const std::string& json) {
  return NameMap::Parse(json, "rig.json", Channels, std::size(Channels));
}

TEST(NameMap, AppliesGainsOffsetsAndBounds) {
  const NameMap map = Parse(R"({
    "map": "rig", "min": 0, "max": 1,
    "targets": [
      {"name": "blink", "from": {"EyeL": 0.5, "EyeR": 0.5}},
      {"name": "wink", "from": {"EyeL": 1, "EyeR": -1}, "why": "one eye"},
      {"name": "jaw", "from": {"Jaw": 2}, "offset": -0.5, "max": 3},
      {"name": "raw", "from": {"Jaw": 1}, "min": -5, "max": 5}
    ]})");
  EXPECT_EQ(map.name(), "rig");
  ASSERT_EQ(map.targets().size(), 4u);
  EXPECT_EQ(map.targets()[2].name, "jaw");
  struct Case {
    int line;
    float weights[3];
    float out[4];
  };
  const Case cases[] = {
      {__LINE__, {0, 0, 0}, {0, 0, 0, 0}},  // jaw: -0.5 clamped to 0
      {__LINE__, {1, 0.5f, 1}, {0.75f, 0.5f, 1.5f, 1}},
      {__LINE__, {0, 1, 3}, {0.5f, 0, 3, 3}},  // wink below 0, jaw at its max
      {__LINE__, {2, 2, -7}, {1, 0, 0, -5}},   // blink above 1, raw at -5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(map.Apply(c.weights), std::vector<float>(c.out, c.out + 4));
  }
}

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
       R"({"map": 3, "targets": [{"name": "a", "from": {"Jaw": 1}}]})",
       "rig.json: \"map\" must be a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      Parse(c.json);
      ADD_FAILURE() << "accepted";
    } catch (const MapError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace kx::toolkit
