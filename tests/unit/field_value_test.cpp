// A field's number as a double: field_value and its one-pass form for the
// common fields, against the library's exact conversion of the field's
// digits and power of ten written out as text.
#include "textio/field_value.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "test_support.h"
#include "textio/record_format.h"

namespace {

using pevora::testing::result_field_value;
using pevora::textio::field_value;
using pevora::textio::is_result_field;
using pevora::textio::read_plain_field;

std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v); }

// The field of sign, seven digits and exponent p, in the form the writer
// gives it (the letter E up to |p| = 99).
std::string field(bool negative, int digits, int p) {
  char text[32];
  if (p >= -99 && p <= 99)
    std::snprintf(text, sizeof text, "%c0.%07dE%c%02d", negative ? '-' : ' ', digits,
                  p < 0 ? '-' : '+', p < 0 ? -p : p);
  else
    std::snprintf(text, sizeof text, "%c0.%07d%c%03d", negative ? '-' : ' ', digits,
                  p < 0 ? '-' : '+', p < 0 ? -p : p);
  return text;
}

// Both conversions of one good field agree with the reference bit for bit;
// the one-pass form takes it exactly when `plain`.
void expect_value(const std::string& f, bool plain) {
  ASSERT_EQ(f.size(), pevora::textio::kFieldWidth) << f;
  ASSERT_TRUE(is_result_field(f.data())) << '"' << f << '"';
  const double expected = result_field_value(f);
  EXPECT_EQ(bits_of(field_value(f.data())), bits_of(expected)) << '"' << f << '"';
  double v = -1.0;
  EXPECT_EQ(read_plain_field(f.data(), v), plain) << '"' << f << '"';
  if (plain) {
    EXPECT_EQ(bits_of(v), bits_of(expected)) << '"' << f << '"';
  }
}

TEST(FieldValue, EdgesOfTheExactPowersAndOfTheDoubles) {
  struct Case {
    const char* field;
    bool plain;  // within the one-pass form's exponents, -15 .. 29
  };
  const Case cases[] = {
      {" 0.1234568E+05", true},  {"-0.1234568E+05", true},
      {" 0.1000000E+01", true},  {" 0.9999999E+00", true},
      {" 0.8224786E-01", true},  {" 0.1000000E-14", true},
      {" 0.1000000E-15", true},  // digits / 10^22
      {" 0.9999999E-15", true},  {"-0.3333333E-15", true},
      {" 0.1000000E-16", false},                            // 10^23 is no double
      {" 0.9999999E-16", false}, {" 0.1000000E+29", true},  // digits x 10^22
      {" 0.9999999E+29", true},  {"-0.7777777E+29", true},
      {" 0.1000000E+30", false}, {" 0.9999999E+30", false},
      {" 0.1234567E+07", true},  // digits x 1
      {" 0.1234567E+08", true},  {" 0.1234567E+06", true},
      {" 0.9999999E+99", false}, {" 0.1000000E-99", false},
      {" 0.1000000+100", false}, {" 0.3497479-100", false},
      {" 0.2225074-307", false},                             // the smallest normal, rounded
      {" 0.2225073-307", false},                             // subnormal
      {" 0.4940656-323", false},                             // the smallest subnormal
      {" 0.9881313-323", false}, {" 0.1797693+309", false},  // below the largest double
      {"-0.1797693+309", false},
  };
  for (const Case& c : cases) expect_value(c.field, c.plain);

  EXPECT_EQ(field_value(" 0.4940656-323"), 0x1p-1074);
  EXPECT_EQ(field_value(" 0.9881313-323"), 0x2p-1074);  // 1e-323
  EXPECT_EQ(field_value(" 0.1797693+309"), 1.797693e308);
  EXPECT_EQ(bits_of(field_value(" 0.0000000E+00")), bits_of(0.0));
  EXPECT_TRUE(std::isnan(field_value(" NaN          ")));
  EXPECT_EQ(field_value(" Infinity     "), HUGE_VAL);
  EXPECT_EQ(field_value(" -Infinity    "), -HUGE_VAL);
  double v = 0.0;
  for (const char* f : {" 0.0000000E+00", " NaN          ", " Infinity     ", " -Infinity    "})
    EXPECT_FALSE(read_plain_field(f, v)) << '"' << f << '"';
}

// Random digits at every exponent the fields have, both signs.
TEST(FieldValue, EveryExponentAgainstTheLibrary) {
  std::mt19937 random(20261220);
  std::uniform_int_distribution<int> digits(1000000, 9999999);
  for (int p = -323; p <= 309; ++p) {
    for (int k = 0; k < 40; ++k) {
      const int d = k == 0 ? 1000000 : k == 1 ? 9999999 : digits(random);
      const std::string f = field(k % 2 == 1, d, p);
      if (!is_result_field(f.data())) continue;  // beyond the doubles at the two ends
      expect_value(f, p >= -15 && p <= 29);
    }
  }
}

// Any one byte of a good field changed: the one-pass form never takes a text
// that is no field, and gives the full conversion's value for one that is.
TEST(FieldValue, OnePassFormTakesNoTextThatIsNoField) {
  for (const std::string good : {" 0.1234568E+05", "-0.8224786E-01", " 0.9999999E+29"}) {
    for (std::size_t at = 0; at < good.size(); ++at) {
      for (int c = 0; c < 256; ++c) {
        std::string f = good;
        f[at] = static_cast<char>(c);
        double v = 0.0;
        const bool plain = read_plain_field(f.data(), v);
        if (!is_result_field(f.data())) {
          EXPECT_FALSE(plain) << '"' << f << "\" at " << at;
        } else if (plain) {
          EXPECT_EQ(bits_of(v), bits_of(field_value(f.data()))) << '"' << f << '"';
        }
      }
    }
  }
  double v = 0.0;
  for (const char* f : {" 0.1000000E-00", "+0.1234568E+05", " 1.1234568E+05", " 0,1234568E+05",
                        " 0.1234568e+05", " 0.1234568D+05", " 0.12345 8E+05", " 0.1234568E+5 "})
    EXPECT_FALSE(read_plain_field(f, v)) << '"' << f << '"';
}

}  // namespace
