// The input deck: five header lines and the free-form groups between them,
// read in a fixed order into one RunParameters record.
#pragma once

#include <cstdint>

#include "runtime/connections.h"

namespace pevora::driver {

inline constexpr std::int32_t kMaxSources = 10;
inline constexpr std::int32_t kMaxInterior = 50;

// Every value of the deck, in deck order. Fields the reading leaves
// unassigned keep their zero.
struct RunParameters {
  double length = 0.0;
  double diffusivity = 0.0;
  double decay = 0.0;
  double rate_factor = 0.0;
  std::int32_t node_count = 0;
  double time_step = 0.0;
  double end_time = 0.0;
  double theta = 0.0;
  std::int32_t source_count = 0;
  double source_position[kMaxSources + 1] = {};  // 1-based
  double source_strength[kMaxSources + 1] = {};  // 1-based
  double point_position = 0.0;
  double point_decay = 0.0;
};

struct RunFiles {
  runtime::UnitConnection* deck;
  runtime::UnitConnection* results;
};

// Connects the deck as unit 5, then the result file as unit 6.
RunFiles open_files();

// Reads the whole deck; more than kMaxSources sources ends the run with the
// capacity report before the eleventh source group is read.
const RunParameters& read_deck(const runtime::UnitConnection& deck);

}  // namespace pevora::driver
