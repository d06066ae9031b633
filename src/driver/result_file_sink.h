// The program's side of the time march: every step's profile goes to the
// result file, one record per node, each in one write.
#pragma once

#include <cstdint>

#include "model/run_parameters.h"
#include "model/time_march.h"
#include "runtime/connections.h"
#include "textio/exponent_formatter.h"

namespace pevora::driver {

// Lays out one record per node once, with its position, so that a step
// formats its time once and only the value per record; then hands the
// records to the file in node order, one write each, as writing them one by
// one would. A failed write ends the run with its report.
class ResultFileSink final : public model::StepSink {
 public:
  // `x` holds the node_count + 2 positions of the model.
  ResultFileSink(runtime::UnitConnection& results, const double* x, std::int32_t node_count);

  void take_step(std::int32_t step, double time, const double* u, std::int32_t node_count) override;

 private:
  runtime::UnitConnection& results_;
  textio::Record records_[model::kMaxInterior + 2];
};

}  // namespace pevora::driver
