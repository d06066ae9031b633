#include <immintrin.h>

#include "model/lane_step_kernel.h"

namespace pevora::model {

using Doubles8 = double __attribute__((vector_size(64)));
using Mask8 = std::int64_t __attribute__((vector_size(64)));

namespace {
// m where m > peak, else peak (MAXPD's rule, its second operand on a NaN).
// The masked form with every lane taken: _mm512_max_pd's undefined
// pass-through draws a false warning from GCC 12.
Doubles8 larger(Doubles8 m, Doubles8 peak) { return _mm512_mask_max_pd(peak, 0xff, m, peak); }
}  // namespace

void step_8_lanes(const LaneRows& rows) { Lanes<Doubles8, Mask8, &larger>::step(rows); }

}  // namespace pevora::model
