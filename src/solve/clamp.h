// Closed ranges of the measures that feed the channels.
#ifndef KX_SOLVE_CLAMP_H_
#define KX_SOLVE_CLAMP_H_

namespace kx {

struct Range {
  float lower;
  float upper;
};

// Upper bound tested first; a value equal to a bound stays as it is.
constexpr float ClampUpperFirst(float value, Range range) {
  return value > range.upper   ? range.upper
         : value < range.lower ? range.lower
                               : value;
}

// Lower bound tested first; a value equal to a bound stays as it is.
constexpr float ClampLowerFirst(float value, Range range) {
  return value < range.lower   ? range.lower
         : value > range.upper ? range.upper
                               : value;
}

}  // namespace kx

#endif  // KX_SOLVE_CLAMP_H_
