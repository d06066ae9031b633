// One step of every lane, the lanes' rows side by side: row i of lane l is
// element i * lanes + l. Each lane width is compiled in a translation unit of
// its own, for the instruction set whose vectors hold it, and chosen at run
// time.
#pragma once

#include <cstdint>

#include "model/run_parameters.h"

namespace pevora::model {

struct LaneRows {
  std::int32_t n;  // the most rows of any lane
  double* u;       // rows 0 .. kMaxInterior + 1
  const double* a;
  const double* p;
  const double* pivot_reciprocal;
  const double* loss_coefficient;
  const double* source_term;            // rows 1 .. kMaxInterior, kMaxSources each
  const std::int32_t* source_terms_at;  // per row, the most of any lane
  const double* diffusivity;            // one row
  const double* spacing_sq;             // one row
  const double* explicit_factor;        // one row
  const std::int64_t* node_count;       // one row
  double* d;
  double* q;
  double* peak;  // receives the largest magnitude of each lane's u(0 .. n+1)
};

// The step of lanes whose rows beyond their own node count hold an identity
// row (a = p = 0, loss 0, no source) and a u of 0 above u(n+1), and whose
// missing sources are -0.0, which adds nothing to any value.
void step_2_lanes(const LaneRows& rows);
void step_4_lanes(const LaneRows& rows);
void step_8_lanes(const LaneRows& rows);

}  // namespace pevora::model
