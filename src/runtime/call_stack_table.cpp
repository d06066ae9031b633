#include "runtime/call_stack_table.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/stack_walk.h"

namespace pevora::runtime {

namespace {

constexpr int kMaxFrameLines = 20;

// The folders of the program's sources, by what a frame in them is to the
// table: the entry and the model are the routine PEVORA, except the solver's
// own files (model/tdma.*), which are TDMA; the reports and the platform
// below them are left out; anything else is outside code.
constexpr struct {
  std::string_view folder;
  SourceRole role;
} kFolderRoles[] = {
    {"driver", SourceRole::kPevora},
    {"model", SourceRole::kPevora},
    {"runtime", SourceRole::kReporting},
    {"platform", SourceRole::kReporting},
};
constexpr std::string_view kSolverFolder = "model";
constexpr std::string_view kSolverStem = "tdma.";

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

// The folder is the path's last directory, and counts only as a folder of
// the source tree: directly under "src", or leading a relative path.
SourceRole role_of_source(const char* path) {
  if (path == nullptr) return SourceRole::kOther;
  const std::string_view whole(path);
  const std::size_t slash = whole.rfind('/');
  if (slash == std::string_view::npos) return SourceRole::kOther;
  const std::string_view file = whole.substr(slash + 1);
  const std::string_view directory = whole.substr(0, slash);
  const std::size_t folder_at = directory.rfind('/');
  std::string_view folder = directory;
  if (folder_at != std::string_view::npos) {
    folder = directory.substr(folder_at + 1);
    const std::string_view above = directory.substr(0, folder_at);
    if (above != "src" && !above.ends_with("/src")) return SourceRole::kOther;
  }
  if (folder == kSolverFolder && file.starts_with(kSolverStem)) return SourceRole::kTdma;
  for (const auto& f : kFolderRoles)
    if (folder == f.folder) return f.role;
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
