// pevora --check end to end: what it tells about a table of decks, its exit
// status, and that it leaves the folder exactly as it was; its forecast
// against the result files that runs of the same decks write.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using pevora::testing::deck;
using pevora::testing::DeckGroups;
using pevora::testing::run_program;
using pevora::testing::ScratchDir;

// Every entry of a folder tree with its size and modification time, to the
// nanosecond.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  // Keyed by path and sorted, so two snapshots compare with ==: an entry that was added, removed
  // or renamed changes the keys, and one that was written to changes its value. The folder `dir`
  // itself is no entry, and access times are left out, so that merely reading a deck makes no
  // difference.
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    // lstat describes a symbolic link itself rather than its target, so a link that leads nowhere
    // still has a size and a time to compare.
    lstat(entry.path().c_str(), &st);
    // A rewrite that keeps the size still shows, through the modification time; contents are not
    // read, which lets the snapshot cover a deck of mode 0.
    entries[entry.path().string()] = std::to_string(st.st_size) + " " +
                                     std::to_string(st.st_mtim.tv_sec) + "." +
                                     std::to_string(st.st_mtim.tv_nsec);
  }
  return entries;
}

// Runs the program with --check in the scratch folder, where it looks for pevora.dat under its
// fixed name. Tests that need other options or a second argument list call run_program themselves.
pevora::testing::RunResult check(const ScratchDir& dir) {
  return run_program(PEVORA_BINARY, {"--check"}, dir.path());
}

// The source group of a deck: the count, its header line, then `lines`. The count is given apart
// from the lines so that a test can make the two disagree, as sources("0.5 1.0", 2) does. With no
// lines the text stops after the header without a line break, since deck() ends the group itself
// and a second break would add a blank line.
std::string sources(const std::string& lines, int count) {
  return std::to_string(count) + "\nsource position and strength" + (lines.empty() ? "" : "\n") +
         lines;
}

// `text` without its line `index` (from 0).
std::string without_line(const std::string& text, std::size_t index) {
  return pevora::testing::first_lines(text, index) +
         text.substr(pevora::testing::first_lines(text, index + 1).size());
}

// `line` has to bring its own line break, as nothing is put between the copies; a count of 0 gives
// an empty string.
std::string repeated(const std::string& line, int count) {
  std::string lines;
  for (int k = 0; k < count; ++k) lines += line;
  return lines;
}

// Each deck, the status --check gives it and lines its output must hold.
// An earlier result file stands beside every deck: --check leaves it alone.
TEST(Check, TellsWhatARunWouldDoAndTouchesNothing) {
  // One table for decks that run, decks that run with warnings and decks that are refused, since
  // the same checks apply to the three kinds. A new row needs a name, a deck, a status and the
  // expected text; the last member may be left off.
  const struct {
    const char* name;
    // A row that calls deck() replaces the groups it names and keeps the defaults of the others.
    // With 24 nodes on a rod of length 1 the spacing is 1/25 = 0.04, so a source at 0.5 lies
    // between 0.48 and 0.52, and both computed distances round to just above h/2: it acts on
    // neither node. With the default 9 nodes the spacing is 0.1, and 0.55 falls between 0.5 and
    // 0.6 in the same way.
    std::string deck;
    // 0 where a run would go ahead without a warning, 1 where it would go ahead with one,
    // otherwise the number of the severe error that would end it, such as 59 for a value that
    // cannot be read or 24 for a deck that ends too early.
    int status;
    // Sought anywhere in the output, so their order in a row does not matter; a line break inside
    // a string ties two neighbouring lines together. The numbers follow from the deck: 9 nodes and
    // two ends make 11 records a step, so 50 steps give 550 records, and at 47 bytes a record
    // 25,850 bytes.
    std::vector<std::string> says;
    // The faults of a deck resemble one another: a blank line too many and a header line missing
    // both shift the lines that follow. The first row therefore forbids "missing" and the second
    // "too many", so that a hint which names both causes at once fails.
    std::vector<std::string> never_says = {};  // a hint that would point the wrong way
  } cases[] = {
      {"the overview example",
       pevora::testing::checkout_file("examples/overview/pevora.dat"),
       0,
       {"line 2: length 1, diffusivity 1, decay 0, rate_factor 1, node_count 9",
        "line 4: time_step 0.01, end_time 0.5, theta 0.5",
        "line 8: source 1 position 0.5, strength 2", "line 10: point_position 0.3, point_decay 5",
        "N = 9 interior nodes, spacing h = length/(N+1) = 0.1, h/2 = 0.05",
        "nodes x_1..x_9 (to 7 digits): 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9",
        "source 1 at 0.5, strength 2: node 5 (x = 0.5)",
        "the point loss at 0.3, coefficient 5: node 3 (x = 0.30000000000000004)",
        "50 steps, the last at t = 0.5000000000000002: 550 records, 25,850 bytes in pevora.out\n"
        "  size of pevora.out: 25.9 kB",
        "growth factor g = 0.901 a step; -0.3231 >= -1: stable",
        "ends by: the end time 0.5, reached at step 50",
        "No warnings: a run would go ahead (status 0).", "neither pevora.out nor",
        "may change between versions"}},
      {"a source half-way, 0.5 with 24 nodes",
       deck({.rod = "1.0 1.0 0.0 1.0 24", .sources = sources("0.5 1.0", 1)}),
       1,
       {"source 1 at 0.5, strength 1: acts on no node: half-way between nodes 12 (x = 0.48) and "
        "13 (x = 0.52) and lost by rounding",
        "the computed distances 0.020000000000000017764 and 0.020000000000000017764 both exceed "
        "the computed h/2, 0.020000000000000000416",
        "the nearest positions that act: 0.49999999999999994 (node 12) and 0.5000000000000001 "
        "(node 13)",
        "Warnings:\n  source 1 at 0.5 (strength 1) acts on no node: half-way"}},
      {"a source half-way, 0.55 with 9 nodes",
       deck({.sources = sources("0.55 1.0", 1)}),
       1,
       {"source 1 at 0.55, strength 1: acts on no node: half-way between nodes 5 (x = 0.5) and "
        "6",
        "the nearest positions that act: 0.5499999999999999 (node 5) and 0.5500000000000002 "
        "(node 6)"}},
      {"a half-way source of strength 0 is no warning",
       deck({.rod = "1.0 1.0 0.0 1.0 24", .sources = sources("0.5 0.0", 1), .point = "0.3 0"}),
       0,
       {"source 1 at 0.5, strength 0: acts on no node", "No warnings"}},
      {"sources at the ends and outside the rod, and a NaN position",
       deck({.sources = sources("0.04 1\n1.5 1\n0.99 1", 3), .point = "-1 2"}),
       1,
       {"source 1 at 0.04, strength 1: acts on no node: closer than half a spacing to the left "
        "end",
        "source 2 at 1.5, strength 1: acts on no node: outside the rod (0 to 1)",
        "source 3 at 0.99, strength 1: acts on no node: closer than half a spacing to the right "
        "end",
        "the point loss at -1, coefficient 2: acts on no node: outside the rod"}},
      {"a tie of the point loss",
       deck({.sources = sources("0.3 1.0", 1), .point = "0.45 50.0"}),
       1,
       {"the point loss at 0.45, coefficient 50: node 5 (x = 0.5)",
        "a tie: within half a spacing of nodes 4 and 5; its coefficient enters the left side of "
        "rows 4 and 5 but the right side of row 5 only: the steady state depends on theta",
        "Warnings:\n  the point loss at 0.45 ties between nodes 4 and 5"}},
      {"a tie of a source",
       deck({.sources = sources("0.45 1.0", 1), .point = "0.3 0"}),
       1,
       {"source 1 at 0.45, strength 1: node 5 (x = 0.5)\n    a tie: within half a spacing of "
        "nodes 4 and 5; it acts at node 5, the later match"}},
      {"a time step of 0",
       deck({.time = "0.0 0.5 0.5"}),
       1,
       {"5,000,000 steps, the last at t = 0: 55,000,000 records, 2,585,000,000 bytes",
        "ends by: the 5,000,000-step cap (a time step of 0 or less never reaches the end time)",
        "exact: marched in memory to step 2, where the profile stopped changing",
        "Warnings:\n  the run would go on to the 5,000,000-step cap"}},
      {"an unstable explicit deck, examples/blow-up",
       pevora::testing::checkout_file("examples/blow-up/pevora.dat"),
       1,
       {"< -1: unstable, a mode grows with alternating sign",
        "ends by: the blow-up rule, at step 11", "an unstable explicit scheme: theta = 0",
        "the blow-up rule would end the run at step 11"}},
      {"a negative decay with the explicit scheme: growth, not instability",
       deck({.rod = "1.0 1.0 -5.0 1.0 9", .time = "0.001 0.5 0.0"}),
       0,
       {">= -1: stable", "No warnings"}},
      {"a point loss that makes the explicit scheme unstable",
       deck({.time = "0.004 1.0 0.0", .sources = sources("", 0), .point = "0.5 600.0"}),
       1,
       {"the step's eigenvalues, the point loss and ties included, run from -2.33 to 0.8641",
        "growth factor g = 2.33 a step; -2.33 < -1: unstable, a mode grows with alternating sign",
        "the point loss makes the scheme unstable: its coefficient 600 at node 5 (theta = 0, "
        "rate_factor*time_step = 0.004) gives a mode that grows by 2.33 a step with alternating "
        "sign until the blow-up rule stops the run"}},
      {"a negative time step",
       deck({.time = "-0.002 1.0 0.5", .point = "0.3 0"}),
       1,
       {"growth factor g = 2.28 a step; 2.28 > 1 marching backward in time: unstable",
        "Warnings:\n  a negative time step, -0.002: the run marches backward in time (t = -0.002, "
        "-0.004, ...)\n  an unstable scheme: theta = 0.5 and r = -0.19999999999999996: a mode "
        "grows by 2.28 a step until the blow-up rule stops the run"}},
      {"an unstable explicit scheme that the end time stops first",
       deck({.time = "0.0052 0.0104 0.0", .point = "0.3 0"}),
       1,
       {"growth factor g = 1.029 a step; -1.029 < -1: unstable",
        "the highest modes grow by 1.029 a step with alternating sign until the end time stops "
        "the run, at step 2"}},
      {"r just past 1/2 and stable",
       deck({.time = "0.0051 1.0 0.0", .sources = sources("", 0), .point = "0.3 0"}),
       0,
       {"growth factor g = 0.9901 a step; -0.9901 >= -1: stable", "No warnings"}},
      {"a length of 0: NaN everywhere",
       deck({.rod = "0.0 1.0 0.0 1.0 9", .point = "0.3 0"}),
       1,
       {"the step's coefficients are not all finite numbers (NaN or infinite)\n"
        "  growth factor g = nan: not stable",
        "the profile becomes NaN at step 1 (t = 0.01), first at node 1: the blow-up rule does "
        "not see a NaN"},
       {"No warnings"}},
      {"a decimal comma",
       deck({.time = "0,01 0,5 0,5"}),
       1,
       {"line 4: time_step 0, end_time 1, theta 0",
        "Notes:\n  line 4 holds 0,01: a decimal comma?"}},
      {"a decimal comma in the rod's group",
       deck({.rod = "1,0 1,0 0,0 1,0 9"}),
       161,
       {"node_count 0",
        "Error: a run would end with severe error 161: Program Exception - array "
        "bounds exceeded",
        "Likely causes:\n  line 2 holds 1,0: a decimal comma?"}},
      {"a group one value short",
       deck({.rod = "1.0 1.0 0.0 1.0"}),
       59,
       {"lines 2-3: length 1, diffusivity 1, decay 0, rate_factor 1, node_count -1",
        "Error: a run would end with severe error 59: list-directed I/O syntax error, unit 5, "
        "file ",
        "at pevora.dat:5:1, in the group of time (3 values), item time_step", "found: \"number\"",
        "the group of the rod (line 2) ran on into line 3, \"time step, end time, theta\", a "
        "header line read as values: the group is probably one value short (it needs 5)"},
       {"a line too many", "missing before"}},
      {"a blank line too many",
       deck({.rod = "1.0 1.0 0.0 1.0 9\n"}),
       59,
       {"line 3, \"\", was read as header line 2, and line 4, \"time step, end time, theta\" as "
        "the values of time: line 3 is probably a line too many (a blank line)"},
       {"missing"}},
      {"an extra line of values",
       deck({.rod = "1.0 1.0 0.0 1.0 9\n2.0"}),
       59,
       {"line 3, \"2.0\", was read as header line 2, and line 4, \"time step, end time, theta\" "
        "as the values of time: line 3 is probably a line too many (a line of values)"},
       {"missing"}},
      {"a header line missing",
       without_line(deck(), 2),
       59,
       {"line 3, \"0.01 0.5 0.5\", was read as header line 2 and holds values, and line 4, "
        "\"number of sources\" as the values of time: a header line is missing before line 3"},
       {"too many"}},
      {"a group's values missing",
       without_line(deck(), 3),
       59,
       {"line 4, \"number of sources\", looks like a header line, read as the values of time: "
        "the values of time are missing before it, or line 3 is a header line too many"},
       {"one value short"}},
      {"fewer sources counted than given",
       deck({.sources = sources("0.5 1.0\n0.25 1.0", 1)}),
       59,
       {"line 9, \"0.25 1.0\", was read as header line 5, and line 10, \"point loss position and "
        "coefficient\" as the values of the point loss: the source count (1) may be smaller than "
        "the source lines given"},
       {"larger", "missing", "one value short"}},
      {"a point-loss line with one value",
       deck({.point = "0.3"}),
       24,
       {"at pevora.dat:11:1, in the group of the point loss (2 values), item point_decay",
        "expected: the value of point_decay (the point-loss group, the deck's last, is one value "
        "short: it needs 2)"},
       {"is missing"}},
      {"the letter O for a zero",
       deck({.time = "0.01 0.5 2.O"}),
       59,
       {"at pevora.dat:4:10, in the group of time (3 values), item theta", "found: \"2.O\"",
        "expected: a real number", "\"2.O\" holds the letter O: a zero meant?"},
       {"header line"}},
      {"more sources counted than given",
       deck({.sources = sources("0.5 1.0", 2)}),
       59,
       {"at pevora.dat:9:1, in the group of source 2 (2 values), item source 2 position",
        "found: \"point\"", "the source count (2) may be larger than the source lines given"},
       {"smaller", "missing before"}},
      {"a missing last group",
       pevora::testing::first_lines(deck(), 9),
       24,
       {"Error: a run would end with severe error 24: end-of-file during read, unit 5, file ",
        "at pevora.dat:10:1, in the group of the point loss (2 values), item point_position",
        "found: the end of the deck", "the point-loss group, the deck's last, is missing"},
       {"one value short"}},
      {"60 nodes",
       deck({.rod = "1.0 1.0 0.0 1.0 60"}),
       161,
       {"at pevora.dat:2: node_count 60: the grid has 1 to 50 interior nodes"}},
      {"eleven sources",
       deck({.sources = sources(repeated("0.5 1.0\n", 11), 11)}),
       161,
       {"source_count 11: a deck holds at most 10 sources"}},
      {"a count beyond 32 bits",
       deck({.rod = "1.0 1.0 0.0 1.0 2147483648"}),
       64,
       {"item node_count", "found: \"2147483648\"", "expected: a whole number within 32 bits"}},
      {"counts in real form that are not the integers they read as",
       deck({.rod = "1.0 1.0 0.0 1.0 4294967299.0",
             .sources = "2.5\nsource position and strength\n0.5 1.0\n0.25 1.0"}),
       1,
       {"N = 3 interior nodes",
        "node_count is written in real form as 4294967299, which is no 32-bit whole number, and "
        "reads as 3",
        "source_count is written in real form as 2.5, which is no 32-bit whole number, and reads "
        "as 2"}},
      {"a count in real form that is its integer is no warning",
       deck({.rod = "1.0 1.0 0.0 1.0 9.0"}),
       0,
       {"No warnings"}},
  };
  // A new folder for each deck, so that nothing an earlier case left can affect the next. The
  // checks in the loop are EXPECTs, which let the remaining decks be tried after one fails.
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("pevora.dat", c.deck);
    dir.write("pevora.out", "  an earlier run's record\r\n");
    // Taken after both files are written and before the program starts, so that any difference
    // found later comes from --check.
    const auto before = snapshot(dir.path());
    const auto r = check(dir);
    EXPECT_EQ(r.exit_status, c.status) << c.name << ":\n" << r.out;
    // Warnings and errors alike belong on standard output; standard error stays empty even for a
    // deck that a run would refuse.
    EXPECT_EQ(r.err, "") << c.name;
    for (const std::string& says : c.says)
      EXPECT_NE(r.out.find(says), std::string::npos)
          << c.name << ": does not say\n  " << says << "\n"
          << r.out;
    for (const std::string& never : c.never_says)
      EXPECT_EQ(r.out.find(never), std::string::npos) << c.name << ": says\n  " << never << "\n"
                                                      << r.out;
    // Covers the old pevora.out as well as the deck, and would also show a temporary file left
    // behind.
    EXPECT_EQ(snapshot(dir.path()), before) << c.name << ": the folder changed";
  }
}

// Two ways to have no deck to read, told apart by their status: 24 for a missing file, which a run
// would create and then find empty, and 9 for a folder, which cannot be opened as a file.
TEST(Check, NoDeckOrAFolderOfThatName) {
  ScratchDir empty;
  const auto missing = check(empty);
  EXPECT_EQ(missing.exit_status, 24);
  // The expected text ends with the full path of the deck in the scratch folder, so the message
  // has to name the file by that path and not just as pevora.dat.
  EXPECT_NE(missing.out.find("No pevora.dat in this folder; a run would create it empty and "
                             "end with error 24.\n(--check has not created it.)\n"
                             "Error: a run would end with severe error 24: end-of-file during "
                             "read, unit 5, file " +
                             empty.file("pevora.dat")),
            std::string::npos)
      << missing.out;
  // The message promises that the deck was not created; this looks at the folder itself.
  EXPECT_TRUE(std::filesystem::is_empty(empty.path()));

  ScratchDir dir;
  std::filesystem::create_directory(dir.file("pevora.dat"));
  const auto before = snapshot(dir.path());
  const auto folder = check(dir);
  EXPECT_EQ(folder.exit_status, 9);
  EXPECT_NE(folder.out.find("pevora.dat is a folder, not a deck.\nError: a run would end with "
                            "severe error 9: permission to access file denied, unit 5, file "),
            std::string::npos)
      << folder.out;
  EXPECT_EQ(snapshot(dir.path()), before);
}

// A deck its user may not read: 9, as a run gives, without the retry that a
// run's result file gets.
TEST(Check, AnUnreadableDeck) {
  // Root reads a file whatever its mode, so the case needs a user without that right, and is
  // skipped where none can be had.
  if (!pevora::testing::can_test_permissions())
    GTEST_SKIP() << "running as root without the nobody account to drop to";
  ScratchDir dir;
  dir.write("pevora.dat", deck());
  // The mode is taken away after the deck is written and before the snapshot, which needs no right
  // to read the file.
  chmod(dir.file("pevora.dat").c_str(), 0);
  const auto before = snapshot(dir.path());
  pevora::testing::RunOptions options;
  // Has the program started without root's rights; otherwise mode 0 would not stop it from opening
  // the deck when the tests run as root.
  options.as_unprivileged = true;
  const auto r = run_program(PEVORA_BINARY, {"--check"}, dir.path(), options);
  EXPECT_EQ(r.exit_status, 9) << r.out;
  EXPECT_NE(r.out.find("pevora.dat cannot be read: Permission denied.\nError: a run would end "
                       "with severe error 9: permission to access file denied, unit 5, file "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(snapshot(dir.path()), before);
}

// Every way the deck's open fails that --check looks at (the locks aside),
// set up for real: --check gives the run's status and names the catalog
// entry of the run's report; both are pinned too, so that a change to the
// run's mapping of refusals (a device's, say) fails here.
TEST(Check, OpeningFailsAsTheRunDoes) {
  // `status` is what the run itself must end with; --check is then compared with the run and not
  // with the table. `arrange` prepares the folder and may change the options the program is
  // started with. A removed working folder cannot be prepared from outside, so that row sets a
  // flag and `start` does the work.
  const struct {
    const char* what;
    int status;
    std::function<void(const ScratchDir&, pevora::testing::RunOptions&)> arrange;
    bool in_removed_folder = false;
  } cases[] = {
      {"no deck", 24, [](const ScratchDir&, auto&) {}},
      {"a folder named like the deck", 9,
       [](const ScratchDir& dir, auto&) { mkdir(dir.file("pevora.dat").c_str(), 0777); }},
      {"a deck its user may not read", 9,
       [](const ScratchDir& dir, auto& o) {
         dir.write("pevora.dat", deck());
         chmod(dir.file("pevora.dat").c_str(), 0);
         o.as_unprivileged = true;
       }},
      {"no deck, and no right to create one in the folder", 9,
       [](const ScratchDir& dir, auto& o) {
         // 0555 still lets the folder be listed and entered but not written to. There is no deck
         // in it, so the open fails when it tries to create one: 9 here, against 24 in a folder
         // that can be written to.
         chmod(dir.path().c_str(), 0555);
         o.as_unprivileged = true;
       }},
      {"the working folder removed", 29, [](const ScratchDir&, auto&) {}, true},
      {"a link to a file in a missing folder", 29,
       [](const ScratchDir& dir, auto&) {
         // The link's target lies in a folder that does not exist, so opening cannot create the
         // file: 29. In the next row the target's folder exists, the open creates the target
         // through the link, and the outcome is that of a missing deck, 24.
         symlink("missing/pevora.dat", dir.file("pevora.dat").c_str());
       }},
      {"a link to a missing file", 24,
       [](const ScratchDir& dir, auto&) { symlink("deck", dir.file("pevora.dat").c_str()); }},
      {"a socket", 42,
       [](const ScratchDir& dir, auto&) { pevora::testing::bind_socket(dir.file("pevora.dat")); }},
      {"a loop of symbolic links", 43,
       [](const ScratchDir& dir, auto&) { symlink("pevora.dat", dir.file("pevora.dat").c_str()); }},
  };
  // Both patterns capture the error's number and then the rest of its line, so that the two
  // programs' reports can be compared part by part. This one needs a line break before "Error", as
  // other text comes first in the output of --check; a run's report may be the first line of
  // standard error.
  const std::regex told("\nError: a run would end with severe error (\\d+): ([^\\n]*)\n");
  const std::regex reported("(?:^|\n)pevora: severe \\((\\d+)\\): ([^\\n]*)\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pevora::testing::RunOptions options;
    ScratchDir dir;
    // Comes before the test for permissions, because it is `arrange` that says whether the row
    // needs an unprivileged user.
    c.arrange(dir, options);
    // Passes over this row alone; GTEST_SKIP would end the test and lose the rows after it.
    if (options.as_unprivileged && !pevora::testing::can_test_permissions()) continue;
    // `args` is taken by value because the removed-folder case puts the shell's own arguments in
    // front of it.
    const auto start = [&](std::vector<std::string> args) {
      if (!c.in_removed_folder) return run_program(PEVORA_BINARY, args, dir.path(), options);
      // The shell makes a folder, enters it, removes it and then becomes the program, whose exit
      // status is thus what the caller sees. The first word after the script is $0, here the
      // program's path, and what follows is "$@": with --check the last command is the program
      // with that one argument. As the folder is gone again, the second start can make it anew.
      args.insert(
          args.begin(),
          {"-c", "mkdir gone && cd gone && rmdir \"$PWD\" && exec \"$0\" \"$@\"", PEVORA_BINARY});
      return run_program("/bin/sh", args, dir.path(), options);
    };
    // --check has to come before the run: without a deck the run creates an empty pevora.dat, and
    // --check would then no longer find the file missing.
    const auto checked = start({"--check"});
    const auto run = start({});
    // Gives back the write permission that one row takes from the folder; without it a user other
    // than root could not delete what stands in it.
    chmod(dir.path().c_str(), 0777);
    // Pins the run to the table first, then --check to the run, so a failure shows which of the
    // two has changed.
    EXPECT_EQ(run.exit_status, c.status) << run.err;
    EXPECT_EQ(checked.exit_status, run.exit_status) << checked.out;
    // Compares two truth values: the sentence must be there for status 24 and absent for any
    // other. Both rows with 24, no deck and a link to a missing file, are ones where a run would
    // create the file.
    EXPECT_EQ(checked.out.find("a run would create it empty") != std::string::npos, c.status == 24)
        << checked.out;
    std::smatch check_entry, run_entry;
    // ASSERTs, since the captures compared below mean nothing without a match; a failure here ends
    // the whole test and not just the row.
    ASSERT_TRUE(std::regex_search(checked.out, check_entry, told)) << checked.out;
    ASSERT_TRUE(std::regex_search(run.err, run_entry, reported)) << run.err;
    EXPECT_EQ(check_entry[1].str(), run_entry[1].str());
    // The rest of the line holds the entry's text and what follows it, so the wording has to agree
    // too and not just the number.
    EXPECT_EQ(check_entry[2].str(), run_entry[2].str());
  }
}

// A run holds its locks; --check takes none and asks for none, so a deck
// that another program holds with an exclusive lock is checked all the same.
TEST(Check, TakesNoLock) {
  // Locks both files, the deck and an empty result file, so that asking for a lock on either would
  // meet a conflict.
  ScratchDir dir;
  dir.write("pevora.dat", deck());
  dir.write("pevora.out", "");
  // flock needs no right to write, so opening for reading is enough. The lock belongs to this open
  // file, and the program opens the deck anew, so it would be refused a lock although the test
  // started it. O_CLOEXEC keeps the descriptor from being passed on to the program.
  const int deck_fd = open(dir.file("pevora.dat").c_str(), O_RDONLY | O_CLOEXEC);
  const int out_fd = open(dir.file("pevora.out").c_str(), O_RDONLY | O_CLOEXEC);
  // With LOCK_NB a lock that cannot be had fails at once instead of leaving the test to wait.
  ASSERT_EQ(flock(deck_fd, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(flock(out_fd, LOCK_EX | LOCK_NB), 0);
  const auto r = check(dir);
  // Closing the descriptors releases the locks, and only after the program has ended, so they were
  // held for as long as it ran.
  close(deck_fd);
  close(out_fd);
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_EQ(r.err, "");
}

// A result file larger than the free space of the folder's file system gets
// a note, the status unchanged: on a tmpfs of 1 MiB, mounted for the test.
TEST(Check, NotesAResultFileBeyondTheFreeSpace) {
  ScratchDir dir;
  // Mounting needs rights that an ordinary test run lacks, so a failure skips the test and tells
  // the system's reason.
  if (mount("tmpfs", dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a 1 MiB tmpfs on " << dir.path()
                 << " (needs root with CAP_SYS_ADMIN): " << std::strerror(errno);
  // Unmounts at whatever point the test is left. It is declared after `dir` and so destroyed
  // before it, which takes the file system away while the folder still exists; the other way round
  // the folder would still be a mount point when its turn came. MNT_DETACH lets the unmount
  // succeed even if something still uses the file system.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir.path()};
  // Written after the mount, so the deck lies on the small file system. 25.0 / 0.01 is about 2,500
  // steps; at 11 records of 47 bytes each that makes some 1,292,500 bytes, the 1.29 MB expected
  // below, against the 1,048,576 bytes of the whole tmpfs.
  dir.write("pevora.dat", deck({.time = "0.01 25.0 0.5"}));
  const auto r = check(dir);
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_NE(r.out.find("  size of pevora.out: 1.29 MB\n"), std::string::npos) << r.out;
  // The note stands after the line that says there are no warnings, which is why the status above
  // is 0: too little space is told but does not count as a warning.
  EXPECT_NE(r.out.find("No warnings: a run would go ahead (status 0).\n\nNotes:\n  pevora.out "
                       "would take 1.29 MB, more than the 1.04 MB free on the file system of "
                       "this folder (as statvfs reports it; a quota is not seen)"),
            std::string::npos)
      << r.out;
  // The size comes from the forecast alone; --check has written no result file to find it.
  EXPECT_FALSE(std::filesystem::exists(dir.file("pevora.out")));

  // The counter-case on the same file system: the default deck ends at 0.5, about 50 steps or 26
  // kB, which fits, so the heading of the notes must be absent.
  dir.write("pevora.dat", deck());
  EXPECT_EQ(check(dir).out.find("Notes:"), std::string::npos);
}

// The forecast against the file a run writes: the steps, records and bytes
// of every example, and of decks that end by each stop rule.
TEST(Check, ForecastIsTheRunsResultFile) {
  // Texts rather than paths, so that the examples and the decks made here go through the same loop
  // and no run writes into the checkout.
  std::vector<std::string> decks;
  for (const char* example : {"overview", "worked", "blow-up", "point-loss", "free-form"})
    decks.push_back(
        pevora::testing::checkout_file("examples/" + std::string(example) + "/pevora.dat"));
  // Ten additions of 0.1 give 0.9999999999999999, still short of 1.0, so an eleventh step follows.
  // A forecast that divided the end time by the time step would say 10.
  decks.push_back(deck({.time = "0.1 1.0 1.0"}));  // 11 steps: the end time overshot
  // The end time has passed before the run begins, yet one step is made and written; this is the
  // deck that brings out the singular "1 step".
  decks.push_back(deck({.time = "0.01 -1 0.5"}));  // one step
  decks.push_back(deck({.time = "0.01 0.5 0.5", .point = "0.3 -300"}));  // blow-up, stable scheme
  // One interior node gives steps of 3 records, the fewest a step can have.
  decks.push_back(deck({.rod = "1.0 1.0 0.0 1.0 1", .time = "0.5 3 0"}));
  // Captures the steps, records and bytes in that order, with their thousands separators. The time
  // between them is matched as anything up to the colon.
  const std::regex forecast(
      "\n  ([0-9,]+) steps?, the last at t = [^:]*: ([0-9,]+) records, "
      "([0-9,]+) bytes in pevora.out\n");
  // The commas have to go first, as stoull stops at the first character that is no digit and would
  // read "25,850" as 25.
  const auto number = [](std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ','), text.end());
    return std::stoull(text);
  };
  for (const std::string& text : decks) {
    ScratchDir dir;
    dir.write("pevora.dat", text);
    // Asked before the run, so the forecast cannot have been read off a result file.
    const auto told = check(dir);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(told.out, m, forecast)) << told.out;
    // Looks for the wrong form: " 1 steps," when the count is 1, otherwise " step,".
    EXPECT_EQ(told.out.find(m[1] == "1" ? " 1 steps," : " step,"), std::string::npos)
        << "one step, and only one, is \"1 step\"\n"
        << told.out;
    // These decks end within the march in memory, so their figures have to be exact and may not be
    // called an estimate.
    EXPECT_EQ(told.out.find("an estimate"), std::string::npos);
    const auto run = pevora::testing::run_pevora(dir.path());
    // A run that the blow-up rule stops also ends with status 0, so this holds for each way of
    // ending in the list.
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string result = dir.read("pevora.out");
    EXPECT_EQ(number(m[3]), result.size()) << text << told.out;
    // The records forecast have to fill the file exactly, with no part of a record over: 550
    // records of 47 bytes are the 25,850 bytes of the overview deck.
    EXPECT_EQ(number(m[2]) * pevora::testing::kRecord, result.size());
    // The last record's time is the time of the last step forecast.
    EXPECT_NE(told.out.find("at step " + std::string(m[1])), std::string::npos) << told.out;
  }
}

// Beyond its march in memory the forecast extrapolates, and says so: an
// explicit scheme just past its limit on 50 nodes blows up at step 2,045,493,
// as marching all the way shows; a deck that only creeps runs to the cap.
TEST(Check, LongRunsAreEstimatedAndSaySo) {
  // The first row's last time is its step count times its time step, 2,045,493 * 0.000192418 =
  // 393.59. The second would need 1e9 steps to reach 1.0, so the cap of 5,000,000 ends it.
  const struct {
    const char* time;
    const char* says;
  } cases[] = {
      {"0.00019241815557823766 1e9 0.0", "about 2,045,493 steps, the last at t = 393.5899903068"},
      {"1e-9 1.0 0.5", "about 5,000,000 steps"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // 50 nodes, the most a deck may have, with no source and a point loss of 0, so that the scheme
    // alone decides how the profile changes. The spacing is 1/51, and the first row's time step
    // makes r = 0.000192418 * 2601, about 0.5005.
    dir.write("pevora.dat", deck({.rod = "1.0 1.0 0.0 1.0 50",
                                  .time = c.time,
                                  .sources = sources("", 0),
                                  .point = "0.3 0.0"}));
    const auto r = check(dir);
    // An estimate still counts: both decks get a warning's status on the strength of steps that
    // were not marched.
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    // The same step for both rows, since they have the same number of nodes. A change to how far
    // the program marches has to be followed here.
    EXPECT_NE(r.out.find("an estimate: the march in memory went to step 1,153,846"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace
