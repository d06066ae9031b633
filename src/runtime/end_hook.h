// Test seam: replaces the final step of every report, ending the process.
#pragma once

#include <string_view>

namespace pevora::runtime {

// The hook receives the exit status and the complete report text (empty for a
// normal end), exactly as the program would write it, and must not return: a
// test, the fuzzer or the Python package throws. With a hook set, nothing is
// written to the standard error stream and no connection is closed. The hook
// belongs to the calling thread: it takes over the ends of runs on that
// thread only (nullptr gives them back to the process's end), so one thread
// can throw while another runs a deck of its own. The report text lives in a
// buffer of that thread, valid until its next report.
using EndHook = void (*)(int exit_status, std::string_view report);

// Whether a severe report that goes to the hook holds the call-stack table.
// Building it walks the stack and reads the line tables of every loaded
// object, opening their files and keeping what it read for the rest of the
// process: a hook that wants the report line alone leaves it out.
enum class CallStackTable { kBuilt, kLeftOut };

// nullptr gives the ends back, with the table built as always.
void set_end_hook(EndHook hook, CallStackTable table = CallStackTable::kBuilt);

}  // namespace pevora::runtime
