// Exponent-form fields, correctly rounded from the exact binary value.
//
// A finite nonzero |x| = m * 2^e is scaled by a 64-bit truncated power of ten
// so that s = |x| * 10^q lies in [10^6, 2 * 10^7); the seven digits are s
// rounded to an integer. The scaled product is a lower bound of the exact s
// with an error below 2^64 units of its fixed-point fraction, so whenever the
// fraction lies within that error of one half the exact rounding cannot be
// decided here and the value goes to std::to_chars, which rounds the exact
// value ties-to-even. Every decision is made in integer arithmetic; the
// floating-point rounding mode plays no part.
#include "textio/exponent_formatter.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

namespace pevora::textio {
namespace {

static_assert(std::numeric_limits<double>::is_iec559);

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// Powers 10^q for q in kMinPower..kMaxPower as floor(10^q / 2^exponent) with
// the mantissa's top bit set. Scaling needs q from 7 - 308 - 1 to 7 + 323.
constexpr int kMinPower = -305;
constexpr int kMaxPower = 335;

struct PowerOfTen {
  u64 mantissa;
  int exponent;
};

// Exact wide unsigned integer for building the table at compile time:
// little-endian 32-bit limbs, enough for 2^1300.
struct WideInt {
  static constexpr int kLimbs = 42;
  std::uint32_t limb[kLimbs] = {};

  constexpr void multiply_by_10() {
    u64 carry = 0;
    for (auto& l : limb) {
      const u64 t = u64{l} * 10 + carry;
      l = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
  }
  constexpr void divide_by_10() {
    u64 rest = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
      const u64 t = (rest << 32) | limb[i];
      limb[i] = static_cast<std::uint32_t>(t / 10);
      rest = t % 10;
    }
  }
  constexpr int bit_length() const {
    for (int i = kLimbs - 1; i >= 0; --i)
      if (limb[i] != 0) return 32 * i + 32 - std::countl_zero(limb[i]);
    return 0;
  }
  // floor(*this / 2^shift) for a shift that leaves at most 64 bits.
  constexpr u64 shifted_down(int shift) const {
    u64 r = 0;
    for (int bit = shift + 63; bit >= shift; --bit)
      r = (r << 1) | ((limb[bit / 32] >> (bit % 32)) & 1u);
    return r;
  }
};

constexpr PowerOfTen top_bits(const WideInt& w, int scale) {
  const int shift = w.bit_length() - 64;
  return {w.shifted_down(shift), shift - scale};
}

constexpr auto make_powers() {
  std::array<PowerOfTen, kMaxPower - kMinPower + 1> table{};
  WideInt up;  // 10^q exactly
  up.limb[0] = 1;
  for (int q = 0; q <= kMaxPower; ++q) {
    // 10^q fits in 64 bits up to q = 19; below 2^64 the top bits are the value.
    table[static_cast<std::size_t>(q - kMinPower)] =
        up.bit_length() >= 64 ? top_bits(up, 0)
                              : PowerOfTen{up.limb[0] | (u64{up.limb[1]} << 32), 0};
    up.multiply_by_10();
  }
  // floor(2^kScale / 10^n): repeated exact division by ten keeps the floor.
  constexpr int kScale = 1280;
  WideInt down;
  down.limb[kScale / 32] = 1u << (kScale % 32);
  for (int n = 1; n <= -kMinPower; ++n) {
    down.divide_by_10();
    table[static_cast<std::size_t>(-n - kMinPower)] = top_bits(down, kScale);
  }
  // Normalise the small exact powers so every mantissa has its top bit set.
  for (auto& entry : table) {
    const int lead = std::countl_zero(entry.mantissa);
    entry.mantissa <<= lead;
    entry.exponent -= lead;
  }
  return table;
}

constexpr auto kPowers = make_powers();

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void put_pair(char* out, unsigned v) { std::memcpy(out, kDigitPairs + 2 * v, 2); }

// Columns 4-14 of a finite field: the digits of 1000000 <= digits <= 9999999 and
// the exponent p, "E+dd"/"E-dd" for |p| <= 99, "+ddd"/"-ddd" beyond.
void put_digits_and_exponent(char* field, unsigned digits, int p) {
  field[3] = static_cast<char>('0' + digits / 1000000);
  const unsigned rest = digits % 1000000;
  put_pair(field + 4, rest / 10000);
  put_pair(field + 6, rest / 100 % 100);
  put_pair(field + 8, rest % 100);
  const char sign = p < 0 ? '-' : '+';
  const unsigned magnitude = static_cast<unsigned>(p < 0 ? -p : p);
  if (magnitude <= 99) {
    field[10] = 'E';
    field[11] = sign;
    put_pair(field + 12, magnitude);
  } else {
    field[10] = sign;
    field[11] = static_cast<char>('0' + magnitude / 100);
    put_pair(field + 12, magnitude % 100);
  }
}

struct Decimal {
  unsigned digits;  // seven digits, 1000000..9999999
  int p;            // |x| rounds to 0.digits * 10^p
};

// The general conversion: exact, ties to the even digit, for every double.
Decimal exact_digits(double magnitude) {
  char text[32];  // d.dddddde+ddd
  const auto result = std::to_chars(text, text + sizeof text, magnitude,
                                    std::chars_format::scientific, 6);
  unsigned digits = static_cast<unsigned>(text[0] - '0');
  for (int i = 2; i < 8; ++i) digits = digits * 10 + static_cast<unsigned>(text[i] - '0');
  int exponent = 0;
  for (const char* c = text + 10; c < result.ptr; ++c) exponent = exponent * 10 + (*c - '0');
  return {digits, (text[9] == '-' ? -exponent : exponent) + 1};
}

// s = m * 10^q as a fixed-point number with `shift` fraction bits, a lower
// bound of the exact product within 2^64 units; m has its top bit set.
struct Scaled {
  u128 value;
  int shift;
};

Scaled scale(u64 m, int e, int q) {
  const PowerOfTen& power = kPowers[static_cast<std::size_t>(q - kMinPower)];
  return {u128{m} * power.mantissa, -(e + power.exponent)};
}

Decimal digits_of(double magnitude) {
  const u64 bits = std::bit_cast<u64>(magnitude);
  const int biased = static_cast<int>(bits >> 52);
  u64 m = bits & ((u64{1} << 52) - 1);
  int e;
  if (biased == 0) {
    e = -1074;  // subnormal
  } else {
    m |= u64{1} << 52;
    e = biased - 1075;
  }
  const int lead = std::countl_zero(m);
  m <<= lead;
  e -= lead;
  // |x| lies in [2^k, 2^(k+1)) with k = e + 63, so 10^(p-1) <= |x| < 2 * 10^p for
  // p = floor(k log10 2) + 1, and s = |x| * 10^(7-p) lies in [10^6, 2 * 10^7).
  int p = ((e + 63) * 78913 >> 18) + 1;
  Scaled s = scale(m, e, 7 - p);
  if ((s.value >> s.shift) >= 10000000) {
    ++p;
    s = scale(m, e, 7 - p);
  }
  const u128 one = u128{1} << s.shift;
  const u128 half = one >> 1;
  const u128 fraction = s.value & (one - 1);
  auto digits = static_cast<unsigned>(s.value >> s.shift);
  constexpr u128 kError = u128{1} << 64;  // the exact s lies in [value, value + kError)
  if (fraction + kError <= half) {
    // below the midpoint: keep the digits
  } else if (fraction > half) {
    ++digits;
  } else {
    return exact_digits(magnitude);
  }
  if (digits == 10000000) {  // carried into the next power of ten
    digits = 1000000;
    ++p;
  }
  return {digits, p};
}

void copy_text(Field& field, const char* text) { std::memcpy(field.data(), text, kFieldWidth); }

}  // namespace

Field format_field(double value) {
  Field field;
  const u64 bits = std::bit_cast<u64>(value);
  const u64 magnitude_bits = bits & ~(u64{1} << 63);
  if (magnitude_bits == 0) {
    copy_text(field, " 0.0000000E+00");  // zero of either sign
  } else if (magnitude_bits > 0x7ff0000000000000u) {
    copy_text(field, " NaN          ");  // any sign and payload
  } else if (magnitude_bits == 0x7ff0000000000000u) {
    copy_text(field, bits == magnitude_bits ? " Infinity     " : " -Infinity    ");
  } else {
    const Decimal d = digits_of(std::bit_cast<double>(magnitude_bits));
    field[0] = bits == magnitude_bits ? ' ' : '-';
    field[1] = '0';
    field[2] = '.';
    put_digits_and_exponent(field.data(), d.digits, d.p);
  }
  return field;
}

Record format_record(double time, double x, double u) {
  Record record;
  const Field fields[3] = {format_field(time), format_field(x), format_field(u)};
  for (std::size_t i = 0; i < 3; ++i) {
    record[15 * i] = ' ';
    std::memcpy(record.data() + 15 * i + 1, fields[i].data(), kFieldWidth);
  }
  record[45] = '\r';
  record[46] = '\n';
  return record;
}

}  // namespace pevora::textio
