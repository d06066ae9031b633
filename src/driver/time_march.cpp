#include "driver/time_march.h"

#include <cmath>
#include <cstring>

#include "runtime/checks.h"
#include "runtime/write_record.h"
#include "solver/tdma.h"
#include "textio/exponent_formatter.h"

namespace pevora::driver {

using runtime::check_index;
using textio::Field;
using textio::kTimeColumn;
using textio::kValueColumn;
using textio::Record;

namespace {

// One record per node, laid out once: the positions never change during the
// run and the time is shared by every record of a step, so only the value
// field is formatted per record.
Record node_records[kMaxInterior + 2];

void place(Record& record, std::size_t column, const Field& field) {
  std::memcpy(record.data() + column, field.data(), field.size());
}

}  // namespace

// Every expression is evaluated in the order and grouping written, with the
// values of the previous step throughout the right-hand side.
void march(ModelState& m, const RunParameters& run, runtime::UnitConnection& results) {
  const std::int32_t n = run.node_count;
  check_index(static_cast<long long>(n) + 1, 0, kMaxInterior + 1);
  for (std::int32_t i = 0; i <= n + 1; ++i) {
    node_records[i] = textio::format_record(0.0, m.x[i], 0.0);
  }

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
    const Field time_field = textio::format_field(m.time);
    double peak = 0.0;
    for (std::int32_t i = 0; i <= n + 1; ++i) {
      Record& record = node_records[i];
      place(record, kTimeColumn, time_field);
      textio::write_field(m.u[i], record.data() + kValueColumn);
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
