// Shared helpers of the tests: running the built program in a scratch folder
// the way a user does, and observing fatal reports in-process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/connections.h"
#include "runtime/end_hook.h"
#include "textio/record_format.h"

namespace pevora::testing {

// Every record of a result file: 47 bytes, its line end included.
inline constexpr std::size_t kRecord = textio::kRecordWidth;

// The heading line of the call-stack table under a fatal report, without its
// line end.
inline constexpr std::string_view kTableHeading =
    "Image              PC                Routine            Line        Source             ";

// A deck's four groups, each after its header line; the bundled example's
// (examples/overview) unless given. `sources` is the count, then the header
// of the source lines and the lines themselves.
struct DeckGroups {
  std::string rod = "1.0 1.0 0.0 1.0 9";
  std::string time = "0.01 0.5 0.5";
  std::string sources = "1\nsource position and strength\n0.5 2.0";
  std::string point = "0.3 5.0";
};
std::string deck(const DeckGroups& groups = {});
// The first `count` lines of `text`, each with its line end.
std::string first_lines(const std::string& text, std::size_t count);
// `text` with its line `index` (from 0) replaced by `replacement`.
std::string with_line(const std::string& text, std::size_t index, const std::string& replacement);

// A connection as unit `unit` to a file in memory holding `text`, named
// `path` in reports; the caller closes its handle.
runtime::UnitConnection memory_connection(std::int32_t unit, const char* path,
                                          std::string_view text);

// Whether some process holds a lock on the file. Read from the kernel's lock
// table, so that looking never takes the lock itself (which could make the
// run being watched fail to take it).
bool locked_by_another(const std::string& path);

// A fresh, empty folder under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  void write(std::string_view name, std::string_view content) const;
  std::string read(std::string_view name) const;  // the whole file, byte for byte
  bool exists(std::string_view name) const;

 private:
  std::string path_;
};

struct RunResult {
  int exit_status = -1;  // exit code, or 128 + signal number when killed
  int killed_by = 0;     // the signal that ended the program, 0 when it exited
  std::string err;       // everything written to the standard error stream
  std::string out;       // everything written to standard output
};

struct RunOptions {
  bool as_unprivileged = false;  // run as nobody when the tests run as root
  double timeout_seconds = 60.0;
  // When `signal` is set, it is sent to the running program once, as soon as
  // signal_after_seconds have passed since the start, the file
  // `signal_when_exists` (if named) exists and holds at least
  // signal_when_bytes bytes, and (if signal_when_blocked) the program itself,
  // not the test before its exec, sleeps in a system call, such as an open
  // of a FIFO that waits for its other end.
  int signal = 0;
  double signal_after_seconds = 0.0;
  std::string signal_when_exists;
  unsigned long long signal_when_bytes = 0;
  bool signal_when_blocked = false;
  // With signal_when_blocked: the system call it sleeps in must be one that
  // writes to or waits for a descriptor (write, poll, ppoll).
  bool signal_when_writing = false;
  // Limits of the run: the largest file it may write, in bytes (SIGXFSZ at
  // its default action, as a shell leaves it), and the number of file
  // descriptors it may hold. 0 leaves a limit as it is.
  unsigned long long file_size_limit = 0;
  unsigned long open_files_limit = 0;
  // The standard error stream is a pipe whose reader has already gone.
  bool stderr_reader_gone = false;
  // The standard error stream is a pipe that is full when the program
  // starts, non-blocking when asked; the test reads it only once the program
  // sleeps in a system call that writes or waits to write (and the signal,
  // if any, has gone out) or has ended. What filled it is not in `err`.
  bool stderr_full = false;
  bool stderr_nonblocking = false;
  // Standard input is a pipe that carries this text (at most a pipe's buffer
  // of it) and is closed at its end.
  std::optional<std::string> stdin_text;
};

// For runs that take long under the sanitizers: a whole install, or a plot
// of a long result file.
inline RunOptions slow_run() {
  RunOptions options;
  options.timeout_seconds = 120;
  return options;
}

// Runs the built pevora (or `program`) with `dir` as working directory, no
// standard input, every signal at its default action and no core dumps.
RunResult run_pevora(const std::string& dir, const RunOptions& options = {});
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const RunOptions& options = {});

// Runs `deck` as pevora.dat in a fresh folder and returns the result file it
// leaves; the run is expected to be a normal one: silent, status 0.
std::string result_file_of(const std::string& deck);

// True when running as root and an unprivileged account (nobody) exists, so
// permission tests can drop to it; also true when not root at all.
bool can_test_permissions();
bool running_as_root();
// Makes `path` readable and writable by the unprivileged account.
void open_up_for_unprivileged(const std::string& path);

// Binds a socket file at `path` and closes it: opening it is refused as no
// such device or address.
void bind_socket(const std::string& path);

// In-process observation of fatal reports: install_throwing_end_hook() makes
// every reporter throw FatalEnd instead of ending the process. It holds the
// run's ending with its texts copied.
struct FatalEnd {
  int exit_status;
  std::string report;
  runtime::EndingKind kind = runtime::EndingKind::kNormalEnd;
  const runtime::CatalogEntry* entry = nullptr;
  long long unit = 0;
  std::string path{};
  int os_code = 0;
  int signal_number = 0;
  std::string report_line{};
  std::string text{};
};
void install_throwing_end_hook();

// The full path of a program found on PATH, or "" when it is not installed.
std::string find_program(const std::string& name);

std::string source_path(std::string_view relative);  // a file of the checkout
// The whole file at `path`, byte for byte; empty when it cannot be read.
std::string file_contents(const std::string& path);
std::string checkout_file(std::string_view relative);  // file_contents(source_path(relative))

// The bundled example (examples/overview): its deck and the result file of
// an uninterrupted run of it, 550 records.
const std::string& example_deck();
const std::string& example_results();
// An earlier run's result file, one line that is none of this run's records.
inline const std::string kEarlier = "  an earlier run's record, not one of this run's\r\n";

// The number of the first line of a file of the checkout that contains
// `snippet`, or -1: tests name statements by their text, not their line.
int source_line_of(std::string_view relative, std::string_view snippet);

// The value of one 14-character field of a result record, read apart from the
// code under test: the seven digits as an integer scaled by the exponent,
// with or without its letter; NaN and the infinities by their words. The
// independent reference that textio's field_value is tested against.
double result_field_value(std::string_view field);

}  // namespace pevora::testing
