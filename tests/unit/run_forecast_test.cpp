// The forecast of a run against the run's own march: the same steps, stop
// rule and last time, exactly, wherever the march in memory goes all the way
// or reaches a profile that repeats; past the budget, an estimate that says
// so and lands near the true blow-up step.
#include "driver/run_forecast.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "model/model_setup.h"
#include "model/run_parameters.h"
#include "model/time_march.h"

namespace {

using pevora::driver::forecast_run;
using pevora::model::ModelState;
using pevora::model::RunParameters;
using pevora::model::StopRule;

// Counts the steps and keeps the last time, nothing else.
class Counting final : public pevora::model::StepSink {
 public:
  void take_step(std::int32_t, double time, const double*, std::int32_t) override {
    last_time = time;
  }
  double last_time = 0.0;
};

RunParameters deck(std::int32_t nodes, double time_step, double end_time, double theta) {
  RunParameters run;
  run.length = 1.0;
  run.diffusivity = 1.0;
  run.rate_factor = 1.0;
  run.node_count = nodes;
  run.time_step = time_step;
  run.end_time = end_time;
  run.theta = theta;
  return run;
}

ModelState model;  // static: 8 KiB

TEST(RunForecast, IsTheMarchItself) {
  RunParameters source = deck(9, 0.01, 100.0, 1.0);
  source.source_count = 1;
  source.source_position[1] = 0.5;
  source.source_strength[1] = 2000.0;  // a stable scheme that passes 10
  const struct {
    const char* name;
    RunParameters run;
    StopRule stop;
  } cases[] = {
      {"the end time", deck(9, 0.01, 0.5, 0.5), StopRule::kEndTime},
      {"the end time overshot", deck(9, 0.1, 1.0, 0.5), StopRule::kEndTime},
      {"an end time before the first step", deck(3, 0.01, -1.0, 0.5), StopRule::kEndTime},
      {"an unstable explicit scheme", deck(20, 0.0014, 0.5, 0.0), StopRule::kBlowUp},
      {"a stable scheme under a strong source", source, StopRule::kBlowUp},
      {"a time step of 0: the profile repeats", deck(3, 0.0, 0.5, 0.5), StopRule::kStepLimit},
      {"a steady state reached long before the end", deck(3, 0.5, 4000.0, 1.0), StopRule::kEndTime},
  };
  for (const auto& c : cases) {
    pevora::model::set_up_model(c.run, model);
    const auto f = forecast_run(model, c.run);
    pevora::model::set_up_model(c.run, model);
    Counting counting;
    const auto outcome = pevora::model::march(model, c.run, counting);
    EXPECT_EQ(f.steps, outcome.steps) << c.name;
    EXPECT_EQ(f.stop, outcome.stop) << c.name;
    EXPECT_EQ(outcome.stop, c.stop) << c.name;
    EXPECT_EQ(f.last_time, counting.last_time) << c.name;
    EXPECT_FALSE(f.estimate) << c.name;
  }
}

// An explicit scheme just past its limit grows by about 1.0005 a step; with a
// budget of 2,000 steps the rest is extrapolated.
TEST(RunForecast, PastTheBudgetExtrapolatesTheGrowth) {
  const RunParameters run = deck(9, 0.0051267, 1e9, 0.0);
  pevora::model::set_up_model(run, model);
  Counting counting;
  const auto outcome = pevora::model::march(model, run, counting);
  ASSERT_EQ(outcome.stop, StopRule::kBlowUp);
  ASSERT_GT(outcome.steps, 4000);

  pevora::model::set_up_model(run, model);
  const auto f = forecast_run(model, run, 2000 * 11);
  EXPECT_TRUE(f.estimate);
  EXPECT_EQ(f.marched, 2000);
  EXPECT_EQ(f.stop, StopRule::kBlowUp);
  EXPECT_GT(f.growth, 1.0);
  EXPECT_LE(std::abs(f.steps - outcome.steps), outcome.steps / 100)
      << f.steps << " against " << outcome.steps;

  // Not growing: the end-time step is still found by the time's additions.
  const RunParameters slow = deck(9, 0.001, 3.0, 0.5);
  pevora::model::set_up_model(slow, model);
  const auto g = forecast_run(model, slow, 100 * 11);
  EXPECT_TRUE(g.estimate);
  EXPECT_EQ(g.stop, StopRule::kEndTime);
  pevora::model::set_up_model(slow, model);
  EXPECT_EQ(g.steps, pevora::model::march(model, slow, counting).steps);
  EXPECT_EQ(g.last_time, counting.last_time);
}

}  // namespace
