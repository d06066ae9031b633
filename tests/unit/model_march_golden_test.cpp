// The whole time loop to the last bit: every step's time and profile u of a
// few decks, taken from the march's step sink and folded into one FNV-1a hash
// of their bits, against hashes recorded from the program as it stands. The
// decks use spacings that are no power of two, several sources on one node,
// every kind of theta and nonzero losses, so that regrouping any product or
// sum of the model's arithmetic, or adding a node's sources in another order,
// changes some bit of some step and fails here.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "model/model_setup.h"
#include "model/run_parameters.h"
#include "model/time_march.h"

namespace {

using pevora::model::ModelState;
using pevora::model::RunParameters;
using pevora::model::StopRule;

struct Source {
  double position, strength;
};

struct Deck {
  double length, diffusivity, decay, rate_factor;
  std::int32_t node_count;
  double time_step, end_time, theta;
  std::vector<Source> sources;
  double point_position, point_decay;
  // The node that at least `shared` of the sources fall on.
  std::int32_t shared_node, shared;
};

struct MarchGolden {
  const char* name;
  Deck deck;
  std::int32_t steps;
  StopRule stop;
  std::uint64_t hash;  // FNV-1a over every step's time and u(0..N+1)
};

// Printed by name, so that a failing case reads as its deck's name.
void PrintTo(const MarchGolden& golden, std::ostream* os) { *os << golden.name; }

// The recorded hashes, from the program as it is and reproduced by a
// transcription of the algorithm written apart from it: a change of one is a
// change of some number of the result file, to the last bit.
// clang-format off
const MarchGolden kGoldens[] = {
    {"nine_nodes_theta_0_3",
     {.length = 1.3, .diffusivity = 0.9, .decay = 0.15, .rate_factor = 1.7, .node_count = 9,
      .time_step = 0.004, .end_time = 0.4, .theta = 0.3,
      .sources = {{0.52, 2.5}, {0.5, -0.7}, {0.55, 0.31}, {1.0, 1.1}},
      .point_position = 0.39, .point_decay = 4.2, .shared_node = 4, .shared = 3},
     100, StopRule::kEndTime, 0x306c6582aa7c764f},
    {"twenty_three_nodes_centred",
     {.length = 0.7, .diffusivity = 0.05, .decay = 0.3, .rate_factor = 1.2, .node_count = 23,
      .time_step = 0.01, .end_time = 1.5, .theta = 0.5,
      .sources = {{0.35, 1.5}, {0.34, 0.25}, {0.36, -0.4}, {0.355, 0.77}, {0.1, 0.6}},
      .point_position = 0.6, .point_decay = 2.5, .shared_node = 12, .shared = 4},
     150, StopRule::kEndTime, 0xca4c7c5094a887f6},
    {"thirty_seven_nodes_implicit",
     {.length = 2.9, .diffusivity = 1.3, .decay = 0.02, .rate_factor = 0.9, .node_count = 37,
      .time_step = 0.05, .end_time = 3.0, .theta = 1.0,
      .sources = {{1.45, 0.9}, {1.43, 1.7}, {1.48, -0.33}, {1.47, 0.123}, {1.42, 2.2},
                  {0.3, 0.5}, {0.8, -0.25}, {2.0, 1.05}, {2.5, 0.07}, {2.7, 0.41}},
      .point_position = 1.7, .point_decay = 9.0, .shared_node = 19, .shared = 5},
     61, StopRule::kEndTime, 0x0d953f8025627f17},
    {"fifty_nodes_explicit",
     {.length = 1.1, .diffusivity = 0.6, .decay = 0.4, .rate_factor = 1.0, .node_count = 50,
      .time_step = 0.0003, .end_time = 0.03, .theta = 0.0,
      .sources = {{0.539, 3.0}, {0.545, -1.3}, {0.533, 0.7}, {0.2, 0.9}},
      .point_position = 0.81, .point_decay = 6.5, .shared_node = 25, .shared = 3},
     100, StopRule::kEndTime, 0xad4a9f4657b33690},
    {"sixteen_nodes_theta_0_65",
     {.length = 1.7, .diffusivity = 0.45, .decay = 0.25, .rate_factor = 1.3, .node_count = 16,
      .time_step = 0.002, .end_time = 0.3, .theta = 0.65,
      .sources = {{0.8, 0.6}, {0.77, 1.9}, {0.83, -0.45}, {1.5, 0.35}},
      .point_position = 0.33, .point_decay = 3.3, .shared_node = 8, .shared = 3},
     150, StopRule::kEndTime, 0xf98a064e95b26ee4},
    {"thirty_nodes_theta_0_76_steep",
     {.length = 0.9, .diffusivity = 2.1, .decay = 0.05, .rate_factor = 1.1, .node_count = 30,
      .time_step = 0.01, .end_time = 0.5, .theta = 0.76,
      .sources = {{0.435, 5.0}, {0.44, -2.2}, {0.43, 0.9}, {0.1, 0.3}},
      .point_position = 0.7, .point_decay = 7.0, .shared_node = 15, .shared = 3},
     50, StopRule::kEndTime, 0x273361b5e68e1fe8},
};
// clang-format on

// FNV-1a, 64 bits, over the bytes of each double from the lowest.
class BitsHash final : public pevora::model::StepSink {
 public:
  void take_step(std::int32_t step, double time, const double* u,
                 std::int32_t node_count) override {
    EXPECT_EQ(step, ++steps_);
    add(time);
    for (std::int32_t i = 0; i <= node_count + 1; ++i) add(u[i]);
  }
  std::uint64_t value() const { return hash_; }
  std::int32_t steps() const { return steps_; }

 private:
  void add(double v) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    for (int byte = 0; byte < 8; ++byte, bits >>= 8) {
      hash_ ^= bits & 0xff;
      hash_ *= 0x100000001b3;
    }
  }
  std::uint64_t hash_ = 0xcbf29ce484222325;
  std::int32_t steps_ = 0;
};

RunParameters parameters_of(const Deck& d) {
  RunParameters run;
  run.length = d.length;
  run.diffusivity = d.diffusivity;
  run.decay = d.decay;
  run.rate_factor = d.rate_factor;
  run.node_count = d.node_count;
  run.time_step = d.time_step;
  run.end_time = d.end_time;
  run.theta = d.theta;
  run.source_count = static_cast<std::int32_t>(d.sources.size());
  std::int32_t j = 0;
  for (const Source& s : d.sources) {
    ++j;
    run.source_position[j] = s.position;
    run.source_strength[j] = s.strength;
  }
  run.point_position = d.point_position;
  run.point_decay = d.point_decay;
  return run;
}

class MarchGoldens : public ::testing::TestWithParam<MarchGolden> {};

TEST_P(MarchGoldens, EveryStepToTheLastBit) {
  const MarchGolden& g = GetParam();
  const RunParameters run = parameters_of(g.deck);
  static ModelState m;
  pevora::model::set_up_model(run, m);

  // The deck is what it claims: sources sharing a node, a point loss inside.
  std::int32_t on_shared = 0;
  for (std::int32_t j = 1; j <= run.source_count; ++j)
    on_shared += m.source_node[j] == g.deck.shared_node;
  ASSERT_EQ(on_shared, g.deck.shared) << "sources on node " << g.deck.shared_node;
  ASSERT_NE(m.point_node, 0);

  BitsHash hash;
  const pevora::model::MarchOutcome outcome = pevora::model::march(m, run, hash);
  EXPECT_EQ(outcome.steps, g.steps);
  EXPECT_EQ(hash.steps(), g.steps);
  EXPECT_EQ(outcome.stop, g.stop);
  char got[32];
  std::snprintf(got, sizeof got, "0x%016llx", static_cast<unsigned long long>(hash.value()));
  EXPECT_EQ(hash.value(), g.hash) << "the bits of the steps hash to " << got;
}

std::string golden_name(const ::testing::TestParamInfo<MarchGolden>& golden) {
  return golden.param.name;
}

INSTANTIATE_TEST_SUITE_P(Decks, MarchGoldens, ::testing::ValuesIn(kGoldens), golden_name);

}  // namespace
