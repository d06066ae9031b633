// Exponent-form fields, correctly rounded from the exact binary value.
//
// A finite nonzero |x| = m * 2^e is scaled by a 64-bit truncated power of ten
// so that s = |x| * 10^q lies in [10^6, 10^7); the seven digits are s rounded
// to an integer. The scaled product is a lower bound of the exact s, short by
// less than two units of its fixed-point fraction, so whenever the fraction
// lies within that error of one half the rounding cannot be decided here and
// the value goes to std::to_chars, which rounds the exact value ties-to-even.
// Every decision is made in integer arithmetic; the floating-point rounding
// mode plays no part.
//
// write_field does this for normal doubles with one table entry per binary
// exponent (threshold, scales, exponent columns), so the common field takes
// no division and no data-dependent branch. Everything else (zero, subnormals,
// Inf, NaN, near-midpoint fractions, carries) goes to a separate cold path.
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
// the mantissa's top bit set. Scaling needs q from 7 - 308 to 7 + 323, the
// binade thresholds 10^-307.
constexpr int kMinPower = -310;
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

// Fields are assembled as little-endian words: byte i of a word is column i + 1.
static_assert(std::endian::native == std::endian::little);

// The eight ASCII digits of n < 10^8, the most significant in the lowest byte.
// Each step splits every lane in two by a multiply-shift quotient that is
// exact for the lane's range: n / 10^4, then lanes < 10^4 by 100, then < 100 by 10.
constexpr u64 eight_digits(std::uint32_t n) {
  u64 x = n / 10000 | u64{n % 10000} << 32;
  const u64 hundreds = (x * 10486 >> 20) & 0x0000007f0000007f;
  x = (x << 16) - hundreds * ((100 << 16) - 1);
  const u64 tens = (x * 103 >> 10) & 0x000f000f000f000f;
  x = (x << 8) - tens * ((10 << 8) - 1);
  return x | 0x3030303030303030;
}
static_assert(eight_digits(12345678) == 0x3837363534333231);
static_assert(eight_digits(9999999) == 0x3939393939393930);

// Columns 11-14 for every finite exponent: "E+dd"/"E-dd" for |p| <= 99, "+ddd"/"-ddd" beyond.
constexpr int kMinExponent = -323;
constexpr int kMaxExponent = 309;

constexpr auto make_exponents() {
  std::array<std::uint32_t, kMaxExponent - kMinExponent + 1> table{};
  for (int p = kMinExponent; p <= kMaxExponent; ++p) {
    const char sign = p < 0 ? '-' : '+';
    const int magnitude = p < 0 ? -p : p;
    const char text[4] = {magnitude <= 99 ? 'E' : sign,
                          magnitude <= 99 ? sign : static_cast<char>('0' + magnitude / 100),
                          static_cast<char>('0' + magnitude / 10 % 10),
                          static_cast<char>('0' + magnitude % 10)};
    std::uint32_t word = 0;
    for (int i = 3; i >= 0; --i) word = word << 8 | static_cast<unsigned char>(text[i]);
    table[static_cast<std::size_t>(p - kMinExponent)] = word;
  }
  return table;
}

constexpr auto kExponents = make_exponents();

struct Decimal {
  std::uint32_t digits;  // seven digits, 1000000..9999999
  int p;                 // |x| rounds to 0.digits * 10^p
};

// The general conversion: exact, ties to the even digit, for every double.
Decimal exact_digits(double magnitude) {
  char text[32];  // d.dddddde+ddd
  const auto result = std::to_chars(text, text + sizeof text, magnitude,
                                    std::chars_format::scientific, 6);
  std::uint32_t digits = static_cast<std::uint32_t>(text[0] - '0');
  for (int i = 2; i < 8; ++i) digits = digits * 10 + static_cast<std::uint32_t>(text[i] - '0');
  int exponent = 0;
  for (const char* c = text + 10; c < result.ptr; ++c) exponent = exponent * 10 + (*c - '0');
  return {digits, (text[9] == '-' ? -exponent : exponent) + 1};
}

// The seven digits and the exponent of a finite positive double.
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
  // |x| = m * 2^e lies in [2^k, 2^(k+1)) with k = e + 63, so 10^(p-1) <= |x| < 2 * 10^p
  // for p = floor(k log10 2) + 1 (the product formula is exact for every k of a double),
  // and s = |x| * 10^(7-p) lies in [10^6, 2 * 10^7).
  int p = ((e + 63) * 78913 >> 18) + 1;
  const PowerOfTen& power = kPowers[static_cast<std::size_t>(7 - p - kMinPower)];
  // s = scaled * 2^-shift. The upper half of m * mantissa drops less than one
  // unit and the truncated power less than one more, so the exact s * 2^shift
  // lies in [scaled, scaled + 2). The product has 63 or 64 bits and s < 2^25,
  // so shift >= 38 and a unit is far below the rounding digit.
  u64 scaled = static_cast<u64>((u128{m} * power.mantissa) >> 64);
  const int shift = -(e + power.exponent) - 64;
  // With s >= 10^7 the digits are those of s / 10. Dividing keeps the exact
  // value within [scaled, scaled + 2). Should the exact s reach 10^7 while
  // scaled stays below, the rounding carries instead, to the same field.
  // The selections below take no branch: which way they go follows the
  // value's digits, which no predictor can guess.
  const bool tenfold = (scaled >> shift) >= 10000000;
  scaled = tenfold ? scaled / 10 : scaled;
  p += tenfold;
  const u64 one = u64{1} << shift;
  const u64 half = one >> 1;
  const u64 fraction = scaled & (one - 1);
  if (fraction + 2 > half && fraction <= half) [[unlikely]]
    return exact_digits(magnitude);  // within two units of the midpoint
  // Otherwise the fraction lies clearly below or above one half.
  auto digits = static_cast<std::uint32_t>(scaled >> shift) + (fraction > half);
  const bool carry = digits == 10000000;  // carried into the next power of ten
  digits = carry ? 1000000 : digits;
  p += carry;
  return {digits, p};
}

// Every value the fast path does not settle: zero, subnormal, infinite, NaN,
// a scaled fraction too near one half, and a rounding that carries into the
// next power of ten.
[[gnu::noinline, gnu::cold]] void write_field_rarely(double value, char* out) {
  const u64 bits = std::bit_cast<u64>(value);
  const u64 magnitude_bits = bits & ~(u64{1} << 63);
  const char* text = nullptr;
  if (magnitude_bits == 0) text = " 0.0000000E+00";                        // zero of either sign
  else if (magnitude_bits > 0x7ff0000000000000u) text = " NaN          ";  // any payload
  else if (magnitude_bits == 0x7ff0000000000000u)
    text = bits == magnitude_bits ? " Infinity     " : " -Infinity    ";
  if (text != nullptr) {
    std::memcpy(out, text, kFieldWidth);
    return;
  }
  const Decimal d = digits_of(std::bit_cast<double>(magnitude_bits));
  // "0" d1 ... d7 in bytes 0-7, since digits < 10^7.
  const u64 digits = eight_digits(d.digits);
  const u64 sign = bits == magnitude_bits ? ' ' : '-';
  const u64 head = sign | u64{'0'} << 8 | u64{'.'} << 16 | (digits >> 8) << 24;
  const auto tail = static_cast<std::uint16_t>(digits >> 48);
  const std::uint32_t exponent = kExponents[static_cast<std::size_t>(d.p - kMinExponent)];
  std::memcpy(out, &head, 8);
  std::memcpy(out + 8, &tail, 2);
  std::memcpy(out + 10, &exponent, 4);
}

// The fast path works per binade of normal doubles. With the significand as
// m = 2^63 + (fraction bits << 11), |x| = m * 2^(k-63) lies in [2^k, 2^(k+1)),
// and at most one power of ten 10^p0 lies inside: |x| = 0.d1d2... * 10^p with
// p = p0 below the threshold significand and p0 + 1 from it on. For either p
// the scale holds floor(10^(7-p) * 2^(k+32)), so the upper half of m * scale is
// s = |x| * 10^(7-p) in [10^6, 10^7) with a 31-bit fraction, short of the exact
// value by less than two units of that fraction (one from the product's lower
// half, one from the truncated scale times m / 2^64 < 1).
constexpr int kFractionBits = 31;  // the rounding bias fits an instruction's immediate

struct Binade {
  u64 threshold;              // m from which p = p0 + 1; all ones if no power of ten lies inside
  u64 scale[2];               // for p0, for p0 + 1; zero for zero, subnormals, Inf and NaN
  std::uint32_t exponent[2];  // columns 11-14 for p0, for p0 + 1
};

// floor(10^q * 2^j) from the truncated power, when the result has at most 64 bits.
constexpr u64 scaled_power(int q, int j) {
  const PowerOfTen& power = kPowers[static_cast<std::size_t>(q - kMinPower)];
  const int shift = -(power.exponent + j);
  if (shift < 0 || shift > 63) throw "scale out of range";
  return power.mantissa >> shift;
}

constexpr std::uint32_t exponent_word(int p) {
  return kExponents[static_cast<std::size_t>(p - kMinExponent)];
}

constexpr int decimal_exponent_of_binade(int k) { return (k * 78913 >> 18) + 1; }

constexpr auto make_binades() {
  std::array<Binade, 2048> table{};  // biased exponents 0 and 2047 keep a zero scale
  for (int biased = 1; biased <= 2046; ++biased) {
    const int k = biased - 1023;
    const int p0 = decimal_exponent_of_binade(k);
    Binade& b = table[static_cast<std::size_t>(biased)];
    b.threshold = ~u64{0};
    b.scale[0] = b.scale[1] = scaled_power(7 - p0, k + 1 + kFractionBits);
    b.exponent[0] = b.exponent[1] = exponent_word(p0);
    if (decimal_exponent_of_binade(k + 1) == p0) continue;  // no power of ten inside
    // The threshold t = ceil(10^p0 * 2^(52-k)) on the 53-bit significand.
    u64 t;
    if (p0 >= 0 && p0 <= 38) {
      u128 power = 1;
      for (int i = 0; i < p0; ++i) power *= 10;
      const int j = 52 - k;
      t = static_cast<u64>(j >= 0 ? power << j : (power + (u128{1} << -j) - 1) >> -j);
    } else {
      // 10^p0 * 2^(52-k) is no integer here: 5^p0 divides no power of two
      // for p0 < 0, and for p0 > 22 the 2^(k-52) it would need exceeds 10^p0.
      t = scaled_power(p0, 52 - k) + 1;
    }
    if (t >= u64{1} << 53) continue;  // the power of ten is the binade's upper end
    b.threshold = t << 11;
    b.scale[1] = scaled_power(6 - p0, k + 1 + kFractionBits);
    b.exponent[1] = exponent_word(p0 + 1);
  }
  return table;
}

constexpr auto kBinades = make_binades();

// Columns 1-6 of a field as a little-endian word, for the leading three
// digits 0..999: blank, "0.", three digits.
constexpr auto make_heads() {
  std::array<u64, 1000> table{};
  for (u64 n = 0; n < 1000; ++n)
    table[n] = u64{' '} | u64{'0'} << 8 | u64{'.'} << 16 | (u64{'0'} + n / 100) << 24 |
               (u64{'0'} + n / 10 % 10) << 32 | (u64{'0'} + n % 10) << 40;
  return table;
}

constexpr auto kHeads = make_heads();

// Two ASCII digits of 0..99, the first in the low byte.
constexpr auto make_pairs() {
  std::array<std::uint16_t, 100> table{};
  for (int n = 0; n < 100; ++n)
    table[static_cast<std::size_t>(n)] = static_cast<std::uint16_t>(('0' + n / 10) | ('0' + n % 10)
                                                                                         << 8);
  return table;
}

constexpr auto kPairs = make_pairs();

}  // namespace

void write_field(double value, char* out) {
  const u64 bits = std::bit_cast<u64>(value);
  // The entry's byte offset straight from the exponent bits: 32-byte entries.
  static_assert(sizeof(Binade) == 32);
  const Binade& b = *reinterpret_cast<const Binade*>(
      reinterpret_cast<const char*>(kBinades.data()) + ((bits >> 47) & (0x7ff << 5)));
  const u64 m = bits << 11 | u64{1} << 63;
  const bool up = m >= b.threshold;
  const u64 scaled = static_cast<u64>((u128{m} * b.scale[up]) >> 64);
  // Adding one half plus one unit leaves the rounded digits above the fraction
  // and puts the undecidable fractions (one half and one unit below) at 0 and 1.
  const u64 rounded = scaled + ((u64{1} << (kFractionBits - 1)) + 1);
  const u64 digits = rounded >> kFractionBits;
  // A zero scale gives no digits; a carry gives 10^7.
  const bool undecided = (rounded & ((u64{1} << kFractionBits) - 2)) == 0;
  if (undecided || digits - 1000000 >= 9000000) [[unlikely]] {
    write_field_rarely(value, out);
    return;
  }
  // The seven digits as 3 + 2 + 2. Each quotient is a multiply-shift exact in
  // its range: n * 109951163 >> 40 is n / 10^4 for n < 2^24, n * 5243 >> 19 is
  // n / 100 for n < 43699.
  const u64 leading = digits * 109951163 >> 40;
  const auto last4 = static_cast<std::uint32_t>(digits - leading * 10000);
  const std::uint32_t middle = last4 * 5243 >> 19;
  const std::uint32_t last = last4 - middle * 100;
  // The blank becomes '-' (0x20 | 0x0d) for a negative value.
  const u64 sign = static_cast<u64>(static_cast<std::int64_t>(bits) >> 63) & 0x0d;
  const u64 head = kHeads[leading] | u64{kPairs[middle]} << 48 | sign;
  std::memcpy(out, &head, 8);
  std::memcpy(out + 8, &kPairs[last], 2);
  std::memcpy(out + 10, &b.exponent[up], 4);
}

Field format_field(double value) {
  Field field;
  write_field(value, field.data());
  return field;
}

Record format_record(double time, double x, double u) {
  Record record;
  put_separators(record.data());
  write_field(time, record_field(record.data(), RecordField::kTime));
  write_field(x, record_field(record.data(), RecordField::kPosition));
  write_field(u, record_field(record.data(), RecordField::kValue));
  return record;
}

void lay_out_positions(Record* records, const double* x, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) records[i] = format_record(0.0, x[i], 0.0);
}

void lay_out_step(Record* records, std::size_t count, double time, const double* u) {
  const Field time_field = format_field(time);
  for (std::size_t i = 0; i < count; ++i) {
    char* record = records[i].data();
    std::memcpy(record_field(record, RecordField::kTime), time_field.data(), kFieldWidth);
    write_field(u[i], record_field(record, RecordField::kValue));
  }
}

}  // namespace pevora::textio
