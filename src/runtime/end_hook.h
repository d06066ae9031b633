// Test seam: replaces the final step of every report, ending the process.
#pragma once

#include <string_view>

#include "runtime/error_catalog.h"

namespace pevora::runtime {

// How a run came to its end.
enum class EndingKind {
  kNormalEnd,          // end_run: nothing reported
  kSevereReport,       // an input or output error, or a capacity check
  kConsoleInterrupt,   // control-C, control-BREAK, window-CLOSE
  kTerminationSignal,  // SIGTERM and the like: nothing reported
};

// A run's ending as the reporter knows it, handed whole to the end hook: the
// hook reads what it needs from here and parses nothing. Plain pointers and
// numbers, filled in signal context for a console event or a termination
// signal. The views point at the connection's storage, at static text or at
// the thread's report buffer, valid until the thread's next report.
struct RunEnding {
  EndingKind kind = EndingKind::kNormalEnd;
  int exit_status = 0;  // the status the process would end with
  // The report's catalog entry; nullptr for a normal end or a signal.
  const CatalogEntry* entry = nullptr;
  long long unit = 0;     // the unit number the report shows (%d), else 0
  const char* path = "";  // what the report shows for %s: the connection's
                          // full path or the event's name; "" where none
  int os_code = 0;        // the system's failure code whose text leads the report, else 0
  int signal_number = 0;  // the termination signal, else 0
  // The report as the program would write it: the system's text line, the
  // report line and, with CallStackTable::kBuilt, the call-stack table.
  // Empty where nothing is written.
  std::string_view report{};
  std::string_view report_line{};  // the report line within it, without its line end
  std::string_view text{};         // the catalog text filled in, the end of report_line
};

// The hook receives the ending and must not return: a test, the fuzzer or
// the Python package throws. With a hook set, nothing is written to the
// standard error stream and no connection is closed. The hook belongs to the
// calling thread: it takes over the ends of runs on that thread only
// (nullptr gives them back to the process's end), so one thread can throw
// while another runs a deck of its own.
using EndHook = void (*)(const RunEnding& ending);

// Whether a severe report that goes to the hook holds the call-stack table.
// Building it walks the stack and reads the line tables of every loaded
// object, opening their files and keeping what it read for the rest of the
// process: a hook that wants the report line alone leaves it out.
enum class CallStackTable { kBuilt, kLeftOut };

// nullptr gives the ends back, with the table built as always.
void set_end_hook(EndHook hook, CallStackTable table = CallStackTable::kBuilt);

}  // namespace pevora::runtime
