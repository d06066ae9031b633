#include "model/lane_step_kernel.h"

namespace pevora::model {

using Doubles4 = double __attribute__((vector_size(32)));
using Mask4 = std::int64_t __attribute__((vector_size(32)));

void step_4_lanes(const LaneRows& rows) { Lanes<Doubles4, Mask4>::step(rows); }

}  // namespace pevora::model
