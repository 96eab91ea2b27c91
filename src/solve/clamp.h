// Closed ranges of the measures that feed the channels.
#ifndef KX_SOLVE_CLAMP_H_
#define KX_SOLVE_CLAMP_H_

namespace kx {

struct Range {
  float lower;
  float upper;
};

// Every range table static_asserts this: with lower <= upper, testing the
// upper bound first or the lower one first gives the same value, so one
// Clamp serves every measure.
constexpr bool Ordered(Range range) { return range.lower <= range.upper; }

// `value` limited to an ordered range; a value equal to a bound stays as it
// is, and NaN passes through.
constexpr float Clamp(float value, Range range) {
  return value < range.lower   ? range.lower
         : value > range.upper ? range.upper
                               : value;
}

}  // namespace kx

#endif  // KX_SOLVE_CLAMP_H_
