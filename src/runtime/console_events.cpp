/*
 * Hands the platform layer two callbacks, one for console events and one for termination signals;
 * both end the run without returning.
 */
#include "runtime/console_events.h"

#include "platform/signal_routing.h"
#include "runtime/error_catalog.h"
#include "runtime/fatal_reports.h"

namespace pevora::runtime {

namespace {

void console_event_reached(int event) { report_console_event(static_cast<ConsoleEvent>(event)); }

}  // namespace

void route_console_events() {
  platform::route_console_events(&console_event_reached, &end_by_termination_signal);
}

}  // namespace pevora::runtime
