// What a user gets beside the program: the bundled examples give their
// expected result files, an installed tree works, the manual pages are clean.
// The helpers' own tests are in tests/tools.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "textio/field_value.h"
#include "textio/record_format.h"

namespace {

namespace fs = std::filesystem;
using pevora::testing::file_contents;
using pevora::testing::result_file_of;
using pevora::testing::run_pevora;
using pevora::testing::run_program;
using pevora::testing::RunResult;
using pevora::testing::ScratchDir;
using pevora::testing::slow_run;
using pevora::testing::source_path;

using pevora::testing::kRecord;
using pevora::textio::RecordField;

using pevora::testing::find_program;

// Checks the bundled examples, an installed tree and the manual pages as a user would meet them.
// The example folders are found by looking for a pevora.dat, and that one list both makes a test
// for each example and tells the install test what must be present. Decks are run and compared
// byte for byte with the stored results, while further tests hold some stored files to facts that
// do not come from running the program. Tests that need cmake, groff, mandoc or gnuplot leave out
// what the machine cannot run.
std::vector<std::string> example_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(source_path("examples")))
    if (fs::is_regular_file(entry.path() / "pevora.dat"))
      names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, and sorting keeps the order of the tests the same on
  // each machine.
  std::sort(names.begin(), names.end());
  return names;
}

std::string example_file(const std::string& example, const std::string& name) {
  return file_contents(source_path("examples/" + example + "/" + name));
}

// The parameter is the name of a folder under examples.
class Example : public ::testing::TestWithParam<std::string> {};

TEST_P(Example, GivesItsExpectedResultFile) {
  const std::string expected = example_file(GetParam(), "expected.out");
  ASSERT_FALSE(expected.empty()) << "examples/" << GetParam() << "/expected.out is missing";
  EXPECT_EQ(expected.size() % kRecord, 0u);
  EXPECT_LT(expected.size(), 1u << 20) << "keep the bundled result files small";
  const std::string got = result_file_of(example_file(GetParam(), "pevora.dat"));
  // Comparing inside EXPECT_TRUE makes a failure print the two sizes instead of both files in
  // full.
  EXPECT_TRUE(got == expected) << "examples/" << GetParam() << ": " << got.size()
                               << " bytes written, " << expected.size() << " expected";
}

// A new folder with a pevora.dat becomes a test with no change here, and fails until it has an
// expected.out.
INSTANTIATE_TEST_SUITE_P(Bundled, Example, ::testing::ValuesIn(example_names()),
                         [](const auto& example) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so blow-up is listed as blow_up. The names must also be unique: two
                           // folders that differ only in a minus against an underscore would
                           // clash.
                           std::string name = example.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The golden files are checked against what is known about them independently,
// so a wrong program cannot bless a wrong golden file.
TEST(ExampleFiles, WorkedRunIsItsFiveRecords) {
  // Each record is three fields of 15 characters and a CR LF, 47 bytes, so the whole file is 235
  // bytes.
  EXPECT_EQ(example_file("worked", "expected.out"),
            "  0.1000000E-01  0.0000000E+00  0.0000000E+00\r\n"
            "  0.1000000E-01  0.2500000E+00  0.8224786E+00\r\n"
            "  0.1000000E-01  0.5000000E+00  0.9954645E+00\r\n"
            "  0.1000000E-01  0.7500000E+00  0.8617562E+00\r\n"
            "  0.1000000E-01  0.1000000E+01  0.0000000E+00\r\n");
}

TEST(ExampleFiles, BlowUpStopsAfterTheFirstStepAboveTen) {
  const std::string out = example_file("blow-up", "expected.out");
  constexpr std::size_t kStep = 11 * kRecord;  // nine interior nodes and the two ends
  ASSERT_EQ(out.size() % kStep, 0u);
  const std::size_t steps = out.size() / kStep;
  ASSERT_GT(steps, 2u) << "the example should show the oscillation growing";
  for (std::size_t k = 0; k < steps; ++k) {
    // The largest magnitude among the 11 records of step k, counted from 0. With k = 1 and i = 2
    // the field is read from the record that starts 13 records into the file.
    double peak = 0.0;
    for (std::size_t i = 0; i < 11; ++i)
      peak = std::max(peak, std::fabs(pevora::textio::field_value(pevora::textio::field_of(
                                out.data() + k * kStep + i * kRecord, RecordField::kValue))));
    // Only the last step may exceed 10, and it must. Peaks of 3, 8 and 12 pass, while 3, 12 and 30
    // fail at step 2 because the run went on after it.
    if (k + 1 < steps)
      EXPECT_LE(peak, 10.0) << "step " << k + 1 << " is above 10 but the run went on";
    else EXPECT_GT(peak, 10.0) << "the last step is not above 10";
  }
}

TEST(ExampleFiles, FreeFormDeckReadsAsItsPlainForm) {
  const std::string free_form = example_file("free-form", "pevora.dat");
  // The deck must go on using these notations, or its agreement with the plain deck would show
  // nothing about them.
  for (const char* feature : {"*", ",\n,", "D", "d-", "/"})
    EXPECT_NE(free_form.find(feature), std::string::npos) << "no " << feature << " in the deck";
  // The plain deck is run here, and the Example suite runs the free-form one against the same
  // expected.out, so together they show that both decks are read alike.
  EXPECT_TRUE(result_file_of(example_file("free-form", "plain.dat")) ==
              example_file("free-form", "expected.out"));
}

// The deck the manual's page on the deck shows first is the overview example
// byte for byte, so it can be copied from the page as it stands.
TEST(ExampleFiles, ManualDeckIsTheOverviewDeck) {
  const std::string page = pevora::testing::checkout_file("doc/deck.md");
  ASSERT_EQ(page.rfind("# The input deck\n", 0), 0u);
  // Finds the line end before the first indented line; the loop's first step moves past it to the
  // start of that line.
  std::size_t at = page.find("\n    ");
  ASSERT_NE(at, std::string::npos);
  std::string shown;
  // Copies lines for as long as they begin with four spaces, dropping the indent and keeping the
  // line end. For a line that starts at 100 and ends at 110, it takes 7 characters from 104. A
  // blank line ends the block.
  for (++at; page.compare(at, 4, "    ") == 0;) {
    const std::size_t end = page.find('\n', at);
    shown += page.substr(at + 4, end + 1 - (at + 4));
    at = end + 1;
  }
  EXPECT_EQ(shown, example_file("overview", "pevora.dat"));
}

// An installed tree: bin/pevora, the plot helper, the manual pages and the
// examples under the prefix, and the installed program gives an example's file.
TEST(Install, InstalledProgramRunsAnInstalledExample) {
  const std::string cmake = find_program("cmake");
  if (cmake.empty()) GTEST_SKIP() << "cmake is not on PATH";
  ScratchDir prefix;
  // The install needs the build tree, taken to be the folder that holds the program, so the binary
  // has to stay at the top of it.
  const std::string build_dir = fs::path(PEVORA_BINARY).parent_path().string();
  const RunResult install = run_program(cmake, {"--install", build_dir, "--prefix", prefix.path()},
                                        prefix.path(), slow_run());
  ASSERT_EQ(install.exit_status, 0) << install.out << install.err;

  const fs::path root = prefix.path();
  for (const char* program :
       {"bin/pevora", "bin/pevora-table", "bin/pevora-plot", "bin/pevora-slurm"})
    EXPECT_EQ(access((root / program).c_str(), X_OK), 0) << program << " is not installed";
  for (const char* page : {"share/man/man1/pevora.1", "share/man/man1/pevora-table.1",
                           "share/man/man1/pevora-plot.1", "share/man/man1/pevora-slurm.1"})
    EXPECT_TRUE(fs::is_regular_file(root / page)) << page << " is not installed";
  // The examples of the manual are copied from where they are installed,
  // the path as roff text (a minus as \-).
  const std::string page = file_contents(root / "share/man/man1/pevora.1");
  std::string shown_examples = prefix.path() + "/share/pevora/examples";
  // Inserting the backslash moves the minus one place on, so the search resumes two places later;
  // with one it would find the same minus again and never end. In "a-b" the minus is found at 1
  // and the next search starts at 3. The prefix is covered too, as its own path may hold a minus.
  for (std::size_t at = 0; (at = shown_examples.find('-', at)) != std::string::npos; at += 2)
    shown_examples.insert(at, "\\");
  EXPECT_NE(page.find("cp " + shown_examples + "/overview/pevora.dat ."), std::string::npos)
      << page;
  // This is CMake's default prefix on Unix, so finding it would mean that the page does not follow
  // the prefix given to this install.
  EXPECT_EQ(page.find("/usr/local"), std::string::npos);
  const fs::path examples = root / "share/pevora/examples";
  // The names come from the checkout, so an example that the install leaves out is caught here.
  // The loop after this one checks the other direction, that nothing unexpected was installed.
  for (const auto& name : example_names()) {
    EXPECT_TRUE(fs::is_regular_file(examples / name / "pevora.dat")) << name;
    EXPECT_TRUE(fs::is_regular_file(examples / name / "expected.out")) << name;
  }
  for (const auto& entry : fs::recursive_directory_iterator(examples)) {
    if (!entry.is_regular_file()) continue;
    const std::string file = entry.path().filename().string();
    // A script is accepted only directly inside a folder named python.
    const bool script = entry.path().parent_path().filename() == "python" &&
                        entry.path().extension() == ".py";
    EXPECT_TRUE(file == "expected.out" || entry.path().extension() == ".dat" || script)
        << entry.path() << " should not be installed";
  }

  ScratchDir run;
  // The deck comes from the installed tree, but the result is compared with the checkout's
  // expected.out.
  run.write("pevora.dat", file_contents(examples / "overview/pevora.dat"));
  const RunResult r = run_program((root / "bin/pevora").string(), {}, run.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(run.read("pevora.out") == example_file("overview", "expected.out"));

  // The installed helpers know their version, and the plot helper finds the
  // table helper beside it.
  for (const char* program : {"bin/pevora-table", "bin/pevora-plot", "bin/pevora-slurm"}) {
    const RunResult v = run_program((root / program).string(), {"--version"}, run.path());
    EXPECT_EQ(v.exit_status, 0) << program << v.err;
    EXPECT_EQ(v.out.rfind(fs::path(program).filename().string() + " " PEVORA_VERSION, 0), 0u)
        << v.out;
  }
  // Without gnuplot only this last part is left out and the test still counts. It plots the
  // pevora.out that the installed program wrote above.
  if (!find_program("gnuplot").empty()) {
    const RunResult p = run_program((root / "bin/pevora-plot").string(),
                                    {"-o", "x.png", "pevora.out"}, run.path(), slow_run());
    EXPECT_EQ(p.exit_status, 0) << p.err;
    EXPECT_TRUE(run.exists("x.png"));
  }
}

TEST(ManualPages, RenderWithoutWarnings) {
  const std::string groff = find_program("groff");
  const std::string mandoc = find_program("mandoc");
  // Either tool is enough: each one present checks the pages by itself, and the test is skipped
  // only when both are missing.
  if (groff.empty() && mandoc.empty()) GTEST_SKIP() << "neither groff nor mandoc is installed";
  ScratchDir dir;
  for (const char* page :
       {"doc/pevora.1", "doc/pevora-table.1", "doc/pevora-plot.1", "doc/pevora-slurm.1"}) {
    if (!groff.empty()) {
      // All warnings are on and the formatted page is suppressed. groff can warn and still exit
      // with 0, so its standard error must be empty as well.
      const RunResult r = run_program(groff, {"-ww", "-z", "-man", source_path(page)}, dir.path());
      EXPECT_EQ(r.exit_status, 0) << page;
      EXPECT_EQ(r.err, "") << page;
    }
    if (!mandoc.empty()) {
      // With -W all, mandoc's exit status reflects even its mildest messages, so the status alone
      // decides and the output is only shown on failure.
      const RunResult r = run_program(mandoc, {"-T", "lint", "-W", "all", source_path(page)},
                                      dir.path());
      EXPECT_EQ(r.exit_status, 0) << page << "\n" << r.out << r.err;
    }
  }
}

}  // namespace
