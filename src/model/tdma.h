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

}  // namespace pevora::model
