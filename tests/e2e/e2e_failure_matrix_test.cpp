// Every way a run can fail on Linux, produced for real with the built program
// in a fresh folder per case: the exact report, the exit status, whether the
// call-stack table follows, and what both files hold afterwards.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>

#include "test_support.h"

namespace {

using pevora::testing::run_pevora;
using pevora::testing::RunOptions;
using pevora::testing::RunResult;
using pevora::testing::ScratchDir;

using pevora::testing::kRecord;

using pevora::testing::example_deck;
using pevora::testing::example_results;
using pevora::testing::kEarlier;

// The example deck with line `index` (from 0) replaced.
std::string example_with(std::size_t index, const std::string& replacement) {
  return pevora::testing::with_line(example_deck(), index, replacement);
}

// A deck of 110,011 records, long enough to be signalled part way, and its
// uninterrupted result file.
const std::string& mid_deck() {
  static const std::string text = pevora::testing::deck({.time = "1e-5 0.1 0.5"});
  return text;
}
const std::string& mid_results() {
  static const std::string text = pevora::testing::result_file_of(mid_deck());
  return text;
}

// What stands at a name, without opening anything that could block (a FIFO):
// the bytes of a regular file, the target of a symbolic link, or the kind.
std::string snapshot(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "absent";
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return "link to " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  if (S_ISDIR(st.st_mode)) return "directory";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISSOCK(st.st_mode)) return "socket";
  return "file: " + pevora::testing::file_contents(path);
}
std::string file_holding(const std::string& bytes) { return "file: " + bytes; }

// When a regular file (not a link) at `path` was last written.
std::optional<timespec> modified_at(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st.st_mtim;
}

using Arrangement = std::function<void(const ScratchDir&, RunOptions&)>;

// One run, how to bring it about and what it must leave. Rows are made by
// the builders below and the few setters a row adds to them.
struct Row {
  std::string what;
  int error = 0;  // the catalog's number, 0 for a run that ends without a report
  // Lays out the folder (deck, earlier result file, anything else) and the run.
  Arrangement arrange = [](const ScratchDir&, RunOptions&) {};
  const char* os_text = nullptr;  // the operating system's line before the report
  std::function<std::string(const ScratchDir&)> report = {};  // the report line, no line end
  bool traceback = true;
  // The table may be left out, or say less than a whole one (a small stack).
  bool table_may_fall_short = false;
  // The first PEVORA frame of the table: its source file (a file of the
  // checkout, shown by its name) and, when given, the line of this statement;
  // when innermost, it is the table's first frame.
  const char* frame_file = nullptr;
  const char* frame_statement = nullptr;
  bool frame_innermost = false;
  int status = -1;  // the error number unless given
  // Afterwards; nullopt means exactly as before the run.
  std::optional<std::string> deck_after = std::nullopt;
  std::optional<std::string> results_after = std::nullopt;
  // Afterwards the result file is a whole-record start, not empty, of this.
  std::optional<std::string> results_prefix_of = std::nullopt;
  int killed_by = 0;  // the signal that must end the run, 0 when it exits
  bool needs_permissions = false;
  // Not in a sanitizer build, whose checks take more stack or descriptors
  // than the row gives.
  bool needs_plain_build = false;
  bool in_removed_folder = false;  // the run's working directory is gone before it starts
  bool hold_deck = false;          // the test holds the deck's lock during the run
  // A shell command that runs the program as "$0", in the folder.
  std::string shell = {};
  // The deck is a FIFO whose writer, held by the test for the whole run,
  // writes this and does not close.
  std::optional<std::string> deck_through_open_fifo = std::nullopt;

  Row&& os(const char* text) && {
    os_text = text;
    return std::move(*this);
  }
  Row&& frame(const char* file, const char* statement = nullptr, bool innermost = false) && {
    frame_file = file;
    frame_statement = statement;
    frame_innermost = innermost;
    return std::move(*this);
  }
  Row&& no_table() && {
    traceback = false;
    return std::move(*this);
  }
  Row&& short_table() && {
    table_may_fall_short = true;
    return std::move(*this);
  }
  Row&& deck_left(std::string what_is_there) && {
    deck_after = std::move(what_is_there);
    return std::move(*this);
  }
  Row&& results_left(std::string what_is_there) && {
    results_after = std::move(what_is_there);
    return std::move(*this);
  }
  Row&& results_start_of(const std::string& whole) && {
    results_prefix_of = whole;
    return std::move(*this);
  }
  Row&& as_nobody() && {
    needs_permissions = true;
    return std::move(*this);
  }
  Row&& plain_build() && {
    needs_plain_build = true;
    return std::move(*this);
  }
  Row&& through(std::string command) && {
    shell = std::move(command);
    return std::move(*this);
  }
  Row&& from_removed_folder() && {
    in_removed_folder = true;
    return std::move(*this);
  }
  Row&& deck_held() && {
    hold_deck = true;
    return std::move(*this);
  }
  Row&& deck_fed(std::string text) && {
    deck_through_open_fifo = std::move(text);
    return std::move(*this);
  }
};

// A row shows as its error in test listings; its name is the test's.
void PrintTo(const Row& row, std::ostream* out) {
  if (row.error != 0) *out << "error " << row.error;
  else *out << "status " << row.status;
}

std::function<std::string(const ScratchDir&)> io_report(int error, const char* text, int unit,
                                                        const char* name = nullptr) {
  return [=](const ScratchDir& dir) {
    const std::string path = name != nullptr ? name
                                             : dir.file(unit == 5 ? "pevora.dat" : "pevora.out");
    return "pevora: severe (" + std::to_string(error) + "): " + text + ", unit " +
           std::to_string(unit) + ", file " + path;
  };
}
std::function<std::string(const ScratchDir&)> fixed_report(std::string line) {
  return [=](const ScratchDir&) { return line; };
}

// The builders: an input or output error of the catalog on unit 5 or 6, the
// capacity report, a console event's line, a failure whose report goes
// nowhere (closed streams), an end by a termination signal, a normal run.
// `shown` is the file's name in the report when it is not the full path.
Row io_error(std::string what, int error, const char* text, int unit, Arrangement arrange = {},
             const char* shown = nullptr) {
  Row row{.what = std::move(what), .error = error, .report = io_report(error, text, unit, shown)};
  if (arrange) row.arrange = std::move(arrange);
  return row;
}
Row capacity_error(std::string what, Arrangement arrange) {
  return {
      .what = std::move(what),
      .error = 161,
      .arrange = std::move(arrange),
      .report = fixed_report("pevora: severe (161): Program Exception - array bounds exceeded")};
}
Row console_event(std::string what, Arrangement arrange, const char* event = "control-C",
                  int status = 130) {
  return {.what = std::move(what),
          .error = 200,
          .arrange = std::move(arrange),
          .report = fixed_report(std::string("pevora: error (200): program aborting due to ") +
                                 event + " event"),
          .traceback = false,
          .status = status};
}
Row unreported(std::string what, int error, Arrangement arrange = {}, int status = -1) {
  Row row{.what = std::move(what), .error = error, .traceback = false, .status = status};
  if (arrange) row.arrange = std::move(arrange);
  return row;
}
Row killed(std::string what, int signal, Arrangement arrange) {
  return {.what = std::move(what),
          .arrange = std::move(arrange),
          .traceback = false,
          .status = 128 + signal,
          .killed_by = signal};
}
Row normal_run(std::string what, Arrangement arrange, const std::string& results) {
  return {.what = std::move(what),
          .arrange = std::move(arrange),
          .traceback = false,
          .status = 0,
          .results_after = file_holding(results)};
}

void with_deck(const ScratchDir& dir, const std::string& text) { dir.write("pevora.dat", text); }
void with_earlier_results(const ScratchDir& dir) { dir.write("pevora.out", kEarlier); }

// The example deck with line `index` replaced, and an earlier result file.
Arrangement deck_with_line(std::size_t index, std::string replacement) {
  return [index, replacement](const ScratchDir& dir, RunOptions&) {
    with_deck(dir, example_with(index, replacement));
    with_earlier_results(dir);
  };
}
// The example deck, and an earlier result file when asked.
Arrangement example(bool earlier = true) {
  return [earlier](const ScratchDir& dir, RunOptions&) {
    with_deck(dir, example_deck());
    if (earlier) with_earlier_results(dir);
  };
}
// `first`, then `then` with the run's options.
Arrangement and_then(Arrangement first, std::function<void(const ScratchDir&, RunOptions&)> then) {
  return [first, then](const ScratchDir& dir, RunOptions& o) {
    first(dir, o);
    then(dir, o);
  };
}
const char* const kBeyondCapacity = "1.0 1.0 0.0 1.0 51";

// A run that waits for its deck from a FIFO nobody writes, with an earlier
// result file, signalled once the program is blocked in that wait.
Arrangement while_deck_awaited(int signal) {
  return [signal](const ScratchDir& dir, RunOptions& o) {
    mkfifo(dir.file("pevora.dat").c_str(), 0666);
    with_earlier_results(dir);
    o.signal = signal;
    o.signal_when_blocked = true;
  };
}

// The bounded mid-length deck, signalled once its first record is written.
Arrangement after_first_record(int signal) {
  return [signal](const ScratchDir& dir, RunOptions& o) {
    with_deck(dir, mid_deck());
    o.signal = signal;
    o.signal_when_exists = dir.file("pevora.out");
    o.signal_when_bytes = kRecord;
  };
}

// A deck that fails, with an earlier result file, its report meeting a full
// standard error pipe; signalled once the program sleeps on it.
Arrangement while_report_waits(int signal) {
  return [signal](const ScratchDir& dir, RunOptions& o) {
    with_deck(dir, example_with(1, kBeyondCapacity));
    with_earlier_results(dir);
    o.stderr_full = true;
    o.signal = signal;
    o.signal_when_blocked = true;
    o.signal_when_writing = true;
  };
}

// A run on a stack of 16 KiB, which holds the environment and the arguments
// as well as the program's own frames. Both are pinned: the program runs as
// ./pevora with `environment_bytes` of environment, in one variable, and at
// the deepest start the kernel may give its stack. The kernel moves the
// start by up to 8 KiB at random; the run has that randomness turned off,
// and the variable is 8 KiB longer instead.
std::string on_a_small_stack(std::size_t environment_bytes) {
  constexpr std::size_t kLargestRandomOffset = 8192 - 16;
  const std::size_t padding = environment_bytes + kLargestRandomOffset - 3;  // less "P=" and NUL
  // The shell's own PWD goes, so that the folder's name adds nothing.
  return "ln -s \"$0\" pevora && exec env -i \"P=$(printf '%" + std::to_string(padding) +
         "s' '')\" setarch \"$(uname -m)\" -R /bin/sh -c 'unset PWD; ulimit -s 16 && exec "
         "./pevora'";
}

// Every way a run fails: the rows one by one, then the families of them.
std::vector<Row> single_failures() {
  const std::string deck = example_deck();
  const char* const kRunParameters = "src/driver/deck_reader.cpp";
  return {
      io_error(
          "directory named like the deck", 9, "permission to access file denied", 5,
          [](const ScratchDir& dir, RunOptions&) { mkdir(dir.file("pevora.dat").c_str(), 0777); })
          .results_left("absent"),
      io_error("no right to create the deck in the folder", 9, "permission to access file denied",
               5,
               [](const ScratchDir& dir, RunOptions& o) {
                 chmod(dir.path().c_str(), 0555);
                 o.as_unprivileged = true;
               })
          .results_left("absent")
          .as_nobody(),
      io_error("no deck in the folder", 24, "end-of-file during read", 5,
               [](const ScratchDir& dir, RunOptions&) { with_earlier_results(dir); })
          .frame(kRunParameters, "reader.read_header_line(header);")
          .deck_left(file_holding("")),
      io_error("no deck and no result file in the folder", 24, "end-of-file during read", 5)
          .frame(kRunParameters, "reader.read_header_line(header);")
          .deck_left(file_holding(""))
          .results_left(file_holding("")),
      unreported("no deck, and the error stream's reader has gone", 24,
                 [](const ScratchDir&, RunOptions& o) { o.stderr_reader_gone = true; })
          .deck_left(file_holding(""))
          .results_left(file_holding("")),
      io_error("working folder removed before the run", 29, "file not found", 5, {}, "pevora.dat")
          .deck_left("absent")
          .results_left("absent")
          .from_removed_folder(),
      io_error("deck held by another program", 30, "open failure", 5, example())
          .os("Resource temporarily unavailable")
          .deck_held(),
      io_error("too many open files for the result file", 30, "open failure", 6,
               and_then(example(false),
                        [](const ScratchDir&, RunOptions& o) {
                          o.open_files_limit = 4;  // the three standard streams and the deck
                        }))
          .no_table()  // the walk needs a descriptor of its own
          .results_left("absent"),
      io_error("file-size limit during the time loop", 38, "error during write", 6,
               and_then(example(),
                        [](const ScratchDir&, RunOptions& o) {
                          o.file_size_limit = 100 * kRecord + 20;  // the 101st record is cut short
                        }))
          .os("File too large")
          .results_left(file_holding(example_results().substr(0, 100 * kRecord))),
      io_error("result file on a full device", 38, "error during write", 6,
               [deck](const ScratchDir& dir, RunOptions&) {
                 with_deck(dir, deck);
                 symlink("/dev/full", dir.file("pevora.out").c_str());
               })
          .os("No space left on device"),
      io_error("deck whose reads the system refuses", 39, "error during read", 5,
               [](const ScratchDir& dir, RunOptions&) {
                 // The program's own memory, unmapped at offset 0: every read
                 // is an I/O error.
                 symlink("/proc/self/mem", dir.file("pevora.dat").c_str());
                 with_earlier_results(dir);
               })
          .os("Input/output error"),
      io_error("deck is a socket", 42, "no such device", 5,
               [](const ScratchDir& dir, RunOptions&) {
                 pevora::testing::bind_socket(dir.file("pevora.dat"));
               })
          .results_left("absent"),
      io_error("deck is a loop of symbolic links", 43, "file name specification error", 5,
               [](const ScratchDir& dir, RunOptions&) {
                 symlink("pevora.dat", dir.file("pevora.dat").c_str());
               })
          .results_left("absent"),
      io_error("read-only result file", 47, "write to READONLY file", 6,
               and_then(example(),
                        [](const ScratchDir& dir, RunOptions& o) {
                          chmod(dir.file("pevora.out").c_str(), 0444);
                          o.as_unprivileged = true;
                        }))
          .frame("src/driver/result_file_sink.cpp")
          .as_nobody(),
      io_error("text where a number belongs", 59, "list-directed I/O syntax error", 5,
               deck_with_line(3, "0.01 half 0.5")),
      io_error("text where the rod's diffusivity belongs", 59, "list-directed I/O syntax error", 5,
               deck_with_line(1, "1.0 one 0.0 1.0 9")),
      io_error("node count beyond 32 bits", 64, "input conversion error", 5,
               deck_with_line(1, "1.0 1.0 0.0 1.0 2147483648")),
      io_error("node count beyond 32 bits, unsigned", 64, "input conversion error", 5,
               deck_with_line(1, "1.0 1.0 0.0 1.0 3000000000")),
      io_error("end time beyond the largest double", 64, "input conversion error", 5,
               deck_with_line(3, "0.01 1e999 0.5")),
      capacity_error("node count beyond the capacity", deck_with_line(1, kBeyondCapacity))
          .frame("src/model/model_setup.cpp", "check_index(last,", true),
      capacity_error("eleventh source, beyond the capacity",
                     [](const ScratchDir& dir, RunOptions&) {
                       std::string sources = "11\nsource position and strength";
                       for (int j = 1; j <= 11; ++j) sources += "\n0.5 1.0";
                       with_deck(dir, pevora::testing::deck({.sources = sources}));
                       with_earlier_results(dir);
                     })
          .frame(kRunParameters, "check_index(j, 1, kMaxSources)"),
      console_event("control-C while the deck is awaited", while_deck_awaited(SIGINT)),
      console_event("control-C during the time loop", after_first_record(SIGINT))
          .results_start_of(mid_results()),

      // Standard streams closed: no file takes their descriptors, the report
      // goes nowhere, the status stands and both files are as they were.
      unreported("standard error closed, the node count beyond the capacity", 161,
                 deck_with_line(1, kBeyondCapacity))
          .through("exec \"$0\" 2>&-"),
      unreported("standard output and error closed, text where a number belongs", 59,
                 deck_with_line(3, "0.01 half 0.5"))
          .through("exec \"$0\" >&- 2>&-"),
      unreported("all three standard streams closed, no deck", 24,
                 [](const ScratchDir& dir, RunOptions&) { with_earlier_results(dir); })
          .deck_left(file_holding(""))
          .through("exec \"$0\" <&- >&- 2>&-"),
      unreported("standard error closed, control-C during the time loop", 200,
                 after_first_record(SIGINT), 130)
          .results_start_of(mid_results())
          .through("exec \"$0\" 2>&-"),

      // Termination signals: the record under way completes, nothing is
      // printed, the run ends by the signal itself.
      killed("SIGTERM while the deck is awaited", SIGTERM, while_deck_awaited(SIGTERM)),

      // The deck through a pipe: read up to its last group, never written.
      io_error("short deck through a pipe whose writer closes", 24, "end-of-file during read", 5,
               [deck](const ScratchDir& dir, RunOptions& o) {
                 o.stdin_text = deck.substr(0, deck.find("number of sources"));
                 symlink("/dev/stdin", dir.file("pevora.dat").c_str());
                 with_earlier_results(dir);
               }),

      // The result file a FIFO: the program waits for a reader, as any writer does.
      console_event("result file a FIFO without a reader, control-C",
                    [deck](const ScratchDir& dir, RunOptions& o) {
                      with_deck(dir, deck);
                      mkfifo(dir.file("pevora.out").c_str(), 0666);
                      o.signal = SIGINT;
                      o.signal_when_blocked = true;
                    }),

      io_error("deck linked to an endless line (/dev/zero)", 22, "input record too long", 5,
               [](const ScratchDir& dir, RunOptions&) {
                 symlink("/dev/zero", dir.file("pevora.dat").c_str());
                 with_earlier_results(dir);
               }),

      // Large buffers live in static storage: a small stack is enough.
      capacity_error("a stack of 64 KiB, the node count beyond the capacity",
                     deck_with_line(1, kBeyondCapacity))
          .through("ulimit -s 64 && exec \"$0\""),

      // Both files one, through links: refused as a file another run holds,
      // with nothing written and no wait; devices are shared as they are.
      io_error("result file linked to the deck", 30, "open failure", 6,
               [deck](const ScratchDir& dir, RunOptions&) {
                 with_deck(dir, deck);
                 symlink("pevora.dat", dir.file("pevora.out").c_str());
               })
          .os("Resource temporarily unavailable"),
      io_error("result file linked to a FIFO deck", 30, "open failure", 6,
               [](const ScratchDir& dir, RunOptions&) {
                 mkfifo(dir.file("pevora.dat").c_str(), 0666);
                 symlink("pevora.dat", dir.file("pevora.out").c_str());
               })
          .os("Resource temporarily unavailable")
          .deck_fed(deck),
      io_error("both files linked to /dev/null", 24, "end-of-file during read", 5,
               [](const ScratchDir& dir, RunOptions&) {
                 symlink("/dev/null", dir.file("pevora.dat").c_str());
                 symlink("/dev/null", dir.file("pevora.out").c_str());
               }),
      io_error("read-only result FIFO", 47, "write to READONLY file", 6,
               [deck](const ScratchDir& dir, RunOptions& o) {
                 with_deck(dir, deck);
                 mkfifo(dir.file("pevora.out").c_str(), 0444);
                 chmod(dir.file("pevora.out").c_str(), 0444);
                 o.as_unprivileged = true;
               })
          .frame("src/driver/result_file_sink.cpp")
          .as_nobody(),

      // A first record that cannot be written whole: the earlier file stays
      // as it was, its bytes and its size.
      io_error("file-size limit inside the first record", 38, "error during write", 6,
               [deck](const ScratchDir& dir, RunOptions& o) {
                 with_deck(dir, deck);
                 dir.write("pevora.out", example_results());
                 o.file_size_limit = 20;
               })
          .os("File too large"),
      io_error("file-size limit inside the first record, an earlier file shorter than "
               "a record",
               38, "error during write", 6,
               [deck](const ScratchDir& dir, RunOptions& o) {
                 with_deck(dir, deck);
                 dir.write("pevora.out", "  earlier\r\n");
                 o.file_size_limit = 30;
               })
          .os("File too large"),

      // The report gets out under pressure: a small stack, no descriptor
      // left, a standard error that is full or non-blocking.
      capacity_error("a stack of 16 KiB, the node count beyond the capacity",
                     deck_with_line(1, kBeyondCapacity))
          .short_table()
          .plain_build()
          .through(on_a_small_stack(2048)),
      io_error("a stack of 16 KiB, no deck", 24, "end-of-file during read", 5)
          .short_table()
          .deck_left(file_holding(""))
          .results_left(file_holding(""))
          .plain_build()
          .through(on_a_small_stack(0)),
      io_error("a stack of 16 KiB, no deck, 2 KB of environment", 24, "end-of-file during read", 5)
          .short_table()
          .deck_left(file_holding(""))
          .results_left(file_holding(""))
          .plain_build()
          .through(on_a_small_stack(2048)),
      io_error("a stack of 16 KiB, no deck, 6 KB of environment", 24, "end-of-file during read", 5)
          .short_table()
          .deck_left(file_holding(""))
          .results_left(file_holding(""))
          .plain_build()
          .through(on_a_small_stack(6144)),
      capacity_error("no descriptor left for the table",
                     and_then(deck_with_line(1, kBeyondCapacity),
                              [](const ScratchDir&, RunOptions& o) {
                                // the three standard streams and the two files
                                o.open_files_limit = 5;
                              }))
          .no_table()
          .plain_build(),  // the sanitizers' checks need descriptors of their own
      capacity_error("standard error a full non-blocking pipe, the node count beyond the capacity",
                     and_then(deck_with_line(1, kBeyondCapacity),
                              [](const ScratchDir&, RunOptions& o) {
                                o.stderr_full = true;
                                o.stderr_nonblocking = true;
                              })),
      killed("SIGTERM while the report waits for a full standard error", SIGTERM,
             while_report_waits(SIGTERM)),
      unreported("control-C while the report waits for a full standard error", 0,
                 while_report_waits(SIGINT), 130),
      unreported("control-C while the report waits for a full non-blocking standard error", 0,
                 and_then(while_report_waits(SIGINT),
                          [](const ScratchDir&, RunOptions& o) { o.stderr_nonblocking = true; }),
                 130),
  };
}

std::vector<Row> failure_rows() {
  const std::string deck = example_deck();
  std::vector<Row> rows = single_failures();
  // A deck that ends early, at each line: an earlier result file stays.
  for (std::size_t count = 0; count < 10; ++count)
    rows.push_back(io_error("deck of its first " + std::to_string(count) + " lines", 24,
                            "end-of-file during read", 5,
                            [deck, count](const ScratchDir& dir, RunOptions&) {
                              with_deck(dir, pevora::testing::first_lines(deck, count));
                              with_earlier_results(dir);
                            }));
  // A console event while the run waits for the deck's first line from a
  // FIFO whose writer writes nothing; signalled once the run holds both files.
  const struct {
    int signal;
    const char* event;
    int status;
  } events[] = {
      {SIGINT, "control-C", 130}, {SIGQUIT, "control-BREAK", 1}, {SIGHUP, "window-CLOSE", 2}};
  for (const auto& e : events)
    rows.push_back(console_event(
                       std::string(e.event) + " while a read of the deck waits",
                       [e](const ScratchDir& dir, RunOptions& o) {
                         mkfifo(dir.file("pevora.dat").c_str(), 0666);
                         o.signal = e.signal;
                         o.signal_when_exists = dir.file("pevora.out");
                       },
                       e.event, e.status)
                       .results_left(file_holding(""))
                       .deck_fed(""));
  return rows;
}

// Runs that end normally where they could have failed: status 0, nothing on
// either stream, the whole result file.
std::vector<Row> success_rows() {
  const std::string deck = example_deck();
  return {
      normal_run(
          "read-only deck, read as any other",
          [deck](const ScratchDir& dir, RunOptions& o) {
            with_deck(dir, deck);
            chmod(dir.file("pevora.dat").c_str(), 0444);
            o.as_unprivileged = true;
          },
          example_results())
          .as_nobody(),
      normal_run(
          "SIGTERM ignored from the start, sent during the time loop",
          [](const ScratchDir& dir, RunOptions& o) {
            with_deck(dir, mid_deck());
            with_earlier_results(dir);
            o.signal = SIGTERM;
            o.signal_when_exists = dir.file("pevora.out");
            o.signal_when_bytes = kEarlier.size() + 1;
          },
          mid_results())
          .through("trap '' TERM; exec \"$0\""),
      normal_run(
          "deck through a pipe whose writer closes",
          [deck](const ScratchDir& dir, RunOptions& o) {
            o.stdin_text = deck;
            symlink("/dev/stdin", dir.file("pevora.dat").c_str());
            with_earlier_results(dir);
          },
          example_results()),
      normal_run(
          "deck through a FIFO whose writer stays open",
          [](const ScratchDir& dir, RunOptions&) {
            mkfifo(dir.file("pevora.dat").c_str(), 0666);
            with_earlier_results(dir);
          },
          example_results())
          .deck_fed(deck),
      normal_run("a stack of 64 KiB", example(), example_results())
          .through("ulimit -s 64 && exec \"$0\""),
      normal_run("a stack of 16 KiB, a normal run", example(), example_results())
          .plain_build()
          .through(on_a_small_stack(2048)),
  };
}

// Holds an exclusive lock on the folder's deck for as long as it lives.
class HeldDeck {
 public:
  explicit HeldDeck(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~HeldDeck() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

// Holds the writing end of a FIFO deck, with the deck's text in it, for as
// long as it lives.
class FeedingWriter {
 public:
  FeedingWriter(const std::string& path, const std::string& text) {
    // Open for reading too, so that the open need not wait for a reader; the
    // deck fits the pipe's buffer.
    fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0 && write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      ADD_FAILURE() << "the deck did not fit the pipe";
  }
  ~FeedingWriter() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
};

RunResult run_row(const Row& row, const ScratchDir& dir, const RunOptions& options) {
  if (!row.shell.empty())
    return pevora::testing::run_program("/bin/sh", {"-c", row.shell, PEVORA_BINARY}, dir.path(),
                                        options);
  std::optional<FeedingWriter> feeding;
  if (row.deck_through_open_fifo)
    feeding.emplace(dir.file("pevora.dat"), *row.deck_through_open_fifo);
  if (row.in_removed_folder) {
    mkdir(dir.file("gone").c_str(), 0777);
    return pevora::testing::run_program(
        "/bin/sh", {"-c", "cd gone && rmdir \"$PWD\" && exec \"$0\"", PEVORA_BINARY}, dir.path(),
        options);
  }
  std::optional<HeldDeck> held;
  if (row.hold_deck) held.emplace(dir.file("pevora.dat"));
  return run_pevora(dir.path(), options);
}

// The call-stack table under the report: the heading, then frame lines ending
// in the driver's statement that started the failing operation.
void expect_traceback(const std::string& table, const Row& row) {
  const std::string heading = std::string(pevora::testing::kTableHeading) + "\n";
  ASSERT_EQ(table.substr(0, heading.size()), heading) << row.what;
  const std::regex frame(R"(\S+\s+[0-9A-F]{16}  PEVORA\s+\d+  \w+\.cpp\n)");
  EXPECT_TRUE(std::regex_search(table, frame)) << row.what << "\n" << table;
  const std::regex line(R"((\S+ *  [0-9A-F]{16}  \S+ *  +\S+  \S+\n)+)");
  EXPECT_TRUE(std::regex_match(table.substr(heading.size()), line)) << row.what << "\n" << table;
  if (row.frame_file != nullptr) {
    const std::regex first(R"(\n\S+\s+[0-9A-F]{16}  PEVORA\s+(\d+)  (\S+)\n)");
    const std::string frames = row.frame_innermost
                                   ? table.substr(0, table.find('\n', heading.size()) + 1)
                                   : table;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(frames, m, first)) << row.what << "\n" << table;
    const std::string file = row.frame_file;
    EXPECT_EQ(m[2].str(), file.substr(file.rfind('/') + 1)) << row.what;
    if (row.frame_statement != nullptr) {
      EXPECT_EQ(std::stoi(m[1]), pevora::testing::source_line_of(file, row.frame_statement))
          << row.what;
    }
  }
  // A static executable holds every frame's code, the C library's included.
  if (PEVORA_STATIC_BINARY) {
    const std::regex own(R"((pevora {13}[0-9A-F]{16}  [^\n]*\n)+)");
    EXPECT_TRUE(std::regex_match(table.substr(heading.size()), own)) << row.what << "\n" << table;
  }
}

// What is left of the table when the stack runs short: nothing, or the
// heading and well-formed frame lines.
void expect_table_lines(const std::string& table, const Row& row) {
  if (table.empty()) return;
  const std::string heading = std::string(pevora::testing::kTableHeading) + "\n";
  ASSERT_EQ(table.substr(0, heading.size()), heading) << row.what;
  const std::regex line(R"((\S+ *  [0-9A-F]{16}  \S+ *  +\S+  \S+\n)+)");
  EXPECT_TRUE(std::regex_match(table.substr(heading.size()), line)) << row.what << "\n" << table;
}

class FailureMatrix : public ::testing::TestWithParam<Row> {};

// Each row alone: its report, status and what both files hold afterwards.
TEST_P(FailureMatrix, ReportStatusAndFiles) {
  const Row& row = GetParam();
  ScratchDir dir;
  RunOptions options;
  options.timeout_seconds = 20;
  row.arrange(dir, options);
  const std::string deck_before = snapshot(dir.file("pevora.dat"));
  const std::string results_before = snapshot(dir.file("pevora.out"));
  const std::optional<timespec> deck_written_before = modified_at(dir.file("pevora.dat"));

  const RunResult r = run_row(row, dir, options);

  EXPECT_EQ(r.exit_status, row.status >= 0 ? row.status : row.error);
  EXPECT_EQ(r.killed_by, row.killed_by);
  EXPECT_EQ(r.out, "");
  std::string expected;
  if (row.os_text != nullptr) expected = std::string("pevora: ") + row.os_text + "\n";
  if (row.report) expected += row.report(dir) + "\n";
  EXPECT_EQ(r.err.substr(0, expected.size()), expected);
  const std::string table = r.err.substr(std::min(expected.size(), r.err.size()));
  if (row.table_may_fall_short) expect_table_lines(table, row);
  else if (row.traceback) expect_traceback(table, row);
  else EXPECT_EQ(r.err, expected);
  chmod(dir.path().c_str(), 0777);
  EXPECT_EQ(snapshot(dir.file("pevora.dat")), row.deck_after.value_or(deck_before));
  if (!row.deck_after && deck_written_before) {
    const std::optional<timespec> after = modified_at(dir.file("pevora.dat"));
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->tv_sec == deck_written_before->tv_sec &&
                after->tv_nsec == deck_written_before->tv_nsec)
        << "the deck's modification time changed";
  }
  if (row.results_prefix_of) {
    const std::string results = snapshot(dir.file("pevora.out"));
    ASSERT_EQ(results.rfind("file: ", 0), 0u) << results;
    const std::string kept = results.substr(6);
    EXPECT_GT(kept.size(), 0u);
    EXPECT_EQ(kept.size() % kRecord, 0u);
    EXPECT_TRUE(kept == row.results_prefix_of->substr(0, kept.size()))
        << kept.size() << " bytes, not the start of the uninterrupted run's file";
  } else {
    EXPECT_EQ(snapshot(dir.file("pevora.out")), row.results_after.value_or(results_before));
  }
}

// The rows this machine and build can run: permission rows need an
// unprivileged account to drop to, small-stack rows a build without
// sanitizers.
std::vector<Row> runnable(std::vector<Row> rows) {
  std::erase_if(rows, [](const Row& row) {
    return (row.needs_permissions && !pevora::testing::can_test_permissions()) ||
           (row.needs_plain_build && PEVORA_SANITIZED_BINARY);
  });
  return rows;
}

// A row's name in the test's name, so that it can be run alone:
// --gtest_filter='*FailureMatrix*deck_is_a_socket'.
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char c : info.param.what) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    else if (!name.empty() && name.back() != '_') name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

INSTANTIATE_TEST_SUITE_P(Failures, FailureMatrix, ::testing::ValuesIn(runnable(failure_rows())),
                         row_name);
INSTANTIATE_TEST_SUITE_P(Successes, FailureMatrix, ::testing::ValuesIn(runnable(success_rows())),
                         row_name);

// System calls of the real program made to fail (tests/support/refuse_syscall.cpp):
// a file system that cannot lock runs without the lock, one whose close
// reports what the writes did not ends the run with 38 instead of 0. The
// program's files are descriptors 3 (the deck) and 4 (the result file).
TEST(RefusedSystemCalls, LocksThatCannotBeHadAndCloseFailures) {
  struct Case {
    const char* what;
    long syscall_number;
    int code;
    int fd;  // -1: every call
    bool results_linked_to_deck = false;
    int status = 0;
    const char* os_text = nullptr;  // with the report on unit `unit`
    int unit = 6;
  };
  const Case cases[] = {
      {"flock not implemented", SYS_flock, ENOSYS, -1},
      {"no locks available", SYS_flock, ENOLCK, -1},
      {"locks not supported", SYS_flock, EOPNOTSUPP, -1},
      {"flock invalid here", SYS_flock, EINVAL, -1},
      {"lock held by another", SYS_flock, EWOULDBLOCK, -1, false, 30,
       "Resource temporarily unavailable", 5},
      {"no locks, result file linked to the deck", SYS_flock, ENOLCK, -1, true, 30,
       "Resource temporarily unavailable", 6},
      {"close of the result file: quota exceeded", SYS_close, EDQUOT, 4, false, 38,
       "Disk quota exceeded"},
      {"close of the result file: I/O error", SYS_close, EIO, 4, false, 38, "Input/output error"},
      {"close of the result file: disk full", SYS_close, ENOSPC, 4, false, 38,
       "No space left on device"},
      {"close of the result file interrupted", SYS_close, EINTR, 4},
      {"close of the deck: I/O error", SYS_close, EIO, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    with_deck(dir, example_deck());
    if (c.results_linked_to_deck) symlink("pevora.dat", dir.file("pevora.out").c_str());
    else with_earlier_results(dir);
    const std::string results_before = snapshot(dir.file("pevora.out"));

    const RunResult r = pevora::testing::run_program(
        PEVORA_REFUSE_SYSCALL,
        {std::to_string(c.syscall_number), std::to_string(c.code), std::to_string(c.fd),
         PEVORA_BINARY},
        dir.path());

    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(snapshot(dir.file("pevora.dat")), file_holding(example_deck()));
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(snapshot(dir.file("pevora.out")), file_holding(example_results()));
      continue;
    }
    const int error = c.status;
    const std::string expected =
        std::string("pevora: ") + c.os_text + "\n" +
        io_report(error, error == 30 ? "open failure" : "error during write", c.unit)(dir) + "\n";
    EXPECT_EQ(r.err.substr(0, expected.size()), expected);
    if (error == 38) {
      // The file keeps what the file system took; the table ends in the
      // driver's normal end.
      EXPECT_EQ(snapshot(dir.file("pevora.out")), file_holding(example_results()));
      expect_traceback(r.err.substr(std::min(expected.size(), r.err.size())),
                       {.what = c.what,
                        .error = error,
                        .frame_file = "src/driver/main.cpp",
                        .frame_statement = "runtime::end_run(0);"});
    } else {
      EXPECT_EQ(snapshot(dir.file("pevora.out")), results_before);
    }
  }
}

// The first record's cut fails on the real program: the earlier run's file
// comes back whole, bytes and size, and the run ends with 38; where what the
// first record would overwrite cannot be read, the record is not written.
// The earlier file's first record differs from this run's.
TEST(RefusedSystemCalls, AFailedCutGivesTheEarlierFileBack) {
  const std::string earlier = pevora::testing::result_file_of(
      pevora::testing::deck({.time = "0.005 0.5 0.5"}));
  ASSERT_NE(earlier.substr(0, kRecord), example_results().substr(0, kRecord));
  struct Case {
    const char* what;
    long syscall_number;
    int code;
    int fd;  // -1: every call
    const char* os_text;
  };
  const Case cases[] = {
      {"ftruncate: I/O error", SYS_ftruncate, EIO, -1, "Input/output error"},
      {"ftruncate: disk full", SYS_ftruncate, ENOSPC, -1, "No space left on device"},
      {"lseek of the result file: I/O error", SYS_lseek, EIO, 4, "Input/output error"},
      {"pread of the result file: I/O error", SYS_pread64, EIO, 4, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    with_deck(dir, example_deck());
    dir.write("pevora.out", earlier);

    const RunResult r = pevora::testing::run_program(
        PEVORA_REFUSE_SYSCALL,
        {std::to_string(c.syscall_number), std::to_string(c.code), std::to_string(c.fd),
         PEVORA_BINARY},
        dir.path());

    EXPECT_EQ(r.exit_status, 38);
    const std::string expected = std::string("pevora: ") + c.os_text + "\n" +
                                 io_report(38, "error during write", 6)(dir) + "\n";
    EXPECT_EQ(r.err.substr(0, expected.size()), expected);
    EXPECT_TRUE(snapshot(dir.file("pevora.out")) == file_holding(earlier))
        << "not the earlier file: " << dir.read("pevora.out").size() << " bytes";
    EXPECT_EQ(snapshot(dir.file("pevora.dat")), file_holding(example_deck()));
  }
}

// A folder name with control bytes: each shows as \xHH, so the report stays
// one line that no folder name can forge; other bytes as they are. The
// 256-character rule counts the path's own bytes, before they are shown.
TEST(ControlBytesInPaths, ShowAsHexAndCountAsTheirOwnBytes) {
  ScratchDir dir;
  const std::size_t rest = dir.path().size() + std::string("//pevora.dat").size();
  struct Case {
    std::string folder;
    std::string shown;  // the folder as the report shows it; empty: the name alone
  };
  const Case cases[] = {
      {"line\nbreak", "line\\x0Abreak"},
      {"carriage\rreturn", "carriage\\x0Dreturn"},
      {"tab\tand\x01\x1F", "tab\\x09and\\x01\\x1F"},
      {"escape\x1B[31m", "escape\\x1B[31m"},
      {"delete\x7F", "delete\\x7F"},
      {"back\\slash caf\xC3\xA9 ~", "back\\slash caf\xC3\xA9 ~"},
      // Exactly 256 characters with its line breaks, far more when shown.
      {std::string(256 - rest, '\n'),
       [&] {
         std::string shown;
         for (std::size_t k = 0; k < 256 - rest; ++k) shown += "\\x0A";
         return shown;
       }()},
      {std::string(257 - rest, '\n'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string folder = dir.file(c.folder);
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    const RunResult r = run_pevora(folder);
    EXPECT_EQ(r.exit_status, 24);
    const std::string path = c.shown.empty() ? "pevora.dat"
                                             : dir.path() + "/" + c.shown + "/pevora.dat";
    const std::string line = "pevora: severe (24): end-of-file during read, unit 5, file " + path;
    EXPECT_EQ(r.err.substr(0, line.size() + 1), line + "\n");
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_EQ(r.err.compare(line.size() + 1, pevora::testing::kTableHeading.size(),
                            pevora::testing::kTableHeading),
              0);
    EXPECT_EQ(snapshot(folder + "/pevora.dat"), file_holding(""));
  }
}

// Sets the kernel's own protections of shared folders to 0 for as long as it
// lives, so that what a test sees is the program's rule; restores them. Test
// runs of several checkouts at once take turns (a lock on one file for the
// machine), so none takes another's 0 for the setting to restore.
class KernelProtectionsOff {
 public:
  KernelProtectionsOff() {
    turn_ = open("/tmp/pevora-kernel-protections.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (turn_ >= 0) flock(turn_, LOCK_EX);
    for (Setting& s : settings_) {
      s.before = pevora::testing::file_contents(s.path);
      std::ofstream f(s.path);
      s.changed = !s.before.empty() && static_cast<bool>(f << "0\n") && (f.close(), !f.fail());
    }
  }
  ~KernelProtectionsOff() {
    for (const Setting& s : settings_)
      if (s.changed) std::ofstream(s.path) << s.before;
    if (turn_ >= 0) close(turn_);  // and the turn with it
  }
  KernelProtectionsOff(const KernelProtectionsOff&) = delete;
  KernelProtectionsOff& operator=(const KernelProtectionsOff&) = delete;
  bool off() const { return settings_[0].changed && settings_[1].changed; }

 private:
  struct Setting {
    const char* path;
    std::string before;
    bool changed = false;
  } settings_[2] = {{"/proc/sys/fs/protected_symlinks", {}, false},
                    {"/proc/sys/fs/protected_fifos", {}, false}};
  int turn_ = -1;
};

// In a world-writable sticky folder, a link for either file or a FIFO for the
// result file that a third user planted is neither followed nor opened: 9 as
// for a refused open, nothing written or created where it points, no wait.
// The user's own links, the folder owner's, and links in a folder that is not
// sticky are followed as anywhere.
TEST(PlantedInSharedFolders, ThirdUsersLinksAndFifosAreRefused) {
  if (!pevora::testing::running_as_root() || !pevora::testing::can_test_permissions())
    GTEST_SKIP() << "needs root (to plant files as a third user) and the nobody account";
  const KernelProtectionsOff protections;
  if (!protections.off())
    GTEST_SKIP() << "cannot set fs.protected_symlinks and fs.protected_fifos to 0 here";
  const uid_t nobody = getpwnam("nobody")->pw_uid;
  const uid_t stranger = 4242;
  ASSERT_NE(stranger, nobody);

  struct Case {
    const char* what;
    const char* name;  // what is planted: pevora.dat or pevora.out
    enum { kLink, kDanglingLink, kFifo } kind;
    uid_t owner;
    mode_t folder_mode;
    int status;  // 9: refused; 0: followed, the records where the link points
  };
  const Case cases[] = {
      {"a third user's result link", "pevora.out", Case::kLink, stranger, 01777, 9},
      {"a third user's dangling result link", "pevora.out", Case::kDanglingLink, stranger, 01777,
       9},
      {"a third user's deck link", "pevora.dat", Case::kLink, stranger, 01777, 9},
      {"a third user's result FIFO", "pevora.out", Case::kFifo, stranger, 01777, 9},
      {"the user's own result link", "pevora.out", Case::kLink, nobody, 01777, 0},
      {"the folder owner's result link", "pevora.out", Case::kLink, 0, 01777, 0},
      {"a third user's result link, folder not sticky", "pevora.out", Case::kLink, stranger, 0777,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folder_mode), 0);
    const bool deck_planted = std::string(c.name) == "pevora.dat";
    // Where the link points, writable by the run: a deck, or a file of
    // someone else's that the records must not reach.
    const std::string target = dir.file("target");
    const std::string target_text = deck_planted ? example_deck() : "someone else's file\n";
    if (c.kind != Case::kDanglingLink) {
      dir.write("target", target_text);
      chmod(target.c_str(), 0666);
    }
    const std::string planted = shared + "/" + c.name;
    if (c.kind == Case::kFifo) ASSERT_EQ(mkfifo(planted.c_str(), 0666), 0);
    else ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
    ASSERT_EQ(lchown(planted.c_str(), c.owner, c.owner), 0);
    if (!deck_planted) {
      std::ofstream(shared + "/pevora.dat") << example_deck();
      chmod((shared + "/pevora.dat").c_str(), 0644);
    }

    RunOptions options;
    options.as_unprivileged = true;
    options.timeout_seconds = 20;
    const RunResult r = run_pevora(shared, options);

    EXPECT_EQ(r.exit_status, c.status) << r.err;
    if (c.status == 9) {
      const std::string line = io_report(9, "permission to access file denied",
                                         deck_planted ? 5 : 6, planted.c_str())(dir) +
                               "\n";
      EXPECT_EQ(r.err.substr(0, line.size()), line);
      EXPECT_EQ(snapshot(target),
                c.kind == Case::kDanglingLink ? "absent" : file_holding(target_text));
      if (deck_planted) {
        EXPECT_EQ(snapshot(shared + "/pevora.out"), "absent");
      }
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(snapshot(target), file_holding(example_results()));
    }
  }
}

// Disk full on a small file system of its own: the records that fitted stay,
// whole, as the start of the uninterrupted run's file.
TEST(DiskFull, SmallFileSystemFillsDuringTheTimeLoop) {
  ScratchDir dir;
  const std::string mount_point = dir.file("small");
  ASSERT_EQ(mkdir(mount_point.c_str(), 0777), 0);
  // 8 KiB: two pages, one of them the deck's; the example writes 25850 bytes.
  if (mount("pevora-test", mount_point.c_str(), "tmpfs", 0, "size=8k,mode=0777") != 0)
    GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno)
                 << "); needs root in a namespace that allows mounting";
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  std::ofstream(mount_point + "/pevora.dat", std::ios::binary) << example_deck();

  const RunResult r = run_pevora(mount_point);

  const std::string path = mount_point + "/pevora.out";
  EXPECT_EQ(r.exit_status, 38);
  const std::string lines =
      "pevora: No space left on device\n"
      "pevora: severe (38): error during write, unit 6, file " +
      path + "\n";
  EXPECT_EQ(r.err.substr(0, lines.size()), lines);
  const std::string kept = snapshot(path).substr(6);
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), 8192u);
  EXPECT_EQ(kept.size() % kRecord, 0u);
  EXPECT_EQ(kept, example_results().substr(0, kept.size()));
  EXPECT_EQ(snapshot(mount_point + "/pevora.dat"), file_holding(example_deck()));
}

// The shipped build is one static executable: no program interpreter (the
// dynamic loader) runs before main. Sanitizer and fuzzing builds, and one
// made with -DPEVORA_STATIC=OFF, are dynamic and have one.
TEST(StaticBuild, ProgramInterpreterExactlyInADynamicBuild) {
  std::ifstream f(PEVORA_BINARY, std::ios::binary);
  Elf64_Ehdr header{};
  ASSERT_TRUE(f.read(reinterpret_cast<char*>(&header), sizeof header));
  ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
  ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
  bool interpreter = false;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    f.seekg(static_cast<std::streamoff>(header.e_phoff +
                                        static_cast<std::size_t>(i) * header.e_phentsize));
    ASSERT_TRUE(f.read(reinterpret_cast<char*>(&segment), sizeof segment));
    interpreter = interpreter || segment.p_type == PT_INTERP;
  }
  EXPECT_EQ(interpreter, !PEVORA_STATIC_BINARY);
}

// A result FIFO: the records reach the reader that comes, every one of them;
// a reader that leaves early makes the next write fail with 38.
TEST(ResultFifo, TheReaderGetsEveryRecordAndOneThatLeavesEndsTheRunWith38) {
  const std::string long_results = mid_results();
  struct Case {
    const char* what;
    const std::string* deck;
    std::size_t read_before_leaving;  // 0: read to the end
    int status;
  };
  const Case cases[] = {
      {"a reader to the end", &example_deck(), 0, 0},
      // Far more than the pipe holds, so the run is still writing when the
      // reader goes.
      {"a reader that leaves after ten records", &mid_deck(), 10 * kRecord, 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    with_deck(dir, *c.deck);
    ASSERT_EQ(mkfifo(dir.file("pevora.out").c_str(), 0666), 0);
    std::string received;
    std::thread reader([&] {
      const int fd = open(dir.file("pevora.out").c_str(), O_RDONLY | O_CLOEXEC);
      char buf[4096];
      for (;;) {
        const std::size_t want = c.read_before_leaving == 0
                                     ? sizeof buf
                                     : std::min(sizeof buf,
                                                c.read_before_leaving - received.size());
        if (want == 0) break;
        const ssize_t n = read(fd, buf, want);
        if (n <= 0) break;
        received.append(buf, static_cast<std::size_t>(n));
      }
      close(fd);
    });
    RunOptions options;
    options.timeout_seconds = 20;
    const RunResult r = run_pevora(dir.path(), options);
    // Should the run never have opened the FIFO, a writer of our own lets the
    // reader go.
    const int release = open(dir.file("pevora.out").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (release >= 0) close(release);
    reader.join();
    EXPECT_EQ(r.exit_status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(received == example_results()) << received.size() << " bytes";
    } else {
      const std::string lines =
          "pevora: Broken pipe\n"
          "pevora: severe (38): error during write, unit 6, file " +
          dir.file("pevora.out") + "\n";
      EXPECT_EQ(r.err.substr(0, lines.size()), lines);
      EXPECT_TRUE(received == long_results.substr(0, received.size()));
    }
    EXPECT_EQ(snapshot(dir.file("pevora.out")), "fifo");
  }
}

// The deck is only read: a watcher sees it opened and read, never written,
// and its modification time stays.
TEST(Deck, IsNeverOpenedForWriting) {
  ScratchDir dir;
  with_deck(dir, example_deck());
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir.file("pevora.dat").c_str(),
                              IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY | IN_ATTRIB),
            0);
  const std::optional<timespec> before = modified_at(dir.file("pevora.dat"));
  const RunResult r = run_pevora(dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  alignas(inotify_event) char events[4096];
  const ssize_t n = read(watch, events, sizeof events);
  close(watch);
  ASSERT_GT(n, 0) << "the run did not even open the deck";
  for (ssize_t at = 0; at < n;) {
    const auto* e = reinterpret_cast<const inotify_event*>(events + at);
    EXPECT_EQ(e->mask & (IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB), 0u) << "event mask " << e->mask;
    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
  }
  const std::optional<timespec> after = modified_at(dir.file("pevora.dat"));
  ASSERT_TRUE(before && after);
  EXPECT_TRUE(before->tv_sec == after->tv_sec && before->tv_nsec == after->tv_nsec);
}

}  // namespace
