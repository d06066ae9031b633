// pevora-table end to end: the built tool on small result files in a fresh
// folder, its table read back by a reader written here (and by awk and numpy
// where they are installed), cut files, refused files, --wide and several
// cases, and where the table may and may not go.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "textio/exponent_formatter.h"

namespace {

namespace fs = std::filesystem;
using pevora::testing::kRecord;
using pevora::testing::run_program;
using pevora::testing::RunResult;
using pevora::testing::ScratchDir;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

RunResult table(const ScratchDir& dir, const std::vector<std::string>& args) {
  return run_program(PEVORA_TABLE_BINARY, args, dir.path());
}

std::string record(double t, double x, double u) {
  const auto r = pevora::textio::format_record(t, x, u);
  return std::string(r.data(), r.size());
}

// Steps of five nodes at positions 0, 0.25, .., 1 with the given values.
std::string result_file(const std::vector<std::vector<double>>& steps, double time_step = 0.01) {
  std::string file;
  double time = 0.0;
  for (const auto& values : steps) {
    time += time_step;
    for (std::size_t i = 0; i < values.size(); ++i)
      file += record(time, 0.25 * static_cast<double>(i), values[i]);
  }
  return file;
}

double field_value(const std::string& field) { return pevora::testing::result_field_value(field); }

// The table's cells read the way a CSV reader reads numbers.
double cell_value(const std::string& cell) {
  double v = 0.0;
  const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
  EXPECT_TRUE(ec == std::errc() && end == cell.data() + cell.size()) << "cell \"" << cell << "\"";
  return v;
}

std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::size_t at = 0;
    for (std::size_t comma; (comma = line.find(',', at)) != std::string::npos; at = comma + 1)
      cells.push_back(line.substr(at, comma - at));
    cells.push_back(line.substr(at));
    rows.push_back(cells);
  }
  return rows;
}

bool same_value(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

// Every cell of a long table against the three fields of its record.
void expect_table_of(const std::string& file, const std::string& csv,
                     std::size_t skip_columns = 0) {
  const auto rows = csv_rows(csv);
  ASSERT_EQ(rows.size(), file.size() / kRecord + 1);
  for (std::size_t k = 1; k < rows.size(); ++k) {
    ASSERT_EQ(rows[k].size(), 3 + skip_columns) << "row " << k;
    for (std::size_t f = 0; f < 3; ++f) {
      const std::string field = file.substr((k - 1) * kRecord + 1 + 15 * f, 14);
      EXPECT_TRUE(same_value(cell_value(rows[k][skip_columns + f]), field_value(field)))
          << "row " << k << ": \"" << rows[k][skip_columns + f] << "\" is not \"" << field << "\"";
    }
  }
}

using pevora::testing::find_program;

std::set<std::string> files_in(const ScratchDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    names.insert(entry.path().lexically_relative(dir.path()).string());
  return names;
}

const std::vector<std::vector<double>> kAwkward = {
    {0.0, 0.3497479e-100, -1e-300, 0x1p-1074, 0.0},
    {0.0, kNaN, kInf, -kInf, 0.0},
    {0.0, 1.7976931348623157e308, -0.5, 1e99, 0.0},
};

TEST(Table, EveryValueReadsBackAsTheSevenDigitsOfItsRecord) {
  ScratchDir dir;
  const std::string file = result_file(kAwkward);
  dir.write("pevora.out", file);
  const RunResult r = table(dir, {"pevora.out"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.substr(0, r.out.find('\n', 9) + 1),
            "time,x,u\n0.1000000E-01,0.0000000E+00,0.0000000E+00\n");
  EXPECT_NE(r.out.find("\n0.1000000E-01,0.2500000E+00,0.3497479E-100\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n0.1000000E-01,0.7500000E+00,0.4940656E-323\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n0.2000000E-01,0.2500000E+00,nan\n0.2000000E-01,0.5000000E+00,inf\n"
                       "0.2000000E-01,0.7500000E+00,-inf\n"),
            std::string::npos);
  expect_table_of(file, r.out);
  EXPECT_EQ(files_in(dir), std::set<std::string>{"pevora.out"});
}

// The same table through awk: every finite value as the nearest double to
// its seven digits, printed with 17 digits.
TEST(Table, AwkReadsTheSameValues) {
  const std::string awk = find_program("awk");
  if (awk.empty()) GTEST_SKIP() << "awk is not installed";
  ScratchDir dir;
  const std::string file = result_file(kAwkward);
  dir.write("pevora.out", file);
  const RunResult t = table(dir, {"-o", "table.csv", "pevora.out"});
  ASSERT_EQ(t.exit_status, 0) << t.err;
  const RunResult r = run_program(awk,
                                  {"-F,",
                                   "NR > 1 { for (i = 1; i <= 3; ++i) printf \"%s%.17g\", (i > 1 ? "
                                   "\",\" : \"\"), $i; print \"\" }",
                                   "table.csv"},
                                  dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto rows = csv_rows(r.out);
  ASSERT_EQ(rows.size(), file.size() / kRecord);
  for (std::size_t k = 0; k < rows.size(); ++k)
    for (std::size_t f = 0; f < 3; ++f) {
      const double expected = field_value(file.substr(k * kRecord + 1 + 15 * f, 14));
      if (!std::isfinite(expected)) continue;  // awks differ on nan and inf; the manual says how
      EXPECT_TRUE(same_value(std::strtod(rows[k][f].c_str(), nullptr), expected))
          << "awk row " << k + 1 << " reads " << rows[k][f];
    }
}

// numpy.loadtxt on the wide table, as the manual shows it, with the tests'
// Python, when it has numpy.
TEST(Table, NumpyLoadsTheWideTable) {
  const std::string python = PEVORA_PYTHON;
  ScratchDir probe;
  if (access(python.c_str(), X_OK) != 0 ||
      run_program(python, {"-c", "import numpy"}, probe.path()).exit_status != 0)
    GTEST_SKIP() << python << " lacks numpy (Debian: python3-numpy)";
  ScratchDir dir;
  const std::string file = result_file(kAwkward);
  dir.write("pevora.out", file);
  ASSERT_EQ(table(dir, {"--wide", "-o", "wide.csv", "pevora.out"}).exit_status, 0);
  const RunResult r = run_program(
      python,
      {"-c",
       "import numpy\n"
       "t = numpy.loadtxt('wide.csv', delimiter=',', skiprows=1, ndmin=2)\n"
       "x = numpy.loadtxt('wide.csv', delimiter=',', max_rows=1, dtype=str)[1:].astype(float)\n"
       "for row in t: print(','.join(repr(float(v)) for v in row))\n"
       "print(','.join(repr(float(v)) for v in x))\n"},
      dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto rows = csv_rows(r.out);
  ASSERT_EQ(rows.size(), kAwkward.size() + 1);
  for (std::size_t k = 0; k < kAwkward.size(); ++k) {
    ASSERT_EQ(rows[k].size(), 6u);
    EXPECT_EQ(std::strtod(rows[k][0].c_str(), nullptr),
              field_value(file.substr(k * 5 * kRecord + 1, 14)));
    for (std::size_t j = 0; j < 5; ++j)
      EXPECT_TRUE(same_value(std::strtod(rows[k][1 + j].c_str(), nullptr),
                             field_value(file.substr((k * 5 + j) * kRecord + 31, 14))))
          << "numpy step " << k + 1 << " node " << j << " reads " << rows[k][1 + j];
  }
  EXPECT_EQ(rows.back(), (std::vector<std::string>{"0.0", "0.25", "0.5", "0.75", "1.0"}));
}

TEST(Table, CutLastRecordGivesTheWholeRecordsAndAWarning) {
  ScratchDir dir;
  const std::string whole = result_file({{0.0, 0.5, 0.7, 0.5, 0.0}, {0.0, 0.4, 0.6, 0.4, 0.0}});
  const std::string cut = whole.substr(0, 7 * kRecord + 20);  // killed inside record 8
  dir.write("pevora.out", cut);
  const RunResult r = table(dir, {"pevora.out"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err,
            "pevora-table: pevora.out: the file ends inside record 8 (20 bytes of 47); that cut "
            "record is left out\n");
  expect_table_of(cut.substr(0, 7 * kRecord), r.out);

  const RunResult w = table(dir, {"--wide", "pevora.out"});
  EXPECT_EQ(w.exit_status, 0) << w.err;
  EXPECT_NE(w.err.find("the file ends inside record 8"), std::string::npos) << w.err;
  EXPECT_NE(w.err.find("pevora-table: pevora.out: the last 2 records do not make a whole step of 5 "
                       "records and are left out\n"),
            std::string::npos)
      << w.err;
  EXPECT_EQ(csv_rows(w.out).size(), 2u) << w.out;
}

TEST(Table, RefusesWhatIsNotAResultFile) {
  const std::string good = result_file({{0.0, 0.5, 0.7, 0.5, 0.0}, {0.0, 0.4, 0.6, 0.4, 0.0}});
  std::string bad_field = good;
  bad_field.replace(2 * kRecord + 31, 14, " 0.82247860+00");
  std::string lf_only = good;
  lf_only.erase(45, 1);  // a file whose CR LF became LF: everything after it shifts
  std::string shifted_time = good;
  shifted_time.replace(6 * kRecord + 1, 14, record(0.03, 0, 0).substr(1, 14));
  std::string moved_node = good;
  moved_node.replace(8 * kRecord + 16, 14, record(0, 0.8, 0).substr(16, 14));
  const struct {
    const char* what;
    std::string content;
    std::vector<std::string> options;
    std::string reason;
  } cases[] = {
      {"empty", "", {}, "it is empty"},
      {"a deck",
       "rod: length, diffusivity, decay, rate factor, interior nodes\n1.0 1.0 0.0 1.0 9\n",
       {},
       "record 1: it is not laid out as a result record"},
      {"a field that is no number", bad_field, {}, "record 3: its value field \" 0.82247860+00\""},
      {"LF line ends", lf_only, {}, "record 1: it is not laid out"},
      {"junk after the records",
       good + "junk",
       {},
       "its last 4 bytes are not the start of a record"},
      {"no whole record", good.substr(0, 30), {}, "it holds no whole record, only 30 bytes"},
      {"a time that leaves its step",
       shifted_time,
       {"--wide"},
       "record 7: its time differs from that of record 6"},
      {"a node out of place",
       moved_node,
       {"--wide"},
       "record 9: its position differs from that of node 3 of the first step"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("old.csv", "an earlier table\n");
    dir.write("run.out", c.content);
    std::vector<std::string> args = c.options;
    for (const char* a : {"-o", "old.csv", "run.out"}) args.push_back(a);
    const RunResult r = table(dir, args);
    EXPECT_EQ(r.exit_status, 1) << c.what;
    EXPECT_EQ(r.err.rfind("pevora-table: run.out: not a pevora result file: ", 0), 0u)
        << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(dir.read("old.csv"), "an earlier table\n") << c.what << ": the earlier table changed";
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"old.csv", "run.out"}))
        << c.what << ": left a file";
  }
  ScratchDir dir;
  const RunResult missing = table(dir, {"nowhere/pevora.out"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, "pevora-table: nowhere/pevora.out: No such file or directory\n");
}

TEST(Table, WideTableAndSeveralCases) {
  ScratchDir dir;
  const std::string a = result_file({{0.0, 0.5, 0.7, 0.5, 0.0}, {0.0, 0.4, 0.6, 0.4, 0.0}});
  const std::string b = result_file({{0.0, -1e-101, kNaN, 2.5, 0.0}}, 0.5);
  fs::create_directories(dir.file("study/case-1"));
  fs::create_directories(dir.file("study/case,2"));
  dir.write("study/case-1/pevora.out", a);
  dir.write("study/case,2/pevora.out", b);

  const RunResult one = table(dir, {"--wide", "study/case-1/pevora.out"});
  ASSERT_EQ(one.exit_status, 0) << one.err;
  EXPECT_EQ(
      one.out,
      "time,0.0000000E+00,0.2500000E+00,0.5000000E+00,0.7500000E+00,0.1000000E+01\n"
      "0.1000000E-01,0.0000000E+00,0.5000000E+00,0.7000000E+00,0.5000000E+00,0.0000000E+00\n"
      "0.2000000E-01,0.0000000E+00,0.4000000E+00,0.6000000E+00,0.4000000E+00,0.0000000E+00\n");

  const RunResult both = table(dir,
                               {"--wide", "study/case-1/pevora.out", "study/case,2/pevora.out"});
  ASSERT_EQ(both.exit_status, 0) << both.err;
  EXPECT_EQ(
      both.out,
      "case,time,0.0000000E+00,0.2500000E+00,0.5000000E+00,0.7500000E+00,0.1000000E+01\n"
      "study/"
      "case-1,0.1000000E-01,0.0000000E+00,0.5000000E+00,0.7000000E+00,0.5000000E+00,0.0000000E+00\n"
      "study/"
      "case-1,0.2000000E-01,0.0000000E+00,0.4000000E+00,0.6000000E+00,0.4000000E+00,0.0000000E+00\n"
      "\"study/"
      "case,2\",0.5000000E+00,0.0000000E+00,-0.1000000E-100,nan,0.2500000E+01,0.0000000E+00\n");

  const RunResult long_form = table(dir, {"study/case-1/pevora.out", "study/case,2/pevora.out"});
  ASSERT_EQ(long_form.exit_status, 0) << long_form.err;
  const auto rows = csv_rows(long_form.out);
  ASSERT_EQ(rows.size(), 1 + 10 + 5u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"case", "time", "x", "u"}));
  EXPECT_EQ(rows[1][0], "study/case-1");
  EXPECT_EQ(rows[15][0] + "," + rows[15][1], "\"study/case,2\"");  // the quoted comma splits here
  std::size_t end_of_a = 0;  // after the header and case-1's ten rows
  for (int line = 0; line < 11; ++line) end_of_a = long_form.out.find('\n', end_of_a) + 1;
  expect_table_of(a, long_form.out.substr(0, end_of_a), 1);

  // Wide tables of different nodes do not go together; one per record do.
  std::string seven;
  for (int i = 0; i <= 6; ++i) seven += record(0.01, i / 6.0, i == 0 || i == 6 ? 0.0 : 0.5);
  dir.write("seven.out", seven);
  const RunResult mixed = table(dir, {"--wide", "study/case-1/pevora.out", "seven.out"});
  EXPECT_EQ(mixed.exit_status, 1);
  EXPECT_NE(mixed.err.find("seven.out: not a pevora result file: its nodes are not those of "
                           "study/case-1/pevora.out"),
            std::string::npos)
      << mixed.err;
  EXPECT_EQ(table(dir, {"study/case-1/pevora.out", "seven.out"}).exit_status, 0);

  // Two files of one folder: the case is each file's path.
  dir.write("study/case-1/again.out", b);
  const RunResult same = table(dir, {"study/case-1/pevora.out", "study/case-1/again.out"});
  ASSERT_EQ(same.exit_status, 0) << same.err;
  EXPECT_NE(same.out.find("\nstudy/case-1/again.out,0.5000000E+00,"), std::string::npos)
      << same.out;
}

// A study of real runs, one of which failed on its deck before its first
// record and left an empty pevora.out, and one cut to a few bytes.
TEST(Table, StudyWithFailedCases) {
  ScratchDir dir;
  const struct {
    const char* name;
    std::string deck;
  } cases[] = {
      {"case-1", pevora::testing::deck()},
      {"case-2", pevora::testing::deck({.rod = "1.0 1.0 0.0 1.0 51"})},  // 161: 51 nodes
      {"case-3", pevora::testing::deck({.time = "0.02 0.1 1.0"})},
  };
  for (const auto& c : cases) {
    const std::string folder = std::string("study/") + c.name;
    fs::create_directories(dir.file(folder));
    dir.write(folder + "/pevora.dat", c.deck);
    pevora::testing::run_pevora(dir.file(folder));
  }
  ASSERT_EQ(dir.read("study/case-2/pevora.out"), "");
  fs::create_directories(dir.file("study/case-4"));
  dir.write("study/case-4/pevora.out", dir.read("study/case-1/pevora.out").substr(0, 20));
  dir.write("study.csv", "an earlier table\n");
  const std::vector<std::string> study = {"study/case-1/pevora.out", "study/case-2/pevora.out",
                                          "study/case-3/pevora.out", "study/case-4/pevora.out"};
  const std::string empty_reason =
      "it is empty (a run that fails before its first record leaves it so)";

  // Without the option: every such file named, the option suggested, no table.
  std::vector<std::string> args = {"-o", "study.csv"};
  args.insert(args.end(), study.begin(), study.end());
  const RunResult refused = table(dir, args);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err,
            "pevora-table: study/case-2/pevora.out: not a pevora result file: " + empty_reason +
                "\npevora-table: study/case-4/pevora.out: not a pevora result file: it holds no "
                "whole record, only 20 bytes\npevora-table: 2 files hold no whole record (what a "
                "run that fails before its first record leaves); --skip-failed leaves such files "
                "out of the table\n");
  EXPECT_EQ(dir.read("study.csv"), "an earlier table\n");

  // With it: the others' table, as if the failed ones had not been given.
  args.insert(args.begin(), "--skip-failed");
  const RunResult skipped = table(dir, args);
  EXPECT_EQ(skipped.exit_status, 0);
  EXPECT_EQ(skipped.err, "pevora-table: study/case-2/pevora.out: left out: " + empty_reason +
                             "\npevora-table: study/case-4/pevora.out: left out: it holds no "
                             "whole record, only 20 bytes\n");
  const RunResult passing = table(dir, {study[0], study[2]});
  ASSERT_EQ(passing.exit_status, 0) << passing.err;
  EXPECT_EQ(dir.read("study.csv"), passing.out);
  const RunResult wide = table(dir, {"--wide", "--skip-failed", study[0], study[1], study[2]});
  EXPECT_EQ(wide.exit_status, 0) << wide.err;
  EXPECT_EQ(wide.out, table(dir, {"--wide", study[0], study[2]}).out);

  // Only failed cases: nothing to tabulate.
  const RunResult none = table(dir, {"--skip-failed", "-o", "none.csv", study[1], study[3]});
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_NE(none.err.find("pevora-table: no file given holds a whole record: there is no table "
                          "to write\n"),
            std::string::npos)
      << none.err;
  EXPECT_FALSE(dir.exists("none.csv"));
  // A pipe is judged as it is read: empty, it is left out as well.
  ASSERT_EQ(mkfifo(dir.file("pipe.out").c_str(), 0600), 0);
  const RunResult piped = run_program(
      "/bin/sh",
      {"-c", "\"$0\" --skip-failed study/case-1/pevora.out pipe.out & : > pipe.out; wait",
       PEVORA_TABLE_BINARY},
      dir.path());
  EXPECT_EQ(piped.exit_status, 0) << piped.err;
  EXPECT_EQ(piped.err, "pevora-table: pipe.out: left out: " + empty_reason + "\n");
}

// A case whose deck was edited after its run and whose re-run failed before
// its first record keeps the earlier result, now older than its deck: named
// and kept with --skip-failed, left out with --skip-stale. Times are set
// here, so that the file system's clock cannot blur them.
TEST(Table, StudyWithAStaleResult) {
  ScratchDir dir;
  for (const char* name : {"case-1", "case-2", "case-3"}) {
    fs::create_directories(dir.file(std::string("study/") + name));
    dir.write(std::string("study/") + name + "/pevora.dat", pevora::testing::deck());
    pevora::testing::run_pevora(dir.file(std::string("study/") + name));
  }
  // case-2's deck gains a mistake; its re-run fails and leaves the result.
  const std::string earlier = dir.read("study/case-2/pevora.out");
  dir.write("study/case-2/pevora.dat", pevora::testing::deck({.rod = "1.0 1.0 0.0 1.0 51"}));
  pevora::testing::run_pevora(dir.file("study/case-2"));
  ASSERT_EQ(dir.read("study/case-2/pevora.out"), earlier);
  const auto set_time = [&dir](const std::string& file, int seconds) {
    fs::last_write_time(dir.file(file), fs::file_time_type::clock::now() - std::chrono::hours(1) +
                                            std::chrono::seconds(seconds));
  };
  set_time("study/case-1/pevora.dat", 0);
  set_time("study/case-1/pevora.out", 1);
  set_time("study/case-2/pevora.out", 0);
  set_time("study/case-2/pevora.dat", 1);
  set_time("study/case-3/pevora.dat", 0);  // the same time: not older
  set_time("study/case-3/pevora.out", 0);
  const std::vector<std::string> study = {"study/case-1/pevora.out", "study/case-2/pevora.out",
                                          "study/case-3/pevora.out"};
  const auto with = [&study](std::vector<std::string> options) {
    options.insert(options.end(), study.begin(), study.end());
    return options;
  };
  const std::string stale = "study/case-2/pevora.out";
  const std::string why = "older than its folder's pevora.dat: the result of an earlier deck";

  const RunResult all = table(dir, study);
  ASSERT_EQ(all.exit_status, 0);
  EXPECT_EQ(all.err, "") << "without the options, nothing is judged";
  const RunResult kept = table(dir, with({"--skip-failed"}));
  EXPECT_EQ(kept.exit_status, 0);
  EXPECT_EQ(kept.err,
            "pevora-table: " + stale + ": " + why + ", kept (--skip-stale leaves it out)\n");
  EXPECT_EQ(kept.out, all.out);
  const RunResult left_out = table(dir, with({"--skip-stale", "--wide"}));
  EXPECT_EQ(left_out.exit_status, 0);
  EXPECT_EQ(left_out.err, "pevora-table: " + stale + ": left out: " + why + "\n");
  EXPECT_EQ(left_out.out, table(dir, {"--wide", study[0], study[2]}).out);
  EXPECT_EQ(table(dir, with({"--skip-stale", "--skip-failed"})).err, left_out.err);

  // Nothing but stale files: no table.
  dir.write("earlier.csv", "an earlier table\n");
  const RunResult none = table(dir, {"--skip-stale", "-o", "earlier.csv", stale});
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_EQ(none.err, "pevora-table: " + stale + ": left out: " + why +
                          "\npevora-table: every file given was left out: there is no table to "
                          "write\n");
  EXPECT_EQ(dir.read("earlier.csv"), "an earlier table\n");
}

// Control bytes of a path stand as \xHH in messages, so that no name splits
// a message or prints a line of its own; every other byte stays as it is.
TEST(Table, MessagesShowControlBytesOfPathsEscaped) {
  ScratchDir dir;
  const struct {
    std::string folder;
    std::string shown;
  } cases[] = {
      {"line\nbreak", "line\\x0Abreak"},
      {"carriage\rreturn", "carriage\\x0Dreturn"},
      {"esc\x1b[31mred\x7f", "esc\\x1B[31mred\\x7F"},
      {"tab\there \x01", "tab\\x09here \\x01"},
      {"back\\slash \xc3\xbcml", "back\\slash \xc3\xbcml"},  // as it is
  };
  for (const auto& c : cases) {
    fs::create_directories(dir.file(c.folder));
    dir.write(c.folder + "/pevora.out", "");
    const std::string file = c.folder + "/pevora.out";
    const std::string shown = c.shown + "/pevora.out";
    const RunResult missing = table(dir, {c.folder + "/none.out"});
    EXPECT_EQ(missing.err, "pevora-table: " + c.shown + "/none.out: No such file or directory\n");
    const RunResult empty = table(dir, {file});
    EXPECT_EQ(empty.err, "pevora-table: " + shown +
                             ": not a pevora result file: it is empty (a run that fails before its "
                             "first record leaves it so)\n");
    dir.write(c.folder + "/run.out", result_file({{0, 0.5, 0.7, 0.5, 0}}));
    const RunResult skipped = table(dir, {"--skip-failed", c.folder + "/run.out", file});
    EXPECT_EQ(skipped.exit_status, 0);
    EXPECT_EQ(skipped.err.substr(0, 14 + shown.size() + 11),
              "pevora-table: " + shown + ": left out:");
    const RunResult refused = table(dir, {"-o", file, c.folder + "/run.out"});
    EXPECT_EQ(refused.err, "pevora-table: " + shown +
                               ": will not write the table under the name of a run's file\n");
  }
}

TEST(Table, NeverWritesOverItsInputOrARunsFiles) {
  ScratchDir dir;
  const std::string file = result_file({{0.0, 0.5, 0.7, 0.5, 0.0}});
  dir.write("pevora.out", file);
  dir.write("pevora.dat", "a deck\n");
  fs::create_directories(dir.file("sub"));
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-o", "pevora.out", "pevora.out"},
       "pevora.out: will not write the table under the name of a run's file"},
      {{"-o", "sub/pevora.dat", "pevora.out"},
       "sub/pevora.dat: will not write the table under the name of a run's file"},
      {{"--output=pevora.dat", "pevora.out"},
       "pevora.dat: will not write the table under the name of a run's file"},
  };
  for (const auto& c : cases) {
    const RunResult r = table(dir, c.args);
    EXPECT_EQ(r.exit_status, 2) << c.message;
    EXPECT_EQ(r.err, std::string("pevora-table: ") + c.message + "\n");
  }
  dir.write("copy.out", file);
  ASSERT_EQ(symlink("copy.out", dir.file("link.csv").c_str()), 0);
  for (const char* target : {"copy.out", "link.csv"}) {
    const RunResult r = table(dir, {"-o", target, "copy.out"});
    EXPECT_EQ(r.exit_status, 2) << target;
    EXPECT_EQ(r.err, std::string("pevora-table: ") + target +
                         ": will not write the table over its input copy.out\n");
  }
  const RunResult appended = run_program(
      "/bin/sh", {"-c", std::string("exec \"$0\" copy.out >> copy.out"), PEVORA_TABLE_BINARY},
      dir.path());
  EXPECT_EQ(appended.exit_status, 2);
  EXPECT_EQ(appended.err,
            "pevora-table: standard output is copy.out: will not write the table over its input\n");
  EXPECT_EQ(dir.read("copy.out"), file);
  EXPECT_EQ(dir.read("pevora.out"), file);
  EXPECT_EQ(dir.read("pevora.dat"), "a deck\n");

  // A table replaces an earlier one whole and keeps its mode; a link stays a link.
  dir.write("table.csv", "old\n");
  chmod(dir.file("table.csv").c_str(), 0640);
  ASSERT_EQ(symlink("table.csv", dir.file("latest.csv").c_str()), 0);
  const RunResult r = table(dir, {"-o", "latest.csv", "pevora.out"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.read("table.csv").substr(0, 9), "time,x,u\n");
  EXPECT_TRUE(fs::is_symlink(dir.file("latest.csv")));
  struct stat s {};
  ASSERT_EQ(stat(dir.file("table.csv").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0640u);
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"copy.out", "latest.csv", "link.csv",
                                                  "pevora.dat", "pevora.out", "sub", "table.csv"}));
  // A device is written as it is, not replaced.
  EXPECT_EQ(table(dir, {"-o", "/dev/null", "pevora.out"}).exit_status, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// Ended by a signal while it waits for its input (a pipe nobody writes): the
// tool ends by that signal, the earlier table stays as it was, and no
// temporary file is left. Every signal whose default action ends a process
// and that can be caught.
TEST(Table, EndedBySignalLeavesNoTemporaryFile) {
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                              SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
  for (const int signal_number : signals) {
    ScratchDir dir;
    dir.write("table.csv", "an earlier table\n");
    ASSERT_EQ(mkfifo(dir.file("pipe.out").c_str(), 0600), 0);
    pevora::testing::RunOptions options;
    options.signal = signal_number;
    options.signal_when_blocked = true;
    const RunResult r = run_program(PEVORA_TABLE_BINARY, {"-o", "table.csv", "pipe.out"},
                                    dir.path(), options);
    EXPECT_EQ(r.killed_by, signal_number) << strsignal(signal_number) << ": " << r.err;
    EXPECT_EQ(dir.read("table.csv"), "an earlier table\n") << strsignal(signal_number);
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"pipe.out", "table.csv"}))
        << strsignal(signal_number);
  }
}

// The file-size limit: the write that crosses it fails (SIGXFSZ is ignored),
// and the tool ends as on a full disk, its temporary file removed.
TEST(Table, FileSizeLimitLeavesNoTemporaryFile) {
  ScratchDir dir;
  std::vector<std::vector<double>> steps(40, {0.0, 0.5, 0.7, 0.5, 0.0});
  dir.write("pevora.out", result_file(steps));  // 200 records, a table of about 8 KB
  dir.write("table.csv", "an earlier table\n");
  pevora::testing::RunOptions options;
  options.file_size_limit = 4096;
  const RunResult r = run_program(PEVORA_TABLE_BINARY, {"-o", "table.csv", "pevora.out"},
                                  dir.path(), options);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_EQ(r.err, "pevora-table: table.csv: File too large\n");
  EXPECT_EQ(dir.read("table.csv"), "an earlier table\n");
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"pevora.out", "table.csv"}));
}

// The CPU-time limit (a soft limit, as `ulimit -St` sets it): SIGXCPU ends
// the tool, its temporary file removed. A launcher spends almost all of the
// second first, then the tool converts records that a writer sends without
// end through a pipe, until the limit comes.
TEST(Table, CpuLimitLeavesNoTemporaryFile) {
  if (access(PEVORA_PYTHON, X_OK) != 0) GTEST_SKIP() << PEVORA_PYTHON << " is not installed";
  ScratchDir dir;
  dir.write("table.csv", "an earlier table\n");
  dir.write("block.out",
            result_file(std::vector<std::vector<double>>(2000, {0, 0.5, 0.7, 0.5, 0})));
  ASSERT_EQ(mkfifo(dir.file("pipe.out").c_str(), 0600), 0);
  const char* launcher = R"(
import os, resource, signal, sys, time
block = open("block.out", "rb").read()
if os.fork() == 0:
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    with open("pipe.out", "wb") as pipe:
        while True:
            pipe.write(block)
while time.process_time() < 0.9:
    pass
resource.setrlimit(resource.RLIMIT_CPU, (1, resource.RLIM_INFINITY))
os.execv(sys.argv[1], [sys.argv[1], "-o", "table.csv", "pipe.out"])
)";
  const RunResult r = run_program(PEVORA_PYTHON, {"-c", launcher, PEVORA_TABLE_BINARY}, dir.path());
  EXPECT_EQ(r.killed_by, SIGXCPU) << r.exit_status << ": " << r.err;
  EXPECT_EQ(dir.read("table.csv"), "an earlier table\n");
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"block.out", "pipe.out", "table.csv"}));
}

TEST(Table, AnswersHelpAndVersionAndRefusesBadUsage) {
  ScratchDir dir;
  const RunResult help = table(dir, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(
      help.out.rfind(
          "Usage: pevora-table [--wide] [--skip-failed] [--skip-stale] [-o FILE] RESULT-FILE...\n",
          0),
      0u)
      << help.out;
  EXPECT_EQ(table(dir, {"-h"}).out, help.out);
  const RunResult version = table(dir, {"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out.rfind("pevora-table " + std::string(PEVORA_VERSION), 0), 0u) << version.out;
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--wide"},
                                               {"--tall", "pevora.out"},
                                               {"-o"},
                                               {"-o", "a.csv", "-o", "b.csv", "pevora.out"}}) {
    const RunResult r = table(dir, args);
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_NE(r.err.find("Try 'pevora-table --help'"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(files_in(dir).empty());
}

}  // namespace
