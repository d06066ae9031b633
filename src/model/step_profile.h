// One step of the march over a value type V: a double for one deck, or
// several doubles side by side, one deck in each, that are computed alike.
// The program's march and the march of decks in lanes both take their steps
// here, so there is one description of the step.
#pragma once

#include <cstdint>
#include <type_traits>

#include "model/run_parameters.h"
#include "model/tdma.h"

namespace pevora::model {

// What a step reads of the model. The scalars are copies and the struct is
// passed by value, so that nothing the step stores can be taken for a change
// of them.
template <class V>
struct StepTerms {
  std::int32_t n;
  V diffusivity;
  V spacing_sq;
  V explicit_factor;
  const V* a;
  const V* p;                 // p(1..n) of the matrix
  const V* pivot_reciprocal;  // r(1..n) of the matrix
  const V* loss_coefficient;
  const std::int32_t* source_terms_at;
  const V (*source_term)[kMaxSources];
  V* d;  // receives the step's right-hand side (where Rows keeps it)
  V* q;  // receives the step's forward-sweep coefficients
};

// The back substitution's values of each row of one deck: the row's own
// (`formed`, or q(n) for row n), carried to the row below and stored.
struct OneDeck {
  static constexpr bool kKeepsRightHandSide = true;  // d(1..n) left in StepTerms::d
  template <class V>
  V carried(std::int32_t, V, V formed) const {
    return formed;
  }
  template <class V>
  V stored(std::int32_t, V carried, V) {
    return carried;
  }
};

// One step from the previous step's u(0..n+1), n >= 1: the right-hand side of
// each row, eliminated as soon as it is formed, then the back substitution
// straight into u(1..n); u(0) and u(n+1) are untouched. Every expression is
// evaluated in the order and grouping written, each on the operands TDMA and
// the right-hand side of the step would use, so the bits are theirs. What
// runs from row to row (u(i-1), u(i), q(i-1), x(i+1)) stays in locals, so no
// row waits for the row before to come back from memory.
//
// `rows.carried(i, q(i), formed)` gives the x(i) the row below is formed
// from, and `rows.stored(i, x, u(i))` the value row i stores: for decks side
// by side of fewer rows than n, the last real row carries its q and the rows
// above it keep the value they hold, selected rather than computed; what they
// carry down never reaches a real row. Only the store waits for the
// selection, not the next row.
template <class V, class Rows = OneDeck>
void step_profile(const StepTerms<V> s, V u[], Rows&& rows = {}) {
  V left = u[0];
  V here = u[1];
  V q_before{};
  for (std::int32_t i = 1; i <= s.n; ++i) {
    const V right = u[i + 1];
    const V s2 = (right - (here * 2.0)) + left;
    const V loss = s.loss_coefficient[i] * here;
    const V rate = ((s.diffusivity * s2) / s.spacing_sq) - loss;
    V d = (s.explicit_factor * rate) + here;
    for (std::int32_t t = 0; t < s.source_terms_at[i]; ++t) d = s.source_term[i][t] + d;
    if constexpr (std::remove_reference_t<Rows>::kKeepsRightHandSide) s.d[i] = d;
    q_before = i == 1 ? s.pivot_reciprocal[1] * d
                      : eliminated(d, s.a[i], q_before, s.pivot_reciprocal[i]);
    s.q[i] = q_before;
    left = here;
    here = right;
  }
  V x_after = rows.carried(s.n, q_before, q_before);
  u[s.n] = rows.stored(s.n, x_after, u[s.n]);
  for (std::int32_t i = s.n - 1; i >= 1; --i) {
    const V q = s.q[i];
    x_after = rows.carried(i, q, substituted(q, s.p[i], x_after));
    u[i] = rows.stored(i, x_after, u[i]);
  }
}

}  // namespace pevora::model
