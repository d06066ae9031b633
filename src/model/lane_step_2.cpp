#include "model/lane_step_kernel.h"

namespace pevora::model {

using Doubles2 = double __attribute__((vector_size(16)));
using Mask2 = std::int64_t __attribute__((vector_size(16)));

void step_2_lanes(const LaneRows& rows) { Lanes<Doubles2, Mask2>::step(rows); }

}  // namespace pevora::model
