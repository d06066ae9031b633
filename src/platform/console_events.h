// Console interrupts: the terminal's control-C (SIGINT) and the two other
// events a console program can meet, control-BREAK (SIGQUIT) and the window
// closing (SIGHUP).
#pragma once

namespace pevora::platform {

// Calls handler(event) for each console event, event 0 for control-C, 1 for
// control-BREAK, 2 for window-CLOSE. The handler must not return.
void route_console_events(void (*handler)(int event));

}  // namespace pevora::platform
