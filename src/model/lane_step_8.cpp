#include "model/lane_step_kernel.h"

namespace pevora::model {

using Doubles8 = double __attribute__((vector_size(64)));
using Mask8 = std::int64_t __attribute__((vector_size(64)));

void step_8_lanes(const LaneRows& rows) { Lanes<Doubles8, Mask8>::step(rows); }

}  // namespace pevora::model
