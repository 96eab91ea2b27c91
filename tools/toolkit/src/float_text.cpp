#include "kx_toolkit/float_text.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kx::toolkit {
namespace {

// Significant digits that always read back to the same float.
constexpr int MaxFloatDigits = 9;

// digits x 10^exponent.
struct Decimal {
  uint32_t digits;
  int exponent;
};

// Of the decimals with `precision` significant digits that read back to
// `value` (finite, above 0), the nearest; false when none does. snprintf
// rounds the exact value correctly, so its digits are the nearest of that
// length; they can miss only on the side where the values that read back
// reach less far (next to a power of two), and then the digits one step
// the other way, towards `value`, are the only others that may read back.
bool Nearest(float value, int precision, Decimal& found) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*e", precision - 1,
                static_cast<double>(value));
  Decimal rounded{0, 0};
  const char* p = text;
  for (; *p != 'e'; ++p) {
    if (*p != '.') {
      rounded.digits = 10 * rounded.digits + static_cast<uint32_t>(*p - '0');
    }
  }
  rounded.exponent = std::atoi(p + 1) - (precision - 1);
  if (std::strtof(text, nullptr) == value) {
    found = rounded;
    return true;
  }
  const bool above = std::strtod(text, nullptr) > static_cast<double>(value);
  const Decimal neighbour{above ? rounded.digits - 1 : rounded.digits + 1,
                          rounded.exponent};
  std::snprintf(text, sizeof text, "%" PRIu32 "e%d", neighbour.digits,
                neighbour.exponent);
  if (std::strtof(text, nullptr) != value) return false;
  found = neighbour;
  return true;
}

// The shortest decimal that reads back to `value` (finite, above 0) and,
// of those as short, the nearest. A decimal of some length is one of every
// greater length too, so the lengths that read back are all those from the
// shortest on, and a binary search finds it.
Decimal Shortest(float value) {
  Decimal found{0, 0};
  Nearest(value, MaxFloatDigits, found);
  int missing = 0;  // the longest length known not to read back
  int reaching = MaxFloatDigits;
  while (reaching - missing > 1) {
    const int precision = (missing + reaching) / 2;
    Decimal shorter{0, 0};
    if (Nearest(value, precision, shorter)) {
      found = shorter;
      reaching = precision;
    } else {
      missing = precision;
    }
  }
  while (found.digits % 10 == 0) {
    found.digits /= 10;
    ++found.exponent;
  }
  return found;
}

char* Copy(char* out, const char* text) {
  const size_t size = std::strlen(text);
  std::memcpy(out, text, size);
  return out + size;
}

}  // namespace

char* SearchFloatText(char* out, float value) {
  if (std::isnan(value)) return Copy(out, std::signbit(value) ? "-nan" : "nan");
  if (std::signbit(value)) *out++ = '-';
  if (std::isinf(value)) return Copy(out, "inf");
  if (value == 0) return Copy(out, "0");
  const float magnitude = std::fabs(value);
  const Decimal d = Shortest(magnitude);
  char digits[16];
  const int count = std::snprintf(digits, sizeof digits, "%" PRIu32, d.digits);
  // Both forms as long as they come, the plain one taken on a tie:
  // d[.ddd]e+XX (a float's exponent never needs a third digit), and
  // digits with the point inside, zeros after "0." or zeros after them.
  const int point = count + d.exponent;  // digits before the point
  const int scientificLength = count + (count > 1 ? 1 : 0) + 4;
  const int plainLength = d.exponent >= 0 ? point
                          : point > 0     ? count + 1
                                          : 2 - d.exponent;
  if (plainLength > scientificLength) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      out = Copy(out, digits + 1);
    }
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "e%+03d", point - 1);
    return Copy(out, exponent);
  }
  if (d.exponent >= 0) {
    // A whole number is written in full, as printf writes it, even where
    // fewer digits and zeros would read back.
    char whole[48];
    std::snprintf(whole, sizeof whole, "%.0f", static_cast<double>(magnitude));
    return Copy(out, whole);
  }
  if (point > 0) {
    std::memcpy(out, digits, static_cast<size_t>(point));
    out += point;
    *out++ = '.';
    return Copy(out, digits + point);
  }
  out = Copy(out, "0.");
  for (int i = point; i < 0; ++i) *out++ = '0';
  return Copy(out, digits);
}

char* WriteFloatText(char* out, float value) {
#if defined(__cpp_lib_to_chars)
  return std::to_chars(out, out + FloatTextChars, value).ptr;
#else
  return SearchFloatText(out, value);
#endif
}

}  // namespace kx::toolkit
