// Tridiagonal solver.
//
// Solves a(i)*x(i-1) + b(i)*x(i) + c(i)*x(i+1) = d(i), i = 1..n, by forward
// elimination and back substitution without pivoting. Every array holds
// capacity + 1 doubles and is used 1-based (element 0 is never touched).
//
//   a, b, c, d  in     the sub-, main and super-diagonal and the right-hand side;
//                      a(1) is never read, c(n) enters only p(n).
//   x           out    entries 1..n receive the solution; the others are untouched.
//   p, q        work   on return entries 1..n hold the forward-sweep coefficients.
//   n           in     number of rows.
//   capacity    in     declared size of every array.
//
// Each pivot is applied through its reciprocal, so results are reproducible to
// the last bit. A zero pivot is not tested for: its infinities and NaNs flow
// into x and the call returns normally. Every index is checked against
// 1..capacity before the access; n < 1 ends the run with the capacity report
// at the back substitution, after p(1) and q(1) have been written.
#pragma once

#include <cstdint>

namespace pevora::model {

void TDMA(const double a[], const double b[], const double c[], const double d[], double x[],
          double p[], double q[], std::int32_t n, std::int32_t capacity);

// The elimination's three row operations, over the value type V (a double,
// or several doubles side by side that are computed alike), exactly as TDMA
// does them: whoever splits the solve into the part that depends on the
// matrix alone and the part that depends on d does the same operations on the
// same operands.

// The reciprocal of row i's pivot, from the row's diagonals and p(i-1).
template <class V>
inline V reciprocal_pivot(V b, V a, V p_before) {
  return 1.0 / (b - (a * p_before));
}

// q(i), from d(i), a(i), q(i-1) and row i's reciprocal pivot.
template <class V>
inline V eliminated(V d, V a, V q_before, V reciprocal) {
  return (d - (a * q_before)) * reciprocal;
}

// x(i), from q(i), p(i) and x(i+1).
template <class V>
inline V substituted(V q, V p, V x_after) {
  return q - (p * x_after);
}

// The part of TDMA that depends on the matrix alone, for a matrix that stays
// the same from solve to solve: p(1..n) as TDMA leaves them and r(1..n), the
// reciprocal of each row's pivot (r(1) the reciprocal of b(1)). With them,
// q(1) = r(1) * d(1), q(i) = eliminated(d(i), a(i), q(i-1), r(i)) and the
// back substitution give TDMA's solution to the last bit. Requires
// 1 <= n <= capacity (checked: otherwise the capacity report).
void form_pivots(const double a[], const double b[], const double c[], double p[], double r[],
                 std::int32_t n, std::int32_t capacity);

}  // namespace pevora::model
