// The reporters that end a run. Every failure of the program ends here, once,
// on the standard error stream; none of the reporters returns.
#pragma once

#include "runtime/checks.h"
#include "runtime/connections.h"
#include "runtime/end_hook.h"
#include "runtime/error_catalog.h"

namespace pevora::runtime {

// An input or output error of the catalog on one connection.
[[noreturn]] void report_io_error(const CatalogEntry& error, const UnitConnection& connection);
// Same, with the operating system's failure code: its text line comes first.
[[noreturn]] void report_io_error(const CatalogEntry& error, const UnitConnection& connection,
                                  int os_code);
// report_capacity_error is declared with check_index in runtime/checks.h.
[[noreturn]] void report_console_event(ConsoleEvent event);
// A termination signal (SIGTERM and the like): the record under way has
// completed; a record a failing write left incomplete goes, as for a console
// event; nothing is printed, and the process ends by that same signal with
// its default action. Runs in signal context.
[[noreturn]] void end_by_termination_signal(int signal_number);
// Closes every connection and ends the process with `status`.
[[noreturn]] void end_run(int status);
// Ends the process as `ending` ends it where no hook is set, for a hook that
// takes some endings only; this thread's hook is gone afterwards.
// Async-signal-safe for a console event and a termination signal.
[[noreturn]] void end_without_hook(const RunEnding& ending);

}  // namespace pevora::runtime
