#include <immintrin.h>

#include "model/lane_step_kernel.h"

namespace pevora::model {

using Doubles4 = double __attribute__((vector_size(32)));
using Mask4 = std::int64_t __attribute__((vector_size(32)));

namespace {
// m where m > peak, else peak (MAXPD's rule, its second operand on a NaN).
Doubles4 larger(Doubles4 m, Doubles4 peak) { return _mm256_max_pd(m, peak); }
}  // namespace

void step_4_lanes(const LaneRows& rows) { Lanes<Doubles4, Mask4, &larger>::step(rows); }

}  // namespace pevora::model
