// The reader of the record form: which fields and records it takes, the
// table text of their numbers, and the starts of records a cut file ends in.
#include "textio/result_record_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "test_support.h"
#include "textio/exponent_formatter.h"
#include "textio/field_value.h"

namespace {

using pevora::textio::check_record;
using pevora::textio::describe_fault;
using pevora::textio::format_field;
using pevora::textio::format_record;
using pevora::textio::is_record_start;
using pevora::textio::is_result_field;
using pevora::textio::RecordFault;
using pevora::textio::write_table_number;

// Only the field's address goes to the writer, not its length, so the argument must hold a full
// 14-character field. The result is built from the buffer and the returned value, and needs no
// terminating null in out.
std::string table_number(const std::string& field) {
  char out[pevora::textio::kTableNumberMax + 1];
  return std::string(out, write_table_number(field.data(), out));
}

std::string field_of(double value) {
  const auto f = format_field(value);
  return std::string(f.data(), f.size());
}

std::string record_of(double t, double x, double u) {
  const auto r = format_record(t, x, u);
  return std::string(r.data(), r.size());
}

using pevora::testing::result_field_value;

// Reads the whole text back with from_chars, which takes "nan", "inf" and "-inf" but neither a
// leading blank nor a plus sign. A blank sign place left in the table text would therefore fail
// here, as would unread characters at the end. The check is an EXPECT because ASSERT cannot be
// used in a function that returns a value.
double value_of_table_number(const std::string& text) {
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  EXPECT_TRUE(ec == std::errc() && ptr == text.data() + text.size()) << text;
  return v;
}

TEST(ResultField, TableTextOfEachShape) {
  // An exponent of three digits takes the letter's place in the field, and the table text puts the
  // E back: " 0.3497479-100" becomes "0.3497479E-100". A blank sign place and the blanks that pad
  // a word are dropped.
  const struct {
    const char* field;
    const char* table;
  } cases[] = {
      {" 0.1000000E-01", "0.1000000E-01"},
      {"-0.1234568E+05", "-0.1234568E+05"},
      {" 0.0000000E+00", "0.0000000E+00"},
      {" 0.3497479-100", "0.3497479E-100"},
      {"-0.1000000+100", "-0.1000000E+100"},
      {" 0.4940656-323", "0.4940656E-323"},
      {" 0.1797693+309", "0.1797693E+309"},
      {" NaN          ", "nan"},
      {" Infinity     ", "inf"},
      {" -Infinity    ", "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(is_result_field(c.field)) << c.field;
    EXPECT_EQ(table_number(c.field), c.table) << c.field;
  }
}

TEST(ResultField, RefusesWhatTheFormatterNeverWrites) {
  // Each string is 14 characters wide, so a refusal comes from its content and not its length. The
  // limit is as fine as the last digit: 0.1797694+309 is above the largest double, about
  // 1.79769313e308, while 0.1797693+309 in the test above is below it.
  const char* refused[] = {
      "-0.0000000E+00",  // zero shows no sign
      " 0.0123456E+00",  // a first digit of 0 belongs to zero alone
      " 0.1234567E-00",  // exponent 0 is "+00"
      " 0.1234567+099",  // three digits only from 100 on
      " 0.1234567-099",
      " 0.1234567e+01",  // the letter is E
      " 0.1234567D+01", "+0.1234567E+01", "  .1234567E+01", " 1.1234567E+01",
      " 0,1234567E+01", " 0.123456 E+01", " 0.1234567E+1 ", " 0.1234567E 01",
      " 0.1234567+310",  // beyond the largest double
      " 0.1797694+309",
      " 0.1000000-323",  // between the doubles below the normal range
      " 0.1000000-324", " 0.1000000-400",
      " 0.1000000-319",  // 1e-320 is no double; the nearest gives 0.9999889-320
      " nan          ", " NaN         x", "NaN           ", " Infinity    x",
      " -Infinity   0", " -NaN         ", "              ",
  };
  for (const char* field : refused) EXPECT_FALSE(is_result_field(field)) << '"' << field << '"';
}

// Every field the formatter writes is taken, and its table text reads as the
// seven digits of the field.
TEST(ResultField, EveryWrittenFieldReadsAsItsSevenDigits) {
  // The fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937_64 random(20261220);
  // Values at the edges of the form: 9.99999996e98 rounds up at seven digits to 0.1000000+100,
  // which moves it from a two-digit to a three-digit exponent, and 12345675 lies exactly halfway
  // between two seven-digit numbers. The powers of two sit at the ends of the subnormal and normal
  // ranges.
  const double specials[] = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             0x1p-1074,
                             -0x1p-1074,
                             0x1p-1073,
                             0x1p-1022,
                             0x1.fffffffffffffp-1023,
                             0x1.fffffffffffffp+1023,
                             1e-100,
                             1e-101,
                             9.99999996e98,
                             1e99,
                             0.99999995,
                             12345675.0,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::nan("")};
  // The expected number is read from the written field, not taken from v, because seven digits
  // seldom give v back: 12345675 can only return as a neighbour such as 12345680. A failed ASSERT
  // leaves this lambda alone, and the loops below go on with the next value.
  auto check = [](double v) {
    const std::string field = field_of(v);
    ASSERT_TRUE(is_result_field(field.data())) << '"' << field << "\" of " << v;
    const double expected = result_field_value(field);
    const double got = value_of_table_number(table_number(field));
    const double read = pevora::textio::field_value(field.data());
    // NaN compares unequal to itself, so it needs a branch of its own.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got)) << field;
      EXPECT_TRUE(std::isnan(read)) << field;
    } else {
      EXPECT_EQ(got, expected) << field;
      // EXPECT_EQ takes 0.0 and -0.0 as equal; the sign bit tells them apart.
      EXPECT_EQ(std::signbit(got), std::signbit(expected)) << field;
      // Reading the field directly and reading its table text must agree to the last bit.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(got)) << field;
    }
  };
  for (const double v : specials) check(v);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t bits = random();
    // An exponent of all ones means infinity or NaN; those are covered by the specials.
    if ((bits & 0x7ff0000000000000u) == 0x7ff0000000000000u) continue;  // non-finite
    double v;
    std::memcpy(&v, &bits, sizeof v);
    check(v);
    // Random bit patterns are subnormal only about once in 2,048, so every eighth turn adds one on
    // purpose. The shifted value is below 2^52, which puts the product below 2^-1022, the smallest
    // normal double; i % 40 is 0, 8, 16, 24 or 32 here and moves it further down, as far as 0.
    if (i % 8 == 0) check(std::ldexp(static_cast<double>(bits >> 12), -1074 - (i % 40)));
  }
}

// The writer's and the reader's view of the layout meet on the worked record.
TEST(ResultRecord, WriterAndReaderShareTheColumns) {
  using pevora::textio::RecordField;
  // The 47 bytes are a blank at 0, 15 and 30, a 14-character field at 1, 16 and 31, and "\r\n" at
  // 45 and 46. A field's first character is its sign place, so two blanks come before a positive
  // number.
  const std::string worked = "  0.1000000E-01  0.2500000E+00  0.8224786E+00\r\n";
  ASSERT_EQ(worked.size(), pevora::textio::kRecordWidth);
  EXPECT_EQ(pevora::textio::field_of(worked, RecordField::kTime), " 0.1000000E-01");
  EXPECT_EQ(pevora::textio::field_of(worked, RecordField::kPosition), " 0.2500000E+00");
  EXPECT_EQ(pevora::textio::field_of(worked, RecordField::kValue), " 0.8224786E+00");
  EXPECT_TRUE(pevora::textio::has_record_layout(worked.data()));

  // Filled with 'x' so that a byte set neither by the separators nor by a field shows as a
  // difference at the end.
  std::string laid_out(pevora::textio::kRecordWidth, 'x');
  pevora::textio::put_separators(laid_out.data());
  for (const RecordField f : pevora::textio::kRecordFields)
    std::memcpy(pevora::textio::record_field(laid_out.data(), f),
                pevora::textio::field_of(worked.data(), f), pevora::textio::kFieldWidth);
  EXPECT_EQ(laid_out, worked);
}

TEST(ResultRecord, FaultsInTheOrderTheyAreChecked) {
  const std::string good = record_of(0.01, 0.25, 0.8224786);
  ASSERT_EQ(check_record(good.data()), RecordFault::kNone);
  // Offsets count from the start of the record: 3 is the decimal point of the time, 26 and 41 are
  // the exponent letters of the position and the value.
  const struct {
    std::size_t at;
    const char* bytes;
    RecordFault fault;
  } cases[] = {
      {0, "x", RecordFault::kLayout},
      {15, "0", RecordFault::kLayout},
      {30, "-", RecordFault::kLayout},
      {45, "\n", RecordFault::kLayout},
      {46, "\r", RecordFault::kLayout},
      {3, "x", RecordFault::kTimeField},
      {26, "+", RecordFault::kPositionField},
      {41, "e", RecordFault::kValueField},
      {31, "-0.0000000E+00", RecordFault::kValueField},
      {3, "x", RecordFault::kTimeField},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps one row's damage out of the next.
    std::string r = good;
    r.replace(c.at, std::strlen(c.bytes), c.bytes);
    EXPECT_EQ(check_record(r.data()), c.fault) << c.at << " " << c.bytes;
  }
  std::string bad = good;
  // The replacement is 14 characters long like the field, so the separators and line end keep
  // their places and only the value field is at fault.
  bad.replace(31, 14, " 0.82247860+00");
  EXPECT_EQ(describe_fault(check_record(bad.data()), bad.data()),
            "its value field \" 0.82247860+00\" is not a number in the form of the result file");
  bad = good;
  bad[45] = '\n';
  // The text looked for is a backslash and an n, twice, then the closing quote: the message shows
  // line ends as escapes.
  EXPECT_NE(describe_fault(check_record(bad.data()), bad.data()).find("\\n\\n\""),
            std::string::npos);
}

// What a file killed while writing its last record ends in.
TEST(ResultRecord, EveryStartOfARecordIsTakenAndNoOther) {
  // Between them the records hold two-digit and three-digit exponents, subnormals, zero, NaN and
  // both infinities, so the cuts fall inside each of these shapes.
  for (const std::string& r : {record_of(0.01, 0.25, 0.8224786), record_of(1e300, -0.0, 0x1p-1074),
                               record_of(std::nan(""), std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity()),
                               record_of(1.7976931348623157e308, 1e-101, -0x1p-1073)}) {
    // Runs from one byte to one short of the record; the empty start and the whole record are not
    // asked about.
    for (std::size_t size = 1; size < r.size(); ++size) {
      EXPECT_TRUE(is_record_start(r.data(), size)) << size << ": " << r.substr(0, size);
    }
  }
  // Bytes count as a start when some continuation makes them a valid record, so a field is judged
  // before it is complete: "E-0" can still become "E-01", but "E-00" can become nothing.
  const struct {
    const char* bytes;
    bool start;
  } cases[] = {
      {" ", true},
      {"x", false},
      {"  0.1000000E-0", true},
      {"  0.1000000E-00", false},  // "-00" is no exponent
      {"  0.0000001", false},      // only zero has a first digit of 0
      {"  0.0000000E", true},
      {"  0.1000000E-01 ", true},
      {"  0.1000000E-01x", false},
      {"  0.4940656-32", true},   // only -323 completes it
      {"  0.1000000-32", false},  // no exponent from -320 to -329 fits these digits
      {"  0.1797693+30", true},
      {"  0.1797694+30", true},  // +300 .. +308 fit
      {"  NaN   ", true},
      {"  NaN  x", false},
      {"  -Inf", true},
      {"  -Inx", false},
      {"  0.1000000E-01  0.0000000E+00  NaN          \r", true},
      {"  0.1000000E-01  0.0000000E+00  NaN          \n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_record_start(c.bytes, std::strlen(c.bytes)), c.start) << '"' << c.bytes << '"';
}

}  // namespace
