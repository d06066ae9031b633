// The whole job, end to end: the built program in a fresh folder per case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "textio/field_value.h"
#include "textio/record_format.h"

namespace {

using pevora::testing::result_file_of;
using pevora::testing::run_pevora;
using pevora::testing::ScratchDir;

using pevora::testing::kRecord;
using pevora::textio::field_of;
using pevora::textio::RecordField;

std::string deck(const std::string& rod, const std::string& time, const std::string& sources,
                 const std::string& point) {
  return pevora::testing::deck({rod, time, sources, point});
}

const std::string kWorkedDeck = deck("1 1 0 1 3", "0.01 0.01 0.5", "1\nsource\n0.5 2", "0.25 5");

std::vector<std::string> records(const std::string& file) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at + kRecord <= file.size(); at += kRecord)
    out.push_back(file.substr(at, kRecord));
  return out;
}

// The number one field of a record reads as.
double field(const std::string& record, RecordField which) {
  return pevora::textio::field_value(field_of(record.data(), which));
}

// The text of one field of a record.
std::string text_of(const std::string& record, RecordField which) {
  return std::string(field_of(record, which));
}

TEST(Run, WorkedRunGivesItsFiveRecords) {
  const std::string expected =
      "  0.1000000E-01  0.0000000E+00  0.0000000E+00\r\n"
      "  0.1000000E-01  0.2500000E+00  0.8224786E+00\r\n"
      "  0.1000000E-01  0.5000000E+00  0.9954645E+00\r\n"
      "  0.1000000E-01  0.7500000E+00  0.8617562E+00\r\n"
      "  0.1000000E-01  0.1000000E+01  0.0000000E+00\r\n";
  EXPECT_EQ(result_file_of(kWorkedDeck), expected);
}

TEST(Run, TypicalRunWritesElevenRecordsFiftyTimes) {
  const std::string out = result_file_of(
      deck("1.0 1.0 0.0 1.0 9", "0.01 0.5 0.5", "1\nsource\n0.5 2.0", "0.3 5.0"));
  ASSERT_EQ(out.size(), 550 * kRecord);
  const auto recs = records(out);
  for (std::size_t k = 0; k < 50; ++k) {
    EXPECT_EQ(field(recs[11 * k], RecordField::kPosition), 0.0);
    EXPECT_EQ(text_of(recs[11 * k + 10], RecordField::kPosition), " 0.1000000E+01");
    EXPECT_EQ(text_of(recs[11 * k], RecordField::kTime),
              text_of(recs[11 * k + 10], RecordField::kTime));
  }
  EXPECT_EQ(text_of(recs.back(), RecordField::kTime), " 0.5000000E+00");
}

TEST(Run, TimeIsAccumulatedByAddition) {
  // Ten additions of 0.1 fall just short of 1.0, so an eleventh step is taken.
  const auto recs = records(result_file_of(deck("1 1 0 1 2", "0.1 1.0 0.5", "0\nsources", "0 0")));
  ASSERT_EQ(recs.size(), 11u * 4);
  EXPECT_EQ(text_of(recs.back(), RecordField::kTime), " 0.1100000E+01");
}

TEST(Run, AtLeastOneStepIsTaken) {
  for (const char* time : {"0.01 0.01 0.5", "0.01 0.0 0.5", "0.01 -5 1", "0.5 0.25 0.5"}) {
    EXPECT_EQ(result_file_of(deck("1 1 0 1 4", time, "0\nsources", "0 0")).size(), 6 * kRecord)
        << time;
  }
}

TEST(Run, BlowUpStopsAfterTheFirstStepAboveTen) {
  // Explicit scheme with a step far above its stability limit: the sign
  // oscillates and the amplitude grows each step.
  const auto recs = records(result_file_of(deck("1 1 0 1 5", "0.1 100 0", "0\nsources", "0 0")));
  ASSERT_EQ(recs.size() % 7, 0u);
  const std::size_t steps = recs.size() / 7;
  ASSERT_GT(steps, 1u);
  auto peak_of = [&](std::size_t k) {
    double peak = 0;
    for (std::size_t i = 0; i < 7; ++i)
      peak = std::fmax(peak, std::fabs(field(recs[7 * k + i], RecordField::kValue)));
    return peak;
  };
  EXPECT_GT(peak_of(steps - 1), 10.0);
  for (std::size_t k = 0; k + 1 < steps; ++k) EXPECT_LE(peak_of(k), 10.0) << k;
}

TEST(Run, ZeroLengthRodWritesNaNRecordsAndRunsToTheEnd) {
  const auto recs = records(result_file_of(deck("0 1 0 1 2", "0.25 1.0 0.5", "0\nsources", "0 0")));
  ASSERT_EQ(recs.size(), 4u * 4);
  EXPECT_EQ(recs[1], "  0.2500000E+00  0.0000000E+00  NaN          \r\n");
  EXPECT_EQ(recs[3], "  0.2500000E+00  0.0000000E+00  0.0000000E+00\r\n");
}

TEST(Run, EarlierResultFileIsReplacedByThisRunsRecords) {
  ScratchDir dir;
  dir.write("pevora.dat", kWorkedDeck);
  dir.write("pevora.out", std::string(100000, 'x'));
  ASSERT_EQ(run_pevora(dir.path()).exit_status, 0);
  EXPECT_EQ(dir.read("pevora.out"), result_file_of(kWorkedDeck));
}

TEST(Run, DeckLayoutVariantsReadAlike) {
  const std::string plain = result_file_of(kWorkedDeck);
  const std::string variants[] = {
      // the first group split over two lines, extra values after the last item
      deck("1 1 0 1\n3 99 remark", "0.01 0.01 0.5 7", "1\nsource\n0.5 2 extra", "0.25 5 x"),
      // counts in real form are truncated
      deck("1 1 0 1 3.7", "0.01 0.01 0.5", "1.0\nsource\n0.5 2", "0.25 5"),
      // CR LF line ends and no line end after the last line
      "h\r\n1 1 0 1 3\r\nh\r\n0.01 0.01 0.5\r\nh\r\n1\r\nh\r\n0.5 2\r\nh\r\n0.25 5",
  };
  for (const auto& v : variants) EXPECT_EQ(result_file_of(v), plain) << v;
}

TEST(Run, NoSourcesAndTenSources) {
  EXPECT_EQ(result_file_of(deck("1 1 0 1 3", "0.01 0.01 0.5", "0\nsources", "0.25 5")).size(),
            5 * kRecord);
  std::string ten = "10\nsources";
  for (int j = 0; j < 10; ++j) ten += "\n0.5 0.2";
  // Ten sources of 0.2 on one node act as one of 2.0 up to the last bits.
  const auto with_ten = records(result_file_of(deck("1 1 0 1 3", "0.01 0.01 0.5", ten, "0.25 5")));
  const auto with_one = records(result_file_of(kWorkedDeck));
  ASSERT_EQ(with_ten.size(), 5u);
  EXPECT_EQ(with_ten[2], with_one[2]);
}

// The first frame line of the call-stack table under the report line.
std::string first_frame(const std::string& err) {
  const auto heading = err.find(pevora::testing::kTableHeading);
  if (heading == std::string::npos) return "";
  const auto start = err.find('\n', heading) + 1;
  return err.substr(start, err.find('\n', start) - start);
}

TEST(Run, NoInteriorNodeFailsInTheSolve) {
  for (const char* nodes : {"0", "-1"}) {
    ScratchDir dir;
    dir.write("pevora.dat", deck(std::string("1 1 0 1 ") + nodes, "0.01 0.01 0.5", "0\ns", "0 0"));
    const auto r = run_pevora(dir.path());
    EXPECT_EQ(r.exit_status, 161) << nodes;
    EXPECT_NE(first_frame(r.err).find("  TDMA  "), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("pevora.out"), "");
  }
}

}  // namespace
