// A report is laid out in one static buffer, without allocating, and reaches
// the standard error stream in one write: the operating system's text line
// (when there is one), the report line and, for severe errors, the call-stack
// table.
#include "runtime/fatal_reports.h"

#include <csignal>

#include "platform/console_events.h"
#include "platform/files.h"
#include "platform/stack_walk.h"
#include "runtime/call_stack_table.h"
#include "runtime/end_hook.h"
#include "runtime/report_text.h"
#include "runtime/result_file.h"

namespace pevora::runtime {

namespace {

// Per thread, so that runs on several threads of one process (the Python
// package's) each lay out their own report and end their own way.
thread_local char report_buffer[8192];
thread_local EndHook end_hook = nullptr;
thread_local CallStackTable call_stack_table = CallStackTable::kBuilt;

// Set once a report is on its way to the standard error stream. Should that
// stream not take it (a full pipe), a console event or termination signal
// that comes meanwhile ends the run with its own ending and drops the report,
// rather than waiting behind it for ever.
volatile std::sig_atomic_t report_going_out = 0;

[[noreturn]] void finish(int status, std::size_t length) {
  if (end_hook != nullptr) {
    platform::unblock_console_events();
    end_hook(status, std::string_view(report_buffer, length));
  }
  report_going_out = 1;
  platform::write_stderr(report_buffer, length);
  end_run(status);
}

[[noreturn]] void report_severe(const CatalogEntry& e, long long unit, const char* path,
                                int os_code, const SourceLocation* check = nullptr) {
  platform::block_console_events();
  platform::arm_stack_walk_guard();
  ReportText out(report_buffer, sizeof report_buffer);
  if (os_code != 0) {
    out.put(kReportTag);
    out.put(": ");
    out.put(platform::os_text(os_code));
    out.put('\n');
  }
  out.put_report_line(e, unit, path);
  if (call_stack_table == CallStackTable::kBuilt) put_call_stack_table(out, check);
  finish(severe_exit_status(e), out.size());
}

}  // namespace

void report_io_error(const CatalogEntry& error, const UnitConnection& c) {
  report_io_error(error, c, 0);
}

void report_io_error(const CatalogEntry& error, const UnitConnection& c, int os_code) {
  report_severe(error, c.unit_number, c.full_path, os_code);
}

void report_capacity_error(SourceLocation where) { report_severe(kArrayBounds, 0, "", 0, &where); }

// Runs in signal context when a console event arrives (see console_events.cpp):
// everything here is async-signal-safe, and the line is laid out by hand.
void report_console_event(ConsoleEvent event) {
  platform::block_console_events();
  const int e = static_cast<int>(event);
  char line[128];
  ReportText out(line, sizeof line);
  out.put_report_line(kConsoleEvent, 0, event_name(event));
  // control-C ends with 128 + SIGINT, so that an aborted run never reads as a
  // success; control-BREAK and window-CLOSE end with their event numbers.
  const int status = event == ConsoleEvent::kControlC ? 130 : e;
  if (end_hook != nullptr) {
    platform::unblock_console_events();
    end_hook(status, std::string_view(line, out.size()));
  }
  if (report_going_out == 0) {
    report_going_out = 1;
    platform::write_stderr(line, out.size());
  }
  settle_result_files();
  end_run(status);
}

void end_by_termination_signal(int signal_number) {
  platform::block_console_events();
  if (end_hook != nullptr) {
    platform::unblock_console_events();
    end_hook(128 + signal_number, std::string_view());
  }
  settle_result_files();
  close_connections();
  platform::end_by_signal(signal_number);
}

void end_run(int status) {
  platform::block_console_events();
  if (end_hook != nullptr) {
    platform::unblock_console_events();
    end_hook(status, std::string_view());
  }
  // A normal end is a success only once the file system has taken every
  // record: a full disk or an exceeded quota may show only at the close.
  if (status == 0) close_written_connections();
  close_connections();
  platform::exit_process(status);
}

void set_end_hook(EndHook hook, CallStackTable table) {
  end_hook = hook;
  call_stack_table = hook != nullptr ? table : CallStackTable::kBuilt;
}

}  // namespace pevora::runtime
