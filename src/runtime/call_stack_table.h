// The call-stack table of a severe report: the reporting machinery itself is
// left out, the two routines of the system are shown by name, everything else
// as "Unknown".
#pragma once

#include "runtime/checks.h"
#include "runtime/report_text.h"

namespace pevora::runtime {

// What a source file, as the line tables name it, is to the table.
enum class SourceRole {
  kOther,      // shown as "Unknown"
  kPevora,     // the driver, shown as one routine "PEVORA"
  kTdma,       // the solver, shown as "TDMA"
  kReporting,  // the reports and the platform below them: left out
};

// By an explicit list of the system's source files (paths from src/), so that
// moving a file changes no report unless the list follows it.
SourceRole role_of_source(const char* path);

// Appends the heading and at most 20 frame lines of the caller's stack, or
// nothing when the stack cannot be walked. `check` is the failed check of a
// capacity report, or nullptr.
void put_call_stack_table(ReportText& out, const SourceLocation* check);

}  // namespace pevora::runtime
