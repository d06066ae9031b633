// The discrete model: the uniform grid, the initial profile, the nodes at
// which the sources and the point loss act, the constant diagonals of the
// tridiagonal system and the factors of its right-hand side that every step
// shares.
#pragma once

#include <cstdint>

#include "model/run_parameters.h"

namespace pevora::model {

// The whole state of one run. Node arrays run 0..N+1 and system arrays 1..N,
// both in the model's own numbering. About 8 KiB: the caller decides where it
// lives (the program keeps it in static storage).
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
  // Factors of the right-hand side that are the same in every step. Each is
  // the very product or sum the step would form, from the same operands, so
  // taking it once changes no bit: step_factor * explicit_weight, the loss
  // coefficient (decay + e) of each node, and for each node the strength
  // terms (step_factor * source_strength[j]) of the sources that act there,
  // in source order. Node arrays 1..N.
  double explicit_factor = 0.0;
  double loss_coefficient[kMaxInterior + 1] = {};
  std::int32_t source_terms_at[kMaxInterior + 1] = {};
  double source_term[kMaxInterior + 1][kMaxSources] = {};
  // Tridiagonal system and solver work arrays, 1-based (element 0 unused);
  // the solve writes its solution straight into u(1..N). The march forms p
  // and the reciprocal of every pivot once, before its first step, since they
  // depend on a, b and c alone; d and q are the last step's.
  double a[kMaxInterior + 1] = {};
  double b[kMaxInterior + 1] = {};
  double c[kMaxInterior + 1] = {};
  double d[kMaxInterior + 1] = {};
  double p[kMaxInterior + 1] = {};
  double q[kMaxInterior + 1] = {};
  double pivot_reciprocal[kMaxInterior + 1] = {};
};

// Builds the model from the deck into `model`, which starts over from zero. A
// node count above kMaxInterior or below -1 ends the run with the capacity
// report.
void set_up_model(const RunParameters& run, ModelState& model);

}  // namespace pevora::model
