// Operating-system failures that a test folder cannot bring about on its own,
// injected in-process: refusal codes the open path must classify, a deck whose
// reads fail part way, and the reports of the rare errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>

#include "driver/deck_reader.h"
#include "platform/files.h"
#include "runtime/connections.h"
#include "runtime/error_catalog.h"
#include "runtime/fatal_reports.h"
#include "test_support.h"
#include "textio/free_form_reader.h"

namespace {

using pevora::platform::OpenRefusal;
using pevora::testing::FatalEnd;
namespace runtime = pevora::runtime;

using pevora::testing::source_line_of;

// Every code the open path can meet, in the reason it is reported under:
// not found 29, access denied 9 (after the read-only retry), too many files
// 30, no device 42, bad name 43, anything else 30 after the system's text.
TEST(OpenRefusals, EachCodeFallsUnderItsReason) {
  struct Case {
    int code;
    OpenRefusal reason;
  };
  const Case cases[] = {
      {ENOENT, OpenRefusal::kNotFound},
      {ENOTDIR, OpenRefusal::kNotFound},
      {EACCES, OpenRefusal::kAccessDenied},
      {EPERM, OpenRefusal::kAccessDenied},
      {EROFS, OpenRefusal::kAccessDenied},
      {EISDIR, OpenRefusal::kAccessDenied},
      {EMFILE, OpenRefusal::kTooManyFiles},
      {ENFILE, OpenRefusal::kTooManyFiles},
      {ENODEV, OpenRefusal::kNoDevice},
      {ENXIO, OpenRefusal::kNoDevice},
      {ENAMETOOLONG, OpenRefusal::kBadName},
      {EINVAL, OpenRefusal::kBadName},
      {ELOOP, OpenRefusal::kBadName},
      {EWOULDBLOCK, OpenRefusal::kOther},
      {EIO, OpenRefusal::kOther},
      {EBUSY, OpenRefusal::kOther},
      {ETXTBSY, OpenRefusal::kOther},
      {ENOSPC, OpenRefusal::kOther},
      {EDQUOT, OpenRefusal::kOther},
      {EOVERFLOW, OpenRefusal::kOther},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pevora::platform::classify_refusal(c.code), c.reason) << std::strerror(c.code);
}

// The reports of the errors a Linux run rarely or never meets, with the
// operating system's code where it supplies one.
TEST(RareReports, LinesAndStatuses) {
  pevora::testing::install_throwing_end_hook();
  runtime::UnitConnection deck;
  deck.unit_number = 5;
  std::strcpy(deck.full_path, "/w/pevora.dat");
  struct Case {
    runtime::CatalogEntry error;
    int os_code;
    const char* lines;
  };
  const Case cases[] = {
      // A line past the reader's bound (the failure matrix meets it for real
      // with a deck linked to /dev/zero).
      {runtime::kRecordTooLong, 0,
       "pevora: severe (22): input record too long, unit 5, file /w/pevora.dat\n"},
      {runtime::kReadError, EIO,
       "pevora: Input/output error\n"
       "pevora: severe (39): error during read, unit 5, file /w/pevora.dat\n"},
      {runtime::kNoSuchDevice, 0,
       "pevora: severe (42): no such device, unit 5, file /w/pevora.dat\n"},
  };
  for (const Case& c : cases) {
    try {
      runtime::report_io_error(c.error, deck, c.os_code);
      ADD_FAILURE() << "no report";
    } catch (const FatalEnd& end) {
      EXPECT_EQ(end.report.substr(0, std::strlen(c.lines)), c.lines);
      EXPECT_EQ(end.exit_status, c.error.error_number);
      EXPECT_NE(end.report.find("\nImage "), std::string::npos) << end.report;
    }
  }
}

// A deck whose reads succeed and then fail: the process's own memory read
// through /proc/self/mem, from a page holding the first lines of the deck
// up to an unmapped page. The run ends with 39 in the middle of the second
// group, where the reader needs the bytes after the page.
TEST(RefusedReads, DeckThatFailsPartWayEndsWith39) {
  pevora::testing::install_throwing_end_hook();
  const long page = sysconf(_SC_PAGESIZE);
  auto* pages = static_cast<char*>(mmap(nullptr, static_cast<std::size_t>(2 * page),
                                        PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                                        0));
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(munmap(pages + page, static_cast<std::size_t>(page)), 0);
  // A long first header line fills the page so that it ends inside the
  // second group; the page's last bytes are "0.01 0.5".
  const std::string tail = "\n2.0 1.0 0.0 1.0 9\ntime step, end time, theta\n0.01 0.5";
  std::memset(pages, 'h', static_cast<std::size_t>(page));
  std::memcpy(pages + page - static_cast<long>(tail.size()), tail.data(), tail.size());

  runtime::UnitConnection deck;
  deck.unit_number = 5;
  std::strcpy(deck.full_path, "/w/pevora.dat");
  deck.handle = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(deck.handle, 0);
  ASSERT_EQ(
      lseek(deck.handle, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(pages)), SEEK_SET),
      static_cast<off_t>(reinterpret_cast<std::uintptr_t>(pages)));
  try {
    pevora::model::RunParameters run;
    static pevora::textio::ReaderBuffer buffer;
    pevora::driver::read_deck(deck, buffer, run);
    ADD_FAILURE() << "no report";
  } catch (const FatalEnd& end) {
    EXPECT_EQ(end.exit_status, 39);
    const std::string lines =
        "pevora: Input/output error\n"
        "pevora: severe (39): error during read, unit 5, file /w/pevora.dat\n";
    EXPECT_EQ(end.report.substr(0, lines.size()), lines);
    // The failing read is a group's (the time step's), not a header line's.
    const std::regex frame(R"(  PEVORA\s+(\d+)  deck_reader\.cpp\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(end.report, m, frame)) << end.report;
    EXPECT_EQ(std::stoi(m[1]), source_line_of("src/driver/deck_reader.cpp",
                                              "reader.read_group(std::span<const ItemTarget>"));
  }
  close(deck.handle);
  munmap(pages, static_cast<std::size_t>(page));
}

}  // namespace
