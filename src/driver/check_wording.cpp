#include "driver/check_wording.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "textio/shown_text.h"

namespace pevora::driver::wording {

std::string num(double v) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

std::string exact(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.20g", v);
  return text;
}

std::string count_text(long long v) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return (v < 0 ? "-" : "") + digits;
}

std::string plain_size(unsigned long long bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes);
  int unit = -1;
  while (value >= 999.5 && unit < 5) value /= 1000.0, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, "%.3g %s", value, units[unit]);
  return text;
}

std::string factor(double v, double against) {
  if (std::isnan(v)) return "nan";
  char text[40];
  for (int digits = 4; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    const double shown_value = std::strtod(text, nullptr);
    if ((shown_value < against) == (v < against) && (shown_value > against) == (v > against)) break;
  }
  return text;
}

std::string shown(std::string_view text) { return textio::shown_text(text); }

std::int32_t sources_read(std::int32_t source_count) {
  return std::clamp(source_count, 0, model::kMaxSources);
}

std::string group_title(std::int32_t g, std::int32_t sources) {
  if (g == 1) return "the rod";
  if (g == 2) return "time";
  if (g == 3) return "the source count";
  if (g - 3 <= sources) return "source " + std::to_string(g - 3);
  return "the point loss";
}

std::int32_t group_size(std::int32_t g, std::int32_t) {
  return g == 1 ? 5 : g == 2 ? 3 : g == 3 ? 1 : 2;
}

std::string group_values(std::int32_t g, std::int32_t sources, const model::RunParameters& run) {
  if (g == 1)
    return "length " + num(run.length) + ", diffusivity " + num(run.diffusivity) + ", decay " +
           num(run.decay) + ", rate_factor " + num(run.rate_factor) + ", node_count " +
           std::to_string(run.node_count);
  if (g == 2)
    return "time_step " + num(run.time_step) + ", end_time " + num(run.end_time) + ", theta " +
           num(run.theta);
  if (g == 3) return "source_count " + std::to_string(run.source_count);
  if (g - 3 <= sources)
    return "source " + std::to_string(g - 3) + " position " + num(run.source_position[g - 3]) +
           ", strength " + num(run.source_strength[g - 3]);
  return "point_position " + num(run.point_position) + ", point_decay " + num(run.point_decay);
}

std::string lines_text(std::int64_t first, std::int64_t last) {
  return first == last ? "line " + std::to_string(first)
                       : "lines " + std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace pevora::driver::wording
