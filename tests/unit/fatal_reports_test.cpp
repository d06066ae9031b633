// Connections, the write path and the reports, in-process: the end hook turns
// every end of the run into a FatalEnd exception.
#include "runtime/fatal_reports.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <regex>
#include <string>

#include "driver/deck_reader.h"
#include "runtime/call_stack_table.h"
#include "runtime/checks.h"
#include "runtime/connections.h"
#include "runtime/result_file.h"
#include "test_support.h"

namespace {

using pevora::testing::FatalEnd;
using pevora::testing::ScratchDir;
namespace runtime = pevora::runtime;

// Runs `action`, which must end the run, and returns how it ended.
template <typename Action>
FatalEnd ending_of(Action action) {
  // The installed end hook must throw for this to work. Without install_throwing_end_hook() called
  // first, no FatalEnd would arrive here.
  try {
    action();
  } catch (const FatalEnd& end) {
    return end;
  }
  // ADD_FAILURE marks the test failed without leaving it, so a value must still be returned. Exit
  // status -1 matches none of the statuses the tests expect.
  ADD_FAILURE() << "the run did not end";
  return {-1, ""};
}

// The report without its call-stack table.
std::string report_lines(const std::string& report) {
  // The match starts at the newline that ends the last report line, and the + 1 keeps that
  // newline. For "a\nImage ..." the match is at 1 and the result is "a\n". A report with no table
  // comes back whole.
  const auto table = report.find("\nImage ");
  return table == std::string::npos ? report : report.substr(0, table + 1);
}

// Works inside a scratch folder, since connections resolve names against the
// working directory.
class InScratchDir : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test creates its files in the
  // folder the process started in.
  void SetUp() override {
    pevora::testing::install_throwing_end_hook();
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow. The fixture's members are destroyed only after this call, so the process has left the
  // scratch folder before dir_ goes away.
  void TearDown() override { ASSERT_EQ(chdir(previous_), 0); }
  ScratchDir dir_;
  char previous_[4096] = {};
};

// Builds a connection with just the two fields the reports print, and opens nothing. The path is
// copied without a length check, so it must fit in full_path together with its terminating null.
runtime::UnitConnection fake(std::int32_t unit, const char* path) {
  runtime::UnitConnection c;
  c.unit_number = unit;
  std::strcpy(c.full_path, path);
  return c;
}

TEST(Reports, LinesStatusesAndOperatingSystemText) {
  pevora::testing::install_throwing_end_hook();
  const runtime::UnitConnection deck = fake(5, "/w/pevora.dat");
  const runtime::UnitConnection results = fake(6, "/w/pevora.out");
  struct Case {
    runtime::CatalogEntry error;
    const runtime::UnitConnection* connection;
    // With 0 the report has no operating system line. Any other errno value puts that error's text
    // on a line of its own before the severe line.
    int os_code;
    const char* lines;
  };
  const Case cases[] = {
      {runtime::kEndOfFile, &deck, 0,
       "pevora: severe (24): end-of-file during read, unit 5, file /w/pevora.dat\n"},
      {runtime::kConversionError, &deck, 0,
       "pevora: severe (64): input conversion error, unit 5, file /w/pevora.dat\n"},
      {runtime::kReadOnlyWrite, &results, 0,
       "pevora: severe (47): write to READONLY file, unit 6, file /w/pevora.out\n"},
      {runtime::kWriteError, &results, ENOSPC,
       "pevora: No space left on device\n"
       "pevora: severe (38): error during write, unit 6, file /w/pevora.out\n"},
      {runtime::kOpenFailure, &deck, EWOULDBLOCK,
       "pevora: Resource temporarily unavailable\n"
       "pevora: severe (30): open failure, unit 5, file /w/pevora.dat\n"},
  };
  for (const Case& c : cases) {
    const FatalEnd end = ending_of(
        [&] { runtime::report_io_error(c.error, *c.connection, c.os_code); });
    EXPECT_EQ(report_lines(end.report), c.lines);
    // For these entries the process ends with the same number the report shows in parentheses, for
    // example 24 for end-of-file.
    EXPECT_EQ(end.exit_status, c.error.error_number) << c.lines;
  }
  // 11 is the first index past the range 1 to 10. This report names neither a unit nor a file,
  // since no connection is involved.
  const FatalEnd bounds = ending_of([] { runtime::check_index(11, 1, 10); });
  EXPECT_EQ(report_lines(bounds.report),
            "pevora: severe (161): Program Exception - array bounds exceeded\n");
  EXPECT_EQ(bounds.exit_status, 161);
}

TEST(Reports, ConsoleEventsHaveNoTableAndEndWith130OrTheirNumber) {
  pevora::testing::install_throwing_end_hook();
  struct Case {
    runtime::ConsoleEvent event;
    const char* report;
    int status;
  };
  // The three events share error number 200 but not their exit status, so the status cannot be
  // derived from the catalog number as it is for the severe errors. 130 follows the shell
  // convention of 128 plus the signal number, SIGINT being 2.
  const Case cases[] = {
      {runtime::ConsoleEvent::kControlC,
       "pevora: error (200): program aborting due to control-C event\n", 130},
      {runtime::ConsoleEvent::kControlBreak,
       "pevora: error (200): program aborting due to control-BREAK event\n", 1},
      {runtime::ConsoleEvent::kWindowClose,
       "pevora: error (200): program aborting due to window-CLOSE event\n", 2},
  };
  for (const Case& c : cases) {
    const FatalEnd end = ending_of([&] { runtime::report_console_event(c.event); });
    // The whole report is compared, without report_lines(), so a call-stack table after the line
    // would fail the test.
    EXPECT_EQ(end.report, c.report);
    EXPECT_EQ(end.exit_status, c.status);
  }
}

// The hook receives each kind of ending as a value: the entry, the unit and
// the path as stored (a control byte raw, though the report shows it
// escaped), the system's code, the signal, and the report's line and text.
TEST(Reports, EachKindOfEndingReachesTheHookAsItsValue) {
  using runtime::EndingKind;
  pevora::testing::install_throwing_end_hook();
  // The newline inside the path is what separates the stored form from the printed one: end.path
  // must hold the byte itself, while the report must show the four characters \x0A and so stay on
  // one line.
  const runtime::UnitConnection results = fake(6, "/w/a\nb.out");
  struct Case {
    const char* what;
    std::function<void()> action;
    EndingKind kind;
    int status;
    // Compared by address, so the hook must receive the catalog's own object and not a copy. It is
    // null for endings that have no catalog entry: a termination signal and a normal end.
    const runtime::CatalogEntry* entry;
    // Stays 0 for endings that concern no connection.
    long long unit;
    std::string path;
    int os_code;
    int signal_number;
    std::string report_line;
    std::string report;
  };
  const std::string write_line =
      "pevora: severe (38): error during write, unit 6, file /w/a\\x0Ab.out";
  const std::string event_line = "pevora: error (200): program aborting due to control-BREAK event";
  // A console event has no file, yet its path field is not empty: it carries the event's name. A
  // termination signal ends with 128 plus its number and, like a normal end, leaves the report
  // empty.
  const Case cases[] = {
      {"a write refused by the system",
       [&] { runtime::report_io_error(runtime::kWriteError, results, ENOSPC); },
       EndingKind::kSevereReport, 38, &runtime::kWriteError, 6, "/w/a\nb.out", ENOSPC, 0,
       write_line, "pevora: No space left on device\n" + write_line + "\n"},
      {"a capacity check", [] { runtime::check_index(11, 1, 10); }, EndingKind::kSevereReport, 161,
       &runtime::kArrayBounds, 0, "", 0, 0,
       "pevora: severe (161): Program Exception - array bounds exceeded",
       "pevora: severe (161): Program Exception - array bounds exceeded\n"},
      {"a console event",
       [] { runtime::report_console_event(runtime::ConsoleEvent::kControlBreak); },
       EndingKind::kConsoleInterrupt, 1, &runtime::kConsoleEvent, 0, "control-BREAK", 0, 0,
       event_line, event_line + "\n"},
      {"a termination signal", [] { runtime::end_by_termination_signal(SIGTERM); },
       EndingKind::kTerminationSignal, 128 + SIGTERM, nullptr, 0, "", 0, SIGTERM, "", ""},
      {"a normal end", [] { runtime::end_run(0); }, EndingKind::kNormalEnd, 0, nullptr, 0, "", 0, 0,
       "", ""},
  };
  for (const Case& c : cases) {
    const FatalEnd end = ending_of(c.action);
    EXPECT_EQ(end.kind, c.kind) << c.what;
    EXPECT_EQ(end.exit_status, c.status) << c.what;
    EXPECT_EQ(end.entry, c.entry) << c.what;
    EXPECT_EQ(end.unit, c.unit) << c.what;
    EXPECT_EQ(end.path, c.path) << c.what;
    EXPECT_EQ(end.os_code, c.os_code) << c.what;
    EXPECT_EQ(end.signal_number, c.signal_number) << c.what;
    EXPECT_EQ(end.report_line, c.report_line) << c.what;
    // The text is the report line after its "(number): ".
    const auto number_end = c.report_line.find("): ");
    // The separator is three characters long, so the text starts at number_end + 3. "pevora:
    // severe (161): Program Exception - ..." gives "Program Exception - ...". Endings without a
    // report line have no separator, and their text must be empty.
    EXPECT_EQ(end.text, number_end == std::string::npos ? "" : c.report_line.substr(number_end + 3))
        << c.what;
    EXPECT_EQ(report_lines(end.report), c.report) << c.what;
  }
}

TEST(Reports, TableShowsFramesOutsideTheSystemAsUnknown) {
  pevora::testing::install_throwing_end_hook();
  const FatalEnd end = ending_of([] { runtime::report_capacity_error(); });
  // The newline is part of the search text, so what follows the match begins directly with the
  // first frame's row.
  const std::string heading = std::string(pevora::testing::kTableHeading) + "\n";
  const auto at = end.report.find(heading);
  ASSERT_NE(at, std::string::npos) << end.report;
  const std::string table = end.report.substr(at + heading.size());
  // The innermost frame is this test, not the reporter: image known, the rest Unknown.
  const std::regex first(
      R"(^fatal_reports_tes  [0-9A-F]{16}  Unknown {10}     Unknown  Unknown\n)");
  // The image column is expected to hold 17 characters, which is why the name appears without its
  // last letter.
  EXPECT_TRUE(std::regex_search(table, first)) << table;
  // The reporter's own frames must be left out, wherever in the table they would stand.
  EXPECT_EQ(table.find("fatal_reports.cpp"), std::string::npos);
  // Each row ends in a newline, so this count bounds the length of the table even when the call
  // stack is deeper.
  EXPECT_LE(std::count(table.begin(), table.end(), '\n'), 20);
}

// A frame's role follows the folder of src/ that holds its file, and only a
// folder of the source tree counts.
TEST(Reports, TableTakesTheRoleFromTheSourceFolder) {
  using runtime::SourceRole;
  // The pairs mark the edges of the rule. Within model, the tdma files get their own role ahead of
  // the folder's. A relative path may start at the folder itself, but an absolute one needs a
  // component named exactly src, so other_src does not count. A null path, a frame with no known
  // source, is kOther.
  const struct {
    const char* path;
    SourceRole role;
  } cases[] = {
      {"/w/pevora/src/driver/main.cpp", SourceRole::kPevora},
      {"/w/pevora/src/driver/any_new_file.h", SourceRole::kPevora},
      {"/w/pevora/src/model/time_march.cpp", SourceRole::kPevora},
      {"/w/pevora/src/model/tdma.cpp", SourceRole::kTdma},
      {"/w/pevora/src/model/tdma.h", SourceRole::kTdma},
      {"/w/pevora/src/runtime/checks.h", SourceRole::kReporting},
      {"/w/pevora/src/platform/files.cpp", SourceRole::kReporting},
      {"/w/pevora/src/textio/free_form_reader.cpp", SourceRole::kOther},
      {"/w/pevora/src/build_info.h", SourceRole::kOther},
      {"/w/pevora/tests/fatal_reports_test.cpp", SourceRole::kOther},
      {"src/model/tdma.cpp", SourceRole::kTdma},
      {"driver/main.cpp", SourceRole::kPevora},
      {"/elsewhere/driver/main.cpp", SourceRole::kOther},
      {"/elsewhere/other_src/model/x.cpp", SourceRole::kOther},
      {"/usr/include/c++/12/bits/stl_algo.h", SourceRole::kOther},
      {"main.cpp", SourceRole::kOther},
      {nullptr, SourceRole::kOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime::role_of_source(c.path), c.role) << (c.path ? c.path : "nullptr");
  }
  // The checkout's own files, as the line tables name them.
  EXPECT_EQ(runtime::role_of_source(pevora::testing::source_path("src/model/tdma.cpp").c_str()),
            SourceRole::kTdma);
  EXPECT_EQ(runtime::role_of_source(pevora::testing::source_path("src/driver/main.cpp").c_str()),
            SourceRole::kPevora);
}

TEST_F(InScratchDir, DriverFramesCollapseIntoOnePevoraLine) {
  // The scratch folder is empty, so connecting creates an empty deck and the first read meets
  // end-of-file, status 24.
  runtime::UnitConnection& deck = runtime::connect_unit(5, "pevora.dat", runtime::Access::kRead);
  pevora::model::RunParameters run;
  static pevora::textio::ReaderBuffer buffer;
  const FatalEnd end = ending_of([&] { pevora::driver::read_deck(deck, buffer, run); });
  EXPECT_EQ(end.exit_status, 24);
  // One table row: image, address, PEVORA, the captured line number and the source file. The
  // number must be greater than 0, so a row without a real line does not pass.
  const std::regex pevora_line(R"(\n\S+\s+[0-9A-F]{16}  PEVORA\s+(\d+)  deck_reader\.cpp\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(end.report, m, pevora_line)) << end.report;
  EXPECT_GT(std::stoi(m[1]), 0);
  // Everything below the matched row. The search is case-sensitive, so a lower-case pevora in an
  // image name or path does not count as a second PEVORA row.
  const std::string rest = m.suffix();
  EXPECT_EQ(rest.find("PEVORA"), std::string::npos) << end.report;
}

TEST_F(InScratchDir, ConnectStoresTheFullPathAndCreatesTheFileEmpty) {
  // The blanks around the name are dropped before it is joined to the working directory.
  const runtime::UnitConnection& c = runtime::connect_unit(6, "  pevora.out  ",
                                                           runtime::Access::kWrite);
  EXPECT_EQ(std::string(c.full_path), dir_.file("pevora.out"));
  EXPECT_EQ(c.unit_number, 6);
  // The flag is set even for a file just created, and stays set until the first record is written.
  EXPECT_TRUE(c.cut_pending);
  EXPECT_FALSE(c.read_only);
  EXPECT_EQ(dir_.read("pevora.out"), "");
}

TEST_F(InScratchDir, ConnectRefusalsMapToTheirErrors) {
  dir_.write("plain", "x");
  ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0777), 0);
  // 300 characters exceed the 255 that Linux file systems commonly allow for one component.
  const std::string long_component(300, 'n');
  struct Case {
    std::string name;
    int error;
  };
  const Case cases[] = {
      {"missing/pevora.dat", 29},  // a directory on the path does not exist
      {"plain/pevora.dat", 29},    // a file where a directory should be
      {"folder", 9},               // a directory of that name
      {long_component, 43},        // a name component beyond the system's limit
  };
  for (const Case& c : cases) {
    const FatalEnd end = ending_of(
        [&] { runtime::connect_unit(5, c.name, runtime::Access::kRead); });
    EXPECT_EQ(end.exit_status, c.error) << c.name;
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(end.report.rfind("pevora: severe (", 0), 0u) << c.name << ": " << end.report;
  }
  // Beyond 256 characters the report shows the name itself.
  const FatalEnd end = ending_of(
      [&] { runtime::connect_unit(5, long_component, runtime::Access::kRead); });
  // The newline straight after the 256th character shows that the other 44 are cut off, and the
  // text before the name shows that no folder is put in front of it.
  EXPECT_NE(end.report.find(", unit 5, file " + long_component.substr(0, 256) + "\n"),
            std::string::npos);
}

TEST_F(InScratchDir, FileHeldByAnotherConnectionIsAnOpenFailure) {
  // The returned reference is not needed: the connection stays open and keeps its hold on the
  // file, which blocks a second connection even within the same process.
  runtime::connect_unit(5, "pevora.dat", runtime::Access::kRead);
  const FatalEnd end = ending_of(
      [] { runtime::connect_unit(6, "pevora.dat", runtime::Access::kWrite); });
  // The report names unit 6, the connection that was refused, not unit 5, which holds the file.
  EXPECT_EQ(report_lines(end.report),
            "pevora: Resource temporarily unavailable\n"
            "pevora: severe (30): open failure, unit 6, file " +
                dir_.file("pevora.dat") + "\n");
  EXPECT_EQ(end.exit_status, 30);
}

TEST_F(InScratchDir, FirstRecordCutsAwayTheEarlierFile) {
  // Longer than the first new record on purpose: if the file were overwritten without being cut,
  // the tail of this text would remain after "first\r\n".
  const std::string old = "an earlier run's records, longer than one of this run\r\n";
  dir_.write("pevora.out", old);
  runtime::UnitConnection& c = runtime::connect_unit(6, "pevora.out", runtime::Access::kWrite);
  EXPECT_EQ(dir_.read("pevora.out"), old);  // untouched until the first record
  runtime::write_record(c, "first\r\n", 7);
  EXPECT_EQ(dir_.read("pevora.out"), "first\r\n");
  // Once cleared, later records are added at the end. A flag left set would make the second record
  // remove the first.
  EXPECT_FALSE(c.cut_pending);
  runtime::write_record(c, "second\r\n", 8);
  EXPECT_EQ(dir_.read("pevora.out"), "first\r\nsecond\r\n");
}

TEST_F(InScratchDir, ReadOnlyConnectionFailsBeforeWriting) {
  dir_.write("pevora.out", "old\r\n");
  runtime::UnitConnection& c = runtime::connect_unit(6, "pevora.out", runtime::Access::kWrite);
  c.read_only = true;  // as when only the read-only retry succeeded
  const FatalEnd end = ending_of([&] { runtime::write_record(c, "new\r\n", 5); });
  EXPECT_EQ(end.exit_status, 47);
  EXPECT_EQ(report_lines(end.report), "pevora: severe (47): write to READONLY file, unit 6, file " +
                                          dir_.file("pevora.out") + "\n");
  // The refusal must come before the cut as well as before the write, or the earlier file would be
  // lost with nothing in its place.
  EXPECT_EQ(dir_.read("pevora.out"), "old\r\n");
}

// A write that stops part way (here at the file-size limit) leaves no partial
// record: the file ends after the last whole one.
TEST_F(InScratchDir, ShortWriteLeavesOnlyWholeRecords) {
  runtime::UnitConnection& c = runtime::connect_unit(6, "pevora.out", runtime::Access::kWrite);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ kills the process. With the signal ignored, a write beyond the limit fails
  // with EFBIG instead, which the report shows as "File too large".
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Two records of 8 bytes take 16, so only 4 bytes of the third fit. Those 4 must be removed
  // again, leaving 16. Only the soft limit is lowered, so the process may raise it back
  // afterwards.
  small.rlim_cur = 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const FatalEnd end = ending_of([&] {
    for (int i = 0; i < 3; ++i) runtime::write_record(c, "record\r\n", 8);
  });
  // The limit and the signal handling apply to the whole process, so both are restored before the
  // checks, whose own output could otherwise run into the limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);
  EXPECT_EQ(end.exit_status, 38);
  EXPECT_EQ(report_lines(end.report),
            "pevora: File too large\n"
            "pevora: severe (38): error during write, unit 6, file " +
                dir_.file("pevora.out") + "\n");
  EXPECT_EQ(dir_.read("pevora.out"), "record\r\nrecord\r\n");
}

}  // namespace
