// The time loop: right-hand side, solve, one record per node per step, and
// the three stop rules.
#pragma once

#include <cstdint>

#include "driver/model_setup.h"
#include "runtime/connections.h"

namespace pevora::driver {

inline constexpr std::int32_t kMaxSteps = 5'000'000;
inline constexpr double kBlowUpLimit = 10.0;

// Marches until blow-up, the end time or the step limit, writing every step's
// profile to the result file.
void march(ModelState& model, const RunParameters& run, runtime::UnitConnection& results);

}  // namespace pevora::driver
