// Console events (control-C, control-BREAK, window-CLOSE) end the run through
// report_console_event; termination signals (SIGTERM and the like) through
// end_by_termination_signal.
#pragma once

namespace pevora::runtime {

// Routes console interrupts and termination signals; called first thing at
// start-up.
void route_console_events();

}  // namespace pevora::runtime
