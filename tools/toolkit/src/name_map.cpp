#include "kx_toolkit/name_map.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "kx_toolkit/frame_csv.h"

namespace kx::toolkit {
namespace {

using nlohmann::json;

// The keys each level may have; anything else is a typing mistake to report.
const std::set<std::string> MapKeys = {"map", "description", "min", "max",
                                       "targets"};
const std::set<std::string> TargetKeys = {"name", "from",    "offset", "min",
                                          "max",  "combine", "why"};

// The parser's message without its tag ("[json.exception.parse_error.101]
// ") and, in a syntax error, without its own "parse error at line 3,
// column 7: ", as the position this file works out comes first for every
// fault alike. The token the parser quotes is the input's own bytes:
// shown escaped.
std::string ParserReason(const json::exception& e, const std::string& token) {
  std::string what = e.what();
  const size_t tag = what.find("] ");
  if (what.rfind("[json.exception.", 0) == 0 && tag != std::string::npos) {
    what.erase(0, tag + 2);
  }
  const std::string atLine = "parse error at line ";
  if (what.rfind(atLine, 0) == 0) {
    const size_t colon = what.find(": ");
    if (colon != std::string::npos) what.erase(0, colon + 2);
  }
  const std::string quoted = "'" + token + "'";
  const size_t at = token.empty() ? std::string::npos : what.find(quoted);
  if (at != std::string::npos) {
    what.replace(at, quoted.size(), "'" + EscapeForMessage(token) + "'");
  }
  return what;
}

// "line 3, column 7" of the byte `position` counts up to (the parser counts
// from 1, and a column is the bytes read on its line up to the fault).
std::string LineAndColumn(std::string_view text, size_t position) {
  const std::string_view read = text.substr(0, std::min(position, text.size()));
  const size_t lines =
      static_cast<size_t>(std::count(read.begin(), read.end(), '\n'));
  const size_t lineStart = read.rfind('\n');
  const size_t column =
      lineStart == std::string_view::npos ? position : position - lineStart - 1;
  return "line " + std::to_string(lines + 1) + ", column " +
         std::to_string(column);
}

// nlohmann-json's own tree builder, which also keeps where the parser
// stopped: its exceptions name a number that overflows without the place.
class PlacedParser : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  explicit PlacedParser(json& root)
      : json_sax_dom_parser(root, /*allow_exceptions=*/false) {}

  bool parse_error(std::size_t position, const std::string& token,
                   const json::exception& e) {
    position_ = position;
    reason_ = ParserReason(e, token);
    return false;
  }
  size_t position() const { return position_; }
  const std::string& reason() const { return reason_; }

 private:
  size_t position_ = 0;
  std::string reason_;
};

// A value as a message shows it: a scalar as written (cut short), an array
// or an object by its kind, as it may be nested without end.
std::string Shown(const json& value) {
  if (value.is_array()) return "an array";
  if (value.is_object()) return "an object";
  return EscapeForMessage(value.dump());
}

float Number(const json& value, const std::string& where,
             const std::string& key) {
  if (!value.is_number()) {
    throw MapError(where + ": \"" + EscapeForMessage(key) +
                   "\" must be a number, not " + Shown(value));
  }
  const double number = value.get<double>();
  if (!std::isfinite(static_cast<float>(number))) {
    throw MapError(where + ": \"" + EscapeForMessage(key) +
                   "\" is out of range");
  }
  return static_cast<float>(number);
}

void CheckKeys(const json& object, const std::set<std::string>& allowed,
               const std::string& where) {
  for (const auto& item : object.items()) {
    if (allowed.count(item.key()) == 0) {
      throw MapError(where + ": unknown key \"" + EscapeForMessage(item.key()) +
                     "\"");
    }
  }
}

// offset + the terms' products joined as the target says, in T: float for
// what is sent, double where float has overflowed.
template <typename T>
T Combined(const MapTarget& target, const float* weights) {
  const auto product = [&](const MapTerm& term) {
    return static_cast<T>(term.gain) * weights[term.channel];
  };
  if (target.combine == MapCombine::Min) {
    T least = product(target.terms.front());
    for (const MapTerm& term : target.terms)
      least = std::min(least, product(term));
    return static_cast<T>(target.offset) + least;
  }
  // The offset first, then each term, as maps have always been summed.
  T sum = target.offset;
  for (const MapTerm& term : target.terms) sum += product(term);
  return sum;
}

// The value a target sends, once its float result has overflowed: the same
// again in double, where 18 finite products cannot overflow, held within
// float's range so that no receiver gets an infinity. Maps whose sums stay
// finite never come here, and send what they always sent.
float FiniteSum(const MapTarget& target, const float* weights) {
  constexpr double Largest = std::numeric_limits<float>::max();
  return static_cast<float>(
      std::clamp(Combined<double>(target, weights), -Largest, Largest));
}

}  // namespace

NameMap NameMap::Parse(std::string_view text, const std::string& source,
                       const char* const* channelNames, size_t channelCount) {
  json root;
  PlacedParser parser(root);
  if (!json::sax_parse(text.begin(), text.end(), &parser)) {
    throw MapError(source + ": " + LineAndColumn(text, parser.position()) +
                   ": " + parser.reason());
  }
  if (!root.is_object()) throw MapError(source + ": the map must be an object");
  CheckKeys(root, MapKeys, source);

  NameMap map;
  if (root.contains("map")) {
    if (!root["map"].is_string()) {
      throw MapError(source + ": \"map\" must be a string");
    }
    map.name_ = root["map"].get<std::string>();
  }
  constexpr float Unbounded = std::numeric_limits<float>::infinity();
  const float mapMin =
      root.contains("min") ? Number(root["min"], source, "min") : -Unbounded;
  const float mapMax =
      root.contains("max") ? Number(root["max"], source, "max") : Unbounded;
  const auto targets = root.find("targets");
  if (targets == root.end() || !targets->is_array() || targets->empty()) {
    throw MapError(source + ": \"targets\" must be a non-empty array");
  }

  std::set<std::string> seen;
  for (size_t i = 0; i < targets->size(); ++i) {
    const json& item = (*targets)[i];
    std::string where = source + ": target " + std::to_string(i + 1);
    if (!item.is_object()) throw MapError(where + ": must be an object");
    const auto name = item.find("name");
    if (name == item.end() || !name->is_string() ||
        name->get<std::string>().empty()) {
      throw MapError(where + ": needs a \"name\" string");
    }
    MapTarget target;
    target.name = name->get<std::string>();
    where += " (" + EscapeForMessage(target.name) + ")";
    // An OSC string ends at its first zero byte: the receiver would get
    // another name.
    if (target.name.find('\0') != std::string::npos) {
      throw MapError(where + ": a name cannot hold U+0000");
    }
    CheckKeys(item, TargetKeys, where);
    if (!seen.insert(target.name).second) {
      throw MapError(where + ": duplicate target \"" +
                     EscapeForMessage(target.name) + "\"");
    }
    const auto from = item.find("from");
    if (from == item.end() || !from->is_object() || from->empty()) {
      throw MapError(where + ": needs \"from\", an object of channel: gain");
    }
    for (const auto& term : from->items()) {
      const char* const* end = channelNames + channelCount;
      const char* const* found = std::find_if(
          channelNames, end,
          [&](const char* channel) { return term.key() == channel; });
      if (found == end) {
        throw MapError(where + ": unknown channel \"" +
                       EscapeForMessage(term.key()) + "\"");
      }
      target.terms.push_back({static_cast<size_t>(found - channelNames),
                              Number(term.value(), where, term.key())});
    }
    if (item.contains("combine")) {
      const json& combine = item["combine"];
      if (combine == "min") {
        target.combine = MapCombine::Min;
      } else if (combine != "sum") {
        throw MapError(where +
                       ": \"combine\" must be \"sum\" or \"min\", not " +
                       Shown(combine));
      }
    }
    target.offset =
        item.contains("offset") ? Number(item["offset"], where, "offset") : 0;
    target.min =
        item.contains("min") ? Number(item["min"], where, "min") : mapMin;
    target.max =
        item.contains("max") ? Number(item["max"], where, "max") : mapMax;
    if (!(target.min <= target.max)) {
      throw MapError(where + ": \"min\" is above \"max\"");
    }
    map.targets_.push_back(std::move(target));
  }
  return map;
}

void NameMap::Apply(const float* weights, float* out) const {
  for (size_t i = 0; i < targets_.size(); ++i) {
    const MapTarget& target = targets_[i];
    float sum = Combined<float>(target, weights);
    if (!std::isfinite(sum)) sum = FiniteSum(target, weights);
    out[i] = std::clamp(sum, target.min, target.max);
  }
}

std::vector<float> NameMap::Apply(const float* weights) const {
  std::vector<float> out(targets_.size());
  Apply(weights, out.data());
  return out;
}

}  // namespace kx::toolkit
