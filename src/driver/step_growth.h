// How much one step of the march can multiply a profile: the eigenvalues of
// the step without its sources, with the point loss and its ties as the
// model has set them up.
#pragma once

#include <cstdint>

#include "model/model_setup.h"
#include "model/run_parameters.h"

namespace pevora::driver {

// A factor within this much of 1 in magnitude counts as 1: over the
// 5,000,000 steps of the cap it amounts to at most 0.5 %, so no mode passes
// the blow-up limit by it, and rounding in the eigenvalues stays below it.
inline constexpr double kGrowthTolerance = 1e-9;

// Without sources a step maps u to v with B v = C u, where B is the left
// side that set_up_model builds (a, b, c) and C the right side that the
// march forms: both symmetric tridiagonal, with the same constant
// off-diagonal shape, a tie of the point loss putting its coefficient in two
// rows of B and one row of C. When B is positive definite the eigenvalues of
// the step, those of the pencil C v = lambda B v, are real and are found by
// bisection on the inertia (Sturm counts) of C - lambda B. Otherwise (a
// negative step, theta or coefficient can make B indefinite) the step is
// applied repeatedly to a start vector that holds every mode and the growth
// of its norm measured.
struct StepGrowth {
  enum class Method {
    kPencil,     // lowest and highest are the extreme eigenvalues
    kMarching,   // only the growth, and the sign of the dominant mode, are known
    kNotFinite,  // a coefficient of B or C is NaN or infinite
  };
  Method method = Method::kNotFinite;
  double lowest = 0.0;
  double highest = 0.0;
  double growth = 0.0;             // the largest magnitude of an eigenvalue
  bool alternating = false;        // the dominant mode changes sign from step to step
  std::int32_t steps_marched = 0;  // with kMarching
};

// The step of `model`, as set_up_model left it for `run`; with
// `with_point_loss` false the point loss is left out of both sides.
StepGrowth step_growth(const model::ModelState& model, const model::RunParameters& run,
                       bool with_point_loss = true);

}  // namespace pevora::driver
