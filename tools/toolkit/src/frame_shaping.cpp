/*
 * Turns a user's smoothing, hold and release settings into shaper options, then runs frames
 * through one stateful shaper. Neutral values, input and output share one flat layout:
 * KX_CHANNEL_COUNT weights, then PoseValueCount pose values. Start restarts the shaper, with
 * another neutral pose if given. Shape packs a frame into that layout, passes it on and splits the
 * result back into weights and pose.
 */
#include "kx_toolkit/frame_shaping.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kx_toolkit/mapper.h"
#include "kx_toolkit/one_euro_filter.h"

namespace kx::toolkit {
namespace {

constexpr double MicrosecondsPerMillisecond = 1000.0;

// `ms` as whole microseconds, once it is known to be in 0 to PolicyHighMs.
uint64_t PolicyMicroseconds(const char* what, double ms) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(ms >= 0 && ms <= PolicyHighMs)) {
    throw std::invalid_argument(std::string(what) + " of " +
                                std::to_string(ms) + " ms is not in 0 to " +
                                std::to_string(std::lround(PolicyHighMs)));
  }
  // Rounds to the nearest microsecond: 1.2346 ms gives 1235.
  return static_cast<uint64_t>(std::llround(ms * MicrosecondsPerMillisecond));
}

}  // namespace

std::string SmoothPresetNames(const char* separator) {
  std::string names;
  for (const toolkit::SmoothPreset& preset : toolkit::SmoothPresets) {
    if (!names.empty()) names += separator;
    names += preset.name;
  }
  return names;
}

toolkit::ShaperOptions ShapingOptions(const ShapeSettings& settings,
                                      AvatarRole role) {
  // Applies only when no preset is named: a tracked avatar is then smoothed, any other role is
  // not.
  const char* fallback = role == AvatarRole::Track ? "default" : "off";
  const std::string name = settings.smooth.empty() ? fallback : settings.smooth;
  const std::optional<toolkit::SmoothPreset> preset =
      toolkit::FindSmoothPreset(name);
  if (!preset) {
    throw std::invalid_argument("unknown smoothing preset '" + name + "' (" +
                                SmoothPresetNames(", ") + ")");
  }
  toolkit::ShaperOptions options;
  options.smooth = preset->enabled;
  options.filter = preset->params;
  // With "off" and only a beta of 2, the filter is on with the default's minCutoff of 1.0 and beta
  // 2.
  if (settings.minCutoff || settings.beta) {
    // Explicit values tune the preset, or the default one when it is off.
    if (!options.smooth)
      options.filter = toolkit::FindSmoothPreset("default")->params;
    options.smooth = true;
    if (settings.minCutoff) options.filter.minCutoff = *settings.minCutoff;
    if (settings.beta) options.filter.beta = *settings.beta;
  }
  if (settings.holdMs)
    options.holdUs = PolicyMicroseconds("a hold", *settings.holdMs);
  if (settings.releaseMs)
    options.releaseUs = PolicyMicroseconds("a release", *settings.releaseMs);
  return options;
}

// An empty name gives "default" here, because of the Track role; an unknown one throws.
toolkit::ShaperOptions PresetShaping(const std::string& name) {
  ShapeSettings settings;
  settings.smooth = name;
  return ShapingOptions(settings, AvatarRole::Track);
}

// Weights rest at 0, while the pose is the one a new Mapper reports.
std::vector<float> NeutralValues() {
  std::vector<float> values(KX_CHANNEL_COUNT + PoseValueCount, 0.0f);
  Mapper mapper;
  KX_HeadPose pose{};
  mapper->GetHeadPose(&pose);
  const std::array<float, PoseValueCount> reset = PoseValues(pose);
  std::copy(reset.begin(), reset.end(), values.begin() + KX_CHANNEL_COUNT);
  return values;
}

FrameShaper::FrameShaper(const toolkit::ShaperOptions& options)
    : shaper_(NeutralValues(), options) {}

// A null pose keeps the neutral already set; a given one replaces it with all weights at 0.
void FrameShaper::Start(const KX_HeadPose* neutralPose) {
  if (neutralPose) {
    std::array<float, KX_CHANNEL_COUNT + PoseValueCount> neutral{};
    const std::array<float, PoseValueCount> pose = PoseValues(*neutralPose);
    std::copy(pose.begin(), pose.end(), neutral.begin() + KX_CHANNEL_COUNT);
    shaper_.SetNeutral(neutral.data());
  }
  shaper_.Restart();
}

FrameShaper::Values FrameShaper::Shape(uint64_t timestampUs, bool live,
                                       const float* weights,
                                       const KX_HeadPose& pose) {
  // When not live, `weights` and `pose` are not read, and `values_` still holds the last live
  // input.
  if (live) {
    std::copy(weights, weights + KX_CHANNEL_COUNT, values_.begin());
    const std::array<float, PoseValueCount> in = PoseValues(pose);
    std::copy(in.begin(), in.end(), values_.begin() + KX_CHANNEL_COUNT);
  }
  const std::vector<float>& out =
      shaper_.Shape(timestampUs, live, values_.data());
  return {out.data(), PoseFromValues(out.data() + KX_CHANNEL_COUNT)};
}

// Any code but KX_RESULT_SUCCESS counts as not live. Timestamp and code pass through unchanged, so
// a failed frame keeps its code beside shaped values. The reference is to `result_`, which the
// next call overwrites.
const FrameResult& FrameShaper::Shape(const FrameResult& frame) {
  const Values shaped =
      Shape(frame.timestampUs, frame.code == KX_RESULT_SUCCESS, frame.weights,
            frame.pose);
  result_ = frame;
  result_.weights = shaped.weights;
  result_.pose = shaped.pose;
  return result_;
}

}  // namespace kx::toolkit
