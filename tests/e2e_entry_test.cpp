// The entry end to end: connecting the two files, reading the deck, and every
// way that can end the run, with the built program in a fresh folder per case.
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

const std::vector<std::string> kDeckLines = {
    "rod: length, diffusivity, decay, rate factor, interior nodes",
    "1.0 1.0 0.0 1.0 9",
    "time step, end time, theta",
    "0.01 0.5 0.5",
    "number of sources",
    "1",
    "source position and strength",
    "0.5 2.0",
    "point loss position and coefficient",
    "0.3 5.0",
};

// The example deck, its first `count` lines, with line `replaced` changed.
std::string deck(std::size_t count = kDeckLines.size(), std::size_t replaced = 99,
                 const std::string& replacement = "") {
  // Both numbers count from zero: deck(0) is an empty file, and the default `replaced` of 99 lies
  // past the ten lines, so nothing is changed.
  std::string text;
  for (std::size_t i = 0; i < count && i < kDeckLines.size(); ++i)
    text += (i == replaced ? replacement : kDeckLines[i]) + "\n";
  return text;
}

// Text without a newline comes back whole, since find then gives npos and substr takes everything.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

using pevora::testing::source_line_of;

std::string deck_line(int error, const char* text, const ScratchDir& dir) {
  return "pevora: severe (" + std::to_string(error) + "): " + text + ", unit 5, file " +
         dir.file("pevora.dat");
}

// The first PEVORA frame line of the table: its line number and source file.
bool pevora_frame(const std::string& err, int& line, std::string& source) {
  // The frame must follow an earlier line, and its PC must be exactly 16 uppercase hexadecimal
  // digits. The two captures are the line number and the source name. Without a match `line` and
  // `source` keep their old values, so callers assert on the result before using them.
  const std::regex frame(R"(\n\S+\s+[0-9A-F]{16}  PEVORA\s+(\d+)  (\S+)\n)");
  std::smatch m;
  if (!std::regex_search(err, m, frame)) return false;
  line = std::stoi(m[1]);
  source = m[2];
  return true;
}

const char* kHeading =
    "Image              PC                Routine            Line        Source             ";

// The run creates the missing deck as an empty file, so it is the first header read that fails,
// not the open. Both files are left behind empty, and the exit status is the error number of the
// report.
TEST(Entry, FolderWithoutDeck) {
  ScratchDir dir;
  const auto r = run_pevora(dir.path());
  EXPECT_EQ(r.exit_status, 24);
  EXPECT_EQ(first_line(r.err), deck_line(24, "end-of-file during read", dir));
  EXPECT_NE(r.err.find(std::string("\n") + kHeading + "\n"), std::string::npos) << r.err;
  int line = 0;
  std::string source;
  ASSERT_TRUE(pevora_frame(r.err, line, source)) << r.err;
  EXPECT_EQ(source, "run_parameters.cpp");
  // The expected number is looked up from the statement's text, so edits that only move the
  // statement do not break the test. Changing the statement's wording does.
  EXPECT_EQ(line,
            source_line_of("src/driver/run_parameters.cpp", "reader.read_header_line(header);"));
  EXPECT_EQ(dir.read("pevora.dat"), "");
  EXPECT_EQ(dir.read("pevora.out"), "");
  EXPECT_EQ(r.out, "");
}

TEST(Entry, DirectoryNamedLikeTheDeck) {
  ScratchDir dir;
  // Opening a directory for the deck fails while connecting, before any read, hence error 9
  // instead of the 24 of an empty deck.
  ASSERT_EQ(mkdir(dir.file("pevora.dat").c_str(), 0777), 0);
  const auto r = run_pevora(dir.path());
  EXPECT_EQ(r.exit_status, 9);
  EXPECT_EQ(first_line(r.err), deck_line(9, "permission to access file denied", dir));
  EXPECT_FALSE(dir.exists("pevora.out"));  // unit 6 is never reached
}

// Deck contents that end the run before any record: an earlier result file
// stays byte for byte.
TEST(Entry, DeckFailuresLeaveTheEarlierResultFile) {
  struct Case {
    std::string deck;
    int error;
    const char* text;
  };
  std::vector<Case> cases;
  // Tries each incomplete prefix, from the empty file to nine lines, where the last heading is
  // present but its values are missing. The full ten lines are left out because they run normally.
  for (std::size_t count = 0; count < kDeckLines.size(); ++count)
    cases.push_back({deck(count), 24, "end-of-file during read"});
  // Replaces the value lines one at a time. A word where a number belongs is a syntax error (59).
  // The other two are well-formed numbers that do not fit: 3000000000 exceeds the 32-bit limit of
  // 2147483647, and 1e999 exceeds the largest double, about 1.8e308.
  cases.push_back({deck(10, 1, "1.0 one 0.0 1.0 9"), 59, "list-directed I/O syntax error"});
  cases.push_back({deck(10, 1, "1.0 1.0 0.0 1.0 3000000000"), 64, "input conversion error"});
  cases.push_back({deck(10, 3, "0.01 1e999 0.5"), 64, "input conversion error"});
  // The CR LF ending and the exact comparison below would show a file that was truncated,
  // rewritten or had its line ends converted.
  const std::string old = "  an earlier run's record\r\n";
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("pevora.dat", c.deck);
    dir.write("pevora.out", old);
    const auto r = run_pevora(dir.path());
    EXPECT_EQ(r.exit_status, c.error) << c.deck;
    EXPECT_EQ(first_line(r.err), deck_line(c.error, c.text, dir)) << c.deck;
    EXPECT_EQ(dir.read("pevora.out"), old) << c.deck;
  }
}

TEST(Entry, EleventhSourceIsBeyondCapacity) {
  // The first five lines end with the heading for the number of sources, so the count 11 comes
  // next, then the source heading and eleven source lines.
  std::string text = deck(5) + "11\n" + kDeckLines[6] + "\n";
  for (int j = 1; j <= 11; ++j) text += "0.5 1.0\n";
  // The point loss lines complete the deck, so running out of input cannot be what ends this run.
  text += kDeckLines[8] + "\n" + kDeckLines[9] + "\n";
  ScratchDir dir;
  dir.write("pevora.dat", text);
  const std::string old = "  an earlier run's record\r\n";
  dir.write("pevora.out", old);
  const auto r = run_pevora(dir.path());
  EXPECT_EQ(r.exit_status, 161);
  // This report comes from an index check and not from a file operation, so its first line names
  // no unit and no file.
  EXPECT_EQ(first_line(r.err), "pevora: severe (161): Program Exception - array bounds exceeded");
  int line = 0;
  std::string source;
  ASSERT_TRUE(pevora_frame(r.err, line, source)) << r.err;
  EXPECT_EQ(source, "run_parameters.cpp");
  EXPECT_EQ(line,
            source_line_of("src/driver/run_parameters.cpp", "check_index(j, 1, kMaxSources)"));
  EXPECT_EQ(dir.read("pevora.out"), old);
}

TEST(Entry, ReadOnlyDeckIsReadNormally) {
  // Root ignores the permission bits, so the mode set below has an effect only when the program
  // runs under an unprivileged account.
  if (!pevora::testing::can_test_permissions()) GTEST_SKIP() << "no unprivileged account";
  ScratchDir dir;
  dir.write("pevora.dat", deck());
  ASSERT_EQ(chmod(dir.file("pevora.dat").c_str(), 0444), 0);
  RunOptions options;
  options.as_unprivileged = true;
  const auto r = run_pevora(dir.path(), options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // 50 steps of 11 nodes, each record 47 bytes long: 25850 bytes.
  EXPECT_EQ(dir.read("pevora.out").size(), 50u * 11u * 47u);
  EXPECT_EQ(dir.read("pevora.dat"), deck());
}

// Connecting a read-only result file succeeds. The failure comes with the first write, which is
// why the frame names the time loop's source and the old contents survive.
TEST(Entry, ReadOnlyResultFileFailsAtTheFirstRecord) {
  if (!pevora::testing::can_test_permissions()) GTEST_SKIP() << "no unprivileged account";
  ScratchDir dir;
  dir.write("pevora.dat", deck());
  const std::string old = "  an earlier run's record\r\n";
  dir.write("pevora.out", old);
  ASSERT_EQ(chmod(dir.file("pevora.out").c_str(), 0444), 0);
  RunOptions options;
  options.as_unprivileged = true;
  const auto r = run_pevora(dir.path(), options);
  EXPECT_EQ(r.exit_status, 47);
  EXPECT_EQ(first_line(r.err),
            "pevora: severe (47): write to READONLY file, unit 6, file " + dir.file("pevora.out"));
  int line = 0;
  std::string source;
  ASSERT_TRUE(pevora_frame(r.err, line, source)) << r.err;
  EXPECT_EQ(source, "time_march.cpp");
  EXPECT_EQ(dir.read("pevora.out"), old);
}

// A run that waits for its deck from a FIFO, whose writer (held here for as
// long as the object lives) writes nothing, holds both files until signalled.
struct BlockedRun {
  BlockedRun(const ScratchDir& dir, int signal, const std::string& when) {
    EXPECT_EQ(mkfifo(dir.file("pevora.dat").c_str(), 0666), 0);
    // Opening a FIFO with O_RDWR on Linux does not wait for a peer, and it makes this process a
    // writer. While that descriptor is open, a reader of the empty FIFO blocks instead of seeing
    // end of file. O_CLOEXEC keeps the started program from inheriting it.
    writer = open(dir.file("pevora.dat").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(writer, 0);
    options.signal = signal;
    options.signal_when_exists = when;
    options.timeout_seconds = 20;
  }
  // Closing the last writer would give the reader an end of file, so the object has to outlive the
  // run that uses it.
  ~BlockedRun() { close(writer); }
  RunOptions options;
  int writer = -1;
};

TEST(Entry, ConsoleEventsEndABlockedRead) {
  struct Case {
    int signal;
    const char* event;
    int status;
  };
  const Case cases[] = {
      {SIGINT, "control-C", 130}, {SIGQUIT, "control-BREAK", 1}, {SIGHUP, "window-CLOSE", 2}};
  for (const Case& c : cases) {
    ScratchDir dir;
    // The deck is connected before the result file, so once pevora.out exists the run has passed
    // the open of the FIFO and can only wait for its first line.
    const BlockedRun blocked(dir, c.signal, dir.file("pevora.out"));
    const auto r = run_pevora(dir.path(), blocked.options);
    // Compares the whole error output: a console event prints this one line, with no table after
    // it.
    EXPECT_EQ(r.err,
              std::string("pevora: error (200): program aborting due to ") + c.event + " event\n");
    EXPECT_EQ(r.exit_status, c.status) << c.event;
  }
}

// Whether some process holds a lock on the file. Read from the kernel's lock
// table, so that looking never takes the lock itself (which could make the
// run being watched fail to take it).
bool locked_by_another(const std::string& path) {
  // A file that does not exist yet counts as not locked, so a caller can poll before the run has
  // created it.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  // The table gives a file as major:minor:inode followed by a space. The colon and the space bound
  // the number, so inode 567 does not match 5678 or 1567.
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos)
      return true;
  return false;
}

// The first run waits on the FIFO and keeps its lock on pevora.out while the second run starts,
// fails and ends. Only then is the first one released and its own ending checked.
TEST(Entry, SecondRunInTheSameFolderCannotTakeTheFiles) {
  ScratchDir dir;
  const std::string old = "  the first run's earlier record\r\n";
  dir.write("pevora.out", old);
  // The result file exists from the start here, so it cannot serve as the trigger. A separate
  // file, created further down, decides when the first run gets its signal.
  const BlockedRun blocked(dir, SIGHUP, dir.file("release"));
  const RunOptions& first_options = blocked.options;
  pevora::testing::RunResult first;
  // The thread writes `first`, so it may be read only after the join.
  std::thread first_run([&] { first = run_pevora(dir.path(), first_options); });
  // The wait is bounded below the blocked run's own limit of 20 seconds, so a lock that never
  // appears cannot hang the test.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!locked_by_another(dir.file("pevora.out")) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const auto second = run_pevora(dir.path());
  // Must come before the join: the first run gets its signal only once this file exists.
  dir.write("release", "");
  first_run.join();
  // The inner find gives the first newline and the outer one the second, so this compares the
  // first two lines and leaves out the rest of the report.
  EXPECT_EQ(second.err.substr(0, second.err.find('\n', second.err.find('\n') + 1)),
            "pevora: Resource temporarily unavailable\n"
            "pevora: severe (30): open failure, unit 6, file " +
                dir.file("pevora.out"));
  EXPECT_EQ(second.exit_status, 30);
  EXPECT_EQ(first.err, "pevora: error (200): program aborting due to window-CLOSE event\n");
  EXPECT_EQ(first.exit_status, 2);
  EXPECT_EQ(dir.read("pevora.out"), old);
}

// control-C in the middle of a long time loop: the result file ends with a
// whole record.
TEST(Entry, ControlCDuringTheTimeLoopLeavesWholeRecords) {
  ScratchDir dir;
  // A step of 1e-6 up to time 1e9 asks for about 1e15 steps, so the loop cannot finish before the
  // signal arrives.
  dir.write("pevora.dat", deck(10, 3, "1e-6 1e9 0.5"));
  RunOptions options;
  options.signal = SIGINT;
  options.signal_after_seconds = 0.3;
  options.signal_when_exists = dir.file("pevora.out");
  // The length of one record, so that the signal waits for the time loop to have written
  // something.
  options.signal_when_bytes = 47;
  options.timeout_seconds = 20;
  const auto r = run_pevora(dir.path(), options);
  EXPECT_EQ(r.err, "pevora: error (200): program aborting due to control-C event\n");
  EXPECT_EQ(r.exit_status, 130);
  const std::size_t size = dir.read("pevora.out").size();
  EXPECT_GT(size, 0u);
  EXPECT_EQ(size % 47, 0u);
}

// --help and --version are answered only as the one argument, and touch no
// file; any other argument is ignored as it always was.
TEST(Entry, HelpAndVersionAloneTouchNoFile) {
  // The macro has to be a string literal for this concatenation. The string is named because the
  // table below keeps its c_str() pointer.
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
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << c.argument << ": " << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.argument << " left a file";
  }
  ScratchDir dir;
  const auto help = pevora::testing::run_program(PEVORA_BINARY, {"--help"}, dir.path()).out;
  for (const char* says : {"pevora.dat", "pevora.out", "man pevora", "pevora-table", "ignored"})
    EXPECT_NE(help.find(says), std::string::npos) << "the usage does not mention " << says;
  const std::string version =
      pevora::testing::run_program(PEVORA_BINARY, {"--version"}, dir.path()).out;
  // The commit part is optional, as in "pevora 1.2 (commit 0123abc-modified)". regex_match must
  // cover the whole output, including its single newline.
  EXPECT_TRUE(std::regex_match(
      version, std::regex("pevora [0-9.]+( \\(commit [0-9a-f]{7,}(-modified)?\\))?\n")))
      << version;
}

TEST(Entry, AnyOtherArgumentRunsTheDeck) {
  // Covers a longer word, a short form, a missing dash and both known options with a second
  // argument. Each must behave like a run without arguments.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--helpx"},
                                               {"-h"},
                                               {"--help", "--version"},
                                               {"--version", "x"},
                                               {"help"}}) {
    // In an empty folder the run ends as it does without a deck, and the two files it creates show
    // that it went on to connect them.
    ScratchDir empty;
    const auto r = pevora::testing::run_program(PEVORA_BINARY, args, empty.path());
    EXPECT_EQ(r.exit_status, 24) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(first_line(r.err), deck_line(24, "end-of-file during read", empty)) << args[0];
    EXPECT_TRUE(empty.exists("pevora.dat") && empty.exists("pevora.out"));

    ScratchDir dir;
    dir.write("pevora.dat", deck());
    const auto normal = pevora::testing::run_program(PEVORA_BINARY, args, dir.path());
    EXPECT_EQ(normal.exit_status, 0) << args[0] << ": " << normal.err;
    EXPECT_EQ(normal.out + normal.err, "");
    // The same 550 records, 50 steps of 11 nodes, that the deck gives without arguments.
    EXPECT_EQ(dir.read("pevora.out").size(), 550u * 47);
  }
}

}  // namespace
