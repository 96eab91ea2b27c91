// A name map turns the mapper's channels into the names a rig uses. Each
// target is clamp(offset + sum of gain x channel, min, max), or with
// "combine": "min", clamp(offset + the least gain x channel, min, max):
// the part two eyes' closures share is their minimum, which no sum gives.
// Maps are JSON:
//
//   {"map": "vrm0", "min": 0, "max": 1,
//    "targets": [{"name": "Blink", "from": {"MTEyeClose": 1}, "why": "..."}]}
//
// "min" and "max" may stand on the map (for every target) or on a target;
// left out, that side is unbounded. "offset" defaults to 0. "why" is the
// reason for the row, for the documentation, and is not read here.
#ifndef KX_TOOLKIT_NAME_MAP_H_
#define KX_TOOLKIT_NAME_MAP_H_

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kx::toolkit {

// A map file that cannot be used: "SOURCE: line 3, column 7: ..." for bad
// JSON (a number too large for a double among them), "SOURCE: target 4
// (Joy): unknown channel 'MTSmile'" and the like. The map's own text is
// shown as frame_csv.h's EscapeForMessage writes it: never a raw byte
// outside printable ASCII.
class MapError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MapTerm {
  size_t channel;
  float gain;
};

// How a target joins its terms' products ("combine" in a map file).
enum class MapCombine { Sum, Min };

struct MapTarget {
  std::string name;
  std::vector<MapTerm> terms;
  MapCombine combine = MapCombine::Sum;
  float offset = 0;
  float min;
  float max;
};

class NameMap {
 public:
  // Reads a map from `json`. `source` names it in errors; `channelNames`
  // are the `channelCount` channels that "from" may name.
  static NameMap Parse(std::string_view json, const std::string& source,
                       const char* const* channelNames, size_t channelCount);

  const std::string& name() const { return name_; }
  const std::vector<MapTarget>& targets() const { return targets_; }
  // Writes one value per target into `out`, from one weight per channel:
  // finite whenever the weights are (a sum that overflows a float is held
  // at the largest float of its sign, then clamped).
  void Apply(const float* weights, float* out) const;
  std::vector<float> Apply(const float* weights) const;

 private:
  std::string name_;
  std::vector<MapTarget> targets_;
};

// The largest map file LoadNameMap reads: a map of every channel under
// long names is a few kilobytes, and nlohmann-json's tree takes several
// times its text in memory.
constexpr size_t MaxMapFileBytes = size_t{1} << 20;

// The map `nameOrFile` names: a built-in (mt, vrm0, vrm1, arkit) or a JSON
// file of at most MaxMapFileBytes. A built-in's name always means the
// built-in, even where a file of that name exists ("./arkit" is the file).
// Throws toolkit::MapError.
toolkit::NameMap LoadNameMap(const std::string& nameOrFile);
// True for the names LoadNameMap takes as built-in maps.
bool IsBuiltinMapName(const std::string& name);
// The names of the built-in maps, for messages.
std::string BuiltinMapNames();

}  // namespace kx::toolkit

#endif  // KX_TOOLKIT_NAME_MAP_H_
