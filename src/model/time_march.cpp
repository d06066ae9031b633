/*
 * Advances the model in time, factoring the constant matrix once before the loop. Each step moves
 * the clock, has m.u updated and passes it to the sink. The stop rules come last, so the sink also
 * receives the profile that ends the march.
 */
#include "model/time_march.h"

#include <cmath>

#include "model/step_profile.h"
#include "model/tdma.h"
#include "runtime/checks.h"

namespace pevora::model {

using runtime::check_index;

MarchOutcome march(ModelState& m, const RunParameters& run, StepSink& sink) {
  const std::int32_t n = run.node_count;
  // Widened before the addition, so the largest node count cannot overflow; -1 gives index 0 and
  // passes.
  check_index(static_cast<long long>(n) + 1, 0, kMaxInterior + 1);
  if (n < 1) {
    // No row: the first step's solve ends the run with the capacity report.
    m.time = m.time + run.time_step;
    TDMA(m.a, m.b, m.c, m.d, m.u, m.p, m.q, n, kMaxInterior);
  }

  // The matrix is the same in every step, and so are its pivots.
  form_pivots(m.a, m.b, m.c, m.p, m.pivot_reciprocal, n, kMaxInterior);
  const StepTerms<double> terms{n,
                                run.diffusivity,
                                m.spacing_sq,
                                m.explicit_factor,
                                m.a,
                                m.p,
                                m.pivot_reciprocal,
                                m.loss_coefficient,
                                m.source_terms_at,
                                m.source_term,
                                m.d,
                                m.q};

  for (std::int32_t k = 1; k <= kMaxSteps; ++k) {
    m.time = m.time + run.time_step;
    step_profile(terms, m.u);

    sink.take_step(k, m.time, m.u, n);

    double peak = 0.0;
    for (std::int32_t i = 0; i <= n + 1; ++i) {
      if (std::fabs(m.u[i]) > peak) peak = std::fabs(m.u[i]);
    }
    // Tested before the end time, so a step meeting both reports kBlowUp; a peak of exactly 10.0
    // continues.
    if (peak > kBlowUpLimit) return {k, StopRule::kBlowUp};
    // The time is a rounded sum: from 0, eight steps of 0.1 fall just below 0.8, so a ninth
    // follows.
    if (m.time >= run.end_time) return {k, StopRule::kEndTime};
  }
  return {kMaxSteps, StopRule::kStepLimit};
}

}  // namespace pevora::model
