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

// Factors of the right-hand side that are the same in every step. Each is the
// very product or sum the step would form, from the same operands, so taking
// it once changes no bit: the loss coefficient (decay + e) of each node, and
// for each node the strength terms (step_factor * source_strength[j]) of the
// sources that act there, in source order.
struct StepConstants {
  double explicit_factor = 0.0;  // step_factor * explicit_weight
  double loss_coefficient[kMaxInterior + 1] = {};
  std::int32_t source_terms_at[kMaxInterior + 1] = {};
  double source_term[kMaxInterior + 1][kMaxSources] = {};
};
StepConstants step_constants;

void take_step_constants(const ModelState& m, const RunParameters& run, StepConstants& k) {
  k = StepConstants{};
  k.explicit_factor = m.step_factor * m.explicit_weight;
  for (std::int32_t i = 1; i <= run.node_count; ++i) {
    const double e = (i == m.point_node) ? run.point_decay : 0.0;
    k.loss_coefficient[i] = run.decay + e;
    for (std::int32_t j = 1; j <= run.source_count; ++j) {
      check_index(j, 1, kMaxSources);
      if (m.source_node[j] == i)
        k.source_term[i][k.source_terms_at[i]++] = m.step_factor * run.source_strength[j];
    }
  }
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
  StepConstants& sc = step_constants;
  take_step_constants(m, run, sc);

  for (std::int32_t k = 1; k <= kMaxSteps; ++k) {
    m.time = m.time + run.time_step;

    for (std::int32_t i = 1; i <= n; ++i) {
      const double s2 = (m.u[i + 1] - (m.u[i] * 2.0)) + m.u[i - 1];
      const double loss = sc.loss_coefficient[i] * m.u[i];
      const double rate = ((run.diffusivity * s2) / m.spacing_sq) - loss;
      double d = (sc.explicit_factor * rate) + m.u[i];
      for (std::int32_t t = 0; t < sc.source_terms_at[i]; ++t) d = sc.source_term[i][t] + d;
      m.d[i] = d;
    }

    solver::TDMA(m.a, m.b, m.c, m.d, m.u_new, m.p, m.q, n, kMaxInterior);

    // The step's records are laid out first and then handed over one write
    // each: the file sees the same records in the same order, and the
    // formatting runs in one warm loop instead of between system calls.
    const Field time_field = textio::format_field(m.time);
    double peak = 0.0;
    for (std::int32_t i = 0; i <= n + 1; ++i) {
      if (i != 0 && i != n + 1) m.u[i] = m.u_new[i];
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
