#include "kx_toolkit/name_map.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace kx::toolkit {
namespace {

using nlohmann::json;

// The keys each level may have; anything else is a typing mistake to report.
const std::set<std::string> MapKeys = {"map", "description", "min", "max",
                                       "targets"};
const std::set<std::string> TargetKeys = {"name", "from", "offset",
                                          "min",  "max",  "why"};

// The parser's message without its exception tag, which says nothing to a
// user: "line 3, column 7: syntax error while parsing ...".
std::string ParseMessage(const json::parse_error& e) {
  std::string what = e.what();
  const std::string marker = "parse error at ";
  const size_t at = what.find(marker);
  if (at != std::string::npos) return what.substr(at + marker.size());
  return what;
}

float Number(const json& value, const std::string& where,
             const std::string& key) {
  if (!value.is_number()) {
    throw MapError(where + ": \"" + key + "\" must be a number, not " +
                   value.dump());
  }
  const double number = value.get<double>();
  if (!std::isfinite(static_cast<float>(number))) {
    throw MapError(where + ": \"" + key + "\" is out of range");
  }
  return static_cast<float>(number);
}

void CheckKeys(const json& object, const std::set<std::string>& allowed,
               const std::string& where) {
  for (const auto& item : object.items()) {
    if (allowed.count(item.key()) == 0) {
      throw MapError(where + ": unknown key \"" + item.key() + "\"");
    }
  }
}

}  // namespace

NameMap NameMap::Parse(std::string_view text, const std::string& source,
                       const char* const* channelNames, size_t channelCount) {
  json root;
  try {
    root = json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    throw MapError(source + ": " + ParseMessage(e));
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
    where += " (" + target.name + ")";
    CheckKeys(item, TargetKeys, where);
    if (!seen.insert(target.name).second) {
      throw MapError(where + ": duplicate target \"" + target.name + "\"");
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
        throw MapError(where + ": unknown channel \"" + term.key() + "\"");
      }
      target.terms.push_back({static_cast<size_t>(found - channelNames),
                              Number(term.value(), where, term.key())});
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
    float sum = target.offset;
    for (const MapTerm& term : target.terms) {
      sum += term.gain * weights[term.channel];
    }
    out[i] = std::clamp(sum, target.min, target.max);
  }
}

std::vector<float> NameMap::Apply(const float* weights) const {
  std::vector<float> out(targets_.size());
  Apply(weights, out.data());
  return out;
}

}  // namespace kx::toolkit
