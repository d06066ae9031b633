// Console events (control-C, control-BREAK, window-CLOSE) end the run through
// report_console_event.
#pragma once

namespace pevora::runtime {

// Routes console interrupts to report_console_event; called once at start-up.
void route_console_events();

}  // namespace pevora::runtime
