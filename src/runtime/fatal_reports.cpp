// A report is laid out in one static buffer, without allocating, and reaches
// the standard error stream in one write: the operating system's text line
// (when there is one), the report line and, for severe errors, the call-stack
// table.
#include "runtime/fatal_reports.h"

#include <csignal>

#include "platform/files.h"
#include "platform/signal_routing.h"
#include "platform/stack_walk.h"
#include "runtime/call_stack_table.h"
#include "runtime/end_hook.h"
#include "runtime/report_text.h"
#include "runtime/result_file.h"

namespace pevora::runtime {

namespace {

// Per thread, so that runs on several threads of one process (the Python
// package's) each lay out their own report and end their own way. A console
// event's line has a buffer of its own, apart from a report that may be on
// its way out of the other.
//
// One block, its buffers first: the hook and the table's choice, which every
// ending reads, come last, next to the C library's own per-thread words that
// every start touches, so that a run that ends well touches no page of the
// buffers.
struct ThreadEnding {
  char report_buffer[8192] = {};
  char event_line[128] = {};
  EndHook end_hook = nullptr;
  CallStackTable call_stack_table = CallStackTable::kBuilt;
};
constinit thread_local ThreadEnding this_thread;

// Set once a report is on its way to the standard error stream. Should that
// stream not take it (a full pipe), a console event or termination signal
// that comes meanwhile ends the run with its own ending and drops the report,
// rather than waiting behind it for ever.
volatile std::sig_atomic_t report_going_out = 0;

// Lays out the ending's report line in `out`, whose buffer is `buffer`, and
// marks the line and its text in the ending.
void put_report_line(ReportText& out, const char* buffer, RunEnding& ending) {
  const std::size_t line = out.size();
  const std::size_t text = out.put_report_line(*ending.entry, ending.unit, ending.path);
  std::size_t end = out.size();
  if (end > text && buffer[end - 1] == '\n') --end;
  ending.report_line = std::string_view(buffer + line, end - line);
  ending.text = std::string_view(buffer + text, end - text);
}

// Closes every connection and ends the process with `status`.
[[noreturn]] void close_and_exit(int status) {
  // A normal end is a success only once the file system has taken every
  // record: a full disk or an exceeded quota may show only at the close.
  if (status == 0) close_written_connections();
  close_connections();
  platform::exit_process(status);
}

// How the process ends once no hook takes the ending: the report goes to
// the standard error stream and the connections are closed. Async-signal-
// safe for a console event and a termination signal.
[[noreturn]] void end_process(const RunEnding& ending) {
  switch (ending.kind) {
    case EndingKind::kSevereReport:
      report_going_out = 1;
      platform::write_stderr(ending.report.data(), ending.report.size());
      break;
    case EndingKind::kConsoleInterrupt:
      if (report_going_out == 0) {
        report_going_out = 1;
        platform::write_stderr(ending.report.data(), ending.report.size());
      }
      settle_result_files();
      break;
    case EndingKind::kTerminationSignal:
      settle_result_files();
      close_connections();
      platform::end_by_signal(ending.signal_number);
    case EndingKind::kNormalEnd: break;
  }
  close_and_exit(ending.exit_status);
}

// The one way every kind of ending goes: to this thread's hook when it has
// one, else to the process's end. Console events are blocked.
[[noreturn]] void hand_over(const RunEnding& ending) {
  if (this_thread.end_hook != nullptr) {
    platform::unblock_console_events();
    this_thread.end_hook(ending);
  }
  end_process(ending);
}

[[noreturn]] void report_severe(const CatalogEntry& e, long long unit, const char* path,
                                int os_code, const SourceLocation* check = nullptr) {
  platform::block_console_events();
  platform::arm_stack_walk_guard();
  RunEnding ending{.kind = EndingKind::kSevereReport,
                   .exit_status = severe_exit_status(e),
                   .entry = &e,
                   .unit = unit,
                   .path = path,
                   .os_code = os_code};
  ReportText out(this_thread.report_buffer, sizeof this_thread.report_buffer);
  if (os_code != 0) {
    out.put(kReportTag);
    out.put(": ");
    out.put(platform::os_text(os_code));
    out.put('\n');
  }
  put_report_line(out, this_thread.report_buffer, ending);
  if (this_thread.call_stack_table == CallStackTable::kBuilt) put_call_stack_table(out, check);
  ending.report = std::string_view(this_thread.report_buffer, out.size());
  hand_over(ending);
}

}  // namespace

void report_io_error(const CatalogEntry& error, const UnitConnection& c) {
  report_io_error(error, c, 0);
}

void report_io_error(const CatalogEntry& error, const UnitConnection& c, int os_code) {
  report_severe(error, c.unit_number, c.full_path, os_code);
}

void report_capacity_error(SourceLocation where) { report_severe(kArrayBounds, 0, "", 0, &where); }

// Runs in signal context when a console event arrives (see platform/signal_routing.cpp):
// everything here is async-signal-safe, and the line is laid out by hand.
void report_console_event(ConsoleEvent event) {
  platform::block_console_events();
  // control-C ends with 128 + SIGINT, so that an aborted run never reads as a
  // success; control-BREAK and window-CLOSE end with their event numbers.
  RunEnding ending{.kind = EndingKind::kConsoleInterrupt,
                   .exit_status = event == ConsoleEvent::kControlC ? 130 : static_cast<int>(event),
                   .entry = &kConsoleEvent,
                   .path = event_name(event)};
  ReportText out(this_thread.event_line, sizeof this_thread.event_line);
  put_report_line(out, this_thread.event_line, ending);
  ending.report = std::string_view(this_thread.event_line, out.size());
  hand_over(ending);
}

void end_by_termination_signal(int signal_number) {
  platform::block_console_events();
  hand_over({.kind = EndingKind::kTerminationSignal,
             .exit_status = 128 + signal_number,
             .signal_number = signal_number});
}

void end_run(int status) {
  platform::block_console_events();
  hand_over({.kind = EndingKind::kNormalEnd, .exit_status = status});
}

void end_without_hook(const RunEnding& ending) {
  this_thread.end_hook = nullptr;
  this_thread.call_stack_table = CallStackTable::kBuilt;
  platform::block_console_events();
  end_process(ending);
}

void set_end_hook(EndHook hook, CallStackTable table) {
  this_thread.end_hook = hook;
  this_thread.call_stack_table = hook != nullptr ? table : CallStackTable::kBuilt;
}

}  // namespace pevora::runtime
