#include "driver/step_growth.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "model/tdma.h"

namespace pevora::driver {
namespace {

using model::kMaxInterior;

// The two sides of the step, rows 1..n: a diagonal each and a constant
// off-diagonal each (set_up_model gives every row the same a = c).
struct StepSides {
  std::int32_t n = 0;
  double b_diagonal[kMaxInterior + 1] = {};
  double b_off = 0.0;
  double c_diagonal[kMaxInterior + 1] = {};
  double c_off = 0.0;
};

void build_sides(const model::ModelState& m, const model::RunParameters& run, bool point_loss,
                 StepSides& s) {
  s.n = run.node_count;
  const double coupling = run.diffusivity / m.spacing_sq;
  s.b_off = m.a[1];
  s.c_off = m.explicit_factor * coupling;
  for (std::int32_t i = 1; i <= s.n; ++i) {
    s.b_diagonal[i] = point_loss ? m.b[i]
                                 : ((m.step_factor * run.theta) *
                                    (((run.diffusivity * 2.0) / m.spacing_sq) + run.decay)) +
                                       1.0;
    const double loss = point_loss ? m.loss_coefficient[i] : run.decay;
    s.c_diagonal[i] = (m.explicit_factor * ((coupling * -2.0) - loss)) + 1.0;
  }
}

// Both sides scaled by one power of two, which changes no eigenvalue and no
// bit of a quotient, so that their largest entry is near 1 and the counts'
// products cannot overflow.
void scale(StepSides& s) {
  double largest = std::fmax(std::fabs(s.b_off), std::fabs(s.c_off));
  for (std::int32_t i = 1; i <= s.n; ++i)
    largest = std::fmax(largest, std::fmax(std::fabs(s.b_diagonal[i]), std::fabs(s.c_diagonal[i])));
  if (!(largest > 0.0) || !std::isfinite(largest)) return;
  int exponent = 0;
  std::frexp(largest, &exponent);
  s.b_off = std::ldexp(s.b_off, -exponent);
  s.c_off = std::ldexp(s.c_off, -exponent);
  for (std::int32_t i = 1; i <= s.n; ++i) {
    s.b_diagonal[i] = std::ldexp(s.b_diagonal[i], -exponent);
    s.c_diagonal[i] = std::ldexp(s.c_diagonal[i], -exponent);
  }
}

bool all_finite(const StepSides& s) {
  if (!std::isfinite(s.b_off) || !std::isfinite(s.c_off)) return false;
  for (std::int32_t i = 1; i <= s.n; ++i)
    if (!std::isfinite(s.b_diagonal[i]) || !std::isfinite(s.c_diagonal[i])) return false;
  return true;
}

// The pivots of a symmetric tridiagonal matrix's LDL' factorisation, counted
// where they are negative: by Sylvester's law of inertia the number of its
// negative eigenvalues. A zero pivot is taken as a tiny negative one.
std::int32_t negative_pivots(const double* diagonal, double off, std::int32_t n) {
  std::int32_t negative = 0;
  double pivot = 1.0;
  for (std::int32_t i = 1; i <= n; ++i) {
    pivot = i == 1 ? diagonal[i] : diagonal[i] - (off * off) / pivot;
    if (pivot == 0.0) pivot = -DBL_MIN;
    if (pivot < 0.0) ++negative;
  }
  return negative;
}

bool positive_definite(const StepSides& s) {
  for (std::int32_t i = 1; i <= s.n; ++i)
    if (!(s.b_diagonal[i] > 0.0)) return false;
  return negative_pivots(s.b_diagonal, s.b_off, s.n) == 0;
}

// With B positive definite, C - lambda B is congruent to S - lambda I with S
// symmetric and similar to the step: its negative pivots count the step's
// eigenvalues below lambda.
std::int32_t eigenvalues_below(const StepSides& s, double lambda) {
  double diagonal[kMaxInterior + 1];
  for (std::int32_t i = 1; i <= s.n; ++i) diagonal[i] = s.c_diagonal[i] - lambda * s.b_diagonal[i];
  return negative_pivots(diagonal, s.c_off - lambda * s.b_off, s.n);
}

// The k-th eigenvalue (from 1, in increasing order), between `below` (fewer
// than k eigenvalues under it) and `above` (at least k), to the last bit the
// counts resolve.
double kth_eigenvalue(const StepSides& s, std::int32_t k, double below, double above) {
  for (int halving = 0; halving < 4096; ++halving) {
    const double middle = below + (above - below) / 2.0;
    if (!(middle > below && middle < above)) break;
    if (eigenvalues_below(s, middle) >= k) above = middle;
    else below = middle;
  }
  return below + (above - below) / 2.0;
}

bool by_pencil(const StepSides& s, StepGrowth& g) {
  // Brackets of all eigenvalues, widened by doubling; far beyond any factor
  // a finite march can show, the products of the counts would overflow.
  constexpr double kFarthest = 1e150;
  double below = -1.0, above = 1.0;
  while (eigenvalues_below(s, below) > 0) {
    below *= 2.0;
    if (below < -kFarthest) return false;
  }
  while (eigenvalues_below(s, above) < s.n) {
    above *= 2.0;
    if (above > kFarthest) return false;
  }
  g.method = StepGrowth::Method::kPencil;
  g.lowest = kth_eigenvalue(s, 1, below, above);
  g.highest = kth_eigenvalue(s, s.n, below, above);
  g.growth = std::fmax(std::fabs(g.lowest), std::fabs(g.highest));
  g.alternating = std::fabs(g.lowest) > std::fabs(g.highest);
  return true;
}

// The step applied again and again to a start vector with a share in every
// mode, scaled back after each step; the growth is the mean of the scalings
// over the second half, when the dominant mode has taken over.
void by_marching(const StepSides& s, StepGrowth& g) {
  constexpr std::int32_t kSteps = 20000;
  double u[kMaxInterior + 2] = {};
  double a[kMaxInterior + 1], b[kMaxInterior + 1], d[kMaxInterior + 1];
  double x[kMaxInterior + 1] = {}, p[kMaxInterior + 1], q[kMaxInterior + 1];
  std::uint32_t seed = 12345u;
  for (std::int32_t i = 1; i <= s.n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    u[i] = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
    a[i] = s.b_off;
    b[i] = s.b_diagonal[i];
  }
  double log_sum = 0.0, turn = 0.0;
  g.method = StepGrowth::Method::kMarching;
  for (std::int32_t k = 1; k <= kSteps; ++k) {
    for (std::int32_t i = 1; i <= s.n; ++i)
      d[i] = (s.c_off * (u[i - 1] + u[i + 1])) + (s.c_diagonal[i] * u[i]);
    model::TDMA(a, b, a, d, x, p, q, s.n, kMaxInterior);
    double size = 0.0;
    turn = 0.0;
    for (std::int32_t i = 1; i <= s.n; ++i) {
      size = std::fmax(size, std::fabs(x[i]));
      turn += x[i] * u[i];
    }
    g.steps_marched = k;
    if (!(std::isfinite(size) && std::isfinite(turn))) {
      g.growth = INFINITY;
      return;
    }
    if (size == 0.0) {
      g.growth = 0.0;
      return;
    }
    if (k > kSteps / 2) log_sum += std::log(size);
    for (std::int32_t i = 1; i <= s.n; ++i) u[i] = x[i] / size;
  }
  g.growth = std::exp(log_sum / (kSteps - kSteps / 2));
  g.alternating = turn < 0.0;
  g.highest = g.alternating ? -g.growth : g.growth;
  g.lowest = g.highest;
}

}  // namespace

StepGrowth step_growth(const model::ModelState& model, const model::RunParameters& run,
                       bool with_point_loss) {
  thread_local StepSides sides;  // off the small stack
  sides = StepSides{};
  build_sides(model, run, with_point_loss, sides);
  StepGrowth g;
  if (!all_finite(sides)) {
    g.growth = NAN;
    return g;
  }
  scale(sides);
  if (positive_definite(sides) && by_pencil(sides, g)) return g;
  by_marching(sides, g);
  return g;
}

}  // namespace pevora::driver
