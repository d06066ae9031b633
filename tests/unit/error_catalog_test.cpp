// The catalog as a table: every entry is brought about by a run here, for
// real (a deck, a failing system call, a console event), and shows in its
// report with its number and text. An entry that nothing produces, or a
// producer of an entry the catalog lacks, fails the test.
#include "runtime/error_catalog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>

#include "in_process.h"
#include "test_support.h"

namespace {

using pevora::testing::example_deck;
using pevora::testing::FatalEnd;
using pevora::testing::InjectedFault;
using pevora::testing::run_in_process;
using pevora::testing::ScratchDir;
namespace runtime = pevora::runtime;

// The example run in-process, with line `index` of the deck replaced when
// `replacement` is given.
FatalEnd example_run(int index = -1, const std::string& replacement = "") {
  ScratchDir dir;
  dir.write("pevora.dat", index < 0
                              ? example_deck()
                              : pevora::testing::with_line(
                                    example_deck(), static_cast<std::size_t>(index), replacement));
  return run_in_process(dir);
}

// The example run in-process with the k-th call of `kind` failing with `code`.
FatalEnd failing_call(std::string_view kind, long k, int code) {
  const InjectedFault fault({kind, k, code});
  return example_run();
}

// The built program on a long deck, interrupted by SIGINT once its first
// record is out.
FatalEnd interrupted_run() {
  ScratchDir dir;
  dir.write("pevora.dat", pevora::testing::deck({.time = "1e-5 0.1 0.5"}));
  pevora::testing::RunOptions o;
  o.signal = SIGINT;
  o.signal_when_exists = dir.file("pevora.out");
  o.signal_when_bytes = pevora::testing::kRecord;
  const pevora::testing::RunResult r = pevora::testing::run_pevora(dir.path(), o);
  return {r.exit_status, r.err};
}

// What brings each entry about, by its number.
const std::map<int, std::function<FatalEnd()>>& producers() {
  static const std::map<int, std::function<FatalEnd()>> table = {
      {9, [] { return failing_call("open", 1, EACCES); }},
      {22,
       [] {
         ScratchDir dir;  // a deck that is one endless line
         EXPECT_EQ(symlink("/dev/zero", dir.file("pevora.dat").c_str()), 0);
         return run_in_process(dir);
       }},
      {24,
       [] {
         ScratchDir dir;  // the deck ends before the time group
         dir.write("pevora.dat", pevora::testing::first_lines(example_deck(), 2));
         return run_in_process(dir);
       }},
      {29, [] { return failing_call("open", 1, ENOENT); }},
      {30, [] { return failing_call("flock", 2, EWOULDBLOCK); }},
      {38, [] { return failing_call("write", 3, ENOSPC); }},
      {39, [] { return failing_call("read", 1, EIO); }},
      {42, [] { return failing_call("open", 2, ENXIO); }},
      {43, [] { return failing_call("open", 2, ENAMETOOLONG); }},
      {47, [] { return failing_call("open", 2, EACCES); }},
      {59, [] { return example_run(3, "0.01 half 0.5"); }},
      {64, [] { return example_run(1, "1.0 1.0 0.0 1.0 2147483648"); }},
      {161, [] { return example_run(1, "1.0 1.0 0.0 1.0 51"); }},
      {200, interrupted_run},
  };
  return table;
}

TEST(ErrorCatalog, EveryEntryIsProducedByARun) {
  for (const runtime::CatalogEntry* entry : runtime::kCatalog) {
    const int number = entry->error_number;
    const auto producer = producers().find(number);
    if (producer == producers().end()) {
      ADD_FAILURE() << "catalog entry " << number << " (" << entry->text_template
                    << ") is produced by no test";
      continue;
    }
    const FatalEnd end = producer->second();
    const std::string text = entry->text_template;
    const std::string shown = "(" + std::to_string(number) + "): " + text.substr(0, text.find('%'));
    EXPECT_NE(end.report.find(shown), std::string::npos) << number << ": " << end.report;
    const int status = number == 200 ? 130 : runtime::severe_exit_status(*entry);
    EXPECT_EQ(end.exit_status, status) << number;
  }
  for (const auto& [number, producer] : producers()) {
    bool listed = false;
    for (const runtime::CatalogEntry* entry : runtime::kCatalog)
      listed = listed || entry->error_number == number;
    EXPECT_TRUE(listed) << number << " is produced here but is not in the catalog";
  }
}

// Numbers are the catalog's keys, in order, each once.
TEST(ErrorCatalog, NumbersAscendOnce) {
  int previous = 0;
  for (const runtime::CatalogEntry* entry : runtime::kCatalog) {
    EXPECT_GT(entry->error_number, previous) << entry->text_template;
    previous = entry->error_number;
  }
}

}  // namespace
