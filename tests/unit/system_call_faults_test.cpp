// The program's system calls made to fail for real, in-process: the k-th
// call of one kind fails with a chosen code, comes back short, or is
// interrupted, and the run's report, status and result file are checked. The
// result file must hold a whole-record start of the uninterrupted one (or
// the earlier run's file, untouched); an interrupted call is made again.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "in_process.h"
#include "test_support.h"

namespace {

using pevora::testing::example_deck;
using pevora::testing::example_results;
using pevora::testing::InjectedFault;
using pevora::testing::kEarlier;
using pevora::testing::kRecord;
using pevora::testing::run_in_process;
using pevora::testing::ScratchDir;
using pevora::testing::SystemCallFault;

// A run of the example deck writes each record in one write: its k-th write
// is its k-th record.

// An earlier file shorter than a record: giving it back takes a cut too.
const std::string kShortEarlier = "  earlier\r\n";
constexpr std::size_t kOneByte = std::numeric_limits<std::size_t>::max();  // a short_by
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();      // every record

struct Row {
  std::string name;
  SystemCallFault fault;
  bool earlier = false;  // an earlier run's result file is there
  std::string earlier_text = kEarlier;
  int status = 0;
  const char* os_text = nullptr;   // the operating system's line, when there is one
  const char* entry = nullptr;     // the report line's "severe (N): text" part
  int unit = 6;                    // the unit the report names
  std::size_t records = kAll;      // whole records of this run left in the file
  bool earlier_untouched = false;  // the earlier file stays as it was
  std::optional<std::string> results = std::nullopt;  // what the file holds, when neither
};

// A row shows as the call it fails in test listings; its name is the test's.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.fault.kind << " call " << row.fault.k;
}

// Small builders, one per outcome.
Row normal(std::string name, SystemCallFault fault, bool earlier = false) {
  return {.name = std::move(name), .fault = fault, .earlier = earlier};
}
Row write_error(std::string name, SystemCallFault fault, const char* os_text, std::size_t records,
                bool earlier = false) {
  return {.name = std::move(name),
          .fault = fault,
          .earlier = earlier,
          .status = 38,
          .os_text = os_text,
          .entry = "severe (38): error during write",
          .records = records,
          .earlier_untouched = earlier && records == 0};
}
Row refused(std::string name, SystemCallFault fault, int status, const char* entry, int unit,
            const char* os_text = nullptr) {
  return {.name = std::move(name),
          .fault = fault,
          .earlier = true,
          .status = status,
          .os_text = os_text,
          .entry = entry,
          .unit = unit,
          .records = 0,
          .earlier_untouched = true};
}

std::vector<Row> rows() {
  const char* eio = "Input/output error";
  const char* enospc = "No space left on device";
  std::vector<Row> r;
  // Writes of records: the k-th fails, or comes back short and the rest
  // either follows or fails.
  for (long k : {1L, 2L, 100L, 550L}) {
    const std::string at = "_k" + std::to_string(k);
    const auto kept = static_cast<std::size_t>(k - 1);
    r.push_back(write_error("write_EIO" + at, {"write", k, EIO}, eio, kept));
    r.push_back(write_error("write_ENOSPC" + at, {"write", k, ENOSPC}, enospc, kept));
    r.push_back(write_error("write_EFBIG" + at, {"write", k, EFBIG}, "File too large", kept));
    r.push_back(normal("write_EINTR" + at, {"write", k, EINTR}));
    r.push_back(normal("write_short" + at, {"write", k, 0, 20}));
    r.push_back(
        write_error("write_short_then_ENOSPC" + at, {"write", k, ENOSPC, 20}, enospc, kept));
  }
  r.push_back(write_error("write_EIO_k1_over_an_earlier_file", {"write", 1, EIO}, eio, 0, true));
  r.push_back(write_error("write_short_then_ENOSPC_k1_over_an_earlier_file",
                          {"write", 1, ENOSPC, 20}, enospc, 0, true));
  r.push_back(write_error("write_EIO_k2_over_an_earlier_file", {"write", 2, EIO}, eio, 1, true));
  // The close that tells whether the file system took every record.
  r.push_back(write_error("close_EIO_k1", {"close", 1, EIO}, eio, kAll));
  r.push_back(write_error("close_EDQUOT_k1", {"close", 1, EDQUOT}, "Disk quota exceeded", kAll));
  r.push_back(normal("close_EINTR_k1", {"close", 1, EINTR}));
  // The first record's cut of an earlier run's file fails: the earlier file
  // comes back, bytes and size (empty, where the run created it), unless
  // giving it back fails too, which the report then tells.
  r.push_back(write_error("ftruncate_EIO_k1", {"ftruncate", 1, EIO}, eio, 0));
  r.push_back(write_error("lseek_EIO_k1", {"lseek", 1, EIO}, eio, 0));
  r.push_back(
      write_error("ftruncate_EIO_k1_over_an_earlier_file", {"ftruncate", 1, EIO}, eio, 0, true));
  r.push_back(write_error("ftruncate_ENOSPC_k1_over_an_earlier_file", {"ftruncate", 1, ENOSPC},
                          enospc, 0, true));
  r.push_back(write_error("lseek_EIO_k1_over_an_earlier_file", {"lseek", 1, EIO}, eio, 0, true));
  for (const bool given_back : {true, false}) {
    Row row = write_error(given_back ? "ftruncate_EIO_k1_over_a_short_earlier_file"
                                     : "ftruncate_EIO_k1_over_a_short_earlier_file_not_given_back",
                          {"ftruncate", 1, EIO, 0, given_back ? 0 : ENOSPC},
                          given_back ? eio : enospc, 0, true);
    row.earlier_text = kShortEarlier;
    // Not given back: the earlier bytes, then the rest of this run's record.
    if (!given_back)
      row.results = kShortEarlier +
                    example_results().substr(kShortEarlier.size(), kRecord - kShortEarlier.size());
    row.earlier_untouched = given_back;
    r.push_back(std::move(row));
  }
  // Reads of the deck.
  r.push_back(
      refused("read_EIO_k1", {"read", 1, EIO}, 39, "severe (39): error during read", 5, eio));
  r.push_back(normal("read_short_one_byte_k1", {"read", 1, 0, kOneByte}, true));
  r.push_back(normal("read_EINTR_k1", {"read", 1, EINTR}, true));
  // Opens: the deck's is the first, the result file's the second (and a
  // third, for reading only, after an access refusal).
  r.push_back(refused("open_EACCES_k1", {"open", 1, EACCES}, 9,
                      "severe (9): permission to access file denied", 5));
  r.push_back(refused("open_ENOENT_k1", {"open", 1, ENOENT}, 29, "severe (29): file not found", 5));
  r.push_back(refused("open_EIO_k1", {"open", 1, EIO}, 30, "severe (30): open failure", 5, eio));
  r.push_back(refused("open_EMFILE_k2", {"open", 2, EMFILE}, 30, "severe (30): open failure", 6));
  r.push_back(refused("open_ENXIO_k2", {"open", 2, ENXIO}, 42, "severe (42): no such device", 6));
  r.push_back(refused("open_ENAMETOOLONG_k2", {"open", 2, ENAMETOOLONG}, 43,
                      "severe (43): file name specification error", 6));
  r.push_back(
      refused("open_EACCES_k2", {"open", 2, EACCES}, 47, "severe (47): write to READONLY file", 6));
  r.push_back(normal("open_EINTR_k2", {"open", 2, EINTR}, true));
  // Locks: another run's refuses the file; a file system without locks does not.
  r.push_back(refused("flock_EWOULDBLOCK_k2", {"flock", 2, EWOULDBLOCK}, 30,
                      "severe (30): open failure", 6, "Resource temporarily unavailable"));
  r.push_back(normal("flock_ENOLCK_k2", {"flock", 2, ENOLCK}, true));
  // What the first record overwrites cannot be kept: the record is not
  // written, and the earlier file stays.
  r.push_back(write_error("pread_EIO_k1", {"pread", 1, EIO}, eio, 0, true));
  // A file system that takes a few bytes a write: every record is made
  // whole, the first one's cut included.
  r.push_back(normal("write_5_bytes_at_a_time", {"write", 1, 0, 0, 0, 5}));
  r.push_back(
      normal("write_5_bytes_at_a_time_over_an_earlier_file", {"write", 1, 0, 0, 0, 5}, true));
  r.push_back(normal("write_1_byte_at_a_time_from_k100", {"write", 100, 0, 0, 0, 1}));
  // The looks before an open (is the folder shared, is the name a link, a
  // FIFO) and the working folder cannot be had: the open decides, and the
  // run goes on.
  r.push_back(normal("stat_EIO_k1", {"stat", 1, EIO}, true));
  r.push_back(normal("lstat_EIO_k1", {"lstat", 1, EIO}, true));
  r.push_back(normal("getcwd_ERANGE_k1", {"getcwd", 1, ERANGE}, true));
  // A file just opened cannot be looked at: the open fails. Taken for a
  // device, an earlier file kept its records after this run's.
  r.push_back(refused("fstat_EIO_k1", {"fstat", 1, EIO}, 30, "severe (30): open failure", 5, eio));
  r.push_back(refused("fstat_EIO_k2", {"fstat", 2, EIO}, 30, "severe (30): open failure", 6, eio));
  // The check that the two files are not one cannot look: it lets the run go.
  r.push_back(normal("fstat_EIO_k3", {"fstat", 3, EIO}, true));
  return r;
}

class SystemCallFaults : public ::testing::TestWithParam<Row> {};

TEST_P(SystemCallFaults, ReportStatusAndAWholeRecordFile) {
  const Row& row = GetParam();
  ScratchDir dir;
  dir.write("pevora.dat", example_deck());
  if (row.earlier) dir.write("pevora.out", row.earlier_text);
  pevora::testing::FatalEnd end{-1, ""};
  long calls = 0;
  {
    const InjectedFault fault(row.fault);
    end = run_in_process(dir);
    calls = fault.calls();
  }
  ASSERT_GE(calls, row.fault.k) << "the run made fewer " << row.fault.kind << " calls";
  EXPECT_EQ(end.exit_status, row.status);
  std::string lines;
  if (row.os_text != nullptr) lines += std::string("pevora: ") + row.os_text + "\n";
  if (row.entry != nullptr) {
    const char* file = row.unit == 5 ? "pevora.dat" : "pevora.out";
    lines += std::string("pevora: ") + row.entry + ", unit " + std::to_string(row.unit) +
             ", file " + dir.file(file) + "\n";
  }
  EXPECT_EQ(pevora::testing::report_lines(end.report), lines);
  if (row.status != 0) {
    EXPECT_NE(end.report.find("\nImage "), std::string::npos) << end.report;
  }

  const std::string results = dir.exists("pevora.out") ? dir.read("pevora.out") : "(absent)";
  if (row.results) {
    EXPECT_EQ(results, *row.results);
  } else if (row.earlier_untouched) {
    EXPECT_EQ(results, row.earlier_text);
  } else if (row.records == kAll) {
    EXPECT_EQ(results, example_results());
  } else {
    EXPECT_EQ(results, example_results().substr(0, row.records * kRecord));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SystemCallFaults, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

// Every kind of call the run makes, interrupted at its first call, is made
// again: the run is as an uninterrupted one. Kinds a normal run does not make
// (the report's poll, dup2 for a closed standard stream, ...) are left out.
TEST(SystemCallFaults, EveryInterruptedKindIsMadeAgain) {
  int kinds_made = 0;
  for (const std::string_view kind : pevora::testing::system_call_kinds()) {
    ScratchDir dir;
    dir.write("pevora.dat", example_deck());
    dir.write("pevora.out", kEarlier);
    pevora::testing::FatalEnd end{-1, ""};
    long calls = 0;
    {
      const InjectedFault fault({kind, 1, EINTR});
      end = run_in_process(dir);
      calls = fault.calls();
    }
    if (calls == 0) continue;
    ++kinds_made;
    EXPECT_EQ(end.exit_status, 0) << kind << ": " << end.report;
    EXPECT_EQ(dir.read("pevora.out"), example_results()) << kind;
  }
  EXPECT_GE(kinds_made, 10);
}

}  // namespace
