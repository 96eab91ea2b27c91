#include "kx_toolkit/one_euro_filter.h"

#include <cmath>
#include <iterator>

namespace kx::toolkit {
namespace {

constexpr double Pi = 3.14159265358979323846;

// The weight of the new sample in an exponential low-pass of that cutoff
// after `dt` seconds: dt / (dt + tau), tau = 1 / (2 pi cutoff).
double Alpha(double dt, double cutoff) {
  const double tau = 1.0 / (2.0 * Pi * cutoff);
  return dt / (dt + tau);
}

}  // namespace

const SmoothPreset SmoothPresets[] = {
    {"off", false, {}},
    // Half the default's smoothing of a still value, the same reach.
    {"light", true, {2.0, 6.0, 1.0}},
    {"default", true, {1.0, 6.0, 1.0}},
    // For a noisy camera: steadier, a frame or two slower on fast moves.
    {"strong", true, {0.5, 3.0, 1.0}},
};

static_assert(std::size(SmoothPresets) == SmoothPresetCount);

std::optional<SmoothPreset> FindSmoothPreset(std::string_view name) {
  for (const SmoothPreset& preset : SmoothPresets) {
    if (name == preset.name) return preset;
  }
  return std::nullopt;
}

double OneEuroFilter::Filter(double seconds, double value) {
  if (!primed_) {
    Restart(seconds, value);
    return value_;
  }
  const double dt = seconds - seconds_;
  if (!(dt > 0)) return value_;
  const double speed = (value - value_) / dt;
  speed_ += Alpha(dt, params_.dCutoff) * (speed - speed_);
  const double cutoff = params_.minCutoff + params_.beta * std::fabs(speed_);
  value_ += Alpha(dt, cutoff) * (value - value_);
  seconds_ = seconds;
  return value_;
}

void OneEuroFilter::Restart(double seconds, double value) {
  primed_ = true;
  seconds_ = seconds;
  value_ = value;
  speed_ = 0;
}

}  // namespace kx::toolkit
