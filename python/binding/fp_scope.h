// The floating-point environment of a run, on the calling thread only, and
// the caller's given back afterwards.
#pragma once

#include <cfenv>

#include "platform/fp_environment.h"

namespace pevora::python {

// Round to nearest, every exception masked, subnormals kept, as the program
// runs; the caller's rounding, masks, flags and flush modes come back when
// the scope ends (on x86-64, fenv_t holds the SSE control word too).
// feholdexcept saves the caller's environment and masks every exception
// without a waiting instruction: a flag the caller left raised under an
// exception it unmasked would otherwise trap on our first control-word load.
class FpScope {
 public:
  FpScope() {
    std::feholdexcept(&caller_);
    platform::set_up_floating_point();
  }
  ~FpScope() { std::fesetenv(&caller_); }
  FpScope(const FpScope&) = delete;
  FpScope& operator=(const FpScope&) = delete;

 private:
  std::fenv_t caller_;
};

}  // namespace pevora::python
