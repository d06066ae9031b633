// Console interrupts: the terminal's control-C (SIGINT) and the two other
// events a console program can meet, control-BREAK (SIGQUIT) and the window
// closing (SIGHUP). And every other signal that ends a process by default
// without meaning a fault of its own: what kill, timeout, systemd and batch
// schedulers send (SIGTERM), the timer, CPU-limit and user signals, power
// failure (SIGPWR), SIGSTKFLT, SIGIO and the real-time signals.
#pragma once

namespace pevora::platform {

// Calls handler(event) for each console event, event 0 for control-C, 1 for
// control-BREAK, 2 for window-CLOSE, and terminate(signal_number) for each
// termination signal. Both run in signal context, one at a time: they must
// be async-signal-safe and must not return. A signal the process inherited
// as ignored (a run started under nohup, or in the background of a script)
// stays ignored. A broken pipe and the file-size limit are ignored from here
// on: writes report EPIPE and EFBIG rather than ending the process. Signals
// that mean a program fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// SIGTRAP, SIGSYS) keep their default action.
void route_console_events(void (*handler)(int event), void (*terminate)(int signal_number));

// Holds back console events and termination signals until
// unblock_console_events, so that a report in progress is never interleaved
// with a second one or cut short. Async-signal-safe.
void block_console_events();
void unblock_console_events();

// Waits until `fd` can take a write (or has failed for good), with console
// events and termination signals let through meanwhile even when they are
// held back: one that comes ends the run by its handler. Async-signal-safe.
void wait_writable(int fd);

// Ends the process by `signal_number` with its default action, so that the
// parent sees the signal (a shell reports 128 + its number). Called from the
// termination handler with the signal held back. Async-signal-safe.
[[noreturn]] void end_by_signal(int signal_number);

}  // namespace pevora::platform
