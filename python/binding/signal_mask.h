// The calling thread's mask of blocked signals, kept and put back: the
// reports hold back and then let through the console events and termination
// signals, which a caller of its own (the Python package) gets back as it
// had them.
#pragma once

namespace pevora::python {

struct SignalMask {
  unsigned long bits[16];  // a sigset_t
};

SignalMask current_signal_mask();
void restore_signal_mask(const SignalMask& mask);

}  // namespace pevora::python
