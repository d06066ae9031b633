// Console interrupts: the terminal's control-C (SIGINT) and the two other
// events a console program can meet, control-BREAK (SIGQUIT) and the window
// closing (SIGHUP).
#pragma once

namespace pevora::platform {

// Calls handler(event) for each console event, event 0 for control-C, 1 for
// control-BREAK, 2 for window-CLOSE. The handler runs in signal context: it
// must be async-signal-safe and must not return. An event whose signal the
// process inherited as ignored (a run started under nohup, or in the
// background of a script) stays ignored. A broken pipe is ignored from here
// on: writes report EPIPE rather than ending the process.
void route_console_events(void (*handler)(int event));

// Holds back console events until unblock_console_events, so that a report in
// progress is never interleaved with a second one. Async-signal-safe.
void block_console_events();
void unblock_console_events();

}  // namespace pevora::platform
