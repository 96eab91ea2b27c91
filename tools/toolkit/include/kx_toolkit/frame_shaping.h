// The shaping of the mapper's frames before they reach an avatar: which
// one-euro smoothing and lost-face policy (toolkit/output_shaper.h) the
// settings ask for, and the shaper of the 18 weights and 6 pose values with
// the neutral values a lost face goes to. Free of kxmap's outputs and
// streams, so that the playground's module compiles it as kxmap does.
#ifndef KX_TOOLKIT_FRAME_SHAPING_H_
#define KX_TOOLKIT_FRAME_SHAPING_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KX_IExpressionMapper.h"
#include "kx_toolkit/frame_result.h"
#include "kx_toolkit/output_shaper.h"

namespace kx::toolkit {

// The longest hold or release taken: beyond an hour it is a typing mistake,
// and the bound keeps the arithmetic finite.
constexpr double PolicyHighMs = 3.6e6;

// The commands whose shaping this is; they differ in their defaults.
enum class AvatarRole { Replay, Track };

// What a user may ask of the shaping; unset: the command's default.
struct ShapeSettings {
  std::string smooth;  // a preset name; empty: the command's default
  std::optional<double> minCutoff;
  std::optional<double> beta;
  std::optional<double> holdMs;
  std::optional<double> releaseMs;
};

// The smoothing and the policy the settings ask for; track smooths with
// "default" unless told, replay with "off". Throws std::invalid_argument
// for an unknown preset or a hold or release outside 0 to PolicyHighMs.
toolkit::ShaperOptions ShapingOptions(const ShapeSettings& settings,
                                      AvatarRole role);
// The smoothing presets' names, from least to most smoothing, between
// `separator`s.
std::string SmoothPresetNames(const char* separator);
// The shaping of `track --smooth NAME` with the default policy.
toolkit::ShaperOptions PresetShaping(const std::string& name);

// Where a lost face goes before any start: weights 0 and the pose of a
// mapper that has seen nothing, the weights first, then the pose in
// KX_HeadPose's order. Once the mapper has started, a lost face goes to
// weights 0 and the pose it gave for the neutral record (FrameShaper::Start).
std::vector<float> NeutralValues();

// The 18 weights and the 6 pose values of each frame, shaped.
class FrameShaper {
 public:
  explicit FrameShaper(const toolkit::ShaperOptions& options);

  // The mapper has started (again) on a neutral record, for which it gave
  // `neutralPose` (null: the start was refused, the last neutral stays): a
  // lost face eases to weights 0 and that pose from now on, and the filters
  // forget the face before it (OutputShaper::Restart).
  void Start(const KX_HeadPose* neutralPose);

  // A frame is live when its result code is 0. The result keeps the
  // frame's number, time and code.
  const FrameResult& Shape(const FrameResult& frame);

  struct Values {
    const float* weights;  // KX_CHANNEL_COUNT values, until the next call
    KX_HeadPose pose;
  };
  // One frame's values at `timestampUs`; `weights` and `pose` are read only
  // when `live`.
  Values Shape(uint64_t timestampUs, bool live, const float* weights,
               const KX_HeadPose& pose);

 private:
  toolkit::OutputShaper shaper_;
  std::array<float, KX_CHANNEL_COUNT + PoseValueCount> values_{};
  FrameResult result_;
};

}  // namespace kx::toolkit

#endif  // KX_TOOLKIT_FRAME_SHAPING_H_
