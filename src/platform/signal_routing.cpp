// Console events and termination signals arrive as signals on the driver's
// thread, the program's only one. A caught signal is delivered between system
// calls, and a write to a regular file is not interrupted by a signal that
// does not kill: a record write in progress has finished when the handler
// runs. Handling the signal right there ends the run with the same outcome as
// an event thread that waits for the transfer under way, without any lock on
// the write path. A signal left at its default action, by contrast, kills the
// process inside the write, between two pages of a record.
#include "platform/signal_routing.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace pevora::platform {

namespace {

constexpr int kConsoleSignals[] = {SIGINT, SIGQUIT, SIGHUP};  // in event order
// Every other signal whose default action ends the process, less the faults;
// the real-time ones, SIGRTMIN..SIGRTMAX as the C library leaves them to
// programs, come on top.
constexpr int kTerminationSignals[] = {SIGTERM,   SIGUSR1, SIGUSR2, SIGALRM,   SIGXCPU,
                                       SIGVTALRM, SIGPROF, SIGPWR,  SIGSTKFLT, SIGIO};

void (*event_handler)(int event) = nullptr;
void (*termination_handler)(int signal_number) = nullptr;

extern "C" void on_console_signal(int signal_number) {
  int event = 0;
  while (kConsoleSignals[event] != signal_number) ++event;
  event_handler(event);
}

extern "C" void on_termination_signal(int signal_number) { termination_handler(signal_number); }

sigset_t caught_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kConsoleSignals) sigaddset(&set, s);
  for (int s : kTerminationSignals) sigaddset(&set, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  return set;
}

// Called at start-up only, before anything else runs: static, so that a
// small stack is not spent on it. One call per signal: the handler goes in
// and the action it replaced comes back; a signal inherited as ignored gets
// that action back at once. Its signal is held back meanwhile (see
// route_console_events), and setting SIG_IGN discards one that came.
struct sigaction routed_action;
struct sigaction replaced_action;

void route(int signal_number, void (*handler)(int)) {
  routed_action.sa_handler = handler;
  if (sigaction(signal_number, &routed_action, &replaced_action) == 0 &&
      replaced_action.sa_handler == SIG_IGN)
    sigaction(signal_number, &replaced_action, nullptr);
}

}  // namespace

void route_console_events(void (*handler)(int event), void (*terminate)(int signal_number)) {
  event_handler = handler;
  termination_handler = terminate;
  // A report written to a standard error stream whose reader has gone fails
  // with EPIPE instead of killing the run, so the run still ends with the
  // report's own status; a result FIFO whose reader has gone fails its next
  // write with 38. A write beyond the file-size limit fails with EFBIG and
  // takes the path of a full disk: whole records, then 38.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  // Every caught signal is held back while the handlers go in, so that none
  // meets a handler for the moment it spends on an ignored signal; the mask
  // the process inherited comes back afterwards, and a console event or
  // termination signal that came meanwhile is handled then.
  routed_action = {};
  routed_action.sa_mask = caught_signals();  // one at a time
  routed_action.sa_flags = 0;
  sigset_t inherited_mask;
  sigprocmask(SIG_BLOCK, &routed_action.sa_mask, &inherited_mask);
  for (int s : kConsoleSignals) route(s, on_console_signal);
  for (int s : kTerminationSignals) route(s, on_termination_signal);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) route(s, on_termination_signal);
  sigprocmask(SIG_SETMASK, &inherited_mask, nullptr);
}

void block_console_events() {
  const sigset_t set = caught_signals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void unblock_console_events() {
  const sigset_t set = caught_signals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void wait_writable(int fd) {
  sigset_t letting_through;
  sigprocmask(SIG_SETMASK, nullptr, &letting_through);
  const sigset_t caught = caught_signals();
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&caught, s) == 1) sigdelset(&letting_through, s);
  pollfd stream{fd, POLLOUT, 0};
  while (ppoll(&stream, 1, nullptr, &letting_through) < 0 && errno == EINTR) {
  }
}

void end_by_signal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  // Pending while held back, delivered as soon as it is let through.
  kill(getpid(), signal_number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  // Not reached; should the signal not end the process, the status a shell
  // would show for it.
  _exit(128 + signal_number);
}

}  // namespace pevora::platform
