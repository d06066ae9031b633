#include "model/model_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "test_support.h"

namespace {

using pevora::model::ModelState;
using pevora::model::RunParameters;

// The model of `run`, set up in storage of the test's own.
const ModelState& set_up(const RunParameters& run) {
  static ModelState model;
  pevora::model::set_up_model(run, model);
  return model;
}

RunParameters rod(std::int32_t nodes) {
  RunParameters run;
  run.length = 1.0;
  run.diffusivity = 1.0;
  run.rate_factor = 1.0;
  run.node_count = nodes;
  run.time_step = 0.01;
  run.end_time = 0.01;
  run.theta = 0.5;
  return run;
}

TEST(ModelSetup, WorkedRunDiagonals) {
  RunParameters run = rod(3);
  run.source_count = 1;
  run.source_position[1] = 0.5;
  run.source_strength[1] = 2.0;
  run.point_position = 0.25;
  run.point_decay = 5.0;
  const auto& m = set_up(run);
  EXPECT_EQ(m.spacing, 0.25);
  EXPECT_EQ(m.spacing_sq, 0.0625);
  EXPECT_EQ(m.step_factor, 0.01);
  EXPECT_EQ(m.explicit_weight, 0.5);
  EXPECT_EQ(m.point_node, 1);
  EXPECT_EQ(m.source_node[1], 2);
  const double x[] = {0.0, 0.25, 0.5, 0.75, 1.0};
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(m.x[i], x[i]) << i;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(m.a[i], -0x1.47ae147ae147bp-4);  // -0.08 to the last bit
    EXPECT_EQ(m.c[i], m.a[i]);
    EXPECT_EQ(m.u[i], 1.0);
  }
  EXPECT_EQ(m.b[1], 0x1.2f5c28f5c28f6p+0);  // 1.185
  EXPECT_EQ(m.b[2], 0x1.28f5c28f5c28fp+0);  // 1.16
  EXPECT_EQ(m.b[2], m.b[3]);
}

TEST(ModelSetup, OneInteriorNodeSitsInTheMiddle) {
  RunParameters run = rod(1);
  run.length = 3.0;
  const auto& m = set_up(run);
  EXPECT_EQ(m.x[0], 0.0);
  EXPECT_EQ(m.x[1], 1.5);
  EXPECT_EQ(m.x[2], 3.0);
}

TEST(ModelSetup, RightEndIsTheLengthItself) {
  // 3 * (0.9 / 3) is not 0.9 in double; the right end must be.
  RunParameters run = rod(2);
  run.length = 0.9;
  const auto& m = set_up(run);
  EXPECT_EQ(m.x[3], 0.9);
}

TEST(ModelSetup, NodeAssignment) {
  struct Case {
    double position;
    std::int32_t node;
  } cases[] = {
      {0.375, 2},  // half a spacing from nodes 1 and 2: the later node wins
      {0.1, 0},    // closer to the left end than half a spacing
      {0.125, 1},  // exactly half a spacing from node 1 and from the end
      {0.875, 3},  // exactly half a spacing from node 3 and the right end
      {0.9, 0},    // beyond the last node's reach
      {-0.5, 0},   // outside the rod
      {0.5, 2},
  };
  for (const Case& c : cases) {
    RunParameters run = rod(3);
    run.source_count = 2;
    run.source_position[1] = c.position;
    run.source_position[2] = c.position;  // two sources on one node both act
    const auto& m = set_up(run);
    EXPECT_EQ(m.source_node[1], c.node) << c.position;
    EXPECT_EQ(m.source_node[2], c.node) << c.position;
  }
  RunParameters run = rod(3);
  run.source_count = 1;
  run.source_position[1] = __builtin_nan("");
  EXPECT_EQ(set_up(run).source_node[1], 0) << "a NaN position acts nowhere";
}

TEST(ModelSetup, PointLossOnATieEntersBothDiagonals) {
  RunParameters run = rod(3);
  run.point_position = 0.375;
  run.point_decay = 5.0;
  const auto& m = set_up(run);
  EXPECT_EQ(m.point_node, 2);
  EXPECT_EQ(m.b[1], m.b[2]);
  EXPECT_GT(m.b[1], m.b[3]);
}

TEST(ModelSetup, ExplicitSchemeHasUnitDiagonal) {
  RunParameters run = rod(4);
  run.theta = 0.0;
  const auto& m = set_up(run);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(m.b[i], 1.0);
    EXPECT_EQ(m.a[i], 0.0);
    EXPECT_TRUE(std::signbit(m.a[i])) << "same-sign factors give -0.0";
  }
}

TEST(ModelSetup, NodeCountsOutsideTheCapacity) {
  pevora::testing::install_throwing_end_hook();
  for (std::int32_t nodes : {51, 1000, INT_MAX, -2, INT_MIN}) {
    EXPECT_THROW(set_up(rod(nodes)), pevora::testing::FatalEnd) << nodes;
  }
  for (std::int32_t nodes : {50, 0, -1}) {
    EXPECT_NO_THROW(set_up(rod(nodes))) << nodes;
  }
}

// The set-up checks the source count itself, whatever read the deck: ten
// sources fit, an eleventh is 161.
TEST(ModelSetup, SourceCountsOutsideTheCapacity) {
  pevora::testing::install_throwing_end_hook();
  for (const std::int32_t sources : {pevora::model::kMaxSources, pevora::model::kMaxSources + 1}) {
    RunParameters run = rod(9);
    run.source_count = sources;
    for (std::int32_t j = 1; j <= std::min(sources, pevora::model::kMaxSources); ++j)
      run.source_position[j] = 0.1 * j;
    if (sources <= pevora::model::kMaxSources) {
      EXPECT_NO_THROW(set_up(run)) << sources;
    } else {
      EXPECT_THROW(set_up(run), pevora::testing::FatalEnd) << sources;
    }
  }
}

}  // namespace
