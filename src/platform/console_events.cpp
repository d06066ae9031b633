// Console events arrive as signals on the driver's thread, the program's only
// one. A caught signal is delivered between system calls, and a write to a
// regular file is not interrupted by a signal that does not kill: a record
// write in progress has finished when the handler runs. Handling the event
// right there ends the run with the same outcome as an event thread that waits
// for the transfer under way, without any lock on the write path.
#include "platform/console_events.h"

#include <signal.h>

namespace pevora::platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP};  // in event order

void (*event_handler)(int event) = nullptr;

extern "C" void on_console_signal(int signal_number) {
  int event = 0;
  while (kSignals[event] != signal_number) ++event;
  event_handler(event);
}

sigset_t console_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

void route_console_events(void (*handler)(int event)) {
  event_handler = handler;
  // A report written to a standard error stream whose reader has gone fails
  // with EPIPE instead of killing the run, so the run still ends with the
  // report's own status. Writes to the result file are checked either way.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = on_console_signal;
  action.sa_mask = console_signals();  // one event at a time
  action.sa_flags = 0;
  for (int s : kSignals) {
    struct sigaction previous {};
    if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

void block_console_events() {
  const sigset_t set = console_signals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void unblock_console_events() {
  const sigset_t set = console_signals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace pevora::platform
