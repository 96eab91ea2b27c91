// Reads an input as a name map (`kxmap --map FILE`, NameMap::Parse) against
// the library's own channel names, and checks:
//  - a refused map throws MapError (any other exception ends the run as a
//    crash) whose message begins with the map's name and echoes no byte
//    outside printable ASCII, whatever bytes the map held;
//  - an accepted map has targets, each with a name that is not empty, holds
//    no zero byte and is no other target's, with terms on channels of the
//    catalogue, finite gains and offset, and min at most max;
//  - applied to weights at the edges of float (0, ±1, ±FLT_MAX, the
//    smallest subnormal), every value is finite and within the target's
//    bounds;
//  - written back as JSON and read again, the map is the same map.
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "invariant.h"
#include "kx_toolkit/mapper.h"
#include "kx_toolkit/name_map.h"

namespace kx::fuzz {
namespace {

using nlohmann::json;

constexpr const char* Source = "fuzz.json";

const char* const* ChannelNames() {
  static const char* const* names = [] {
    toolkit::Mapper mapper;
    return mapper->GetChannelNames();
  }();
  return names;
}

bool PrintableAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Weights every channel takes at once: the values a float sum is most
// likely to overflow or lose itself on.
std::vector<std::vector<float>> EdgeWeights() {
  constexpr float Max = std::numeric_limits<float>::max();
  constexpr float Tiny = std::numeric_limits<float>::denorm_min();
  std::vector<std::vector<float>> sets;
  for (float value : {0.0f, 1.0f, -1.0f, Max, -Max, Tiny}) {
    sets.emplace_back(KX_CHANNEL_COUNT, value);
  }
  std::vector<float> alternating(KX_CHANNEL_COUNT);
  for (size_t i = 0; i < alternating.size(); ++i) {
    alternating[i] = i % 2 == 0 ? Max : -Max;
  }
  sets.push_back(alternating);
  return sets;
}

void CheckMap(const toolkit::NameMap& map) {
  Require(!map.targets().empty(), "an accepted map has targets");
  std::vector<std::string> names;
  for (const toolkit::MapTarget& target : map.targets()) {
    Require(!target.name.empty(), "every target has a name");
    Require(target.name.find('\0') == std::string::npos,
            "no name holds a zero byte");
    for (const std::string& name : names) {
      Require(name != target.name, "no two targets share a name");
    }
    names.push_back(target.name);
    Require(!target.terms.empty(), "every target reads a channel");
    for (const toolkit::MapTerm& term : target.terms) {
      Require(term.channel < KX_CHANNEL_COUNT, "terms name catalogue channels");
      Require(std::isfinite(term.gain), "gains are finite");
    }
    Require(std::isfinite(target.offset), "offsets are finite");
    Require(target.min <= target.max, "min is at most max");
  }
  for (const std::vector<float>& weights : EdgeWeights()) {
    const std::vector<float> out = map.Apply(weights.data());
    for (size_t i = 0; i < out.size(); ++i) {
      const toolkit::MapTarget& target = map.targets()[i];
      Require(std::isfinite(out[i]), "every value sent is finite");
      Require(out[i] >= target.min && out[i] <= target.max,
              "every value is within its target's bounds");
    }
  }
}

// The map as a file that says the same, bounds on every target.
std::string Rewritten(const toolkit::NameMap& map) {
  json targets = json::array();
  for (const toolkit::MapTarget& target : map.targets()) {
    json item = {{"name", target.name}, {"offset", target.offset}};
    if (target.combine == toolkit::MapCombine::Min) item["combine"] = "min";
    for (const toolkit::MapTerm& term : target.terms) {
      item["from"][ChannelNames()[term.channel]] = term.gain;
    }
    if (std::isfinite(target.min)) item["min"] = target.min;
    if (std::isfinite(target.max)) item["max"] = target.max;
    targets.push_back(item);
  }
  return json{{"map", map.name()}, {"targets", targets}}.dump();
}

void CheckSameMap(const toolkit::NameMap& a, const toolkit::NameMap& b) {
  Require(a.name() == b.name() && a.targets().size() == b.targets().size(),
          "a rewritten map has the same name and targets");
  for (size_t i = 0; i < a.targets().size(); ++i) {
    const toolkit::MapTarget& x = a.targets()[i];
    const toolkit::MapTarget& y = b.targets()[i];
    Require(x.name == y.name && x.offset == y.offset && x.min == y.min &&
                x.max == y.max && x.combine == y.combine &&
                x.terms.size() == y.terms.size(),
            "a rewritten target is the same target");
    for (size_t t = 0; t < x.terms.size(); ++t) {
      Require(x.terms[t].channel == y.terms[t].channel &&
                  x.terms[t].gain == y.terms[t].gain,
              "a rewritten term is the same term");
    }
  }
}

}  // namespace
}  // namespace kx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  toolkit::NameMap map;
  try {
    map = toolkit::NameMap::Parse(text, fuzz::Source, fuzz::ChannelNames(),
                                  KX_CHANNEL_COUNT);
  } catch (const toolkit::MapError& e) {
    const std::string_view message = e.what();
    Require(message.rfind(std::string(fuzz::Source) + ": ", 0) == 0,
            "a refusal names the map");
    Require(fuzz::PrintableAscii(message),
            "a refusal echoes no byte outside printable ASCII");
    return 0;
  }
  fuzz::CheckMap(map);
  const std::string again = fuzz::Rewritten(map);
  toolkit::NameMap reread;
  try {
    reread = toolkit::NameMap::Parse(again, fuzz::Source, fuzz::ChannelNames(),
                                     KX_CHANNEL_COUNT);
  } catch (const toolkit::MapError&) {
    Fail("a rewritten map is accepted again");
  }
  fuzz::CheckSameMap(map, reread);
  return 0;
}
