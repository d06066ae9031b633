// The forecast of a run: how many steps it takes and which stop rule ends
// it, found by marching the model in memory, the result file left out.
#pragma once

#include <cstdint>

#include "model/model_setup.h"
#include "model/run_parameters.h"
#include "model/time_march.h"

namespace pevora::driver {

// Beyond this many records (steps times the node_count + 2 nodes) the march
// in memory stops and the rest of the forecast is extrapolated: about a
// second's march.
inline constexpr long long kMarchBudgetRecords = 60'000'000;

struct Forecast {
  std::int32_t steps = 0;  // steps the run takes, each writing node_count + 2 records
  model::StopRule stop = model::StopRule::kEndTime;
  double last_time = 0.0;    // the time of the last step
  bool estimate = false;     // the march stopped at the budget: the rest extrapolated
  double growth = 0.0;       // per step, when the estimate extrapolated a growing peak
  std::int32_t marched = 0;  // steps marched in memory
  // The first step marched whose profile holds a NaN, 0 when none does, with
  // its time and the first such node. The blow-up rule does not see a NaN,
  // so such a run goes on writing it.
  std::int32_t nan_step = 0;
  double nan_time = 0.0;
  std::int32_t nan_node = 0;
};

// Marches `model`, as set_up_model left it, with the run's own march and
// arithmetic, until a stop rule ends it, the profile comes back bit for bit
// (from then on every step repeats it and only the time moves on, so the
// rest is exact), or `record_budget` records are spent. Past the budget the
// end-time step is still found exactly, by the time's own additions, and a
// peak still growing is extrapolated at its growth over the last 1,000
// steps. A node count of 0 or -1 ends the run's way, with the capacity
// report from the first solve.
Forecast forecast_run(model::ModelState& model, const model::RunParameters& run,
                      long long record_budget = kMarchBudgetRecords);

}  // namespace pevora::driver
