#include "platform/fp_environment.h"

#include <cfenv>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

static_assert(std::numeric_limits<double>::is_iec559, "pevora computes in IEEE double");

namespace pevora::platform {

void set_up_floating_point() {
  std::fesetround(FE_TONEAREST);
  // Masking every exception: they yield infinities, NaNs and subnormals.
  std::fenv_t env;
  std::feholdexcept(&env);
#if defined(__x86_64__) || defined(__i386__)
  // SSE arithmetic: all six exceptions masked (denormal-operand included),
  // flush-to-zero and denormals-are-zero off, round to nearest.
  _mm_setcsr(0x1F80);
#elif defined(__aarch64__)
  // FPCR: round to nearest, no flush to zero, no trapping.
  unsigned long fpcr = 0;
  __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
}

}  // namespace pevora::platform
