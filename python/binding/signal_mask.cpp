/*
 * Moves the calling thread's blocked-signal set into and out of a plain array, so the header needs
 * no signal.h.
 */
#include "signal_mask.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>

namespace pevora::python {

static_assert(sizeof(sigset_t) <= sizeof(SignalMask::bits));

SignalMask current_signal_mask() {
  sigset_t set;
  // A null new set changes nothing; the mask is only read.
  pthread_sigmask(SIG_BLOCK, nullptr, &set);
  SignalMask mask{};
  std::memcpy(mask.bits, &set, sizeof set);
  return mask;
}

void restore_signal_mask(const SignalMask& mask) {
  sigset_t set;
  std::memcpy(&set, mask.bits, sizeof set);
  pthread_sigmask(SIG_SETMASK, &set, nullptr);
}

}  // namespace pevora::python
