// The time loop: right-hand side, solve, each step's profile handed to a
// sink, and the three stop rules.
#pragma once

#include <cstdint>

#include "model/model_setup.h"
#include "model/run_parameters.h"

namespace pevora::model {

inline constexpr std::int32_t kMaxSteps = 5'000'000;
inline constexpr double kBlowUpLimit = 10.0;

// Receives every step's profile u(0..n+1) right after the solve, before the
// stop rules are tested. `step` counts from 1; `u` holds node_count + 2
// values and stays valid only for the call. The program's sink writes the
// step's records; a sink that ends the run (a failed write) does not return.
class StepSink {
 public:
  virtual void take_step(std::int32_t step, double time, const double* u,
                         std::int32_t node_count) = 0;

 protected:
  ~StepSink() = default;
};

// Why the march ended.
enum class StopRule {
  kEndTime,    // the accumulated time reached end_time
  kStepLimit,  // kMaxSteps steps, none of the other rules
  kBlowUp,     // a step's largest magnitude went above kBlowUpLimit
};

struct MarchOutcome {
  std::int32_t steps;  // steps taken, each handed to the sink
  StopRule stop;
};

// Marches `model`, as set_up_model left it, until blow-up, the end time or
// the step limit; at least one step is taken. A node count of 0 or -1 ends
// the run with the capacity report in the first solve, before any step
// reaches the sink.
MarchOutcome march(ModelState& model, const RunParameters& run, StepSink& sink);

}  // namespace pevora::model
