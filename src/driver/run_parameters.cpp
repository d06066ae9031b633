/*
 * Fills RunParameters from the deck and, for a reader's error, turns group and item numbers back
 * into field names. Both halves rest on one numbering: groups 1 to 3 are fixed, the sources follow
 * from 4, and the point loss comes after the last source. A change to the order of reads therefore
 * has to be made in the name tables and in name_of_item too.
 */
#include "driver/run_parameters.h"

#include <cstdio>

#include "runtime/checks.h"
#include "runtime/connections.h"
#include "runtime/deck_connection.h"
#include "textio/free_form_reader.h"

namespace pevora::driver {

using model::kMaxSources;
using textio::ItemTarget;

void read_deck(const runtime::UnitConnection& deck, textio::ReaderBuffer& buffer,
               RunParameters& run) {
  runtime::DeckConnection connection(deck);
  // One connection fills both of the reader's first two parameters. It is declared before the
  // reader and so outlives it.
  textio::FreeFormReader reader(connection, connection, buffer);
  read_deck(reader, run);
}

namespace {

void done(DeckReadObserver* observer) {
  if (observer != nullptr) observer->read_done();
}

}  // namespace

// The groups in deck order: rod, time, source count, one per source, point
// loss. Keep name_of_item in step.
void read_deck(textio::FreeFormReader& reader, RunParameters& run, DeckReadObserver* observer) {
  run = RunParameters{};
  char header[textio::kHeaderWidth];  // taken and never looked at

  reader.read_header_line(header);
  done(observer);
  reader.read_group({ItemTarget::real(run.length), ItemTarget::real(run.diffusivity),
                     ItemTarget::real(run.decay), ItemTarget::real(run.rate_factor),
                     ItemTarget::integer(run.node_count)});
  done(observer);
  reader.read_header_line(header);
  done(observer);
  reader.read_group({ItemTarget::real(run.time_step), ItemTarget::real(run.end_time),
                     ItemTarget::real(run.theta)});
  done(observer);
  reader.read_header_line(header);
  done(observer);
  reader.read_group({ItemTarget::integer(run.source_count)});
  done(observer);
  reader.read_header_line(header);
  done(observer);
  // The count was read two steps earlier and steers the loop: zero or a negative count reads no
  // source group. With 2 sources an observer is told 11 times, for five headers and six groups.
  for (std::int32_t j = 1; j <= run.source_count; ++j) {
    // Checked per source and before the arrays are indexed, so an error in an earlier source group
    // comes up ahead of the capacity report.
    runtime::check_index(j, 1, kMaxSources);
    reader.read_group(
        {ItemTarget::real(run.source_position[j]), ItemTarget::real(run.source_strength[j])});
    done(observer);
  }
  reader.read_header_line(header);
  done(observer);
  reader.read_group({ItemTarget::real(run.point_position), ItemTarget::real(run.point_decay)});
  done(observer);
}

namespace {

constexpr const char* kRodItems[] = {"length", "diffusivity", "decay", "rate_factor", "node_count"};
constexpr const char* kTimeItems[] = {"time_step", "end_time", "theta"};
constexpr const char* kPointItems[] = {"point_position", "point_decay"};

template <std::size_t N>
const char* item_of(const char* const (&names)[N], std::int32_t item) {
  return item >= 1 && static_cast<std::size_t>(item) <= N ? names[item - 1] : "";
}

}  // namespace

ItemName name_of_item(const textio::ReadError& error, std::int32_t source_count) {
  ItemName name{};
  // A negative count read no source groups, so it must count as 0 here for group 4 to be named as
  // the point loss.
  const std::int32_t sources = source_count < 0 ? 0 : source_count;
  const std::int32_t g = error.group;
  const char* item = "";
  if (error.group == 0) {
    std::snprintf(name.text, sizeof name.text, "header line %d", static_cast<int>(error.header));
    return name;
  }
  if (g == 1) item = item_of(kRodItems, error.item);
  else if (g == 2) item = item_of(kTimeItems, error.item);
  else if (g == 3) item = error.item == 1 ? "source_count" : "";
  else if (g - 3 <= sources) {
    // With 2 sources, group 5 gives "source 2" and group 6 falls through to the point loss.
    std::snprintf(name.text, sizeof name.text, "source %d %s", static_cast<int>(g - 3),
                  error.item == 1 ? "position" : "strength");
    return name;
  } else if (g - 3 == sources + 1) item = item_of(kPointItems, error.item);
  std::snprintf(name.text, sizeof name.text, "%s", item);
  return name;
}

}  // namespace pevora::driver
