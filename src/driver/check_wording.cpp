/*
 * Turns numbers, sizes and the deck's groups into the words that the findings and the printed
 * report share, so that both write a value alike. The functions keep no state between calls. Those
 * on groups go through place_of, which finds a group by its number and the count of sources; that
 * count should first be limited by sources_read, or the numbers of the later groups shift.
 */
#include "driver/check_wording.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "model/deck_layout.h"

#include "textio/shown_text.h"

namespace pevora::driver::wording {

// Without a precision, to_chars picks the shortest form that round-trips, 0.1 for 0.1. It writes
// no terminating null, hence the string made from two pointers.
std::string num(double v) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

// Shows what the double really holds: 0.1 gives 0.10000000000000000555.
std::string exact(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.20g", v);
  return text;
}

std::string count_text(long long v) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  // Working from the right keeps the earlier positions valid: 1234567 becomes 1234,567 and then
  // 1,234,567. The sign is added last, so that -123456 gets no comma after its minus.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return (v < 0 ? "-" : "") + digits;
}

std::string plain_size(unsigned long long bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes);
  // From 1000 bytes up the loop runs at least once, so the index is never -1 when used. Its limit
  // is 999.5 because %.3g would write 999.6 as 1e+03: 999,600 bytes become 1 MB.
  int unit = -1;
  while (value >= 999.5 && unit < 5) value /= 1000.0, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, "%.3g %s", value, units[unit]);
  return text;
}

std::string factor(double v, double against) {
  if (std::isnan(v)) return "nan";
  char text[40];
  // For 1.00002 against 1, four and five digits both give 1, which would hide the growth; six give
  // 1.00002 and end the loop. Seventeen digits identify any double, so the last try always agrees.
  for (int digits = 4; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    const double shown_value = std::strtod(text, nullptr);
    if ((shown_value < against) == (v < against) && (shown_value > against) == (v > against)) break;
  }
  return text;
}

std::string shown(std::string_view text) { return textio::shown_text(text); }

// A negative count reads no source, and one above the capacity stops the reading after kMaxSources
// of them.
std::int32_t sources_read(std::int32_t source_count) {
  return std::clamp(source_count, 0, model::kMaxSources);
}

namespace {

// Past the last group: the point loss, the last.
model::GroupPlace place_of(std::int32_t g, std::int32_t sources) {
  const model::GroupPlace at = model::group_at(g, sources);
  return at.group != nullptr ? at : model::GroupPlace{&std::end(model::kDeckLayout)[-1], 0};
}

}  // namespace

std::string group_title(std::int32_t g, std::int32_t sources) {
  const model::GroupPlace at = place_of(g, sources);
  std::string title = at.group->title;
  if (at.source != 0) title += " " + std::to_string(at.source);
  return title;
}

std::int32_t group_size(std::int32_t g, std::int32_t sources) {
  return static_cast<std::int32_t>(place_of(g, sources).group->items.size());
}

// "length 1, ..., node_count 9"; "source 2 position 0.5, strength 2".
std::string group_values(std::int32_t g, std::int32_t sources, const model::RunParameters& run) {
  const model::GroupPlace at = place_of(g, sources);
  std::string text = at.source != 0 ? group_title(g, sources) + " " : "";
  for (const model::DeckItem& item : at.group->items) {
    // The address tells the first item, which takes no comma before it.
    if (&item != at.group->items.data()) text += ", ";
    text += item.name;
    text += ' ';
    text += model::is_integral(item.kind) ? std::to_string(run.*item.integer)
                                          : num(model::real_field(run, item, at.source));
  }
  return text;
}

std::string lines_text(std::int64_t first, std::int64_t last) {
  return first == last ? "line " + std::to_string(first)
                       : "lines " + std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace pevora::driver::wording
