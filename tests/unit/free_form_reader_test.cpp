/*
 * Feeds deck texts to the free-form reader and checks the item values, header lines and error
 * numbers that come out. Deck holds a text in memory behind a reader, Group supplies the items one
 * read fills, and check_rows takes a table of rows through both, with a fresh deck for each row.
 * The throwing end hook must be installed before a read that may fail, because it turns the end of
 * the run into a FatalEnd the tests can catch. Among the error numbers, 24 is the end of the file,
 * 59 broken syntax and 64 a well-formed text that the item or repeat count cannot take.
 */
#include "textio/free_form_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "runtime/deck_connection.h"
#include "test_support.h"
#include "textio/number_text.h"

namespace {

using pevora::runtime::UnitConnection;
using pevora::testing::FatalEnd;
using pevora::textio::FreeFormReader;
using pevora::textio::ItemTarget;
using pevora::textio::kHeaderWidth;

// No row's text yields either marker, so a marker still in place after a read shows that the item
// was not written.
constexpr double kKeep = 0x1.abcdp+77;      // a real item the group leaves unchanged
constexpr std::int32_t kIntKeep = -777777;  // the same for an integer item

using pevora::runtime::DeckConnection;
using pevora::textio::ReaderBuffer;

// A deck held in memory, connected as unit 5 and read as the program reads
// its deck: errors end the run with the program's reports.
class Deck {
 public:
  // The members are built in the order of their declarations below, not of this list: the source
  // needs the connection, and the reader needs the source and the buffer. Keep that order when
  // adding a member.
  explicit Deck(std::string_view text)
      : connection_(pevora::testing::memory_connection(5, "/deck/pevora.dat", text)),
        source_(connection_),
        buffer_(std::make_unique<ReaderBuffer>()),
        reader_(std::make_unique<FreeFormReader>(source_, source_, *buffer_)) {}
  ~Deck() { close(connection_.handle); }
  FreeFormReader& reader() { return *reader_; }

  // The next header line, trailing blanks removed.
  std::string header() {
    char text[kHeaderWidth];
    reader_->read_header_line(text);
    std::string line(text, kHeaderWidth);
    // For a line of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text
    // is erased and the result is empty.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
  }

 private:
  UnitConnection connection_;
  DeckConnection source_;
  std::unique_ptr<ReaderBuffer> buffer_;
  std::unique_ptr<FreeFormReader> reader_;
};

// One group read: the values its items hold afterwards (kKeep where untouched).
struct Group {
  double reals[6] = {kKeep, kKeep, kKeep, kKeep, kKeep, kKeep};
  std::int32_t ints[6] = {kIntKeep, kIntKeep, kIntKeep, kIntKeep, kIntKeep, kIntKeep};

  // kinds: one letter per item, R for real and I for integer.
  void read(FreeFormReader& reader, std::string_view kinds) {
    std::vector<ItemTarget> t;
    for (std::size_t i = 0; i < kinds.size(); ++i)
      t.push_back(kinds[i] == 'R' ? ItemTarget::real(reals[i]) : ItemTarget::integer(ints[i]));
    // A braced list has its length fixed in the source, so each item count needs a call of its
    // own. A letter other than R makes an integer item.
    switch (t.size()) {
      case 1: return reader.read_group({t[0]});
      case 2: return reader.read_group({t[0], t[1]});
      case 3: return reader.read_group({t[0], t[1], t[2]});
      case 4: return reader.read_group({t[0], t[1], t[2], t[3]});
      case 5: return reader.read_group({t[0], t[1], t[2], t[3], t[4]});
      default: FAIL() << "1 to 5 items";
    }
  }
};

// One table entry: a deck text, the items to read from it, and either the values or the error
// number expected. In want, kKeep marks an untouched item of either kind.
struct Row {
  std::string text;
  std::string_view kinds;
  std::vector<double> want;    // per item; integer items compare as int32
  int error = 0;               // expected error number instead of values
  const char* next = nullptr;  // the header line expected after the group
};

std::string printable(std::string_view text) {
  std::string out;
  for (const unsigned char c : text.substr(0, 120)) {
    if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
    else out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
  }
  return text.size() > 120 ? out + "..." : out;
}

// The header read after the group sits in the same try block, so an error raised there is compared
// with the row's error number too.
void check_rows(const std::vector<Row>& rows) {
  pevora::testing::install_throwing_end_hook();
  for (const Row& row : rows) {
    SCOPED_TRACE("deck text: " + printable(row.text));
    Deck deck(row.text);
    Group group;
    try {
      group.read(deck.reader(), row.kinds);
      if (row.next != nullptr) {
        EXPECT_EQ(deck.header(), row.next);
      }
    } catch (const FatalEnd& end) {
      EXPECT_EQ(end.exit_status, row.error) << end.report;
      continue;
    }
    // Reached only when nothing was thrown, so a row that names an error has failed here. The size
    // test also keeps the loop below inside want.
    if (row.error != 0 || row.want.size() != row.kinds.size()) {
      ADD_FAILURE() << "no error reported, or a row without one value per item";
      continue;
    }
    for (std::size_t i = 0; i < row.kinds.size(); ++i) {
      // Comparing bits tells -0.0 from 0.0, which rows such as \"-0\" and \"-1e-400\" depend on.
      if (row.kinds[i] == 'R') {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(group.reals[i]),
                  std::bit_cast<std::uint64_t>(row.want[i]))
            << "item " << i << ": got " << std::hexfloat << group.reals[i] << ", want "
            << row.want[i];
      } else {
        // kKeep lies far outside the range of int32, so it must be swapped for kIntKeep before the
        // cast, which would otherwise be undefined.
        const std::int32_t want = row.want[i] == kKeep ? kIntKeep
                                                       : static_cast<std::int32_t>(row.want[i]);
        EXPECT_EQ(group.ints[i], want) << "item " << i;
      }
    }
  }
}

// Reads header lines until one ends in an error and returns its number. The loop has no other way
// out, so it relies on the end of the text being reported.
int error_of(std::string_view text) {
  pevora::testing::install_throwing_end_hook();
  Deck deck(text);
  try {
    while (true) deck.header();
  } catch (const FatalEnd& end) {
    return end.exit_status;
  }
}

std::string repeated(std::size_t count, char c) { return std::string(count, c); }

// The exact decimal expansion of m x 2^-1075 (m small), as a number text.
std::string times_half_smallest_subnormal(unsigned m) {
  // The first entry may exceed 9, since the first multiplication splits it: m = 3 becomes 15,
  // stored as {5, 1}, and then 75, stored as {5, 7}.
  std::vector<int> digits{static_cast<int>(m)};  // little-endian decimal of m x 5^1075
  for (int k = 0; k < 1075; ++k) {
    int carry = 0;
    for (int& d : digits) {
      const int v = d * 5 + carry;
      d = v % 10;
      carry = v / 10;
    }
    while (carry) {
      digits.push_back(carry % 10);
      carry /= 10;
    }
  }
  std::string text;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) text += static_cast<char>('0' + *it);
  // Since 2^-1075 equals 5^1075 x 10^-1075, the digits are padded to 1075 places. For m = 1 there
  // are 752 digits behind 323 zeros. A product longer than 1075 digits would make the count wrap.
  return "0." + std::string(1075 - text.size(), '0') + text;  // m x 5^1075 x 10^-1075
}

// ---- Lines ----------------------------------------------------------------

TEST(FreeFormReader, LineEndsReadAlike) {
  for (const char* end : {"\n", "\r\n"}) {
    for (const bool final_end : {true, false}) {
      const std::string e = end;
      std::string text = "title" + e + "1.0 2.0" + e + "3.0 4" + e + "last";
      if (final_end) text += e;
      SCOPED_TRACE(printable(text));
      Deck deck(text);
      Group group;
      EXPECT_EQ(deck.header(), "title");
      group.read(deck.reader(), "RRRI");
      EXPECT_EQ(deck.header(), "last");
      EXPECT_EQ(group.reals[0], 1.0);
      EXPECT_EQ(group.reals[2], 3.0);
      EXPECT_EQ(group.ints[3], 4);
    }
  }
}

TEST(FreeFormReader, HeaderLines) {
  pevora::testing::install_throwing_end_hook();
  const std::string long_line = repeated(79, 'a') + "bc,'\"" + repeated(20, 'z');
  Deck deck("\n" + long_line + "\n\xEF\xBB\xBFtitle\nx\ry\r\r\n\t a,b\n" + repeated(1 << 20, 'q') +
            "\nafter\n\x1A"
            "x\n");
  // Read without Deck::header, which would strip the padding and hide whether all 80 bytes were
  // filled.
  char text[kHeaderWidth];
  deck.reader().read_header_line(text);
  EXPECT_EQ(std::string(text, kHeaderWidth), repeated(80, ' '));  // an empty line: all blanks
  EXPECT_EQ(deck.header(), repeated(79, 'a') + "b");              // the first 80 bytes only
  EXPECT_EQ(deck.header(), "\xEF\xBB\xBFtitle");                  // a byte-order mark is text
  EXPECT_EQ(deck.header(), "x\ry\r");                             // one CR before LF dropped
  EXPECT_EQ(deck.header(), "\t a,b");
  EXPECT_EQ(deck.header(), repeated(80, 'q'));  // a 1 MB line
  EXPECT_EQ(deck.header(), "after");
  EXPECT_EQ(deck.header(),
            "\x1A"
            "x");  // not the end-of-file mark
  EXPECT_EQ(error_of(""), 24);
}

TEST(FreeFormReader, EndOfFile) {
  // A line of the single byte 0x1A ends the file, whatever follows it.
  for (const char* text : {"", "h\n", "h\n\x1A\nmore\n", "h\n\x1A", "h\n\x1A\r\n", "h\n\x1A\r"}) {
    EXPECT_EQ(error_of(text), 24) << printable(text);
  }
  // The second row shows that the mark stops a group as well: were it skipped, 2.0 would fill the
  // second item and no error would come. Blank lines and an open quote also run on to the end.
  check_rows({
      {"1.0 2.0 3.0 4.0", "RRRRI", {}, 24},
      {"1.0\n\x1A\n2.0\n", "RR", {}, 24},
      {"\n\n  \n", "R", {}, 24},
      {"'open text\nstill open", "R", {}, 24},
      {"1.0\r", "R", {1.0}},  // a CR just before the end of the file counts as the line end
  });
}

TEST(FreeFormReader, ReportNamesTheDeck) {
  pevora::testing::install_throwing_end_hook();
  Deck deck("abc\n");
  try {
    Group().read(deck.reader(), "R");
    FAIL() << "no report";
  } catch (const FatalEnd& end) {
    EXPECT_EQ(end.exit_status, 59);
    EXPECT_NE(end.report.find("list-directed I/O syntax error, unit 5, file /deck/pevora.dat"),
              std::string::npos)
        << end.report;
  }
}

TEST(FreeFormReader, ReadRefusedByTheSystem) {
  pevora::testing::install_throwing_end_hook();
  UnitConnection directory;
  directory.unit_number = 5;
  std::strcpy(directory.full_path, "/tmp");
  // Linux lets a directory be opened for reading but refuses the read itself, which gives a
  // failing read on a valid handle.
  directory.handle = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory.handle, 0);
  DeckConnection source(directory);
  auto buffer = std::make_unique<ReaderBuffer>();
  auto reader = std::make_unique<FreeFormReader>(source, source, *buffer);
  char text[kHeaderWidth];
  try {
    reader->read_header_line(text);
    // ADD_FAILURE carries on where FAIL would return from the test, so the handle is still closed
    // below.
    ADD_FAILURE() << "no report";
  } catch (const FatalEnd& end) {
    EXPECT_EQ(end.exit_status, 39);
  }
  close(directory.handle);
}

// ---- Separators, nulls, slash ---------------------------------------------

TEST(FreeFormReader, Separators) {
  // Blanks and a line end around a comma belong to that one separator. Text after the last item is
  // never examined, so \"!remark\" passes there but gives 59 where a third value is due, while
  // \"Fine\" is read as the logical F, hence 0.
  check_rows({
      {"1.0,2.0,3.0", "RRR", {1, 2, 3}},
      {"1.0 2.0 3.0", "RRR", {1, 2, 3}},
      {"1.0, 2.0 , 3.0", "RRR", {1, 2, 3}},
      {"1.0\t2.0\t3.0", "RRR", {1, 2, 3}},
      {"1.0\n2.0\n3.0\nnext", "RRR", {1, 2, 3}, 0, "next"},
      {"1.0,\n2.0,\n3.0", "RRR", {1, 2, 3}},
      {"1.0\n,2.0\n,3.0", "RRR", {1, 2, 3}},
      {"\n\n \t\n1.0 2.0 3.0", "RRR", {1, 2, 3}},
      {"1,5", "RR", {1, 5}},  // a comma is never part of a number
      {"1.0 2.0 3.0 4.0 )(*'\nnext", "RRR", {1, 2, 3}, 0, "next"},
      {"1.0 2.0 3.0 !remark\nnext", "RRR", {1, 2, 3}, 0, "next"},
      {"1.0 2.0 !remark", "RRR", {}, 59},
      {"1.0 2.0 Fine remark", "RRR", {1, 2, 0}},
  });
}

TEST(FreeFormReader, NullsAndSlash) {
  // A null uses up an item without writing it, and a slash leaves all remaining items alone and
  // drops the rest of its line. In \"1.0,\\n,2.0\\n3.0\" the second comma makes item 2 null, item
  // 3 takes 2.0, and 3.0 is not needed.
  check_rows({
      {",2.0", "RR", {kKeep, 2}},
      {"1.0,,3.0", "RRR", {1, kKeep, 3}},
      {"1.0 , , 3.0", "RRR", {1, kKeep, 3}},
      {", , 3", "RRI", {kKeep, kKeep, 3}},
      {"1.0,\n,2.0\n3.0", "RRR", {1, kKeep, 2}},  // comma at end of a line and start of the next
      {"1.0,\n\n,3.0", "RRR", {1, kKeep, 3}},
      {"1.0 /\nnext", "RRR", {1, kKeep, kKeep}, 0, "next"},
      {"1.0/ 2.0\nnext", "RRI", {1, kKeep, kKeep}, 0, "next"},
      {"/", "RI", {kKeep, kKeep}},
      {",/", "RR", {kKeep, kKeep}},
  });
}

TEST(FreeFormReader, RepeatCounts) {
  // A repeated value is converted anew for each item, so \"2*1.5\" gives 1.5 to a real and 1 to an
  // integer. Counts of zero or below act as one. In \"2*,,7\" the count covers two nulls and the
  // second comma supplies the third, so 7 is never reached. The count must be a plain integer that
  // fits int32, or the error is 64.
  check_rows({
      {"3*2.5\nnext", "RRR", {2.5, 2.5, 2.5}, 0, "next"},
      {"2*, 7", "RRR", {kKeep, kKeep, 7}},
      {"2* 7", "RRR", {kKeep, kKeep, 7}},
      {"2*\n7", "RRR", {kKeep, kKeep, 7}},
      {"2*,,7", "RRR", {kKeep, kKeep, kKeep}},  // the second comma is a null of its own
      {"5*1.0", "RRRRI", {1, 1, 1, 1, 1}},
      {"2*1.5", "RI", {1.5, 1}},
      {"0*4 5", "RR", {4, 5}},
      {"-3*4 5", "RR", {4, 5}},
      {"+1*4 5", "RR", {4, 5}},
      {"4*1.5\nnext", "RR", {1.5, 1.5}, 0, "next"},  // pending repeats end with the group
      {"2*T 3", "RIR", {-1, -1, 3}},
      {"2*/ 5", "RRR", {kKeep, kKeep, kKeep}},
      {"1.0 2*(1.5,0)", "RRR", {1, 1.5, 1.5}},
      {"2*3*4 9", "RRRR", {4, 4, 4, 9}},  // the last count applies
      {"*5", "R", {}, 59},
      {"2**3", "RR", {}, 59},
      {"2*)", "RR", {}, 59},
      {"abc*1", "R", {}, 59},
      {"1.5*2", "RR", {}, 64},
      {"1e1*2", "RR", {}, 64},
      {"1-2*3", "RR", {}, 64},
      {"2147483648*1", "RR", {}, 64},
      {"2147483647*1", "RR", {1, 1}},
      {"2*1e999", "RR", {}, 64},
      {"2*'x'", "RR", {}, 64},
  });
}

// ---- Values ---------------------------------------------------------------

TEST(FreeFormReader, RealConversion) {
  // A sign alone can start the exponent, so \"1-2\" is 0.01, and a letter with nothing after it
  // counts as exponent 0. 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes down
  // to 2^53; the next tie, 2^53 + 3, goes up to 2^53 + 4.
  check_rows({
      {"1.0+3", "R", {1000}},
      {"1-2", "R", {0x1.47ae147ae147bp-7}},
      {"1.5q2", "R", {150}},
      {"1.5D2", "R", {150}},
      {"1.5d+02", "R", {150}},
      {"15E1", "R", {150}},
      {".5", "R", {0.5}},
      {"5.", "R", {5}},
      {"5e", "R", {5}},
      {"5.D", "R", {5}},
      {"+5", "R", {5}},
      {"007.50", "R", {7.5}},
      {"1e0010", "R", {1e10}},
      {"0.1", "R", {0x1.999999999999ap-4}},
      {"0", "R", {0.0}},
      {"-0", "R", {-0.0}},
      {"-0.0e5", "R", {-0.0}},
      {"0e999999", "R", {0.0}},
      {"9007199254740993", "R", {0x1p53}},  // halfway: ties to even
      {"9007199254740995", "R", {0x1.0000000000002p53}},
      {"1.7976931348623157e308", "R", {std::numeric_limits<double>::max()}},
      {"1e309", "R", {}, 64},
      {"-1e309", "R", {}, 64},
      {"1.7976931348623159e308", "R", {}, 64},  // rounds beyond the largest double
      {"1e5.5", "R", {}, 64},
      {"1+2+3", "R", {}, 64},
      {"1e5-3", "R", {}, 64},
      {"1+5e3", "R", {}, 64},
      {".+5", "R", {}, 64},
  });
}

TEST(FreeFormReader, UnderflowAndSubnormals) {
  // Underflow is no error and keeps the sign. Three halves of the smallest subnormal tie between
  // one and two units and go to two, the even one. A single 1 behind 10000 zeros still lifts the
  // exact half to one unit, so distant digits may not be dropped.
  check_rows({
      {"1e-400", "R", {0.0}},
      {"-1e-400", "R", {-0.0}},
      {"4.9406564584124654e-324", "R", {0x0.0000000000001p-1022}},
      {"2.2250738585072011e-308", "R", {0x0.fffffffffffffp-1022}},
      {"1e-310", "R", {0x0.012688b70e62bp-1022}},
      {"2.4703282292062327e-324", "R", {0.0}},  // just below half the smallest subnormal
      {"-2.4703282292062328e-324", "R", {-0x0.0000000000001p-1022}},
      {times_half_smallest_subnormal(1), "R", {0.0}},  // exactly half: ties to even zero
      {"-" + times_half_smallest_subnormal(1), "R", {-0.0}},
      {times_half_smallest_subnormal(1) + repeated(10000, '0') + "1",
       "R",
       {0x0.0000000000001p-1022}},
      {times_half_smallest_subnormal(3), "R", {0x0.0000000000002p-1022}},
      {times_half_smallest_subnormal(3) + "0e-0", "I", {0}},
  });
}

TEST(FreeFormReader, LongNumberTexts) {
  const std::string one_and_half_ulp = "1.00000000000000011102230246251565404236316680908203125";
  // Digits and exponent have to be weighed together: a 1 with 400 zeros and e-400 is 1, though the
  // digits alone exceed the doubles. The tie text is 1 + 2^-53; cutting its last digit, 5, and
  // adding 4 and a run of nines puts the value just below the tie, so it rounds to 1.
  check_rows({
      {repeated(5000, '0') + "1.5", "R", {1.5}},
      {"0." + repeated(5000, '0') + "15e5002", "R", {15}},
      {"-" + repeated(5000, '0') + "7", "I", {-7}},
      {"1e000000000000000000000000000001", "R", {10}},
      {"1e-999999999999999999999999999999", "R", {0.0}},
      {"1e+999999999999999999999999999999", "R", {}, 64},
      {"0e999999999999999999999999999999", "R", {0.0}},
      {"1" + repeated(400, '0') + "e-400", "R", {1}},
      {repeated(1000, '9') + "e-1000", "R", {1}},
      {one_and_half_ulp + repeated(10000, '0'), "R", {1}},  // a tie: to even
      {one_and_half_ulp + repeated(10000, '0') + "1", "R", {0x1.0000000000001p0}},
      {one_and_half_ulp.substr(0, 54) + "4" + repeated(10000, '9'), "R", {1}},
      {repeated(1 << 20, ' ') + "2.5", "R", {2.5}},  // a 1 MB line
  });
}

TEST(FreeFormReader, IntegerConversion) {
  // Plain integer texts are checked against int32, but texts with a point or exponent letter are
  // truncated toward zero and keep their low 32 bits: 3e9 - 2^32 is -1294967296. Beyond the 64-bit
  // range the result is 0, as for 1e19.
  check_rows({
      {"9 +9 009 9.0 9.9", "IIIII", {9, 9, 9, 9, 9}},
      {"0.9e1 9e0 -2.7 2.7 -0", "IIIII", {9, 9, -2, 2, 0}},
      {"20.0 2e1 0.2d2 2.0+1", "IIII", {20, 20, 20, 20}},
      {"2147483647 -2147483648 -00002147483648", "III", {2147483647, -2147483648.0, -2147483648.0}},
      {"3e9 2147483648.0 4294967296.5", "III", {-1294967296, -2147483648.0, 0}},
      {"1e19 -9.2233720368547758e18 9.2233720368547748e18", "III", {0, 0, -1024}},
      {"T .f", "II", {-1, 0}},
      {"2147483648", "I", {}, 64},
      {"-2147483649", "I", {}, 64},
      {"99999999999999999999", "I", {}, 64},
      {"1-2", "I", {}, 64},
      {"1+3", "I", {}, 64},
      {"1e309", "I", {}, 64},
      {"1e5.5", "I", {}, 64},
      {"'9'", "I", {}, 64},
  });
}

TEST(FreeFormReader, NumberRules) {
  // These texts fail before the item's type matters, so both kinds must report the same number.
  for (const char* kinds : {"R", "I"}) {
    check_rows({
        {"abc", kinds, {}, 59},
        {"e5", kinds, {}, 59},
        {".", kinds, {}, 59},
        {"+", kinds, {}, 59},
        {"-", kinds, {}, 59},
        {"1-", kinds, {}, 59},
        {"--1", kinds, {}, 59},
        {"+-1", kinds, {}, 59},
        {"1.2.3", kinds, {}, 59},
        {"1e5e5", kinds, {}, 59},
        {"1e+", kinds, {}, 59},
        {"1e-+5", kinds, {}, 59},
        {"+e5", kinds, {}, 59},
        {".e5", kinds, {}, 59},
        {"1+e5", kinds, {}, 59},
        {"1.0;", kinds, {}, 59},
        {"1.0\r\r\n", kinds, {}, 59},  // the CR left inside the line
                                       // is part of the text
        {"1x", kinds, {}, 59},
        {".x", kinds, {}, 59},
        {")", kinds, {}, 59},
        {"1.0e5.5abc", kinds, {}, 59},  // a rule broken outranks a bad shape
    });
  }
}

TEST(FreeFormReader, LogicalValues) {
  // True is stored as -1 and false as 0, in real and integer items alike. The word runs to the
  // next separator, and a slash there still ends the group.
  check_rows({
      {"T true .TRUE. t", "RRRR", {-1, -1, -1, -1}},
      {"F fred .false. f", "RRRR", {0, 0, 0, 0}},
      {"T,2", "RR", {-1, 2}},
      {"Tx*y'( 5", "RR", {-1, 5}},  // only the first letter counts
      {"F/ 5", "RR", {0, kKeep}},
      {".t)", "RR", {}, 59},
  });
}

TEST(FreeFormReader, QuotedText) {
  const std::string text_2049 = "'" + repeated(2049, 'a') + "'";
  const std::string doubled = "'" + repeated(2048, 'a') + "'''";  // 2049 bytes: '' is one
  // A quoted text of up to 2049 bytes is well formed but fits no number, hence 64; one byte more
  // gives 59. A line end inside the quotes adds nothing to the length, as 1000 + 1049 bytes still
  // pass. The unclosed last row exceeds the limit before the file ends, so it gives 59, not 24.
  check_rows({
      {"'9'", "R", {}, 64},
      {"\"1.0\"", "R", {}, 64},
      {"'it''s' 2", "R", {}, 64},
      {"'two\nlines'", "I", {}, 64},
      {"1.0 'x'", "RR", {}, 64},
      {text_2049, "R", {}, 64},
      {doubled, "R", {}, 64},
      {"'" + repeated(1000, 'a') + "\n" + repeated(1049, 'b') + "'", "R", {}, 64},
      {"'" + repeated(2050, 'a') + "'", "R", {}, 59},
      {"\"" + repeated(2050, 'a'), "R", {}, 59},
  });
}

TEST(FreeFormReader, Pairs) {
  // A pair fills one real item with its first element, but its second element must still be well
  // formed: a sign and digits are accepted, while an exponent or a leading point is not.
  check_rows({
      {"(1.0,2.0) 3.0", "RR", {1, 3}},
      {"(1.0,2.0),3.0", "RR", {1, 3}},
      {"( 1.5 ,-2.5e3)", "R", {1.5}},
      {"(\n1.5\n,7.)\n2", "RR", {1.5, 2}},
      {"(1.0,+2)", "R", {1}},
      {"(1.0, 2.0)", "R", {}, 59},  // no blank after the comma
      {"(1.0,\n2.0)", "R", {}, 59},
      {"(1.0,2.0", "R", {}, 59},
      {"(1.0,2.0e+3)", "R", {}, 59},
      {"(1.0,.5)", "R", {}, 59},
      {"(1.0 2.0)", "R", {}, 59},
      {"(1.0)", "R", {}, 59},
      {"(1.0;2.0)", "R", {}, 59},
      {"(2*1.0,2.0)", "R", {}, 59},
      {"((1.0,2.0)", "R", {}, 59},
      {"(1e999,2)", "R", {}, 64},
      {"(1.0,2.0) (3.0,4.0)", "RR", {1, 3}},
      // An integer item, or a first element that is no number text: the element
      // is taken as it stands and the rest of the pair follows as values.
      {"(5,6)", "II", {5, 6}},
      {"(5,6)", "III", {}, 59},
      {"(T,2.0)", "RR", {-1, 2}},
      {"(,2.0)", "RR", {kKeep, 2}},
      {"(5,(", "II", {}, 59},
  });
}

TEST(NumberText, ScansPurely) {
  // The converter on its own, as a fuzzer drives it.
  double value = 0;
  // 3000 threes scaled by 10^-3000 differ from a third by less than 10^-3000, far too little to
  // change the rounding, so the result must equal 1.0 / 3.0.
  const auto long_text = pevora::textio::scan_number_text(repeated(3000, '3') + "e-3000");
  EXPECT_FALSE(long_text.breaks_rules());
  EXPECT_EQ(long_text.to_real(value), pevora::textio::Conversion::kOk);
  EXPECT_EQ(value, 1.0 / 3.0);
  std::int32_t count = 0;
  // \"1e1\" is a good number but no plain integer, the same distinction that makes \"1e1*2\" a bad
  // repeat count above.
  EXPECT_EQ(pevora::textio::scan_number_text("1e1").to_plain_integer(count),
            pevora::textio::Conversion::kBadShape);
  EXPECT_TRUE(pevora::textio::scan_number_text("").breaks_rules());
}

}  // namespace
