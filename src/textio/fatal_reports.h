// Connections of the two files, the write path of the result file, the error
// catalog and the reporters that end a run. Every failure of the program ends
// here, once, on the standard error stream; none of the reporters returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string_view>

#include "platform/files.h"

namespace pevora::textio {

// Where a check stands in the source. Compilers whose standard library lacks
// std::source_location (clang 14 with libstdc++ 12, which builds the fuzzer)
// get the same two members from the compiler's own builtins.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          std::uint_least32_t line = __builtin_LINE()) noexcept {
    return SourceLocation{file, line};
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  const char* file_ = "";
  std::uint_least32_t line_ = 0;
};
#endif

// Catalog entries of input and output errors; the value is the error number
// shown in the report and, in its low eight bits, the exit status.
enum class IoError : int {
  kPermissionDenied = 9,
  kRecordTooLong = 22,
  kEndOfFile = 24,
  kFileNotFound = 29,
  kOpenFailure = 30,
  kWriteError = 38,
  kReadError = 39,
  kNoSuchDevice = 42,
  kFileNameError = 43,
  kReadOnlyWrite = 47,
  kSyntaxError = 59,
  kConversionError = 64,
};

inline constexpr int kArrayBounds = 161;    // an index beyond a fixed capacity
inline constexpr int kConsoleEvent = 200;  // control-C, control-BREAK, window-CLOSE

// Console events, numbered as their reports and exit statuses know them.
enum class ConsoleEvent : int { kControlC = 0, kControlBreak = 1, kWindowClose = 2 };

inline constexpr std::size_t kMaxPathLength = 256;

// One connected file. Connections live in static storage for the whole run,
// so the reporters can close them from anywhere.
struct UnitConnection {
  std::int32_t unit_number = 0;
  char full_path[kMaxPathLength + 1] = {};  // NUL-terminated
  bool read_only = false;    // connected for reading only; the first write fails with 47
  bool cut_pending = false;  // a disk file not yet cut after this run's first record
  int handle = -1;
  // Where the record last handed to the file begins, and where it ends when
  // whole (both 0 until this run writes through the connection): a console
  // event takes back a record that a failing write left incomplete, never a
  // whole one.
  long long record_start = 0;
  long long record_end = 0;
};

// Connects one file by relative name in the working directory, created empty
// when missing, never cut or changed here. The deck is connected for reading
// only, with a shared lock; the result file for reading and writing (retried
// for reading only after an access refusal), with the exclusive lock that
// keeps a second run from taking it. Only regular files are locked. Reports
// and does not return on failure.
using platform::Access;
UnitConnection& connect_unit(std::int32_t unit_number, std::string_view name, Access access);

// Hands one complete record, line end included, to the file in one write; the
// record is in the file when this returns. The first record of the run cuts
// away whatever an earlier run left after it. Reports 47 or 38 on failure.
inline void write_record(UnitConnection& connection, const char* record, std::size_t size);

[[noreturn]] void report_io_error(IoError error, const UnitConnection& connection);
// Same, with the operating system's failure code: its text line comes first.
[[noreturn]] void report_io_error(IoError error, const UnitConnection& connection, int os_code);
// `where` is the statement that failed its check: the innermost line of the
// call-stack table names it even where the optimiser has merged the calls of
// several checks into one.
[[noreturn]] void report_capacity_error(
    SourceLocation where = SourceLocation::current());
[[noreturn]] void report_console_event(ConsoleEvent event);
// Closes every connection and ends the process with `status`.
[[noreturn]] void end_run(int status);

// Ends the run with error 161 unless low <= index <= high. Call it before the
// access it guards, so that a failing statement changes nothing.
inline void check_index(long long index, long long low, long long high,
                        SourceLocation where = SourceLocation::current()) {
  if (index < low || index > high) [[unlikely]]
    report_capacity_error(where);
}

// Routes console interrupts to report_console_event, and the termination
// signals (SIGTERM and the like) to end_by_termination_signal; called first
// thing at start-up.
void route_console_events();

// A termination signal: the record under way has completed; a record a
// failing write left incomplete goes, as for a console event; nothing is
// printed, and the process ends by that same signal with its default action.
// Runs in signal context.
[[noreturn]] void end_by_termination_signal(int signal_number);

// Test seam: replaces the final step of every report, ending the process.
// The hook receives the exit status and the complete report text (empty for a
// normal end) and must not return: a test or fuzzer throws. With a hook set,
// nothing is written to the standard error stream and no connection is closed.
using EndHook = void (*)(int exit_status, std::string_view report);
void set_end_hook(EndHook hook);

// The write path, inline because the time loop takes it for every record:
// one write, with the short-write and first-record work kept out of line.
void finish_short_write(UnitConnection& connection, const char* record, std::size_t size,
                        long first);
void write_first_record(UnitConnection& connection, const char* record, std::size_t size);

inline void write_through(UnitConnection& c, const char* record, std::size_t size) {
  c.record_start = c.record_end;
  c.record_end = c.record_end + static_cast<long long>(size);
  // The bounds are in memory before the write, where a console event sees them.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const long written = platform::write_once(c.handle, record, size);
  if (written != static_cast<long>(size)) [[unlikely]]
    finish_short_write(c, record, size, written);
}

inline void write_record(UnitConnection& c, const char* record, std::size_t size) {
  if (c.read_only || c.cut_pending) [[unlikely]]
    return write_first_record(c, record, size);
  write_through(c, record, size);
}

}  // namespace pevora::textio
