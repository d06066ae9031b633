// Minimal reporters; the full catalog, call-stack table and console events follow.
#include "textio/fatal_reports.h"

#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace pevora::textio {

namespace {

UnitConnection connections[2];
int connection_count = 0;
EndHook end_hook = nullptr;
char report_buffer[8192];

const char* catalog_text(IoError e) {
  switch (e) {
    case IoError::kPermissionDenied: return "permission to access file denied, unit %d, file %s";
    case IoError::kRecordTooLong: return "input record too long, unit %d, file %s";
    case IoError::kEndOfFile: return "end-of-file during read, unit %d, file %s";
    case IoError::kFileNotFound: return "file not found, unit %d, file %s";
    case IoError::kOpenFailure: return "open failure, unit %d, file %s";
    case IoError::kWriteError: return "error during write, unit %d, file %s";
    case IoError::kReadError: return "error during read, unit %d, file %s";
    case IoError::kNoSuchDevice: return "no such device, unit %d, file %s";
    case IoError::kFileNameError: return "file name specification error, unit %d, file %s";
    case IoError::kReadOnlyWrite: return "write to READONLY file, unit %d, file %s";
    case IoError::kSyntaxError: return "list-directed I/O syntax error, unit %d, file %s";
    case IoError::kConversionError: return "input conversion error, unit %d, file %s";
  }
  return "";
}

[[noreturn]] void finish(int status, std::size_t length) {
  if (end_hook != nullptr) {
    end_hook(status, std::string_view(report_buffer, length));
  }
  platform::write_stderr(report_buffer, length);
  end_run(status);
}

}  // namespace

UnitConnection& connect_unit(std::int32_t unit_number, std::string_view name) {
  UnitConnection& c = connections[connection_count++];
  c.unit_number = unit_number;
  char cwd[4096];
  platform::current_directory(cwd, sizeof cwd);
  std::snprintf(c.full_path, sizeof c.full_path, "%s/%.*s", cwd, static_cast<int>(name.size()),
                name.data());
  const platform::OpenResult r = platform::open_locked(c.full_path);
  if (r.handle < 0) report_io_error(IoError::kOpenFailure, c, r.os_code);
  c.handle = r.handle;
  c.read_only = r.read_only;
  c.cut_pending = r.disk_file;
  return c;
}

void write_record(UnitConnection& c, const char* record, std::size_t size) {
  if (c.read_only) [[unlikely]]
    report_io_error(IoError::kReadOnlyWrite, c);
  int code = 0;
  if (!platform::write_all(c.handle, record, size, code)) [[unlikely]]
    report_io_error(IoError::kWriteError, c, code);
  if (c.cut_pending) [[unlikely]] {
    if (!platform::cut_here(c.handle, code)) report_io_error(IoError::kWriteError, c, code);
    c.cut_pending = false;
  }
}

void report_io_error(IoError error, const UnitConnection& c) { report_io_error(error, c, 0); }

void report_io_error(IoError error, const UnitConnection& c, int os_code) {
  int n = 0;
  if (os_code != 0) n = std::snprintf(report_buffer, sizeof report_buffer, "pevora: %s\n",
                                      platform::os_text(os_code));
  n += std::snprintf(report_buffer + n, sizeof report_buffer - static_cast<std::size_t>(n),
                     "pevora: severe (%d): ", static_cast<int>(error));
  n += std::snprintf(report_buffer + n, sizeof report_buffer - static_cast<std::size_t>(n),
                     catalog_text(error), c.unit_number, c.full_path);
  n += std::snprintf(report_buffer + n, sizeof report_buffer - static_cast<std::size_t>(n), "\n");
  finish(static_cast<int>(error), static_cast<std::size_t>(n));
}

void report_capacity_error() {
  const int n = std::snprintf(report_buffer, sizeof report_buffer,
                              "pevora: severe (161): Program Exception - array bounds exceeded\n");
  finish(kArrayBounds, static_cast<std::size_t>(n));
}

void report_console_event(ConsoleEvent event) {
  static const char* const names[] = {"control-C", "control-BREAK", "window-CLOSE"};
  const int e = static_cast<int>(event);
  const int n = std::snprintf(report_buffer, sizeof report_buffer,
                              "pevora: error (200): program aborting due to %s event\n", names[e]);
  finish(e == 0 ? 130 : e, static_cast<std::size_t>(n));
}

void end_run(int status) {
  for (int i = 0; i < connection_count; ++i) platform::close_handle(connections[i].handle);
  platform::exit_process(status);
}

void route_console_events() {}

void set_end_hook(EndHook hook) { end_hook = hook; }

}  // namespace pevora::textio
