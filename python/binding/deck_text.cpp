#include "deck_text.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "fp_scope.h"

namespace pevora::python {
namespace {

// std::to_chars without a format gives the shortest text that reads back to
// the same double ("0.1", "1e-05", "-0", "5e-324"): the deck reader takes
// each of its forms.
void put(std::string& text, double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  text.append(buffer, result.ptr);
}

void put(std::string& text, std::int32_t value) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  text.append(buffer, result.ptr);
}

void line(std::string& text, std::string_view header) {
  text += header;
  text += '\n';
}

// One line of values, a space between them.
template <class First, class... Rest>
void values(std::string& text, First first, Rest... rest) {
  put(text, first);
  ((text += ' ', put(text, rest)), ...);
  text += '\n';
}

}  // namespace

std::string deck_text(const model::RunParameters& run) {
  FpScope fp;
  std::string text;
  line(text, "rod: length, diffusivity, decay, rate factor, interior nodes");
  values(text, run.length, run.diffusivity, run.decay, run.rate_factor, run.node_count);
  line(text, "time step, end time, theta");
  values(text, run.time_step, run.end_time, run.theta);
  line(text, "number of sources");
  values(text, run.source_count);
  line(text, "source position and strength");
  for (std::int32_t j = 1; j <= run.source_count && j <= model::kMaxSources; ++j)
    values(text, run.source_position[j], run.source_strength[j]);
  line(text, "point loss position and coefficient");
  values(text, run.point_position, run.point_decay);
  return text;
}

}  // namespace pevora::python
