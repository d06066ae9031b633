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
  kPevora,     // the entry and the model, shown as one routine "PEVORA"
  kTdma,       // the tridiagonal solver, shown as "TDMA"
  kReporting,  // the reports and the platform below them: left out
};

// By the folder of src/ that holds the file (call_stack_table.cpp keeps the
// short table of folders), so that a file added to a folder takes its role.
SourceRole role_of_source(const char* path);

// Appends the heading and at most 20 frame lines of the caller's stack, or
// nothing when the stack cannot be walked. `check` is the failed check of a
// capacity report, or nullptr.
void put_call_stack_table(ReportText& out, const SourceLocation* check);

}  // namespace pevora::runtime
