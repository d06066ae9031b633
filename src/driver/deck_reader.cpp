/*
 * Fills the run's parameters by walking the deck layout in order: a header line, then the group's
 * items, with the repeated group read once per source. A run enters through its unit connection; a
 * caller with its own reader uses the other read_deck and may watch each read through an observer.
 * The source count has to come from an earlier group, as it bounds the repeats. name_of_item goes
 * the other way, from an error's position to the item's name.
 */
#include "driver/deck_reader.h"

#include <cstdio>
#include <span>

#include "model/deck_layout.h"
#include "runtime/checks.h"
#include "runtime/connections.h"
#include "runtime/deck_connection.h"
#include "textio/free_form_reader.h"

namespace pevora::driver {

using model::kMaxSources;
using textio::ItemTarget;

void read_deck(const runtime::UnitConnection& deck, textio::ReaderBuffer& buffer,
               RunParameters& run) {
  // One object serves the reader twice, as the source of its bytes and as the receiver of its
  // errors, and must outlive it.
  runtime::DeckConnection connection(deck);
  textio::FreeFormReader reader(connection, connection, buffer);
  read_deck(reader, run);
}

namespace {

void done(DeckReadObserver* observer) {
  if (observer != nullptr) observer->read_done();
}

// One group's items, `source` the repeat of the repeated group.
void read_items(textio::FreeFormReader& reader, RunParameters& run, const model::DeckGroup& group,
                std::int32_t source) {
  // A group of the layout may have at most 8 items; only the first n slots reach the reader.
  ItemTarget targets[8] = {};
  std::size_t n = 0;
  for (const model::DeckItem& item : group.items)
    targets[n++] = is_integral(item.kind) ? ItemTarget::integer(run.*item.integer)
                                          : ItemTarget::real(real_field(run, item, source));
  reader.read_group(std::span<const ItemTarget>(targets, n));
}

}  // namespace

// Each group of the layout after its header line; the repeated one once per
// source, its index checked against the capacity first.
void read_deck(textio::FreeFormReader& reader, RunParameters& run, DeckReadObserver* observer) {
  // Clears what an earlier read left, so that after a failure the items not reached hold their
  // defaults.
  run = RunParameters{};
  char header[textio::kHeaderWidth];  // taken and never looked at
  for (const model::DeckGroup& group : model::kDeckLayout) {
    reader.read_header_line(header);
    // Header lines count as reads of their own: header 0, group 1, header 2 and so on, with one
    // read per source at the repeated group. Code that works with read indexes relies on this
    // order.
    done(observer);
    if (!group.repeated) {
      read_items(reader, run, group, 0);
      done(observer);
      continue;
    }
    // With a count of zero or less no source is read, though the header line has been taken. Too
    // large a count is refused only after the first kMaxSources sources have been read.
    for (std::int32_t j = 1; j <= run.source_count; ++j) {
      runtime::check_index(j, 1, kMaxSources);
      read_items(reader, run, group, j);
      done(observer);
    }
  }
}

ItemName name_of_item(const textio::ReadError& error, std::int32_t source_count) {
  ItemName name{};
  if (error.group == 0) {
    std::snprintf(name.text, sizeof name.text, "header line %d", static_cast<int>(error.header));
    return name;
  }
  const model::GroupPlace at = model::group_at(error.group, source_count);
  const char* item = "";
  // Items count from 1. With two sources, group 5 is source 2, and its item 1 gives "source 2" and
  // the first item's name; a position outside the layout leaves the item's name empty.
  if (at.group != nullptr && error.item >= 1 &&
      static_cast<std::size_t>(error.item) <= at.group->items.size())
    item = at.group->items[static_cast<std::size_t>(error.item - 1)].name;
  if (at.source != 0)
    std::snprintf(name.text, sizeof name.text, "source %d %s", static_cast<int>(at.source), item);
  else std::snprintf(name.text, sizeof name.text, "%s", item);
  return name;
}

}  // namespace pevora::driver
