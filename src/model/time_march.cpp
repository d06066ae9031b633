#include "model/time_march.h"

#include <cmath>

#include "model/tdma.h"
#include "runtime/checks.h"

namespace pevora::model {

using runtime::check_index;

namespace {

// What a step reads of the model, over the value type V: a double, or
// several doubles side by side that are computed alike. The scalars are
// copies and the struct is passed by value, so that nothing the step stores
// can be taken for a change of them.
template <class V>
struct StepTerms {
  std::int32_t n;
  V diffusivity;
  V spacing_sq;
  V explicit_factor;
  const V* a;
  const V* p;                 // p(1..n) of the matrix
  const V* pivot_reciprocal;  // r(1..n) of the matrix
  const V* loss_coefficient;
  const std::int32_t* source_terms_at;
  const V (*source_term)[kMaxSources];
  V* d;  // receives the step's right-hand side
  V* q;  // receives the step's forward-sweep coefficients
};

// One step from the previous step's u(0..n+1), n >= 1: the right-hand side of
// each row, eliminated as soon as it is formed, then the back substitution
// straight into u(1..n); u(0) and u(n+1) are untouched. Every expression is
// evaluated in the order and grouping written, each on the operands TDMA and
// the right-hand side of the step would use, so the bits are theirs. What
// runs from row to row (u(i-1), u(i), q(i-1), x(i+1)) stays in locals, so no
// row waits for the row before to come back from memory.
template <class V>
void step_profile(const StepTerms<V> s, V u[]) {
  V left = u[0];
  V here = u[1];
  V q_before{};
  for (std::int32_t i = 1; i <= s.n; ++i) {
    const V right = u[i + 1];
    const V s2 = (right - (here * 2.0)) + left;
    const V loss = s.loss_coefficient[i] * here;
    const V rate = ((s.diffusivity * s2) / s.spacing_sq) - loss;
    V d = (s.explicit_factor * rate) + here;
    for (std::int32_t t = 0; t < s.source_terms_at[i]; ++t) d = s.source_term[i][t] + d;
    s.d[i] = d;
    q_before = i == 1 ? s.pivot_reciprocal[1] * d
                      : eliminated(d, s.a[i], q_before, s.pivot_reciprocal[i]);
    s.q[i] = q_before;
    left = here;
    here = right;
  }
  V x_after = q_before;
  u[s.n] = x_after;
  for (std::int32_t i = s.n - 1; i >= 1; --i) {
    x_after = substituted(s.q[i], s.p[i], x_after);
    u[i] = x_after;
  }
}

}  // namespace

MarchOutcome march(ModelState& m, const RunParameters& run, StepSink& sink) {
  const std::int32_t n = run.node_count;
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
    if (peak > kBlowUpLimit) return {k, StopRule::kBlowUp};
    if (m.time >= run.end_time) return {k, StopRule::kEndTime};
  }
  return {kMaxSteps, StopRule::kStepLimit};
}

}  // namespace pevora::model
