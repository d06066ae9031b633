#include <emmintrin.h>

#include "model/lane_step_kernel.h"

namespace pevora::model {

using Doubles2 = double __attribute__((vector_size(16)));
using Mask2 = std::int64_t __attribute__((vector_size(16)));

namespace {
// m where m > peak, else peak (MAXPD's rule, its second operand on a NaN).
Doubles2 larger(Doubles2 m, Doubles2 peak) { return _mm_max_pd(m, peak); }
}  // namespace

void step_2_lanes(const LaneRows& rows) { Lanes<Doubles2, Mask2, &larger>::step(rows); }

}  // namespace pevora::model
