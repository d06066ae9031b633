// Seven digits and a power of ten. The digits are below 2^24 and powers of
// ten up to 10^22 are exact doubles, so within that range one multiplication
// or division of two exact operands is the one correctly rounded result;
// beyond it the exact library conversion decides.
#include "textio/field_value.h"

#include <charconv>
#include <limits>

#include "textio/result_record_reader.h"

namespace pevora::textio {
namespace {

constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

int digit(char c) { return c - '0'; }

}  // namespace

double field_value(const char* f) {
  if (f[1] != '0') {  // the three texts without digits
    if (f[1] == 'N') return std::numeric_limits<double>::quiet_NaN();
    return f[1] == 'I' ? std::numeric_limits<double>::infinity()
                       : -std::numeric_limits<double>::infinity();
  }
  if (f[3] == '0') return 0.0;
  int digits = 0;
  for (int i = 3; i < 10; ++i) digits = digits * 10 + digit(f[i]);
  int exponent = 0;
  bool negative_exponent = false;
  if (f[10] == 'E') {
    negative_exponent = f[11] == '-';
    exponent = digit(f[12]) * 10 + digit(f[13]);
  } else {
    negative_exponent = f[10] == '-';
    exponent = digit(f[11]) * 100 + digit(f[12]) * 10 + digit(f[13]);
  }
  // The field is 0.d1..d7 x 10^p, so the digits count 10^(p - 7).
  const int scale = (negative_exponent ? -exponent : exponent) - 7;
  double v = 0.0;
  if (scale >= 0 && scale <= 22) {
    v = static_cast<double>(digits) * kExactPowers[scale];
  } else if (scale < 0 && scale >= -22) {
    v = static_cast<double>(digits) / kExactPowers[-scale];
  } else {
    char text[kTableNumberMax];
    char* end = write_table_number(f, text);
    std::from_chars(f[0] == '-' ? text + 1 : text, end, v);
  }
  return f[0] == '-' ? -v : v;
}

}  // namespace pevora::textio
