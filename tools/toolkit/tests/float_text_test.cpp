#include "kx_toolkit/float_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace kx::toolkit {
namespace {

std::string Searched(float value) {
  char text[FloatTextChars];
  return std::string(text, SearchFloatText(text, value));
}

std::string ToChars(float value) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

float FromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Each form the text takes, with a value that needs it.
TEST(FloatText, WritesEachForm) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.0f, "0"},
      {-0.0f, "-0"},
      {0.3f, "0.3"},  // not 0.30000001192092896
      {-0.25f, "-0.25"},
      {1.0f / 3, "0.33333334"},     // nine digits where eight miss
      {0.001f, "0.001"},            // plain as long as e-03
      {0.0001f, "1e-04"},           // the exponent form, shorter
      {0.00012345f, "0.00012345"},  // plain ties with 1.2345e-04
      {1.2345e-5f, "1.2345e-05"},
      {12345.0f, "12345"},
      {100000.0f, "1e+05"},
      {123456790.0f, "123456792"},  // a whole number in full
      {1.5e10f, "1.5e+10"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Searched(c.value), c.text) << "for " << ToChars(c.value);
  }
}

// The search writes what std::to_chars writes: for every power of two
// (where the values that read back reach less far below than above), the
// smallest and largest floats, whole numbers about the point where floats
// stop holding every one, both sides of the lengths where the exponent
// form takes over, and a spread of bit patterns over every exponent.
TEST(FloatText, SearchWritesWhatToCharsWrites) {
  std::vector<float> values;
  for (int e = -149; e <= 127; ++e) {
    const float power = std::ldexp(1.0f, e);
    values.insert(values.end(), {power, std::nextafter(power, 0.0f),
                                 std::nextafter(power, 2 * power)});
  }
  for (uint32_t bits = 1; bits < 4096; ++bits) values.push_back(FromBits(bits));
  values.push_back(std::numeric_limits<float>::max());
  for (float n = 16777000.0f; n < 16778000.0f; n = std::nextafter(n, 1e9f)) {
    values.push_back(n);
  }
  for (int digits = 1; digits <= 9; ++digits) {
    for (int e = -12; e <= 16; ++e) {
      const float base = static_cast<float>((std::pow(10.0, digits) - 1) / 9 *
                                            std::pow(10.0, e - digits + 1));
      values.insert(values.end(), {base, std::nextafter(base, 0.0f),
                                   std::nextafter(base, 1e30f)});
    }
  }
  // A prime stride reaches every exponent and many a mantissa.
  constexpr uint32_t Stride = 65521;
  for (uint64_t bits = 0; bits < 0x7f800000u; bits += Stride) {
    values.push_back(FromBits(static_cast<uint32_t>(bits)));
  }
  for (float value : values) {
    for (float signed_value : {value, -value}) {
      ASSERT_EQ(Searched(signed_value), ToChars(signed_value));
      char text[FloatTextChars];
      ASSERT_EQ(std::string(text, WriteFloatText(text, signed_value)),
                ToChars(signed_value));
    }
  }
}

}  // namespace
}  // namespace kx::toolkit
