#include "runtime/call_stack_table.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/stack_walk.h"

namespace pevora::runtime {

namespace {

constexpr int kMaxFrameLines = 20;

// Every source file of the system that a frame can name, by its path from
// src/. A file added to the driver, the solver, the reports or the platform
// is added here too (the call-stack table's tests check that none is missing).
constexpr const char* kPevoraSources[] = {
    "driver/main.cpp",        "driver/run_parameters.cpp", "driver/run_parameters.h",
    "driver/model_setup.cpp", "driver/model_setup.h",      "driver/time_march.cpp",
    "driver/time_march.h",    "driver/entry_options.cpp",  "driver/entry_options.h",
};
constexpr const char* kTdmaSources[] = {
    "solver/tdma.cpp",
    "solver/tdma.h",
};
constexpr const char* kReportingSources[] = {
    "runtime/call_stack_table.cpp",
    "runtime/call_stack_table.h",
    "runtime/checks.h",
    "runtime/connections.cpp",
    "runtime/connections.h",
    "runtime/console_events.cpp",
    "runtime/console_events.h",
    "runtime/end_hook.h",
    "runtime/error_catalog.cpp",
    "runtime/error_catalog.h",
    "runtime/fatal_reports.cpp",
    "runtime/fatal_reports.h",
    "runtime/report_text.h",
    "runtime/write_record.cpp",
    "runtime/write_record.h",
    "platform/console_events.cpp",
    "platform/console_events.h",
    "platform/files.cpp",
    "platform/files.h",
    "platform/fp_environment.cpp",
    "platform/fp_environment.h",
    "platform/stack_walk.cpp",
    "platform/stack_walk.h",
};

// `path` is `source` or ends in "/" followed by it.
bool names_source(const char* path, const char* source) {
  const std::size_t path_length = std::strlen(path);
  const std::size_t source_length = std::strlen(source);
  if (path_length < source_length) return false;
  const char* tail = path + (path_length - source_length);
  return std::strcmp(tail, source) == 0 && (tail == path || tail[-1] == '/');
}

template <std::size_t N>
bool listed(const char* path, const char* const (&sources)[N]) {
  for (const char* source : sources)
    if (names_source(path, source)) return true;
  return false;
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

struct Table {
  ReportText* text;
  const SourceLocation* check;  // the failed check of a capacity report, or nullptr
  bool past_machinery = false;
  SourceRole previous = SourceRole::kReporting;  // no line yet
  std::uintptr_t previous_pc = 0;
  int lines = 0;
};

bool add_frame_line(const platform::Frame& frame, void* context) {
  Table& table = *static_cast<Table*>(context);
  const SourceRole role = role_of_source(frame.file);
  if (!table.past_machinery && role == SourceRole::kReporting) return true;
  const bool innermost = !table.past_machinery;
  table.past_machinery = true;
  // Past the innermost line the reports' own frames count as outside code.
  const SourceRole routine = role == SourceRole::kReporting ? SourceRole::kOther : role;
  const char* file = frame.file;
  long long line_number = frame.line;
  if (innermost && table.check != nullptr && routine != SourceRole::kOther &&
      role_of_source(table.check->file_name()) == routine) {
    file = table.check->file_name();
    line_number = table.check->line();
  }
  // The driver is one routine to the user: its nested calls show as the
  // innermost statement only. The same for the solver.
  if (routine != SourceRole::kOther && routine == table.previous) return true;
  // Calls inlined into one support-code frame share its address: one line.
  if (routine == SourceRole::kOther && table.previous == SourceRole::kOther &&
      frame.pc == table.previous_pc)
    return true;
  table.previous = routine;
  table.previous_pc = frame.pc;

  const char* name = "Unknown";
  const char* source = "Unknown";
  char line[16] = "Unknown";
  if (routine != SourceRole::kOther) {
    name = routine == SourceRole::kPevora ? "PEVORA" : "TDMA";
    source = base_name(file);
    std::snprintf(line, sizeof line, "%lld", line_number);
  }
  ReportText& out = *table.text;
  out.grow(std::snprintf(out.end(), out.room(), "%-17.17s  %16.16lX  %-17.17s  %10.10s  %s\n",
                         frame.image != nullptr ? frame.image : "Unknown",
                         static_cast<unsigned long>(frame.pc), name, line, source));
  return ++table.lines < kMaxFrameLines;
}

}  // namespace

SourceRole role_of_source(const char* path) {
  if (path == nullptr) return SourceRole::kOther;
  if (listed(path, kPevoraSources)) return SourceRole::kPevora;
  if (listed(path, kTdmaSources)) return SourceRole::kTdma;
  if (listed(path, kReportingSources)) return SourceRole::kReporting;
  return SourceRole::kOther;
}

void put_call_stack_table(ReportText& out, const SourceLocation* check) {
  const std::size_t start = out.size();
  // "%-19.19s%-18.18s%-19.19s%-12.12s%-19.19s" of the five headings, laid out
  // beforehand: the table is built on whatever stack is left.
  out.put(
      "Image              PC                Routine            Line        Source             \n");
  Table table{&out, check};
  if (!platform::walk_stack(&add_frame_line, &table) || table.lines == 0) out.cut(start);
}

}  // namespace pevora::runtime
