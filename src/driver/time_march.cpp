#include "driver/time_march.h"

#include <cmath>

#include "runtime/checks.h"
#include "runtime/write_record.h"
#include "solver/tdma.h"
#include "textio/exponent_formatter.h"

namespace pevora::driver {

using runtime::check_index;

namespace {

// One record per node, laid out once: the positions never change during the
// run and the time is shared by every record of a step, so only the value
// field is formatted per record.
textio::Record node_records[kMaxInterior + 2];

}  // namespace

// Every expression is evaluated in the order and grouping written, with the
// values of the previous step throughout the right-hand side.
void march(ModelState& m, const RunParameters& run, runtime::UnitConnection& results) {
  const std::int32_t n = run.node_count;
  check_index(static_cast<long long>(n) + 1, 0, kMaxInterior + 1);
  const auto records = static_cast<std::size_t>(n + 2);
  textio::lay_out_positions(node_records, m.x, records);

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
    solver::TDMA(m.a, m.b, m.c, m.d, m.u, m.p, m.q, n, kMaxInterior);

    // The step's records are laid out first and then handed over one write
    // each: the file sees the same records in the same order, and the
    // formatting runs in one warm loop instead of between system calls.
    textio::lay_out_step(node_records, records, m.time, m.u);
    double peak = 0.0;
    for (std::int32_t i = 0; i <= n + 1; ++i) {
      if (std::fabs(m.u[i]) > peak) peak = std::fabs(m.u[i]);
    }
    for (std::int32_t i = 0; i <= n + 1; ++i) {
      runtime::write_record(results, node_records[i].data(), node_records[i].size());
    }

    if (peak > kBlowUpLimit) return;
    if (m.time >= run.end_time) return;
  }
}

}  // namespace pevora::driver
