// The body of step_N_lanes, included once by each lane width's translation
// unit. Every function here is a template over the lanes' vector type, so no
// two instruction sets ever compile the same function.
#pragma once

#include <cstdint>

#include "model/lane_step.h"
#include "model/step_profile.h"

namespace pevora::model {

// V holds a double of each lane, Mask an integer of each (a comparison's
// result). `larger(m, peak)` is m where m > peak, else peak, lane by lane
// (so peak where m is a NaN): the instruction set's maximum, which is just
// that, and takes less time than a comparison and a blend.
template <class V, class Mask, V (*larger)(V, V)>
struct Lanes {
  // Rows above a lane's own: its last real row carries q(n), as the deck's
  // own march stores it, and the rows above keep what they hold (u(n+1), then
  // the padding), so a padded row never enters a real row's value. Each
  // stored value's magnitude joins the lane's peak.
  struct Ends {
    static constexpr bool kKeepsRightHandSide = false;
    Mask node_count;
    V peak{};

    V carried(std::int32_t i, V q, V formed) const { return Mask{} + i == node_count ? q : formed; }
    V stored(std::int32_t i, V carried, V kept) {
      const V value = Mask{} + i > node_count ? kept : carried;
      take_peak(value);
      return value;
    }
    // The march's blow-up test, lane by lane: a magnitude counts where it is
    // above the peak so far (a NaN never is); the padding's 0 never counts.
    // The largest of non-negative values is the same whatever their order,
    // so the rows may join it as the back substitution stores them.
    void take_peak(V value) {
      const V magnitude = reinterpret_cast<V>(reinterpret_cast<Mask>(value) & (Mask{} + INT64_MAX));
      peak = larger(magnitude, peak);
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
                             nullptr,
                             reinterpret_cast<V*>(r.q)};
    Ends ends{*reinterpret_cast<const Mask*>(r.node_count)};
    // u(0) and u(n+1) are the ends the step leaves as they are (and, in a
    // lane of fewer rows, padding); the rows between join as they are stored.
    ends.take_peak(u[0]);
    ends.take_peak(u[r.n + 1]);
    step_profile(terms, u, ends);
    *reinterpret_cast<V*>(r.peak) = ends.peak;
  }
};

}  // namespace pevora::model
