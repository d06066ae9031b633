// The march through a sink of the test's own: which steps it hands over, the
// rule that stops it, and runs on several threads of one process, each with
// its own state and its own end.
#include "model/time_march.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/model_setup.h"
#include "model/run_parameters.h"
#include "model/tdma.h"
#include "runtime/end_hook.h"
#include "test_support.h"

namespace {

using pevora::model::MarchOutcome;
using pevora::model::ModelState;
using pevora::model::RunParameters;
using pevora::model::StopRule;

// Keeps what the march hands over: every step's number and time, and the bits
// of every profile unless told to keep only the last.
class KeepingSink final : public pevora::model::StepSink {
 public:
  explicit KeepingSink(bool every_profile = true) : every_profile_(every_profile) {}
  void take_step(std::int32_t step, double time, const double* u,
                 std::int32_t node_count) override {
    ++count;
    if (step != count) out_of_order = true;
    last_time = time;
    if (every_profile_ || profiles.empty()) profiles.emplace_back();
    profiles.back().clear();
    for (std::int32_t i = 0; i <= node_count + 1; ++i)
      profiles.back().push_back(std::bit_cast<std::uint64_t>(u[i]));
  }
  std::int32_t count = 0;
  bool out_of_order = false;
  double last_time = 0.0;
  std::vector<std::vector<std::uint64_t>> profiles;

 private:
  bool every_profile_;
};

RunParameters rod(std::int32_t nodes, double time_step, double end_time, double theta) {
  RunParameters run;
  run.length = 1.0;
  run.diffusivity = 1.0;
  run.rate_factor = 1.0;
  run.node_count = nodes;
  run.time_step = time_step;
  run.end_time = end_time;
  run.theta = theta;
  run.source_count = 2;
  run.source_position[1] = 0.5;
  run.source_strength[1] = 2.0;
  run.source_position[2] = 0.3;
  run.source_strength[2] = -1.0;
  run.point_position = 0.7;
  run.point_decay = 5.0;
  return run;
}

[[noreturn]] void throw_status(const pevora::runtime::RunEnding& ending) {
  throw ending.exit_status;
}

MarchOutcome march(const RunParameters& run, KeepingSink& sink) {
  auto model = std::make_unique<ModelState>();
  pevora::model::set_up_model(run, *model);
  return pevora::model::march(*model, run, sink);
}

TEST(TimeMarch, StopRulesAndTheStepsHandedOver) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    RunParameters run;
    std::int32_t steps;
    StopRule stop;
  } cases[] = {
      {"end time after 50 steps", rod(9, 0.01, 0.5, 0.5), 50, StopRule::kEndTime},
      {"ten additions of 0.1 stay below 1.0", rod(3, 0.1, 1.0, 0.5), 11, StopRule::kEndTime},
      {"end time before the first step: one step", rod(3, 0.1, -1.0, 0.5), 1, StopRule::kEndTime},
      {"explicit scheme, large step: blow-up", rod(9, 0.1, 100.0, 0.0), 2, StopRule::kBlowUp},
      {"a NaN end time never ends it", rod(1, 1e-3, nan, 1.0), pevora::model::kMaxSteps,
       StopRule::kStepLimit},
  };
  for (const Case& c : cases) {
    KeepingSink sink(false);
    const MarchOutcome outcome = march(c.run, sink);
    EXPECT_EQ(outcome.steps, c.steps) << c.what;
    EXPECT_EQ(outcome.stop, c.stop) << c.what;
    EXPECT_EQ(sink.count, c.steps) << c.what << ": every step reaches the sink";
    EXPECT_FALSE(sink.out_of_order) << c.what;
  }
}

TEST(TimeMarch, SinkSeesTheBlowUpStepAndTheEnds) {
  KeepingSink sink(false);
  march(rod(9, 0.1, 100.0, 0.0), sink);
  const std::vector<std::uint64_t>& u = sink.profiles.back();
  ASSERT_EQ(u.size(), 11u);
  EXPECT_EQ(u.front(), 0u) << "u(0) stays +0.0";
  EXPECT_EQ(u.back(), 0u) << "u(N+1) stays +0.0";
  double peak = 0.0;
  for (std::uint64_t bits : u) peak = std::fmax(peak, std::fabs(std::bit_cast<double>(bits)));
  EXPECT_GT(peak, pevora::model::kBlowUpLimit) << "the step that stops the run is handed over";
}

// The scheme step by step as the model states it: each step's right-hand
// side from the deck's own values, then TDMA on the constant diagonals with
// its pivots formed afresh. Returns the bits of the first `steps` profiles.
std::vector<std::vector<std::uint64_t>> step_by_step(const RunParameters& run, std::int32_t steps) {
  auto m = std::make_unique<ModelState>();
  pevora::model::set_up_model(run, *m);
  const std::int32_t n = run.node_count;
  double d[pevora::model::kMaxInterior + 1] = {}, x[pevora::model::kMaxInterior + 1] = {};
  double p[pevora::model::kMaxInterior + 1] = {}, q[pevora::model::kMaxInterior + 1] = {};
  std::vector<std::vector<std::uint64_t>> profiles;
  for (std::int32_t k = 1; k <= steps; ++k) {
    for (std::int32_t i = 1; i <= n; ++i) {
      const double s2 = (m->u[i + 1] - (m->u[i] * 2.0)) + m->u[i - 1];
      const double e = i == m->point_node ? run.point_decay : 0.0;
      const double loss = (run.decay + e) * m->u[i];
      const double rate = ((run.diffusivity * s2) / m->spacing_sq) - loss;
      d[i] = ((m->step_factor * m->explicit_weight) * rate) + m->u[i];
      for (std::int32_t j = 1; j <= run.source_count; ++j)
        if (m->source_node[j] == i) d[i] = (m->step_factor * run.source_strength[j]) + d[i];
    }
    pevora::model::TDMA(m->a, m->b, m->c, d, x, p, q, n, pevora::model::kMaxInterior);
    profiles.emplace_back();
    for (std::int32_t i = 0; i <= n + 1; ++i)
      profiles.back().push_back(
          std::bit_cast<std::uint64_t>(i == 0 || i == n + 1 ? m->u[i] : x[i]));
    for (std::int32_t i = 1; i <= n; ++i) m->u[i] = x[i];
  }
  return profiles;
}

// The march forms the pivots once and sweeps with its own loop; every bit of
// every profile is still the step-by-step scheme's, also where zero pivots,
// infinities, NaNs and signed zeros flow through the rows.
TEST(TimeMarch, EveryProfileIsTheStepByStepScheme) {
  RunParameters zero_pivots = rod(3, 0.03125, 0.2, 1.0);
  zero_pivots.rate_factor = -1.0;  // step_factor * 2 / spacing_sq = -1: b = 0 on every row
  zero_pivots.point_position = -1.0;
  RunParameters nan_decay = rod(5, 0.01, 0.05, 0.5);
  nan_decay.decay = std::numeric_limits<double>::quiet_NaN();
  RunParameters infinite_source = rod(7, 0.01, 0.05, 0.5);
  infinite_source.source_strength[2] = -std::numeric_limits<double>::infinity();
  RunParameters shared_node = rod(4, 0.01, 0.3, 0.7);
  shared_node.source_position[2] = 0.4;  // both sources on node 2
  struct Case {
    const char* what;
    RunParameters run;
  } cases[] = {
      {"nine nodes, centred", rod(9, 0.01, 0.5, 0.5)},
      {"one row", rod(1, 0.1, 1.0, 0.5)},
      {"every row", rod(50, 1e-4, 0.003, 0.6)},
      {"explicit: diagonals of -0.0", rod(20, 1e-3, 0.05, 0.0)},
      {"explicit blow-up", rod(9, 0.1, 100.0, 0.0)},
      {"zero pivots", zero_pivots},
      {"a NaN loss", nan_decay},
      {"an infinite source", infinite_source},
      {"two sources on one node", shared_node},
  };
  for (const Case& c : cases) {
    KeepingSink sink;
    const MarchOutcome outcome = march(c.run, sink);
    const auto want = step_by_step(c.run, outcome.steps);
    ASSERT_EQ(sink.profiles.size(), want.size()) << c.what;
    for (std::size_t k = 0; k < want.size(); ++k)
      ASSERT_EQ(sink.profiles[k], want[k]) << c.what << ", step " << k + 1;
  }
}

// The march checks the node count itself, whatever set the model up: one
// beyond the capacity, or one whose n + 1 overflows, ends with 161 before it
// touches the model; the capacity itself marches.
TEST(TimeMarch, NodeCountsBeyondTheCapacityEndBeforeAnyStep) {
  pevora::testing::install_throwing_end_hook();
  auto model = std::make_unique<ModelState>();
  const RunParameters set_up_for = rod(pevora::model::kMaxInterior, 0.1, 0.1, 0.5);
  pevora::model::set_up_model(set_up_for, *model);
  std::vector<unsigned char> as_set_up(sizeof(ModelState));
  std::memcpy(as_set_up.data(), model.get(), sizeof(ModelState));
  for (const std::int32_t nodes : {pevora::model::kMaxInterior + 1, INT32_MAX}) {
    RunParameters run = set_up_for;
    run.node_count = nodes;
    KeepingSink sink;
    try {
      pevora::model::march(*model, run, sink);
      ADD_FAILURE() << nodes << " nodes marched";
    } catch (const pevora::testing::FatalEnd& end) {
      EXPECT_EQ(end.exit_status, 161) << nodes;
    }
    EXPECT_EQ(sink.count, 0) << nodes;
    EXPECT_EQ(std::memcmp(as_set_up.data(), model.get(), sizeof(ModelState)), 0)
        << nodes << ": the model was written";
  }
  KeepingSink sink;
  EXPECT_EQ(pevora::model::march(*model, set_up_for, sink).steps, 1);
  pevora::runtime::set_end_hook(nullptr);
}

// Runs share nothing: decks marched on four threads at once give the bits of
// the same decks marched one after the other, while a fifth thread, whose own
// end hook throws, fails run after run with the program's report; this
// thread's hook stays its own.
TEST(TimeMarch, RunsOnThreadsShareNoState) {
  pevora::runtime::set_end_hook(&throw_status);
  const RunParameters decks[] = {rod(9, 0.01, 0.5, 0.5), rod(50, 1e-4, 0.01, 0.6),
                                 rod(3, 0.1, 1.0, 1.0), rod(20, 1e-3, 0.05, 0.0)};
  std::vector<std::vector<std::vector<std::uint64_t>>> serial;
  for (const RunParameters& run : decks) {
    KeepingSink sink;
    march(run, sink);
    serial.push_back(sink.profiles);
  }

  constexpr int kRounds = 20;
  int matching[4] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        KeepingSink sink;
        march(decks[t], sink);
        if (sink.profiles == serial[static_cast<std::size_t>(t)]) ++matching[t];
      }
    });
  }
  int failures = 0;
  std::string report;
  threads.emplace_back([&] {
    pevora::testing::install_throwing_end_hook();
    for (int r = 0; r < kRounds; ++r) {
      try {
        KeepingSink sink;
        march(rod(51, 0.01, 0.5, 0.5), sink);
      } catch (const pevora::testing::FatalEnd& end) {
        if (end.exit_status == 161) ++failures;
        report = end.report;
      }
    }
  });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(matching[t], kRounds) << "deck " << t;
  EXPECT_EQ(failures, kRounds);
  EXPECT_EQ(report.rfind("pevora: severe (161): Program Exception - array bounds exceeded\n", 0),
            0u)
      << report;
  KeepingSink sink;
  EXPECT_THROW(march(rod(51, 0.01, 0.5, 0.5), sink), int);
  pevora::testing::install_throwing_end_hook();
}

}  // namespace
