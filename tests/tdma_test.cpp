/*
 * Checks the tridiagonal solver TDMA on small systems whose answers can be worked out by hand or
 * by a second evaluation. Each test fills a fresh System, calls solve, then inspects the solution
 * x and the elimination coefficients p and q. Finite results are compared with EXPECT_EQ, so a
 * change in rounding or operation order can fail a test.
 */
#include "solver/tdma.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support.h"

namespace {

using pevora::solver::TDMA;
constexpr int kCap = 50;

// Rows count from 1, hence the extra element; unset coefficients are zero.
struct System {
  double a[kCap + 1] = {}, b[kCap + 1] = {}, c[kCap + 1] = {}, d[kCap + 1] = {};
  double x[kCap + 1] = {}, p[kCap + 1] = {}, q[kCap + 1] = {};
  void solve(int n) { TDMA(a, b, c, d, x, p, q, n, kCap); }
};

TEST(Tdma, OneRowIsReciprocalTimesRightHandSide) {
  System s;
  s.b[1] = 3.0;
  s.c[1] = 7.0;  // enters only p(1)
  s.d[1] = 2.0;
  s.x[2] = 42.0;
  s.solve(1);
  EXPECT_EQ(s.x[1], (1.0 / 3.0) * 2.0);
  EXPECT_EQ(s.p[1], (1.0 / 3.0) * 7.0);
  EXPECT_EQ(s.q[1], (1.0 / 3.0) * 2.0);
  EXPECT_EQ(s.x[2], 42.0) << "entries beyond n stay untouched";
}

TEST(Tdma, ExplicitSchemeReturnsRightHandSide) {
  System s;
  for (int i = 1; i <= 5; ++i) {
    // With negative zeros, each product subtracted leaves d's bits unchanged.
    s.a[i] = -0.0;
    s.b[i] = 1.0;
    s.c[i] = -0.0;
    s.d[i] = 0.1 * i;
  }
  s.solve(5);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(s.x[i], 0.1 * i);
}

TEST(Tdma, MatchesReciprocalFormulationBitForBit) {
  // The worked step: a = c = -0.08, b = (1.185, 1.16, 1.16), d = (0.895, 1.02, 0.92).
  System s;
  const double b[] = {0, 1.185, 1.16, 1.16}, d[] = {0, 0.895, 1.02, 0.92};
  for (int i = 1; i <= 3; ++i) {
    s.a[i] = s.c[i] = -0.08;
    s.b[i] = b[i];
    s.d[i] = d[i];
  }
  s.solve(3);
  // Independent evaluation in the same order and grouping.
  double p[4], q[4], x[4];
  double beta = 1.0 / b[1];
  p[1] = beta * -0.08;
  q[1] = beta * d[1];
  for (int i = 2; i <= 3; ++i) {
    // Keep the reciprocal and grouping: dividing directly may round differently.
    const double r = 1.0 / (b[i] - (-0.08 * p[i - 1]));
    p[i] = r * -0.08;
    q[i] = (d[i] - (-0.08 * q[i - 1])) * r;
  }
  x[3] = q[3];
  for (int i = 2; i >= 1; --i) x[i] = q[i] - (p[i] * x[i + 1]);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(s.x[i], x[i]) << i;
}

TEST(Tdma, ZeroFirstPivotFlowsOnAsNonFinite) {
  System s;
  // 1/0 gives infinite p(1) and q(1); row 2 then multiplies infinity by zero, and the NaN reaches
  // x(1) through back substitution.
  s.b[1] = 0.0;
  s.b[2] = 1.0;
  s.a[2] = 1.0;
  s.c[1] = 1.0;
  s.d[1] = 1.0;
  s.d[2] = 1.0;
  s.solve(2);
  EXPECT_FALSE(std::isfinite(s.x[1]));
  EXPECT_FALSE(std::isfinite(s.x[2]));
}

TEST(Tdma, RowCountBelowOneIsCapacityErrorAfterFirstRow) {
  pevora::testing::install_throwing_end_hook();
  for (int n : {0, -1}) {
    System s;
    s.b[1] = 2.0;
    s.c[1] = 4.0;
    s.d[1] = 6.0;
    try {
      s.solve(n);
      FAIL() << "no capacity report for n = " << n;
    } catch (const pevora::testing::FatalEnd& end) {
      EXPECT_EQ(end.exit_status, 161);
      // Row 1 is eliminated before the report: 4/2 = 2 and 6/2 = 3.
      EXPECT_EQ(s.p[1], 2.0);
      EXPECT_EQ(s.q[1], 3.0);
    }
  }
}

TEST(Tdma, RowCountBeyondCapacityIsCapacityError) {
  pevora::testing::install_throwing_end_hook();
  System s;
  for (int i = 1; i <= kCap; ++i) s.b[i] = 1.0;
  // Row 51 would lie past the arrays' last index, 50.
  EXPECT_THROW(s.solve(kCap + 1), pevora::testing::FatalEnd);
}

}  // namespace
