// The entry end to end: a second run against files a first one holds, and the
// command-line arguments. Each way a run can fail is a row of the failure
// matrix.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using pevora::testing::run_pevora;
using pevora::testing::RunOptions;
using pevora::testing::ScratchDir;

// Runs the built program in scratch folders and compares its exit status, its two streams and the
// files it leaves with exact expectations. The first test keeps one run blocked in a thread while
// a second one tries the same folder, so its steps must stay in order: wait for the lock, run the
// second, release the first, join, then compare. The others vary the command line, from a lone
// option that is answered at once, through arguments that are ignored, to an option with company
// that is refused. A folder is made anew for each case whose leftover files are checked.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Builds the report line without its line end, which is the form first_line cuts from standard
// error. Unit 5 is the deck, named by its full path in the scratch folder.
std::string deck_line(int error, const char* text, const ScratchDir& dir) {
  return "pevora: severe (" + std::to_string(error) + "): " + text + ", unit 5, file " +
         dir.file("pevora.dat");
}

// A run that waits for its deck from a FIFO, whose writer (held here for as
// long as the object lives) writes nothing, holds both files until signalled.
struct BlockedRun {
  // Opening the FIFO for reading and writing does not wait for a peer on Linux, and it keeps a
  // writing end open, so the program's read waits instead of meeting end-of-file. O_CLOEXEC keeps
  // the descriptor out of the programs the test starts.
  BlockedRun(const ScratchDir& dir, int signal, const std::string& when) {
    EXPECT_EQ(mkfifo(dir.file("pevora.dat").c_str(), 0666), 0);
    writer = open(dir.file("pevora.dat").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(writer, 0);
    options.signal = signal;
    options.signal_when_exists = when;
    options.timeout_seconds = 20;
  }
  ~BlockedRun() { close(writer); }
  RunOptions options;
  int writer = -1;
};

TEST(Entry, SecondRunInTheSameFolderCannotTakeTheFiles) {
  ScratchDir dir;
  const std::string old = "  the first run's earlier record\r\n";
  dir.write("pevora.out", old);
  // Nothing is called release yet, so the signal is held back until the test writes that file
  // further down.
  const BlockedRun blocked(dir, SIGHUP, dir.file("release"));
  const RunOptions& first_options = blocked.options;
  pevora::testing::RunResult first;
  std::thread first_run([&] { first = run_pevora(dir.path(), first_options); });
  // Ten seconds is less than the first run's limit of 20, so a lock that never appears ends this
  // wait and lets the checks below fail.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pevora::testing::locked_by_another(dir.file("pevora.out")) &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const auto second = run_pevora(dir.path());
  dir.write("release", "");
  first_run.join();
  // The inner find gives the first line end and the outer one the second, so two lines are
  // compared and whatever follows is left out: "a\nb\nc" is cut to "a\nb".
  EXPECT_EQ(second.err.substr(0, second.err.find('\n', second.err.find('\n') + 1)),
            "pevora: Resource temporarily unavailable\n"
            "pevora: severe (30): open failure, unit 6, file " +
                dir.file("pevora.out"));
  EXPECT_EQ(second.exit_status, 30);
  // Standard error is compared whole here, so a call-stack table after the line would fail the
  // test. The status is 2, not the reported number 200.
  EXPECT_EQ(first.err, "pevora: error (200): program aborting due to window-CLOSE event\n");
  EXPECT_EQ(first.exit_status, 2);
  // The refused run and the interrupted one must both leave the earlier text, since neither got as
  // far as a record.
  EXPECT_EQ(dir.read("pevora.out"), old);
}

// --help and --version are answered only as the one argument, and touch no
// file; any other argument is ignored as it always was.
TEST(Entry, HelpAndVersionAloneTouchNoFile) {
  // The table below keeps a pointer into this string, so it has to outlive the loop.
  const std::string version_line = "pevora " PEVORA_VERSION;
  const struct {
    const char* argument;
    const char* starts;
  } cases[] = {
      {"--help", "Usage: pevora\n"},
      {"--version", version_line.c_str()},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const auto r = pevora::testing::run_program(PEVORA_BINARY, {c.argument}, dir.path());
    EXPECT_EQ(r.exit_status, 0) << c.argument << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.argument;
    // Searching backwards from position 0 can match only at the start, so 0 means that the output
    // begins with the text.
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << c.argument << ": " << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.argument << " left a file";
  }
  ScratchDir dir;
  const auto help = pevora::testing::run_program(PEVORA_BINARY, {"--help"}, dir.path()).out;
  for (const char* says :
       {"pevora.dat", "pevora.out", "man pevora", "pevora-table", "ignored", "--check"})
    EXPECT_NE(help.find(says), std::string::npos) << "the usage does not mention " << says;
  const std::string version =
      pevora::testing::run_program(PEVORA_BINARY, {"--version"}, dir.path()).out;
  EXPECT_TRUE(std::regex_match(
      version, std::regex("pevora [0-9.]+( \\(commit [0-9a-f]{7,}(-modified)?\\))?\n")))
      << version;
}

TEST(Entry, AnyOtherArgumentRunsTheDeck) {
  // The loop takes its element type from the first entry, which is why only that one is spelled
  // out. The entry with x first shows that --check counts only as the first argument.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--helpx"}, {"-h"}, {"--checks"}, {"x", "--check"}, {"help"}}) {
    ScratchDir empty;
    const auto r = pevora::testing::run_program(PEVORA_BINARY, args, empty.path());
    EXPECT_EQ(r.exit_status, 24) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(first_line(r.err), deck_line(24, "end-of-file during read", empty)) << args[0];
    EXPECT_TRUE(empty.exists("pevora.dat") && empty.exists("pevora.out"));

    ScratchDir dir;
    dir.write("pevora.dat", pevora::testing::deck());
    const auto normal = pevora::testing::run_program(PEVORA_BINARY, args, dir.path());
    EXPECT_EQ(normal.exit_status, 0) << args[0] << ": " << normal.err;
    EXPECT_EQ(normal.out + normal.err, "");
    // The size shows that the whole deck ran: 550 whole records, not merely an exit status of 0.
    EXPECT_EQ(dir.read("pevora.out").size(), 550u * pevora::testing::kRecord);
  }
}

// --check, --help and --version never run the deck: with a further argument
// they are a usage error that touches nothing.
TEST(Entry, AnOptionWithFurtherArgumentsIsAUsageError) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help", "--version"},
                                               {"--version", "x"},
                                               {"--check", "pevora.dat"},
                                               {"--check", ""}}) {
    ScratchDir dir;
    // A valid deck is in place, so a program that ran it in spite of the arguments would leave a
    // pevora.out for the check below to find.
    dir.write("pevora.dat", pevora::testing::deck());
    const auto r = pevora::testing::run_program(PEVORA_BINARY, args, dir.path());
    EXPECT_EQ(r.exit_status, 2) << args[0] << " " << args[1];
    EXPECT_EQ(r.err, "usage: pevora [--check | --help | --version]\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(dir.exists("pevora.out")) << args[0] << " " << args[1];
  }
}

}  // namespace
