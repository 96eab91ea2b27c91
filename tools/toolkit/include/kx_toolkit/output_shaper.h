// What a host sends on to a rig, frame by frame: the mapper's values through
// the one-euro filter, and a defined course when there is no face to follow
// (a frame without a face, or one the mapper refused).
//
// While the face is lost, the last output holds for `holdUs`, then eases to
// the neutral values over `releaseUs` (a smoothstep, so it leaves and
// arrives without a jerk) and stays there. When the face comes back, the
// output eases in from wherever it stands by a cross-fade, over
// `releaseUs`, to the live values (through a filter that starts afresh on
// the first of them when smoothing): smoothing on or off, no value moves in
// one frame by more than its share of that ease. A new start of the mapper
// (Restart) is a cut: the filters forget the face before it, and the output
// takes the next live values as they are.
#ifndef KX_TOOLKIT_OUTPUT_SHAPER_H_
#define KX_TOOLKIT_OUTPUT_SHAPER_H_

#include <cstdint>
#include <vector>

#include "kx_toolkit/one_euro_filter.h"

namespace kx::toolkit {

struct ShaperOptions {
  bool smooth = false;
  OneEuroParams filter;
  uint64_t holdUs = 250000;     // the last output stays this long
  uint64_t releaseUs = 500000;  // then eases to neutral over this long
};

class OutputShaper {
 public:
  // `neutral` has one value per output and is where a lost face goes.
  OutputShaper(std::vector<float> neutral, const ShaperOptions& options);

  // Where a lost face goes from now on (one value per output): the output
  // of the neutral the mapper has just started on.
  void SetNeutral(const float* values);
  // The mapper has started again: nothing of the last face is carried on.
  // After a loss the return still eases in from where the output stands.
  void Restart();

  // One frame at `timestampUs`. `values` (one per output) are read only
  // when `live` is true; a frame that is not live is one without a face.
  const std::vector<float>& Shape(uint64_t timestampUs, bool live,
                                  const float* values);
  const std::vector<float>& output() const { return output_; }

 private:
  enum class State { Fresh, Live, Lost, Returning };

  void ShapeLive(uint64_t timestampUs, const float* values);
  void ShapeLost(uint64_t timestampUs);
  void RestartFilters(double seconds, const float* values);

  std::vector<float> neutral_;
  ShaperOptions options_;
  std::vector<OneEuroFilter> filters_;
  std::vector<float> output_;
  std::vector<float> from_;  // where a hold or a return started
  State state_ = State::Fresh;
  uint64_t lastUs_ = 0;   // the last frame's time
  uint64_t sinceUs_ = 0;  // when the face was last seen, or the return began
};

}  // namespace kx::toolkit

#endif  // KX_TOOLKIT_OUTPUT_SHAPER_H_
