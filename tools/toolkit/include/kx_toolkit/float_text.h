// A float as the shortest text that reads back to the same float: the form
// every row of the tools holds. std::to_chars writes it where the C++
// library has its floating-point overload; Emscripten's has none, and the
// page's rows must read as kxmap's, so the module finds the same text by a
// search that needs only snprintf and strtof.
#ifndef KX_TOOLKIT_FLOAT_TEXT_H_
#define KX_TOOLKIT_FLOAT_TEXT_H_

#include <cstddef>

namespace kx::toolkit {

// Room for any float's text: "-1.17549435e-38" has 15 characters.
constexpr size_t FloatTextChars = 16;

// Writes `value` to `out` (FloatTextChars long, not terminated) as
// std::to_chars(first, last, value) writes it: the fewest significant
// digits that read back, the nearest to the value of those as short;
// plain decimals unless the exponent form is shorter; a whole number in
// full; "inf", "-inf", "nan", "-nan". Returns the end of the text.
char* WriteFloatText(char* out, float value);

// The same text from the search alone, whatever the C++ library has: what
// the module runs, and what the tests hold against std::to_chars.
char* SearchFloatText(char* out, float value);

}  // namespace kx::toolkit

#endif  // KX_TOOLKIT_FLOAT_TEXT_H_
