// The discrete model: the uniform grid, the initial profile, the nodes at
// which the sources and the point loss act, and the constant diagonals of the
// tridiagonal system.
#pragma once

#include <cstdint>

#include "driver/run_parameters.h"

namespace pevora::driver {

// The whole state of the run, in static storage. Node arrays run 0..N+1 and
// system arrays 1..N, both in the model's own numbering.
struct ModelState {
  double x[kMaxInterior + 2] = {};
  double u[kMaxInterior + 2] = {};
  std::int32_t source_node[kMaxSources + 1] = {};  // 1-based; 0 means nowhere
  std::int32_t point_node = 0;                     // 0 means nowhere
  double spacing = 0.0;
  double spacing_sq = 0.0;
  double half_spacing = 0.0;
  double step_factor = 0.0;
  double explicit_weight = 0.0;
  double time = 0.0;
  // Tridiagonal system and solver work arrays, 1-based (element 0 unused).
  double a[kMaxInterior + 1] = {};
  double b[kMaxInterior + 1] = {};
  double c[kMaxInterior + 1] = {};
  double d[kMaxInterior + 1] = {};
  double u_new[kMaxInterior + 1] = {};
  double p[kMaxInterior + 1] = {};
  double q[kMaxInterior + 1] = {};
};

// Builds the model from the deck. A node count above kMaxInterior or below -1
// ends the run with the capacity report.
ModelState& set_up_model(const RunParameters& run);

}  // namespace pevora::driver
