#include "deck_text.h"

#include <charconv>
#include <cstdint>

#include "fp_scope.h"
#include "model/deck_layout.h"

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

// One group's values on a line, a space between them.
void values(std::string& text, const model::RunParameters& run, const model::DeckGroup& group,
            std::int32_t source) {
  for (const model::DeckItem& item : group.items) {
    if (&item != group.items.data()) text += ' ';
    if (model::is_integral(item.kind)) put(text, run.*item.integer);
    else put(text, model::real_field(run, item, source));
  }
  text += '\n';
}

}  // namespace

std::string deck_text(const model::RunParameters& run) {
  FpScope fp;
  std::string text;
  for (const model::DeckGroup& group : model::kDeckLayout) {
    text += group.header;
    text += '\n';
    if (!group.repeated) values(text, run, group, 0);
    else
      for (std::int32_t j = 1; j <= run.source_count && j <= model::kMaxSources; ++j)
        values(text, run, group, j);
  }
  return text;
}

}  // namespace pevora::python
