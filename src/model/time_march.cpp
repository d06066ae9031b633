#include "model/time_march.h"

#include <cmath>

#include "model/tdma.h"
#include "runtime/checks.h"

namespace pevora::model {

using runtime::check_index;

// Every expression is evaluated in the order and grouping written, with the
// values of the previous step throughout the right-hand side.
MarchOutcome march(ModelState& m, const RunParameters& run, StepSink& sink) {
  const std::int32_t n = run.node_count;
  check_index(static_cast<long long>(n) + 1, 0, kMaxInterior + 1);

  for (std::int32_t k = 1; k <= kMaxSteps; ++k) {
    m.time = m.time + run.time_step;

    for (std::int32_t i = 1; i <= n; ++i) {
      const double s2 = (m.u[i + 1] - (m.u[i] * 2.0)) + m.u[i - 1];
      const double loss = m.loss_coefficient[i] * m.u[i];
      const double rate = ((run.diffusivity * s2) / m.spacing_sq) - loss;
      double d = (m.explicit_factor * rate) + m.u[i];
      for (std::int32_t t = 0; t < m.source_terms_at[i]; ++t) d = m.source_term[i][t] + d;
      m.d[i] = d;
    }

    // The right-hand side is whole before the solve, so the solution can go
    // straight into u(1..n); u(0) and u(n+1) are untouched.
    TDMA(m.a, m.b, m.c, m.d, m.u, m.p, m.q, n, kMaxInterior);

    sink.take_step(k, m.time, m.u, n);

    double peak = 0.0;
    for (std::int32_t i = 0; i <= n + 1; ++i) {
      if (std::fabs(m.u[i]) > peak) peak = std::fabs(m.u[i]);
    }
    if (peak > kBlowUpLimit) return {k, StopRule::kBlowUp};
    if (m.time >= run.end_time) return {k, StopRule::kEndTime};
  }
  return {kMaxSteps, StopRule::kStepLimit};
}

}  // namespace pevora::model
