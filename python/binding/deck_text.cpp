#include "deck_text.h"

#include <charconv>
#include <cstdint>
#include <string_view>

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

}  // namespace

std::string deck_text(const model::RunParameters& run) {
  std::string text;
  line(text, "rod: length, diffusivity, decay, rate factor, interior nodes");
  put(text, run.length);
  for (double value : {run.diffusivity, run.decay, run.rate_factor}) {
    text += ' ';
    put(text, value);
  }
  text += ' ';
  put(text, run.node_count);
  text += '\n';
  line(text, "time step, end time, theta");
  put(text, run.time_step);
  text += ' ';
  put(text, run.end_time);
  text += ' ';
  put(text, run.theta);
  text += '\n';
  line(text, "number of sources");
  put(text, run.source_count);
  text += '\n';
  line(text, "source position and strength");
  for (std::int32_t j = 1; j <= run.source_count && j <= model::kMaxSources; ++j) {
    put(text, run.source_position[j]);
    text += ' ';
    put(text, run.source_strength[j]);
    text += '\n';
  }
  line(text, "point loss position and coefficient");
  put(text, run.point_position);
  text += ' ';
  put(text, run.point_decay);
  text += '\n';
  return text;
}

}  // namespace pevora::python
