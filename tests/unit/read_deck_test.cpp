// Where the deck reader's errors arise: the line, the column in bytes and the
// read under way, and the name the deck layout gives that item. The deck
// comes from a source of the test's own (in pieces, as a pipe gives it) and
// the errors are thrown, with no file and no report in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "driver/deck_reader.h"
#include "model/run_parameters.h"
#include "test_support.h"
#include "textio/deck_source.h"
#include "textio/free_form_reader.h"

namespace {

using pevora::textio::ReadError;
using pevora::textio::ReadErrorKind;

// `text`, handed out at most `piece` bytes a read; a read that would bring
// byte `refuse_at` fails with EIO; with `endless`, bytes 'h' follow the text
// without end (a deck linked to a device, say).
class TextSource final : public pevora::textio::DeckSource {
 public:
  TextSource(std::string text, std::size_t piece, std::size_t refuse_at, bool endless)
      : text_(std::move(text)), piece_(piece), refuse_at_(refuse_at), endless_(endless) {}
  long read(unsigned char* buffer, std::size_t size, int& os_code) override {
    if (at_ == refuse_at_) {
      os_code = EIO;
      return -1;
    }
    std::size_t n = std::min({size, piece_, refuse_at_ - at_});
    if (!endless_) n = std::min(n, text_.size() - at_);
    const std::size_t from_text = at_ < text_.size() ? std::min(n, text_.size() - at_) : 0;
    std::memcpy(buffer, text_.data() + at_, from_text);
    std::memset(buffer + from_text, 'h', n - from_text);
    at_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string text_;
  std::size_t piece_, refuse_at_;
  bool endless_;
  std::size_t at_ = 0;
};

class ThrowingErrors final : public pevora::textio::DeckErrors {
 public:
  [[noreturn]] void fail(const ReadError& error) override { throw error; }
};

struct Row {
  const char* what;
  std::string deck;
  ReadErrorKind kind;
  std::int64_t line, column;
  const char* item;  // as name_of_item gives it
  std::size_t refuse_at = std::string::npos;
  bool endless = false;
};

using pevora::testing::deck;
using pevora::testing::first_lines;

TEST(ReadDeck, ErrorsCarryTheirLineColumnAndItem) {
  const std::string example = deck();  // ten lines; the groups on lines 2, 4, 6, 8, 10
  const std::size_t line4 = first_lines(example, 3).size();
  const Row rows[] = {
      {"empty deck", "", ReadErrorKind::kEndOfFile, 1, 1, "header line 1"},
      {"deck ends before the sources", first_lines(example, 7), ReadErrorKind::kEndOfFile, 8, 1,
       "source 1 position"},
      {"deck ends inside the rod group", "h\n1.0 1.0\n\n", ReadErrorKind::kEndOfFile, 4, 1,
       "decay"},
      {"end-of-file mark for the source count", first_lines(example, 5) + "\x1A\r\nmore\n",
       ReadErrorKind::kEndOfFile, 6, 1, "source_count"},
      {"text for the end time", deck({.time = "0.01 half 0.5"}), ReadErrorKind::kSyntaxError, 4, 6,
       "end_time"},
      {"')' for theta", deck({.time = "0.01 0.5 )"}), ReadErrorKind::kSyntaxError, 4, 10, "theta"},
      {"node count beyond 32 bits", deck({.rod = "1.0 1.0 0.0 1.0 2147483648"}),
       ReadErrorKind::kConversionError, 2, 17, "node_count"},
      {"node count on the group's second line", deck({.rod = "1.0 1.0\n\t0.0, 1.0, x9"}),
       ReadErrorKind::kSyntaxError, 3, 12, "node_count"},
      {"a repeat that overflows: at the repeat", deck({.time = "0.01 2*1e999"}),
       ReadErrorKind::kConversionError, 4, 6, "end_time"},
      {"quoted text for the second source's strength",
       deck({.sources = "2\nsources\n0.5 2.0\n0.6 'two'"}), ReadErrorKind::kConversionError, 9, 5,
       "source 2 strength"},
      {"a pair not closed: at its '('", deck({.point = "0.3 (5.0;"}), ReadErrorKind::kSyntaxError,
       10, 5, "point_decay"},
      {"CR LF line ends count no CR",
       "h\r\n1.0 1.0 0.0 1.0 9\r\nh\r\n0.01 0.5 0.5 ;\r\n"
       "h\r\n?",
       ReadErrorKind::kSyntaxError, 6, 1, "source_count"},
      {"a refused read", example, ReadErrorKind::kReadError, 4, 6, "end_time", line4 + 5},
      {"a refused read for the next line", example, ReadErrorKind::kReadError, 4, 1, "time_step",
       line4},
      {"an endless header line", "h", ReadErrorKind::kRecordTooLong, 1,
       pevora::textio::kMaxLineLength + 1, "length", std::string::npos, true},
  };
  auto buffer = std::make_unique<pevora::textio::ReaderBuffer>();
  for (const Row& row : rows) {
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{1}}) {
      if (row.endless && piece == 1) continue;  // a GiB a byte at a time: no news
      SCOPED_TRACE(std::string(row.what) + ", pieces of " + std::to_string(piece));
      TextSource source(row.deck, piece, row.refuse_at, row.endless);
      ThrowingErrors errors;
      pevora::textio::FreeFormReader reader(source, errors, *buffer);
      pevora::model::RunParameters run;
      try {
        pevora::driver::read_deck(reader, run);
        ADD_FAILURE() << "no error";
      } catch (const ReadError& error) {
        EXPECT_EQ(error.kind, row.kind);
        EXPECT_EQ(error.line, row.line);
        EXPECT_EQ(error.column, row.column);
        EXPECT_EQ(error.os_code, row.kind == ReadErrorKind::kReadError ? EIO : 0);
        EXPECT_EQ(error.header == 0, error.group != 0) << "one read under way";
        EXPECT_STREQ(pevora::driver::name_of_item(error, run.source_count).text, row.item);
      }
    }
  }
}

// `before`, then `count` bytes `filler`, then `after`, a megabyte a read:
// lines of a GiB without holding one.
class LongLineSource final : public pevora::textio::DeckSource {
 public:
  LongLineSource(std::string before, char filler, std::size_t count, std::string after)
      : text_(std::move(before)), after_(std::move(after)), filler_(filler), count_(count) {}
  long read(unsigned char* buffer, std::size_t size, int&) override {
    size = std::min(size, std::size_t{1} << 20);
    std::size_t n = 0;
    while (n < size && stage_ < 3) {
      const std::size_t left = stage_ == 1 ? count_ - at_ : text_.size() - at_;
      const std::size_t take = std::min(size - n, left);
      if (stage_ == 1) {
        std::memset(buffer + n, filler_, take);
      } else {
        std::memcpy(buffer + n, text_.data() + at_, take);
      }
      n += take;
      at_ += take;
      if (at_ == (stage_ == 1 ? count_ : text_.size())) {
        ++stage_;
        at_ = 0;
        if (stage_ == 2) text_ = after_;
      }
    }
    return static_cast<long>(n);
  }

 private:
  std::string text_, after_;
  char filler_;
  std::size_t count_;
  int stage_ = 0;  // 0 before, 1 the filler, 2 after, 3 done
  std::size_t at_ = 0;
};

bool long_tests() {
  const char* flag = std::getenv("PEVORA_LONG_TESTS");
  return flag != nullptr && std::string(flag) == "1";
}

// A line of exactly the limit reads, one byte more is 22: a header line,
// skipped whole, and a line whose items the rod group goes on from onto the
// next (read byte by byte, some seconds a GiB), each with either line end,
// which the limit does not count. The group's lines are left to
// PEVORA_LONG_TESTS=1.
TEST(ReadDeck, LinesOfTheLengthLimitAndOnePast) {
  const std::string example = deck();
  const std::string rod = "1.0 1.0";  // the group's first line ends here
  const std::string rod_goes_on = "\n0.0 1.0 7\n";
  const auto limit = static_cast<std::size_t>(pevora::textio::kMaxLineLength);
  struct Case {
    const char* what;
    std::string before;
    char filler;
    std::size_t count;
    std::string after;
    std::int64_t too_long_on;  // the line 22 names, or 0 for a deck that reads
    bool slow = false;
  };
  const std::string header = first_lines(example, 1);
  const std::string rest_after_header = example.substr(header.size());
  const std::string rest_after_rod = example.substr(first_lines(example, 2).size());
  const std::string crlf_rod_goes_on = "\r" + rod_goes_on;
  const Case cases[] = {
      {"header line of the limit", "", 'h', limit, "\n" + rest_after_header, 0},
      {"header line of the limit, CR LF", "", 'h', limit, "\r\n" + rest_after_header, 0},
      {"header line one past", "", 'h', limit + 1, "\n" + rest_after_header, 1},
      {"rod line of the limit", header, ' ', limit - rod.size(), rod + rod_goes_on + rest_after_rod,
       0, true},
      {"rod line of the limit, CR LF", header, ' ', limit - rod.size(),
       rod + crlf_rod_goes_on + rest_after_rod, 0, true},
      {"rod line one past", header, ' ', limit - rod.size() + 1, rod + rod_goes_on + rest_after_rod,
       2, true},
  };
  auto buffer = std::make_unique<pevora::textio::ReaderBuffer>();
  for (const Case& c : cases) {
    if (c.slow && !long_tests()) continue;
    SCOPED_TRACE(c.what);
    LongLineSource source(c.before, c.filler, c.count, c.after);
    ThrowingErrors errors;
    pevora::textio::FreeFormReader reader(source, errors, *buffer);
    pevora::model::RunParameters run;
    try {
      pevora::driver::read_deck(reader, run);
      EXPECT_EQ(c.too_long_on, 0) << "no error";
      EXPECT_EQ(run.node_count, c.filler == ' ' ? 7 : 9);
    } catch (const ReadError& error) {
      EXPECT_EQ(error.kind, ReadErrorKind::kRecordTooLong) << static_cast<int>(error.kind);
      EXPECT_EQ(error.line, c.too_long_on);
      EXPECT_EQ(error.column, pevora::textio::kMaxLineLength + 1);
    }
  }
}

// Every value lands in its own field: the k-th number of the deck is k, so
// a field wired to the wrong item shows.
TEST(ReadDeck, EachValueReachesItsField) {
  const std::string text = "h\n1 2 3 4 5\nh\n6 7 8\nh\n2\nh\n10 11\n12 13\nh\n14 15\n";
  TextSource source(text, std::size_t{1} << 20, std::string::npos, false);
  ThrowingErrors errors;
  auto buffer = std::make_unique<pevora::textio::ReaderBuffer>();
  pevora::textio::FreeFormReader reader(source, errors, *buffer);
  pevora::model::RunParameters run;
  pevora::driver::read_deck(reader, run);
  const double reals[] = {run.length,
                          run.diffusivity,
                          run.decay,
                          run.rate_factor,
                          run.time_step,
                          run.end_time,
                          run.theta,
                          run.source_position[1],
                          run.source_strength[1],
                          run.source_position[2],
                          run.source_strength[2],
                          run.point_position,
                          run.point_decay};
  const double expected[] = {1, 2, 3, 4, 6, 7, 8, 10, 11, 12, 13, 14, 15};
  for (std::size_t k = 0; k < std::size(reals); ++k) EXPECT_EQ(reals[k], expected[k]) << k;
  EXPECT_EQ(run.node_count, 5);
  EXPECT_EQ(run.source_count, 2);
  EXPECT_EQ(run.source_position[3], 0.0);  // beyond the count: untouched
}

}  // namespace
