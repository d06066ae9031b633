// A whole run in the test's own process, in the order the program's entry
// takes (both files, the deck, set-up, the march into the result file, the
// end), and the failures of its system calls brought about through the
// platform's table of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace pevora::testing {

// Runs the program in `dir` as its working directory and returns how the run
// ended: its status and report (empty for a normal end). A normal end checks
// the closes of the written files, as the program's end does. Every
// connection is closed afterwards and the previous working directory is
// restored. Installs the throwing end hook.
FatalEnd run_in_process(const ScratchDir& dir);

// The report without the call-stack table that follows a severe one.
std::string report_lines(std::string_view report);

// The kinds of system call a test can make fail: the entries of
// platform::SystemCalls, by their names ("write", "read", "open", ...).
const std::vector<std::string_view>& system_call_kinds();

// One injected failure: the k-th call of `kind` (from 1, counted from when the
// fault is put in) fails with errno `code`, or, with `short_by`, transfers that
// many bytes fewer than asked (at least one byte), after which the next call
// of the kind fails with `code` when that is not 0. With `then_code`, the call
// after a failing k-th fails too, with that code. With `at_most`, the k-th call
// and every one after it transfers at most that many bytes, as a file system
// that takes small writes does. EINTR is a code as any other: the program
// must make the call again. A k of 0 fails nothing: the fault only counts the
// calls. A failing close still releases the descriptor, as Linux's does.
struct SystemCallFault {
  std::string_view kind;
  long k = 1;
  int code = 0;
  std::size_t short_by = 0;
  int then_code = 0;
  std::size_t at_most = 0;
};

// Puts the fault in the platform's table while it lives; the system's own
// functions come back when it goes. `calls()` tells how many calls of the
// kind were made meanwhile, the faulted one included.
class InjectedFault {
 public:
  explicit InjectedFault(const SystemCallFault& fault);
  ~InjectedFault();
  InjectedFault(const InjectedFault&) = delete;
  InjectedFault& operator=(const InjectedFault&) = delete;
  long calls() const;
};

}  // namespace pevora::testing
