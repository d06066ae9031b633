// Seven digits and a power of ten. The digits are below 2^24 and powers of
// ten up to 10^22 are exact doubles, so within that range one multiplication
// or division of two exact operands is the one correctly rounded result;
// beyond it the exact library conversion decides.
#include "textio/field_value.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "textio/result_record_reader.h"

namespace pevora::textio {
namespace {

constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

int digit(char c) { return c - '0'; }

// Eight bytes of text as one word, the first byte lowest.
std::uint64_t word_at(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

constexpr std::uint64_t kEveryByte = 0x0101010101010101u;

// The bytes of `w` selected by `mask` (0xff per byte) that are not '0'..'9',
// as their top bits.
std::uint64_t non_digits(std::uint64_t w, std::uint64_t mask) {
  const std::uint64_t t = w ^ (kEveryByte * '0');  // digits become 0..9
  return (t | (t + kEveryByte * 0x76)) & mask & (kEveryByte * 0x80);
}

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

bool read_plain_field(const char* f, double& value) {
  // The field's bytes 0..7 ("s0.ddddd") and 6..13 ("ddddEsee").
  const std::uint64_t head = word_at(f);
  const std::uint64_t tail = word_at(f + 6);
  if (f[0] != ' ' && f[0] != '-') return false;
  if (((head >> 8) & 0xffffu) != ('0' | '.' << 8) || f[3] == '0') return false;
  if (non_digits(head, 0xffffffffff000000u) != 0) return false;
  if (non_digits(tail, 0xffff0000ffffffffu) != 0) return false;
  if (f[10] != 'E' || (f[11] != '+' && f[11] != '-')) return false;
  const int exponent = digit(f[12]) * 10 + digit(f[13]);
  const bool negative_exponent = f[11] == '-';
  if (negative_exponent && exponent == 0) return false;  // "E-00" is no field
  const int scale = (negative_exponent ? -exponent : exponent) - 7;
  if (scale < -22 || scale > 22) return false;

  // The seven digits, bytes 3..9, as eight with a leading 0 in place of the
  // '.': pairs, then fours, then all eight, each step one multiplication.
  std::uint64_t d = word_at(f + 2) & 0x0f0f0f0f0f0f0f00u;
  d = (d * 10 + (d >> 8)) & 0x00ff00ff00ff00ffu;
  d = (d * 100 + (d >> 16)) & 0x0000ffff0000ffffu;
  d = (d * 10000 + (d >> 32)) & 0xffffffffu;
  const double digits = static_cast<double>(d);
  const double v = scale >= 0 ? digits * kExactPowers[scale] : digits / kExactPowers[-scale];
  value = f[0] == '-' ? -v : v;
  return true;
}

}  // namespace pevora::textio
