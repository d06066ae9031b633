// What a deck holds: every value the model is built from, in deck order, and
// the model's two capacities.
#pragma once

#include <cstdint>

namespace pevora::model {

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

}  // namespace pevora::model
