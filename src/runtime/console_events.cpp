#include "runtime/console_events.h"

#include "platform/console_events.h"
#include "runtime/error_catalog.h"
#include "runtime/fatal_reports.h"

namespace pevora::runtime {

namespace {

void console_event_reached(int event) { report_console_event(static_cast<ConsoleEvent>(event)); }

}  // namespace

void route_console_events() { platform::route_console_events(&console_event_reached); }

}  // namespace pevora::runtime
