// The body of step_N_lanes, included once by each lane width's translation
// unit. Every function here is a template over the lanes' vector type, so no
// two instruction sets ever compile the same function.
#pragma once

#include <cstdint>

#include "model/lane_step.h"
#include "model/step_profile.h"

namespace pevora::model {

// V holds a double of each lane, Mask an integer of each (a comparison's
// result).
template <class V, class Mask>
struct Lanes {
  // Rows above a lane's own: its last real row keeps q(n), as the deck's
  // own march stores it, and the rows above keep what they hold (u(n+1), then
  // the padding), so a padded row never enters a real row's value.
  struct Ends {
    Mask node_count;
    V settled(std::int32_t i, V q, V formed, V kept) const {
      const Mask row = Mask{} + i;
      return row > node_count ? kept : (row == node_count ? q : formed);
    }
  };

  static void step(const LaneRows& r) {
    const auto row = [](const double* p) { return *reinterpret_cast<const V*>(p); };
    auto* u = reinterpret_cast<V*>(r.u);
    const StepTerms<V> terms{r.n,
                             row(r.diffusivity),
                             row(r.spacing_sq),
                             row(r.explicit_factor),
                             reinterpret_cast<const V*>(r.a),
                             reinterpret_cast<const V*>(r.p),
                             reinterpret_cast<const V*>(r.pivot_reciprocal),
                             reinterpret_cast<const V*>(r.loss_coefficient),
                             r.source_terms_at,
                             reinterpret_cast<const V(*)[kMaxSources]>(r.source_term),
                             reinterpret_cast<V*>(r.d),
                             reinterpret_cast<V*>(r.q)};
    const Ends ends{*reinterpret_cast<const Mask*>(r.node_count)};
    step_profile(terms, u, ends);

    // The march's blow-up test, lane by lane: a magnitude counts where it is
    // above the peak so far (a NaN never is); the padding's 0 never counts.
    // The largest of non-negative values is the same whatever their order,
    // so four peaks of every fourth row, taken together, are the one peak,
    // without each row waiting for the row before.
    const Mask magnitude_bits = Mask{} + INT64_MAX;
    const auto magnitude = [&](std::int32_t i) {
      return reinterpret_cast<V>(reinterpret_cast<Mask>(u[i]) & magnitude_bits);
    };
    const auto larger = [](V m, V peak) { return m > peak ? m : peak; };
    V p0{}, p1{}, p2{}, p3{};
    const std::int32_t rows = r.n + 2;
    std::int32_t i = 0;
    for (; i + 4 <= rows; i += 4) {
      p0 = larger(magnitude(i), p0);
      p1 = larger(magnitude(i + 1), p1);
      p2 = larger(magnitude(i + 2), p2);
      p3 = larger(magnitude(i + 3), p3);
    }
    for (; i < rows; ++i) p0 = larger(magnitude(i), p0);
    const V peak = larger(larger(p0, p1), larger(p2, p3));
    *reinterpret_cast<V*>(r.peak) = peak;
  }
};

}  // namespace pevora::model
