// The deck's layout, written once: its groups in reading order, each after a
// header line, and their items with the names RunParameters, the errors,
// pevora --check and the Python Deck give them. The deck reader, --check's
// second look, the deck writer and the package's conversion all walk it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "model/run_parameters.h"

namespace pevora::model {

enum class ItemKind {
  kReal,     // a double
  kInteger,  // a 32-bit count
  kCount,    // a 32-bit count of the repeated group's reads (source_count)
};

// One value of a group and the field that receives it: `real` or `integer`,
// or `per_source` (indexed by the source) in the repeated group.
struct DeckItem {
  const char* name;  // "length", "node_count"; in the repeated group "position"
  ItemKind kind;
  double RunParameters::*real = nullptr;
  std::int32_t RunParameters::*integer = nullptr;
  double (RunParameters::*per_source)[kMaxSources + 1] = nullptr;
};

// One group of the deck, with the header line before it. The repeated group
// is read source_count times (none when it is 0 or less) after one header
// line for them all; its reads are named "source j", its items "source j
// position". `header` is the line the deck writer puts before the group.
struct DeckGroup {
  const char* name;   // "rod", ..., "sources": the package's name for it
  const char* title;  // "the rod", ...: as --check names it; "source" numbered
  const char* header;
  std::span<const DeckItem> items;
  bool repeated = false;
};

inline constexpr DeckItem kRodItems[] = {
    {"length", ItemKind::kReal, &RunParameters::length},
    {"diffusivity", ItemKind::kReal, &RunParameters::diffusivity},
    {"decay", ItemKind::kReal, &RunParameters::decay},
    {"rate_factor", ItemKind::kReal, &RunParameters::rate_factor},
    {"node_count", ItemKind::kInteger, nullptr, &RunParameters::node_count},
};
inline constexpr DeckItem kTimeItems[] = {
    {"time_step", ItemKind::kReal, &RunParameters::time_step},
    {"end_time", ItemKind::kReal, &RunParameters::end_time},
    {"theta", ItemKind::kReal, &RunParameters::theta},
};
inline constexpr DeckItem kSourceCountItems[] = {
    {"source_count", ItemKind::kCount, nullptr, &RunParameters::source_count},
};
inline constexpr DeckItem kSourceItems[] = {
    {"position", ItemKind::kReal, nullptr, nullptr, &RunParameters::source_position},
    {"strength", ItemKind::kReal, nullptr, nullptr, &RunParameters::source_strength},
};
inline constexpr DeckItem kPointLossItems[] = {
    {"point_position", ItemKind::kReal, &RunParameters::point_position},
    {"point_decay", ItemKind::kReal, &RunParameters::point_decay},
};

inline constexpr DeckGroup kDeckLayout[] = {
    {"rod", "the rod", "rod: length, diffusivity, decay, rate factor, interior nodes", kRodItems},
    {"time", "time", "time step, end time, theta", kTimeItems},
    {"source_count", "the source count", "number of sources", kSourceCountItems},
    {"sources", "source", "source position and strength", kSourceItems, true},
    {"point_loss", "the point loss", "point loss position and coefficient", kPointLossItems},
};

inline bool is_integral(ItemKind kind) { return kind != ItemKind::kReal; }

// The field of a real item; `source` (1..kMaxSources) in the repeated group.
inline double& real_field(RunParameters& run, const DeckItem& item, std::int32_t source) {
  return item.per_source != nullptr ? (run.*item.per_source)[source] : run.*item.real;
}
inline double real_field(const RunParameters& run, const DeckItem& item, std::int32_t source) {
  return item.per_source != nullptr ? (run.*item.per_source)[source] : run.*item.real;
}

// A group as the reader numbers its groups (1 the rod, 2 time, 3 the source
// count, 3 + j source j, 4 + sources the point loss), with `sources` repeats:
// the layout's group and the repeat (0 outside the repeated group). Null
// past the last group and for g < 1.
struct GroupPlace {
  const DeckGroup* group;
  std::int32_t source;
};
inline GroupPlace group_at(std::int32_t g, std::int32_t sources) {
  sources = sources < 0 ? 0 : sources;
  std::int32_t before = 0;  // groups read before this layout group
  for (const DeckGroup& group : kDeckLayout) {
    const std::int32_t reads = group.repeated ? sources : 1;
    if (g > before && g <= before + reads) return {&group, group.repeated ? g - before : 0};
    before += reads;
  }
  return {nullptr, 0};
}

// Read `index` (from 0) of a deck with `sources` repeats: a header line or a
// group, and the number of the group it is or comes before. An index past
// the last read is taken as the last group.
struct DeckRead {
  bool header;
  std::int32_t group;
};
inline DeckRead deck_read(std::size_t index, std::int32_t sources) {
  sources = sources < 0 ? 0 : sources;
  std::int32_t before = 0;
  for (const DeckGroup& group : kDeckLayout) {
    if (index == 0) return {true, before + 1};
    --index;
    const std::int32_t reads = group.repeated ? sources : 1;
    if (index < static_cast<std::size_t>(reads))
      return {false, before + 1 + static_cast<std::int32_t>(index)};
    index -= static_cast<std::size_t>(reads);
    before += reads;
  }
  return {false, before};
}

}  // namespace pevora::model
