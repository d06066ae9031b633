/*
 * These tests pin a tridiagonal solver down to the bit. A test fills the coefficient arrays of a
 * System, solve hands them to TDMA with a row count and the capacity, and the checks read back x
 * along with the sweep values p and q. Some tests compare exact doubles, one measures residuals,
 * and others cover a zero pivot and row counts outside the capacity. Those last ones install the
 * throwing end hook before solving, so that the fatal end arrives as an exception.
 */
#include "model/tdma.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "test_support.h"

namespace {

using pevora::model::TDMA;
constexpr int kCap = 50;

// Row i states a[i]*x[i-1] + b[i]*x[i] + c[i]*x[i+1] = d[i], with rows counted from 1, hence the
// extra element. Everything starts at zero, so a test sets only the entries it needs.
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
  // With c[1] nonzero too, a back substitution that wrongly reached x[2] would give about -97.3
  // for x[1] instead of 0.667.
  s.x[2] = 42.0;
  s.solve(1);
  EXPECT_EQ(s.x[1], (1.0 / 3.0) * 2.0);
  // Written as a product because the comparison is exact: 7.0 / 3.0 rounds to the next double
  // above this one.
  EXPECT_EQ(s.p[1], (1.0 / 3.0) * 7.0);
  EXPECT_EQ(s.q[1], (1.0 / 3.0) * 2.0);
  EXPECT_EQ(s.x[2], 42.0) << "entries beyond n stay untouched";
}

TEST(Tdma, ExplicitSchemeReturnsRightHandSide) {
  System s;
  for (int i = 1; i <= 5; ++i) {
    s.a[i] = -0.0;
    s.b[i] = 1.0;
    s.c[i] = -0.0;
    s.d[i] = 0.1 * i;
  }
  s.solve(5);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(s.x[i], 0.1 * i);
}

// Doubles compared bit for bit: -0.0 differs from 0.0, and a NaN from every
// other value.
void expect_bits(const double* got, std::initializer_list<double> want, const char* what) {
  // The first listed value belongs to row 1. Rows past the end of the list go unchecked.
  int i = 1;
  for (const double w : want) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(w))
        << what << "(" << i << ") is " << std::hexfloat << got[i] << ", expected " << w;
    ++i;
  }
}

TEST(Tdma, WorkedStepToTheLastBit) {
  // a = c = -0.08, b = (1.185, 1.16, 1.16), d = (0.895, 1.02, 0.92): the
  // first step of the worked run, whose records show 0.8224786, 0.9954645, 0.8617562.
  System s;
  const double b[] = {0, 1.185, 1.16, 1.16}, d[] = {0, 0.895, 1.02, 0.92};
  for (int i = 1; i <= 3; ++i) {
    // a[1] and c[3] have no neighbour to act on, yet c[3] still shows in p(3).
    s.a[i] = s.c[i] = -0.08;
    s.b[i] = b[i];
    s.d[i] = d[i];
  }
  s.solve(3);
  // Row 1 gives p = -0.08 / 1.185 = -0.06751. Row 2 has the pivot 1.16 - 0.08 * 0.06751 = 1.15460,
  // so p = -0.06929. The last row has x(3) = q(3), and going back x(2) = 0.93576 + 0.06929 *
  // 0.86176 = 0.99546.
  expect_bits(s.x, {0x1.a51beab869fa5p-1, 0x1.fdad84cba1ccep-1, 0x1.b9381ad0401fep-1}, "x");
  expect_bits(s.p, {-0x1.1485f0e0acd3bp-4, -0x1.1bcddaf3e9b27p-4, -0x1.1bd6ce03e1ca2p-4}, "p");
  expect_bits(s.q, {0x1.82b34eda31bp-1, 0x1.df1b47bca4349p-1, 0x1.b9381ad0401fep-1}, "q");
}

// A diagonally dominant system of all 50 rows, every coefficient different.
System full_capacity_system() {
  System s;
  for (int i = 1; i <= kCap; ++i) {
    // |a| + |c| is largest in row 1, 1.5 + 0.667 = 2.167, while b stays above 4.
    s.a[i] = -1.0 - 1.0 / (i + 1);
    s.b[i] = 4.0 + i / 64.0;
    s.c[i] = -1.0 + 1.0 / (i + 2);
    s.d[i] = 0.1 * i - 2.0;
  }
  return s;
}

TEST(Tdma, FullCapacityToTheLastBit) {
  System s = full_capacity_system();
  s.solve(kCap);
  expect_bits(
      s.x,
      {-0x1.364246be20ac5p-1, -0x1.99a002ea059adp-1, -0x1.a55cfdfcd73d5p-1, -0x1.937764445c0d5p-1,
       -0x1.791872197b73p-1,  -0x1.5cfcb10e6ab89p-1, -0x1.410730396a9e3p-1, -0x1.25a41e8e64881p-1,
       -0x1.0adb7cc29692cp-1, -0x1.e1409fa91b392p-2, -0x1.adc967436d1c6p-2, -0x1.7b3b3a5dfb1d6p-2,
       -0x1.49857425e3a01p-2, -0x1.189b67c4212c7p-2, -0x1.d0e6416f16efdp-3, -0x1.72090c9ab88b4p-3,
       -0x1.14919628ebdd7p-3, -0x1.70e839a26996fp-4, -0x1.7698ee4b58352p-5, -0x1.07a5312b1aadcp-9,
       0x1.50ada342a916ep-5,  0x1.567f5769bad9p-4,   0x1.01259dfb70126p-3,  0x1.55e43b9608287p-3,
       0x1.a982231ddd414p-3,  0x1.fc05a2ac4ce09p-3,  0x1.26ba60ecaf7c5p-2,  0x1.4eeaa4d0febfap-2,
       0x1.7696655f53f49p-2,  0x1.9dc051664c13dp-2,  0x1.c46b0048385bep-2,  0x1.ea98f3c357a02p-2,
       0x1.08264cba2d07ep-1,  0x1.1ac42610dfc79p-1,  0x1.2d272a6d84df6p-1,  0x1.3f5075f9e7354p-1,
       0x1.51411cefa4266p-1,  0x1.62fa2bf46449cp-1,  0x1.747ca852db8d2p-1,  0x1.85c98fb9440c5p-1,
       0x1.96e1d5ebab157p-1,  0x1.a7c65942f51aep-1,  0x1.b877ad5449025p-1,  0x1.c8f5265f99dbfp-1,
       0x1.d93877c58c15fp-1,  0x1.e9218f78c11ecp-1,  0x1.f819b052d72cdp-1,  0x1.01b2d2db0de2bp+0,
       0x1.fe5ae2f666cbap-1,  0x1.ae16ba63dabc6p-1},
      "x");
}

// Whatever the last bits, the solution must solve the system: each row's
// residual stays within a few rounding errors of the size of its terms.
TEST(Tdma, FullCapacitySolutionSolvesTheSystem) {
  System s = full_capacity_system();
  s.solve(kCap);
  constexpr double kEpsilon = 0x1p-52;
  for (int i = 1; i <= kCap; ++i) {
    // The outer coefficients of the end rows are nonzero but multiply no unknown; x[kCap + 1]
    // would also lie outside the array.
    const double left = i > 1 ? s.a[i] * s.x[i - 1] : 0.0;
    const double right = i < kCap ? s.c[i] * s.x[i + 1] : 0.0;
    const double terms = std::fabs(left) + std::fabs(s.b[i] * s.x[i]) + std::fabs(right) +
                         std::fabs(s.d[i]);
    EXPECT_LE(std::fabs(left + s.b[i] * s.x[i] + right - s.d[i]), 16 * kEpsilon * terms)
        << "row " << i;
  }
}

TEST(Tdma, ZeroFirstPivotFlowsOnAsNonFinite) {
  System s;
  // The reciprocal is infinite, so p(1) and q(1) are too; row 2 then meets infinity times zero,
  // and the NaN passes back to x(1).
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
      // Row 1 is already eliminated when the count is refused: 4 / 2 and 6 / 2.
      EXPECT_EQ(s.p[1], 2.0);
      EXPECT_EQ(s.q[1], 3.0);
    }
  }
}

TEST(Tdma, RowCountBeyondCapacityIsCapacityError) {
  pevora::testing::install_throwing_end_hook();
  System s;
  // Unit pivots keep every row within capacity solvable, leaving the row count as the cause of the
  // end.
  for (int i = 1; i <= kCap; ++i) s.b[i] = 1.0;
  EXPECT_THROW(s.solve(kCap + 1), pevora::testing::FatalEnd);
}

}  // namespace
