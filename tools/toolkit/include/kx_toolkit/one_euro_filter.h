// The one-euro filter: a first-order low-pass whose cutoff rises with the
// signal's speed, so that a still value loses its jitter and a moving one
// keeps up. It is driven by each sample's time, so frames that come late or
// early are weighted by the time that really passed.
#ifndef KX_TOOLKIT_ONE_EURO_FILTER_H_
#define KX_TOOLKIT_ONE_EURO_FILTER_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace kx::toolkit {

struct OneEuroParams {
  double minCutoff = 1.0;  // Hz: the cutoff of a value that stands still
  double beta =
      0.0;  // Hz per (unit per second): how fast the cutoff rises with speed
  double dCutoff = 1.0;  // Hz: the cutoff of the speed estimate itself
};

// A named setting of --smooth.
struct SmoothPreset {
  const char* name;
  bool enabled;  // false: values pass through untouched
  OneEuroParams params;
};

// off, light, default, strong: from least to most smoothing. "default" is
// tuned on the synthetic session of docs/smoothing.md: a jitter cut of at
// least 70 % while a value holds, a step 0 -> 1 at 0.9 within 3 frames at
// 60 fps.
constexpr size_t SmoothPresetCount = 4;
extern const SmoothPreset SmoothPresets[SmoothPresetCount];

// The preset of that name, or nothing.
std::optional<SmoothPreset> FindSmoothPreset(std::string_view name);

class OneEuroFilter {
 public:
  explicit OneEuroFilter(const OneEuroParams& params = {}) : params_(params) {}

  // Filters `value` sampled at `seconds`. The first sample passes as it is;
  // a sample no later than the previous one changes nothing and returns the
  // previous output (no time has passed for the filter to move in).
  double Filter(double seconds, double value);

  // Makes `value` the filter's last output at `seconds`, standing still: the
  // next sample moves on from there, as from a value that was held.
  void Restart(double seconds, double value);
  void Reset() { primed_ = false; }
  bool primed() const { return primed_; }
  double last() const { return value_; }

 private:
  OneEuroParams params_;
  bool primed_ = false;
  double seconds_ = 0;
  double value_ = 0;
  double speed_ = 0;
};

}  // namespace kx::toolkit

#endif  // KX_TOOLKIT_ONE_EURO_FILTER_H_
