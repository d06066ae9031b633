// The reporters that end a run. Every failure of the program ends here, once,
// on the standard error stream; none of the reporters returns.
#pragma once

#include "runtime/checks.h"
#include "runtime/connections.h"
#include "runtime/error_catalog.h"

namespace pevora::runtime {

// An input or output error of the catalog on one connection.
[[noreturn]] void report_io_error(const CatalogEntry& error, const UnitConnection& connection);
// Same, with the operating system's failure code: its text line comes first.
[[noreturn]] void report_io_error(const CatalogEntry& error, const UnitConnection& connection,
                                  int os_code);
// report_capacity_error is declared with check_index in runtime/checks.h.
[[noreturn]] void report_console_event(ConsoleEvent event);
// Closes every connection and ends the process with `status`.
[[noreturn]] void end_run(int status);

}  // namespace pevora::runtime
