// The two connections, the write path of the result file, the error catalog
// and the reporters. A report is laid out in one static buffer, without
// allocating, and reaches the standard error stream in one write: the
// operating system's text line (when there is one), the report line and, for
// severe errors, the call-stack table.
#include "textio/fatal_reports.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "platform/console_events.h"
#include "platform/files.h"
#include "platform/stack_walk.h"

namespace pevora::textio {

namespace {

constexpr const char* kTag = "pevora";
constexpr int kSevere = 3;  // the two top bits of the condition value
constexpr int kError = 2;
constexpr int kMaxFrameLines = 20;

struct CatalogEntry {
  int error_number;
  int severity;
  const char* text_template;  // %d: unit number, %s: full path or event name
};

constexpr CatalogEntry kCatalog[] = {
    {9, kSevere, "permission to access file denied, unit %d, file %s"},
    {22, kSevere, "input record too long, unit %d, file %s"},
    {24, kSevere, "end-of-file during read, unit %d, file %s"},
    {29, kSevere, "file not found, unit %d, file %s"},
    {30, kSevere, "open failure, unit %d, file %s"},
    {38, kSevere, "error during write, unit %d, file %s"},
    {39, kSevere, "error during read, unit %d, file %s"},
    {42, kSevere, "no such device, unit %d, file %s"},
    {43, kSevere, "file name specification error, unit %d, file %s"},
    {47, kSevere, "write to READONLY file, unit %d, file %s"},
    {59, kSevere, "list-directed I/O syntax error, unit %d, file %s"},
    {64, kSevere, "input conversion error, unit %d, file %s"},
    {kArrayBounds, kSevere, "Program Exception - array bounds exceeded"},
    {kConsoleEvent, kError, "program aborting due to %s event"},
};

constexpr const char* kEventNames[] = {"control-C", "control-BREAK", "window-CLOSE"};

const CatalogEntry& catalog_entry(int error_number) {
  for (const CatalogEntry& e : kCatalog)
    if (e.error_number == error_number) return e;
  assert(false && "every reported number has a catalog entry");
  return kCatalog[0];
}

std::uint32_t condition_value(const CatalogEntry& e) {
  return (static_cast<std::uint32_t>(e.severity) << 30) + static_cast<std::uint32_t>(e.error_number);
}

// Where exit statuses keep eight bits, a severe error shows as its own number.
int severe_exit_status(const CatalogEntry& e) {
  return static_cast<int>(condition_value(e) & 0xFFu);
}

// Text laid out into a fixed buffer, cut at its end. Async-signal-safe.
class ReportText {
 public:
  ReportText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  void put(char ch) {
    if (size_ < capacity_) buffer_[size_++] = ch;
  }
  void put(const char* text) {
    while (*text != '\0') put(*text++);
  }
  void put_number(long long n) {
    char digits[24];
    int count = 0;
    unsigned long long u = n < 0 ? 0ull - static_cast<unsigned long long>(n)
                                 : static_cast<unsigned long long>(n);
    do digits[count++] = static_cast<char>('0' + u % 10); while ((u /= 10) != 0);
    if (n < 0) put('-');
    while (count > 0) put(digits[--count]);
  }
  // The catalog text with its placeholders filled.
  void put_filled(const char* text_template, long long unit, const char* text) {
    for (const char* p = text_template; *p != '\0'; ++p) {
      if (p[0] == '%' && (p[1] == 'd' || p[1] == 'i')) {
        put_number(unit);
        ++p;
      } else if (p[0] == '%' && p[1] == 's') {
        put(text);
        ++p;
      } else {
        put(*p);
      }
    }
  }
  // "%s: %s (%i): %s" and a line end.
  void put_report_line(const CatalogEntry& e, long long unit, const char* text) {
    put(kTag);
    put(": ");
    put(e.severity == kSevere ? "severe" : "error");
    put(" (");
    put_number(e.error_number);
    put("): ");
    put_filled(e.text_template, unit, text);
    put('\n');
  }
  char* end() { return buffer_ + size_; }
  std::size_t room() const { return capacity_ - size_; }
  void grow(int written) {
    // snprintf writes at most room() - 1 characters and its terminator.
    if (written > 0 && room() > 0)
      size_ += std::min(static_cast<std::size_t>(written), room() - 1);
  }
  std::size_t size() const { return size_; }
  void cut(std::size_t size) { size_ = size; }

 private:
  char* buffer_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

char report_buffer[8192];
EndHook end_hook = nullptr;

// The connection slots.
UnitConnection slots[2];

// A unit connected again gives up its earlier file first; otherwise the first
// free slot.
UnitConnection& slot_for(std::int32_t unit_number) {
  for (UnitConnection& s : slots) {
    if (s.handle >= 0 && s.unit_number == unit_number) {
      platform::close_handle(s.handle);
      s.handle = -1;
    }
  }
  for (UnitConnection& s : slots) {
    if (s.handle < 0) {
      s = UnitConnection{};
      return s;
    }
  }
  assert(false && "the run connects two files");
  return slots[1];
}

void close_connections() {
  for (UnitConnection& s : slots) {
    if (s.handle >= 0) platform::close_handle(s.handle);
    s.handle = -1;
  }
}

[[noreturn]] void finish(int status, std::size_t length) {
  if (end_hook != nullptr) {
    platform::unblock_console_events();
    end_hook(status, std::string_view(report_buffer, length));
  }
  platform::write_stderr(report_buffer, length);
  end_run(status);
}

// The call-stack table: the reporting machinery itself is left out, the two
// routines of the system are shown by name, everything else as "Unknown".
enum class Routine { kNone, kPevora, kTdma, kUnknown };

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

bool in_folder(const char* path, const char* folder) {
  const char* at = std::strstr(path, folder);
  return at != nullptr && (at == path || at[-1] == '/');
}

bool is_reporting_machinery(const char* file) {
  return file != nullptr && (in_folder(file, "src/platform/") ||
                             std::strncmp(base_name(file), "fatal_reports.", 14) == 0);
}

Routine routine_of(const char* file) {
  if (file == nullptr) return Routine::kUnknown;
  if (in_folder(file, "src/driver/")) return Routine::kPevora;
  if (in_folder(file, "src/solver/")) return Routine::kTdma;
  return Routine::kUnknown;
}

struct Table {
  ReportText* text;
  const SourceLocation* check;  // the failed check of a capacity report, or nullptr
  bool past_machinery = false;
  Routine previous = Routine::kNone;
  std::uintptr_t previous_pc = 0;
  int lines = 0;
};

bool add_frame_line(const platform::Frame& frame, void* context) {
  Table& table = *static_cast<Table*>(context);
  if (!table.past_machinery && is_reporting_machinery(frame.file)) return true;
  const bool innermost = !table.past_machinery;
  table.past_machinery = true;
  const Routine routine = routine_of(frame.file);
  const char* file = frame.file;
  long long line_number = frame.line;
  if (innermost && table.check != nullptr && routine != Routine::kUnknown &&
      routine_of(table.check->file_name()) == routine) {
    file = table.check->file_name();
    line_number = table.check->line();
  }
  // The driver is one routine to the user: its nested calls show as the
  // innermost statement only. The same for the solver.
  if (routine != Routine::kUnknown && routine == table.previous) return true;
  // Calls inlined into one support-code frame share its address: one line.
  if (routine == Routine::kUnknown && table.previous == Routine::kUnknown &&
      frame.pc == table.previous_pc)
    return true;
  table.previous = routine;
  table.previous_pc = frame.pc;

  const char* name = "Unknown";
  const char* source = "Unknown";
  char line[16] = "Unknown";
  if (routine != Routine::kUnknown) {
    name = routine == Routine::kPevora ? "PEVORA" : "TDMA";
    source = base_name(file);
    std::snprintf(line, sizeof line, "%lld", line_number);
  }
  ReportText& out = *table.text;
  out.grow(std::snprintf(out.end(), out.room(), "%-17.17s  %16.16lX  %-17.17s  %10.10s  %s\n",
                         frame.image != nullptr ? frame.image : "Unknown",
                         static_cast<unsigned long>(frame.pc), name, line, source));
  return ++table.lines < kMaxFrameLines;
}

void put_traceback(ReportText& out, const SourceLocation* check) {
  const std::size_t start = out.size();
  out.grow(std::snprintf(out.end(), out.room(), "%-19.19s%-18.18s%-19.19s%-12.12s%-19.19s\n",
                         "Image", "PC", "Routine", "Line", "Source"));
  Table table{&out, check};
  if (!platform::walk_stack(&add_frame_line, &table) || table.lines == 0) out.cut(start);
}

[[noreturn]] void report_severe(const CatalogEntry& e, long long unit, const char* path,
                                int os_code, const SourceLocation* check = nullptr) {
  platform::block_console_events();
  ReportText out(report_buffer, sizeof report_buffer);
  if (os_code != 0) {
    out.put(kTag);
    out.put(": ");
    out.put(platform::os_text(os_code));
    out.put('\n');
  }
  out.put_report_line(e, unit, path);
  put_traceback(out, check);
  finish(severe_exit_status(e), out.size());
}

// After a signal, with the record under way complete: a record a failing
// write left incomplete goes, and the first record's cut is made if that
// record is whole but not yet cut. The file ends with a whole record, and an
// earlier run's file stays untouched when nothing of this run's first record
// reached it. Async-signal-safe.
void settle_connections() {
  for (const UnitConnection& c : slots) {
    if (c.handle < 0 || c.record_end == 0) continue;  // never written through
    const long long at = platform::position(c.handle);
    int code = 0;
    if (at > c.record_start && at < c.record_end)
      platform::cut_at(c.handle, c.record_start, code);
    else if (c.cut_pending && at > 0)
      platform::cut_at(c.handle, at, code);
  }
}

void console_event_reached(int event) { report_console_event(static_cast<ConsoleEvent>(event)); }

std::string_view strip_blanks(std::string_view name) {
  const auto first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

int error_for_refusal(platform::OpenRefusal reason) {
  switch (reason) {
    case platform::OpenRefusal::kNotFound: return static_cast<int>(IoError::kFileNotFound);
    case platform::OpenRefusal::kAccessDenied: return static_cast<int>(IoError::kPermissionDenied);
    case platform::OpenRefusal::kTooManyFiles: return static_cast<int>(IoError::kOpenFailure);
    case platform::OpenRefusal::kNoDevice: return static_cast<int>(IoError::kNoSuchDevice);
    case platform::OpenRefusal::kBadName: return static_cast<int>(IoError::kFileNameError);
    case platform::OpenRefusal::kOther: break;
  }
  return static_cast<int>(IoError::kOpenFailure);
}

}  // namespace

UnitConnection& connect_unit(std::int32_t unit_number, std::string_view name, Access access) {
  UnitConnection& c = slot_for(unit_number);
  c.unit_number = unit_number;
  const std::string_view stripped = strip_blanks(name);

  // The full path when it fits its 256 characters, else the name itself;
  // the file is opened by what is stored, in full.
  static char open_name[4096 + 1 + kMaxPathLength];
  char cwd[4096];
  const bool have_cwd = platform::current_directory(cwd, sizeof cwd);
  const std::size_t cwd_length = have_cwd ? std::strlen(cwd) : 0;
  const bool separator = cwd_length == 0 || cwd[cwd_length - 1] != '/';
  if (have_cwd && cwd_length + (separator ? 1 : 0) + stripped.size() <= kMaxPathLength) {
    std::snprintf(open_name, sizeof open_name, "%s%s%.*s", cwd, separator ? "/" : "",
                  static_cast<int>(stripped.size()), stripped.data());
  } else if (stripped.size() < sizeof open_name) {
    std::memcpy(open_name, stripped.data(), stripped.size());
    open_name[stripped.size()] = '\0';
  } else {
    std::snprintf(c.full_path, sizeof c.full_path, "%.*s", static_cast<int>(stripped.size()),
                  stripped.data());
    report_io_error(IoError::kFileNameError, c);
  }
  const std::size_t stored = std::min(std::strlen(open_name), kMaxPathLength);
  std::memcpy(c.full_path, open_name, stored);
  c.full_path[stored] = '\0';

  const platform::OpenResult r = platform::open_locked(open_name, access);
  if (r.handle < 0) {
    const platform::OpenRefusal reason = platform::classify_refusal(r.os_code);
    const int error = error_for_refusal(reason);
    report_io_error(static_cast<IoError>(error), c,
                    reason == platform::OpenRefusal::kOther ? r.os_code : 0);
  }
  c.handle = r.handle;
  c.read_only = r.read_only;
  c.cut_pending = r.disk_file;
  return c;
}

void finish_short_write(UnitConnection& c, const char* record, std::size_t size, long first) {
  std::size_t reached = 0;
  int code = 0;
  if (platform::write_rest(c.handle, record, size, first, reached, code)) return;
  platform::block_console_events();
  if (reached > 0) {
    int cut_code = 0;
    platform::cut_at(c.handle, c.record_start, cut_code);
  }
  report_io_error(IoError::kWriteError, c, code);
}

void write_first_record(UnitConnection& c, const char* record, std::size_t size) {
  if (c.read_only) report_io_error(IoError::kReadOnlyWrite, c);
  write_through(c, record, size);
  if (c.cut_pending) {
    int code = 0;
    if (!platform::cut_here(c.handle, code)) report_io_error(IoError::kWriteError, c, code);
    c.cut_pending = false;
  }
}

void report_io_error(IoError error, const UnitConnection& c) { report_io_error(error, c, 0); }

void report_io_error(IoError error, const UnitConnection& c, int os_code) {
  report_severe(catalog_entry(static_cast<int>(error)), c.unit_number, c.full_path, os_code);
}

void report_capacity_error(SourceLocation where) {
  report_severe(catalog_entry(kArrayBounds), 0, "", 0, &where);
}

// Runs in signal context when a console event arrives (see console_events.cpp):
// everything here is async-signal-safe, and the line is laid out by hand.
void report_console_event(ConsoleEvent event) {
  platform::block_console_events();
  const int e = static_cast<int>(event);
  char line[128];
  ReportText out(line, sizeof line);
  out.put_report_line(catalog_entry(kConsoleEvent), 0, kEventNames[e]);
  // control-C ends with 128 + SIGINT, so that an aborted run never reads as a
  // success; control-BREAK and window-CLOSE end with their event numbers.
  const int status = event == ConsoleEvent::kControlC ? 130 : e;
  if (end_hook != nullptr) {
    platform::unblock_console_events();
    end_hook(status, std::string_view(line, out.size()));
  }
  platform::write_stderr(line, out.size());
  settle_connections();
  end_run(status);
}

void end_by_termination_signal(int signal_number) {
  platform::block_console_events();
  if (end_hook != nullptr) {
    platform::unblock_console_events();
    end_hook(128 + signal_number, std::string_view());
  }
  settle_connections();
  close_connections();
  platform::end_by_signal(signal_number);
}

void end_run(int status) {
  platform::block_console_events();
  if (end_hook != nullptr) {
    platform::unblock_console_events();
    end_hook(status, std::string_view());
  }
  close_connections();
  platform::exit_process(status);
}

void route_console_events() {
  platform::route_console_events(&console_event_reached, &end_by_termination_signal);
}

void set_end_hook(EndHook hook) { end_hook = hook; }

}  // namespace pevora::textio
