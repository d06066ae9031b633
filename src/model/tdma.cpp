#include "model/tdma.h"

#include "runtime/checks.h"

namespace pevora::model {

using runtime::check_index;

// Arithmetic order and grouping are fixed: each pivot is inverted once and
// applied by multiplication, and every product is formed as written, so the
// results are the same to the last bit on every IEEE machine.
void TDMA(const double a[], const double b[], const double c[], const double d[], double x[],
          double p[], double q[], std::int32_t n, std::int32_t capacity) {
  check_index(1, 1, capacity);
  const double beta = 1.0 / b[1];
  p[1] = beta * c[1];
  q[1] = beta * d[1];
  for (std::int32_t i = 2; i <= n; ++i) {
    check_index(i, 1, capacity);
    const double r = reciprocal_pivot(b[i], a[i], p[i - 1]);
    p[i] = r * c[i];
    q[i] = eliminated(d[i], a[i], q[i - 1], r);
  }
  check_index(n, 1, capacity);
  x[n] = q[n];
  for (std::int32_t k = 1; k <= n - 1; ++k) {
    const std::int32_t i = n - k;
    x[i] = substituted(q[i], p[i], x[i + 1]);
  }
}

void form_pivots(const double a[], const double b[], const double c[], double p[], double r[],
                 std::int32_t n, std::int32_t capacity) {
  check_index(n, 1, capacity);  // and with it every row from 1 to n
  r[1] = 1.0 / b[1];
  p[1] = r[1] * c[1];
  double p_before = p[1];
  for (std::int32_t i = 2; i <= n; ++i) {
    r[i] = reciprocal_pivot(b[i], a[i], p_before);
    p_before = r[i] * c[i];
    p[i] = p_before;
  }
}

}  // namespace pevora::model
