#include "textio/exponent_formatter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using pevora::textio::format_field;
using pevora::textio::format_record;

std::string field_of(double value) {
  const auto f = format_field(value);
  return {f.data(), f.size()};
}

std::string record_of(double time, double x, double u) {
  const auto r = format_record(time, x, u);
  return {r.data(), r.size()};
}

struct FieldCase {
  double value;
  const char* field;
};

void expect_fields(const std::vector<FieldCase>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(field_of(c.value), c.field) << "value " << std::hexfloat << c.value;
}

TEST(ExponentFormatter, WorkedFields) {
  expect_fields({
      {0.0, " 0.0000000E+00"},
      {1.0, " 0.1000000E+01"},
      {-0.5, "-0.5000000E+00"},
      {0.1, " 0.1000000E+00"},
      {12345.678, " 0.1234568E+05"},
      {-12345.678, "-0.1234568E+05"},
      {2.0 / 3.0, " 0.6666667E+00"},
      {0.01, " 0.1000000E-01"},
      {0.25, " 0.2500000E+00"},
      {0.8224786, " 0.8224786E+00"},
  });
}

TEST(ExponentFormatter, RoundHalfEvenOnTheExactValue) {
  expect_fields({
      {12345665.0, " 0.1234566E+08"},   // exact tie, 6 stays
      {12345675.0, " 0.1234568E+08"},   // exact tie, 7 goes up
      {-12345665.0, "-0.1234566E+08"},  // ties are not settled away from zero
      {0x1p-11, " 0.4882812E-03"},      // 0.00048828125, exact tie
      {0x1p-12, " 0.2441406E-03"},      // 0.000244140625, below the midpoint
      {0.99999995, " 0.9999999E+00"},   // stored just below 0.999999950
      {0.999999996, " 0.1000000E+01"},
      {0x1.0000008p+0, " 0.1000000E+01"},      // 1 + 2^-25 = 1.0000000298...
      {12345665.000000002, " 0.1234567E+08"},  // one ulp above the tie
      {12345664.999999998, " 0.1234566E+08"},  // one ulp below the tie
  });
}

TEST(ExponentFormatter, CarryIntoNextPowerOfTen) {
  expect_fields({
      {99999999.0, " 0.1000000E+09"},
      {99999994.0, " 0.9999999E+08"},
      {99999995.0, " 0.1000000E+09"},     // exact tie, odd 9 goes up and carries
      {9.99999996e98, " 0.1000000+100"},  // the carry drops the letter
      {9.9999994e-101, " 0.9999999-100"},
      {9.99999996e-101, " 0.1000000E-99"},  // the carry brings the letter back
  });
}

TEST(ExponentFormatter, ExponentShape) {
  expect_fields({
      {1e-100, " 0.1000000E-99"},
      {1e-101, " 0.1000000-100"},
      {1e98, " 0.1000000E+99"},
      {1e99, " 0.1000000+100"},
      {1e-300, " 0.1000000-299"},
      {1e-9, " 0.1000000E-08"},
      {0x1.fffffffffffffp+1023, " 0.1797693+309"},
      {-0x1.fffffffffffffp+1023, "-0.1797693+309"},
      {0x1p-1022, " 0.2225074-307"},  // smallest normal
  });
}

TEST(ExponentFormatter, Subnormal) {
  expect_fields({
      {0x0.0000000000001p-1022, " 0.4940656-323"},  // smallest subnormal
      {-0x0.0000000000001p-1022, "-0.4940656-323"},
      {0x0.0000000000002p-1022, " 0.9881313-323"},
      {0x0.0000000000003p-1022, " 0.1482197-322"},
      {0x0.fffffffffffffp-1022, " 0.2225074-307"},  // largest subnormal
  });
}

TEST(ExponentFormatter, ValuesWithoutDigits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  expect_fields({
      {-0.0, " 0.0000000E+00"},
      {nan, " NaN          "},
      {-nan, " NaN          "},
      {std::bit_cast<double>(std::uint64_t{0x7ff0000000000001}), " NaN          "},  // signalling
      {std::bit_cast<double>(std::uint64_t{0xfff8dead0000beef}), " NaN          "},  // payload
      {inf, " Infinity     "},
      {-inf, " -Infinity    "},
  });
}

TEST(ExponentFormatter, RecordLayout) {
  EXPECT_EQ(record_of(0.01, 0.1, 1.0), "  0.1000000E-01  0.1000000E+00  0.1000000E+01\r\n");
  // A record ending with NaN keeps its trailing blanks.
  EXPECT_EQ(record_of(0.5, 0.3, std::nan("")), "  0.5000000E+00  0.3000000E+00  NaN          \r\n");
  EXPECT_EQ(record_of(-std::numeric_limits<double>::infinity(), 1e-101, -0.0),
            "  -Infinity      0.1000000-100  0.0000000E+00\r\n");
}

// The time loop's records, laid out once and refilled each step, are the
// records format_record gives for every node.
TEST(ExponentFormatter, StepRecordsEqualWholeRecords) {
  const double inf = std::numeric_limits<double>::infinity();
  const double x[] = {0.0, 0x1.999999999999ap-4, 0.5, 1e-101, 1.3};
  const double steps[][5] = {
      {0.0, 0.8224786, -0.5, 12345675.0, 0.0},
      {-0.0, std::nan(""), inf, -inf, 0x1p-1074},
      {0.0, 9.99999996e98, 0.99999995, -1e-300, 0.0},
  };
  const double times[] = {0.01, 0x1.eb851eb851eb8p-6, 5e6};
  pevora::textio::Record records[5];
  pevora::textio::lay_out_positions(records, x, 5);
  for (std::size_t k = 0; k < 3; ++k) {
    pevora::textio::lay_out_step(records, 5, times[k], steps[k]);
    for (std::size_t i = 0; i < 5; ++i)
      EXPECT_EQ(std::string(records[i].data(), records[i].size()),
                record_of(times[k], x[i], steps[k][i]))
          << "step " << k << ", node " << i;
  }
}

// ---------------------------------------------------------------------------
// Independent reference: the exact decimal expansion of the double, as an
// integer in base-10^9 limbs times a power of ten, rounded half-even with
// integer logic.

using Limbs = std::vector<std::uint32_t>;  // little-endian, base 10^9
constexpr std::uint32_t kLimbBase = 1000000000;

void multiply(Limbs& n, std::uint64_t factor) {
  unsigned __int128 carry = 0;
  for (auto& limb : n) {
    const unsigned __int128 t = static_cast<unsigned __int128>(limb) * factor + carry;
    limb = static_cast<std::uint32_t>(t % kLimbBase);
    carry = t / kLimbBase;
  }
  while (carry != 0) {
    n.push_back(static_cast<std::uint32_t>(carry % kLimbBase));
    carry /= kLimbBase;
  }
}

// powers[k] = base^k for k in 0..count-1.
std::vector<Limbs> power_table(std::uint64_t base, int count) {
  std::vector<Limbs> powers(static_cast<std::size_t>(count));
  powers[0] = {1};
  for (std::size_t k = 1; k < powers.size(); ++k) {
    powers[k] = powers[k - 1];
    multiply(powers[k], base);
  }
  return powers;
}

const std::vector<Limbs>& powers_of_two() {
  static const auto table = power_table(2, 1024);
  return table;
}
const std::vector<Limbs>& powers_of_five() {
  static const auto table = power_table(5, 1075);
  return table;
}

std::string reference_field(double value) {
  if (std::isnan(value)) return " NaN          ";
  if (std::isinf(value)) return value > 0 ? " Infinity     " : " -Infinity    ";
  if (value == 0) return " 0.0000000E+00";
  // |value| = m * 2^e with an integer m of at most 53 bits.
  int e = 0;
  const double fraction = std::frexp(std::fabs(value), &e);
  auto m = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  e -= 53;
  while (m % 2 == 0 && e < 0) {
    m /= 2;
    ++e;
  }
  // |value| = n * 10^decimal_exponent exactly.
  Limbs n = e >= 0 ? powers_of_two()[static_cast<std::size_t>(e)]
                   : powers_of_five()[static_cast<std::size_t>(-e)];
  multiply(n, m);
  const int decimal_exponent = e >= 0 ? 0 : e;

  std::string digits = std::to_string(n.back());
  std::size_t next = n.size() - 1;  // limbs below `next` are not in `digits`
  while (digits.size() < 8 && next > 0) {
    char limb[16];
    std::snprintf(limb, sizeof limb, "%09u", n[--next]);
    digits += limb;
  }
  bool rest_nonzero = false;
  for (std::size_t i = 0; i < next; ++i) rest_nonzero |= n[i] != 0;
  const int p = static_cast<int>(9 * (n.size() - 1) + std::to_string(n.back()).size()) +
                decimal_exponent;
  digits.resize(std::max<std::size_t>(digits.size(), 8), '0');
  for (std::size_t i = 8; i < digits.size(); ++i) rest_nonzero |= digits[i] != '0';

  long seven = std::stol(digits.substr(0, 7));
  const int eighth = digits[7] - '0';
  if (eighth > 5 || (eighth == 5 && (rest_nonzero || seven % 2 == 1))) ++seven;
  int exponent = p;
  if (seven == 10000000) {
    seven = 1000000;
    ++exponent;
  }
  char text[32];
  if (std::abs(exponent) <= 99)
    std::snprintf(text, sizeof text, "%c0.%07ldE%c%02d", value < 0 ? '-' : ' ', seven,
                  exponent < 0 ? '-' : '+', std::abs(exponent));
  else
    std::snprintf(text, sizeof text, "%c0.%07ld%c%03d", value < 0 ? '-' : ' ', seven,
                  exponent < 0 ? '-' : '+', std::abs(exponent));
  return text;
}

TEST(ExactReference, AgreesWithWorkedFields) {
  // The reference itself must know ties, carries and both exponent shapes.
  const FieldCase cases[] = {
      {12345665.0, " 0.1234566E+08"},
      {12345675.0, " 0.1234568E+08"},
      {0x1p-11, " 0.4882812E-03"},
      {0.99999995, " 0.9999999E+00"},
      {99999999.0, " 0.1000000E+09"},
      {9.99999996e98, " 0.1000000+100"},
      {1e-100, " 0.1000000E-99"},
      {0x0.0000000000001p-1022, " 0.4940656-323"},
      {-0x1.fffffffffffffp+1023, "-0.1797693+309"},
  };
  for (const auto& c : cases) EXPECT_EQ(reference_field(c.value), c.field);
}

// A library conversion's "d.dddddde+dd" text laid out as a field, so the
// library conversions can be checked against the reference directly.
std::string field_from_scientific(double value, const char* text) {
  const char* e = std::strchr(text, 'e');
  const int exponent = std::atoi(e + 1) + 1;
  char out[32];
  const char sign = value < 0 ? '-' : ' ';
  if (std::abs(exponent) <= 99)
    std::snprintf(out, sizeof out, "%c0.%c%.6sE%c%02d", sign, text[0], text + 2,
                  exponent < 0 ? '-' : '+', std::abs(exponent));
  else
    std::snprintf(out, sizeof out, "%c0.%c%.6s%c%03d", sign, text[0], text + 2,
                  exponent < 0 ? '-' : '+', std::abs(exponent));
  return out;
}

std::string to_chars_field(double value) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text - 1, std::fabs(value),
                               std::chars_format::scientific, 6);
  *r.ptr = '\0';
  return field_from_scientific(value, text);
}

std::string printf_field(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6e", std::fabs(value));
  return field_from_scientific(value, text);
}

// ---------------------------------------------------------------------------
// Value generators for the randomised comparison. Each takes the engine and
// returns one finite double.

using Engine = std::mt19937_64;

// Any bit pattern with a finite value: every exponent, subnormals included.
double random_bits(Engine& rng) {
  for (;;) {
    const double v = std::bit_cast<double>(rng());
    if (std::isfinite(v)) return v;
  }
}

// A seven-digit decimal midpoint d.dddddd5 * 10^k anywhere in the range, as the
// nearest double or one ulp beside it.
double near_midpoint(Engine& rng) {
  for (;;) {
    const auto digits = std::uniform_int_distribution<long>(1000000, 9999999)(rng);
    const int k = std::uniform_int_distribution<int>(-331, 309)(rng);
    char text[32];
    std::snprintf(text, sizeof text, "%ld5e%d", digits, k);
    double v = std::strtod(text, nullptr);
    switch (rng() % 3) {
      case 0: v = std::nextafter(v, 0.0); break;
      case 1: v = std::nextafter(v, HUGE_VAL); break;
      default: break;
    }
    if (std::isfinite(v) && v != 0) return rng() % 2 ? v : -v;
  }
}

// An exact binary tie, or one ulp beside it: an eight-digit integer ending in 5, times 10^s, where
// the double holds it exactly (5^-s divides it when s < 0; the odd part stays
// below 2^53 when s > 0).
double exact_tie(Engine& rng) {
  for (;;) {
    const int s = std::uniform_int_distribution<int>(-11, 15)(rng);
    std::uint64_t five_power = 1;
    for (int i = 0; i < std::abs(s); ++i) five_power *= 5;
    std::uint64_t tie;
    if (s < 0) {
      // tie = five_power * odd in [10^7, 10^8)
      const std::uint64_t lo = (10000000 + five_power - 1) / five_power;
      const std::uint64_t hi = 99999999 / five_power;
      if (lo > hi) continue;
      tie = five_power * std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
    } else {
      tie = 10 * std::uniform_int_distribution<std::uint64_t>(1000000, 9999999)(rng) + 5;
    }
    if (tie % 10 != 5) continue;
    double v;
    if (s < 0) {
      v = std::ldexp(static_cast<double>(tie / five_power), s);
    } else {
      if (tie > (std::uint64_t{1} << 53) / five_power) continue;
      v = std::ldexp(static_cast<double>(tie * five_power), s);
    }
    // Only 10^s keeps the digits, so no other scaling; the neighbours one ulp
    // away are decided without the tie.
    switch (rng() % 4) {
      case 0: v = std::nextafter(v, 0.0); break;
      case 1: v = std::nextafter(v, HUGE_VAL); break;
      default: break;
    }
    return rng() % 2 ? v : -v;
  }
}

struct Comparison {
  long values = 0;
  long mismatches = 0;
  std::string first_mismatch;
};

// Compares format_field, and the std::to_chars conversion it falls back on,
// with the reference for `count` values from `generate`; snprintf too when asked.
Comparison compare(double (*generate)(Engine&), long count, std::uint64_t seed, bool check_printf) {
  Engine rng(seed);
  Comparison result;
  for (long i = 0; i < count; ++i) {
    const double v = generate(rng);
    const std::string expected = reference_field(v);
    std::string got = field_of(v);
    const char* who = "format_field";
    if (got == expected) {
      who = "std::to_chars";
      got = to_chars_field(v);
    }
    if (got == expected && check_printf) {
      who = "snprintf";
      got = printf_field(v);
    }
    ++result.values;
    if (got != expected && result.mismatches++ == 0) {
      char hex[64];
      std::snprintf(hex, sizeof hex, "%a", v);
      result.first_mismatch = std::string(who) + " of " + hex + " gave \"" + got +
                              "\", exact is \"" + expected + "\"";
    }
  }
  return result;
}

// Splits `count` values over a few threads, each with its own seed.
Comparison compare_parallel(double (*generate)(Engine&), long count, std::uint64_t seed,
                            bool check_printf) {
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<Comparison> parts(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      parts[t] = compare(generate, count / threads + (t < count % threads ? 1 : 0), seed * 1000 + t,
                         check_printf);
    });
  for (auto& w : workers) w.join();
  Comparison total;
  for (const auto& p : parts) {
    total.values += p.values;
    total.mismatches += p.mismatches;
    if (total.first_mismatch.empty()) total.first_mismatch = p.first_mismatch;
  }
  return total;
}

bool long_tests() {
  const char* flag = std::getenv("PEVORA_LONG_TESTS");
  return flag != nullptr && std::strcmp(flag, "1") == 0;
}

struct Population {
  const char* name;
  double (*generate)(Engine&);
  long everyday;
  long long_run;
};

const Population kPopulations[] = {
    {"random bit patterns", random_bits, 300000, 24000000},
    {"near seven-digit midpoints", near_midpoint, 150000, 8000000},
    {"exact binary ties", exact_tie, 30000, 2000000},
};

TEST(ExponentFormatter, MatchesExactReferenceOnRandomDoubles) {
  const bool long_run = long_tests();
  std::uint64_t seed = 20240601;
  for (const auto& population : kPopulations) {
    const auto start = std::chrono::steady_clock::now();
    const Comparison c = compare_parallel(
        population.generate, long_run ? population.long_run : population.everyday, ++seed,
        /*check_printf=*/!long_run);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(c.mismatches, 0) << population.name << ": " << c.first_mismatch;
    std::printf("%s: %ld values, %ld mismatches, %.1f s\n", population.name, c.values, c.mismatches,
                took.count());
  }
}

TEST(ExponentFormatter, MatchesExactReferenceAtEveryBinadeEdge) {
  // Both ends of every binade and their neighbours: every binary exponent, the
  // subnormal ones included, through the smallest and largest scalings.
  Comparison c;
  for (int k = -1074; k <= 1023; ++k) {
    const double low = std::ldexp(1.0, k);
    const double candidates[] = {low, std::nextafter(low, 0.0), std::nextafter(low, HUGE_VAL),
                                 std::nextafter(std::ldexp(1.0, k + 1), 0.0)};
    for (const double v : candidates) {
      if (!std::isfinite(v) || v == 0) continue;
      ++c.values;
      if (field_of(v) != reference_field(v) && c.mismatches++ == 0)
        c.first_mismatch = std::to_string(k) + ": " + field_of(v) + " vs " + reference_field(v);
    }
  }
  EXPECT_EQ(c.mismatches, 0) << c.first_mismatch;
}

TEST(ExponentFormatter, MatchesExactReferenceAtPowersOfTen) {
  // Every power of ten and its neighbours: where the digit count changes.
  for (int k = -323; k <= 308; ++k) {
    const double v = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
    for (const double w : {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)}) {
      if (std::isfinite(w) && w != 0) {
        EXPECT_EQ(field_of(w), reference_field(w)) << "1e" << k;
      }
    }
  }
}

}  // namespace
