// Every kind of system call a run makes, failed at each of its calls in turn,
// as a fault simulation sweeps a small run: the worked deck's and failing
// decks', with and without an earlier run's result file. No one expected
// story per position; what must hold at every one:
// - the run ends with its clean status, or with a catalog entry's status and
//   that entry's report line (after the system's text for the injected code,
//   when there is one);
// - an interrupted call, or a transfer cut short, changes nothing: it is made
//   again or continued;
// - a run that ends as the clean one did leaves the clean one's file;
// - otherwise the result file holds a whole-record start of the clean run's
//   (none at all where it was never created), or the earlier file byte for
//   byte;
// - no descriptor is left open.
// The runs are small, so every position is taken: a few hundred runs in all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "in_process.h"
#include "runtime/error_catalog.h"
#include "test_support.h"

namespace {

using pevora::testing::FatalEnd;
using pevora::testing::InjectedFault;
using pevora::testing::kRecord;
using pevora::testing::ScratchDir;
using pevora::testing::SystemCallFault;
namespace runtime = pevora::runtime;

struct Scenario {
  const char* name;
  std::string deck;
  bool earlier;
};
void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

// The worked deck (five records), and decks that fail before any record is
// written: at set-up (51 interior nodes) and while the deck is read.
std::vector<Scenario> scenarios() {
  const std::string worked = pevora::testing::checkout_file("examples/worked/pevora.dat");
  const std::string nodes_51 = pevora::testing::with_line(worked, 1, "1.0 1.0 0.0 1.0 51");
  const std::string syntax = pevora::testing::with_line(worked, 3, "0.01 half 0.5");
  std::vector<Scenario> s;
  for (const bool earlier : {false, true}) {
    s.push_back({earlier ? "worked_over_an_earlier_file" : "worked", worked, earlier});
    s.push_back({earlier ? "nodes_51_over_an_earlier_file" : "nodes_51", nodes_51, earlier});
    s.push_back({earlier ? "syntax_error_over_an_earlier_file" : "syntax_error", syntax, earlier});
  }
  return s;
}

// An earlier run's file: the worked deck's records with the first one changed,
// and one record more, so that a first record not given back, or a cut not
// made, shows.
std::string earlier_file() {
  std::string text = pevora::testing::checkout_file("examples/worked/expected.out");
  text.replace(1, 13, "an earlier  1");
  return text + text.substr(0, kRecord);
}

int open_descriptors() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

struct Outcome {
  FatalEnd end{-1, ""};
  std::string results;  // the result file's bytes; kAbsent when there is none
  long calls = 0;       // calls of the faulted kind
  int leaked = 0;       // descriptors open after the run that were not before
};
const std::string kAbsent = "(absent)";

Outcome run(const Scenario& scenario, const SystemCallFault& fault) {
  ScratchDir dir;
  dir.write("pevora.dat", scenario.deck);
  if (scenario.earlier) dir.write("pevora.out", earlier_file());
  Outcome o;
  const int before = open_descriptors();
  {
    const InjectedFault injected(fault);
    o.end = pevora::testing::run_in_process(dir);
    o.calls = injected.calls();
  }
  o.leaked = open_descriptors() - before;
  o.results = dir.exists("pevora.out") ? dir.read("pevora.out") : kAbsent;
  // The reports name the files by their full path (as given, where the
  // working folder cannot be had), whose folder differs from run to run.
  std::string report = pevora::testing::report_lines(o.end.report);
  const std::string folder = dir.path() + "/";
  for (auto at = report.find(folder); at != std::string::npos; at = report.find(folder))
    report.erase(at, folder.size());
  o.end.report = report;
  return o;
}

// The catalog entry a severe status stands for, or nullptr.
const runtime::CatalogEntry* entry_of(int status) {
  for (const runtime::CatalogEntry* e : runtime::kCatalog)
    if (e->severity == runtime::Severity::kSevere && runtime::severe_exit_status(*e) == status)
      return e;
  return nullptr;
}

// The entry's report line for a unit and its file, as the reporter lays it out.
std::string report_line(const runtime::CatalogEntry& e, int unit, const std::string& path) {
  std::string text = e.text_template;
  if (const auto at = text.find("%d"); at != std::string::npos)
    text.replace(at, 2, std::to_string(unit));
  if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, path);
  return "pevora: severe (" + std::to_string(e.error_number) + "): " + text + "\n";
}

// Whether `text` is the entry's report line for the deck (unit 5) or the
// result file (unit 6).
bool is_catalog_line(const std::string& text, const runtime::CatalogEntry& e) {
  return text == report_line(e, 5, "pevora.dat") || text == report_line(e, 6, "pevora.out");
}

// The system calls made to fail, and how: EIO for every kind, as the most
// general failure, and the codes each kind is known to meet besides.
struct KindFaults {
  std::string_view kind;
  std::vector<int> codes;
  bool transfers = false;  // moves bytes, and so can come back short
};
const std::vector<KindFaults>& kind_faults() {
  static const std::vector<KindFaults> table = {
      {"open", {EIO, EACCES, ENOENT, EMFILE}},
      {"close", {EIO, EDQUOT}},
      {"read", {EIO}, true},
      {"write", {EIO, ENOSPC, EFBIG}, true},
      {"pread", {EIO}, true},
      {"pwrite", {EIO, ENOSPC}, true},
      {"lseek", {EIO}},
      {"ftruncate", {EIO, ENOSPC}},
      {"fstat", {EIO}},
      {"stat", {EIO}},
      {"lstat", {EIO}},
      {"readlink", {EIO}},
      {"flock", {EIO, EWOULDBLOCK, ENOLCK}},
      {"fcntl", {EIO}},
      {"getcwd", {ERANGE}},
      {"poll", {EIO}},
      {"dup2", {EIO}},
  };
  return table;
}

class FaultSweep : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override { clean_ = run(GetParam(), {"open", 0}); }

  // What must hold after any one fault.
  void check(const SystemCallFault& fault, const Outcome& o) {
    EXPECT_EQ(o.leaked, 0) << "descriptors left open";
    const int status = o.end.exit_status;
    const bool harmless = fault.code == EINTR || (fault.short_by > 0 && fault.code == 0);
    if (harmless || status == clean_.end.exit_status) {
      if (harmless) {
        EXPECT_EQ(status, clean_.end.exit_status) << o.end.report;
      }
      EXPECT_EQ(o.end.report, clean_.end.report);
      EXPECT_EQ(o.results, clean_.results) << "a run that ends as the clean one";
      return;
    }
    const runtime::CatalogEntry* e = entry_of(status);
    ASSERT_NE(e, nullptr) << "status " << status << " is no catalog entry's: " << o.end.report;
    std::string report = o.end.report;
    const std::string os_line = std::string("pevora: ") + std::strerror(fault.code) + "\n";
    if (report.starts_with(os_line)) report.erase(0, os_line.size());
    EXPECT_TRUE(is_catalog_line(report, *e)) << o.end.report;
    check_results(o.results);
  }

  // The earlier file byte for byte, or a whole-record start of the clean
  // run's file; one of no records only where no earlier file was given.
  void check_results(const std::string& results) {
    const bool earlier = GetParam().earlier;
    if (earlier && results == earlier_file()) return;
    if (!earlier && results == kAbsent) return;
    ASSERT_NE(results, kAbsent);
    EXPECT_EQ(results.size() % kRecord, 0u) << results.size() << " bytes";
    EXPECT_LE(results.size(), clean_.results.size());
    EXPECT_EQ(results, clean_.results.substr(0, results.size())) << "not this run's records";
    if (earlier) {
      EXPECT_FALSE(results.empty()) << "the earlier file lost, nothing in its place";
    }
  }

  void sweep(const SystemCallFault& pattern) {
    const long count = run(GetParam(), {pattern.kind, 0}).calls;
    if (count > 0) kinds_made_.push_back(pattern.kind);
    for (long k = 1; k <= count; ++k) {
      SystemCallFault fault = pattern;
      fault.k = k;
      SCOPED_TRACE(::testing::Message()
                   << fault.kind << " call " << k << " of " << count << ", code " << fault.code
                   << ", short by " << fault.short_by);
      const Outcome o = run(GetParam(), fault);
      ASSERT_GE(o.calls, k);
      check(fault, o);
    }
  }

  Outcome clean_;
  std::vector<std::string_view> kinds_made_;
};

TEST_P(FaultSweep, EveryKindAtEveryPosition) {
  ASSERT_EQ(clean_.leaked, 0);
  for (const KindFaults& kind : kind_faults()) {
    for (const int code : kind.codes) sweep({kind.kind, 0, code});
    sweep({kind.kind, 0, EINTR});
    if (kind.transfers) {
      sweep({kind.kind, 0, 0, 1});
      sweep({kind.kind, 0, EIO, 1});
    }
  }
  // A counting that saw nothing would make the sweep pass untried.
  for (const std::string_view kind : {"open", "read", "close", "fstat", "flock"})
    EXPECT_NE(std::find(kinds_made_.begin(), kinds_made_.end(), kind), kinds_made_.end()) << kind;
  if (clean_.end.exit_status == 0) {
    EXPECT_NE(std::find(kinds_made_.begin(), kinds_made_.end(), "write"), kinds_made_.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultSweep, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& s) { return s.param.name; });

}  // namespace
