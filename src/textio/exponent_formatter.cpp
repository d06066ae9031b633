// Placeholder: being replaced by the exact fast conversion.
#include "textio/exponent_formatter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pevora::textio {

Field format_field(double value) {
  Field f;
  f.fill(' ');
  if (std::isnan(value)) { std::memcpy(f.data() + 1, "NaN", 3); return f; }
  if (std::isinf(value)) {
    if (value > 0) std::memcpy(f.data() + 1, "Infinity", 8); else std::memcpy(f.data() + 1, "-Infinity", 9);
    return f;
  }
  if (value == 0.0) { std::memcpy(f.data(), " 0.0000000E+00", 14); return f; }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6e", std::fabs(value));
  const int p = std::atoi(buf + 9) + 1;
  f[0] = value < 0 ? '-' : ' ';
  f[1] = '0'; f[2] = '.'; f[3] = buf[0];
  std::memcpy(f.data() + 4, buf + 2, 6);
  char e[8];
  if (p >= -99 && p <= 99) std::snprintf(e, sizeof e, "E%c%02d", p < 0 ? '-' : '+', std::abs(p));
  else std::snprintf(e, sizeof e, "%c%03d", p < 0 ? '-' : '+', std::abs(p));
  std::memcpy(f.data() + 10, e, 4);
  return f;
}

Record format_record(double time, double x, double u) {
  Record r;
  r[0] = ' ';
  const Field a = format_field(time), b = format_field(x), c = format_field(u);
  std::memcpy(r.data() + 1, a.data(), 14);
  r[15] = ' ';
  std::memcpy(r.data() + 16, b.data(), 14);
  r[30] = ' ';
  std::memcpy(r.data() + 31, c.data(), 14);
  r[45] = '\r';
  r[46] = '\n';
  return r;
}

}  // namespace pevora::textio
