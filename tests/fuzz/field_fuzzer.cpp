// Doubles of every bit pattern through the field writer, against the C
// library's printf: each field must be the value's nearest seven significant
// digits (ties to even on the exact binary value) in the field's own layout,
// and strtod and the field reader must read it back as the same double.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "textio/exponent_formatter.h"
#include "textio/field_value.h"

namespace {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// The field printf gives: "%.6E" is d.ddddddE±XX with the digits of d x 10^e,
// which is 0.dddddd x 10^(e+1).
std::string expected_field(double x) {
  if (std::isnan(x)) return " NaN          ";
  if (std::isinf(x)) return x > 0 ? " Infinity     " : " -Infinity    ";
  if (x == 0) return " 0.0000000E+00";
  char text[32];
  std::snprintf(text, sizeof text, "%.6E", std::fabs(x));
  const int p = std::atoi(text + 9) + 1;
  std::string field = x < 0 ? "-0." : " 0.";
  field += text[0];
  field.append(text + 2, 6);
  char exponent[8];
  if (p >= -99 && p <= 99)
    std::snprintf(exponent, sizeof exponent, "E%c%02d", p < 0 ? '-' : '+', std::abs(p));
  else std::snprintf(exponent, sizeof exponent, "%c%03d", p < 0 ? '-' : '+', std::abs(p));
  return field + exponent;
}

// The field as strtod reads it: the exponent's letter put back where the
// three-digit form leaves it out.
double strtod_of(const std::string& field) {
  std::string text = field.substr(0, 10);
  text += field[10] == 'E' ? field.substr(10) : "E" + field.substr(10);
  return std::strtod(text.c_str(), nullptr);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at < size; at += sizeof(double)) {
    std::uint8_t bytes[sizeof(double)] = {};
    std::memcpy(bytes, data + at, std::min(sizeof bytes, size - at));
    double x = 0;
    std::memcpy(&x, bytes, sizeof x);

    const auto field = pevora::textio::format_field(x);
    const std::string written(field.data(), field.size());
    const std::string expected = expected_field(x);
    check(written == expected);
    if (!std::isfinite(x)) continue;

    // Read back, the field is the seven-digit value printf rounded to.
    char nearest[32];
    std::snprintf(nearest, sizeof nearest, "%.6E", x);
    const double seven = x == 0 ? 0.0 : std::strtod(nearest, nullptr);  // zero shows no sign
    const double read = strtod_of(written);
    check(same_bits(read, seven));
    check(same_bits(pevora::textio::field_value(field.data()), read));
  }
  return 0;
}
