#include "model/model_setup.h"

#include <cmath>

#include "runtime/checks.h"

namespace pevora::model {

using runtime::check_index;

// Every expression is evaluated in the order and grouping written; the point
// loss test for node i runs before the diagonal of node i is formed, so a
// point exactly half a spacing from nodes i and i+1 enters both diagonals.
void set_up_model(const RunParameters& run, ModelState& m) {
  m = ModelState{};  // every field zero, as the model starts
  // Widened so that the largest 32-bit count cannot overflow: it then simply
  // falls outside the node arrays like any count above the capacity.
  const long long last = static_cast<long long>(run.node_count) + 1;

  m.spacing = run.length / static_cast<double>(last);
  m.explicit_weight = 1.0 - run.theta;
  m.step_factor = run.rate_factor * run.time_step;
  m.spacing_sq = m.spacing * m.spacing;

  m.u[0] = 0.0;
  check_index(last, 0, kMaxInterior + 1);
  m.u[last] = 0.0;
  m.x[0] = 0.0;
  m.x[last] = run.length;

  for (std::int32_t i = 1; i <= run.node_count; ++i) {
    m.u[i] = 1.0;
    m.x[i] = static_cast<double>(i) * m.spacing;
    m.half_spacing = m.spacing * 0.5;
    for (std::int32_t j = 1; j <= run.source_count; ++j) {
      check_index(j, 1, kMaxSources);
      if (std::fabs(run.source_position[j] - m.x[i]) <= m.half_spacing) m.source_node[j] = i;
    }
    if (std::fabs(run.point_position - m.x[i]) <= m.half_spacing) m.point_node = i;
    const double e = (i == m.point_node) ? run.point_decay : 0.0;
    m.a[i] = -(((m.step_factor * run.theta) * run.diffusivity) / m.spacing_sq);
    m.b[i] = ((m.step_factor * run.theta) *
              ((((run.diffusivity * 2.0) / m.spacing_sq) + run.decay) + e)) +
             1.0;
    m.c[i] = m.a[i];
  }

  // The right-hand side's constant factors, with the point-loss and source
  // nodes as the loop above has left them.
  m.explicit_factor = m.step_factor * m.explicit_weight;
  for (std::int32_t i = 1; i <= run.node_count; ++i) {
    const double e = (i == m.point_node) ? run.point_decay : 0.0;
    m.loss_coefficient[i] = run.decay + e;
    for (std::int32_t j = 1; j <= run.source_count; ++j) {
      check_index(j, 1, kMaxSources);
      if (m.source_node[j] == i)
        m.source_term[i][m.source_terms_at[i]++] = m.step_factor * run.source_strength[j];
    }
  }
  m.time = 0.0;
}

}  // namespace pevora::model
