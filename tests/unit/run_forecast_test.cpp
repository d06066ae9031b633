// The forecast of a run against the run's own march: the same steps, stop
// rule and last time, exactly, wherever the march in memory goes all the way
// or reaches a profile that repeats; past the budget, an estimate that says
// so and lands near the true blow-up step.
#include "driver/run_forecast.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/check_findings.h"

#include "model/model_setup.h"
#include "model/run_parameters.h"
#include "model/time_march.h"
#include "platform/system_calls.h"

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

// ---- What --check finds: the step's growth, against the march's --------

namespace growth {

using pevora::driver::check_findings_of;
using pevora::driver::CheckFindings;
using pevora::driver::FindingKind;
using pevora::driver::Stability;
using Verdict = pevora::driver::Stability::Verdict;

std::string deck_text(const std::string& rod, const std::string& time, const std::string& point) {
  return "rod\n" + rod + "\ntime\n" + time + "\nsources\n0\nsource lines\npoint loss\n" + point +
         "\n";
}

// Rescales the profile after each step and ends the march after kSteps,
// measuring the mean growth of its largest magnitude over the second half.
class Growth final : public pevora::model::StepSink {
 public:
  static constexpr std::int32_t kSteps = 6000;
  explicit Growth(ModelState& m) : m_(m) {}
  void take_step(std::int32_t step, double, const double*, std::int32_t n) override {
    double size = 0.0;
    for (std::int32_t i = 1; i <= n; ++i)
      size = std::isnan(m_.u[i]) || std::isnan(size) ? NAN : std::fmax(size, std::fabs(m_.u[i]));
    if (step > kSteps / 2) log_sum += std::log(size);
    if (size > 0.0 && std::isfinite(size))
      for (std::int32_t i = 1; i <= n; ++i) m_.u[i] /= size;
    if (step == kSteps) throw Done{};
  }
  struct Done {};
  double log_sum = 0.0;

 private:
  ModelState& m_;
};

// The per-step growth of the deck's march without sources, from a start
// with a share in every mode.
double measured_growth(RunParameters run) {
  run.source_count = 0;
  run.end_time = INFINITY;
  pevora::model::set_up_model(run, model);
  unsigned seed = 7;
  for (std::int32_t i = 1; i <= run.node_count; ++i) {
    seed = seed * 1103515245u + 12345u;
    model.u[i] = static_cast<double>(seed % 1000) / 1000.0 - 0.5;
  }
  Growth growth(model);
  try {
    pevora::model::march(model, run, growth);
  } catch (const Growth::Done&) {
  }
  return std::exp(growth.log_sum / (Growth::kSteps - Growth::kSteps / 2));
}

bool has(const std::vector<pevora::driver::Finding>& findings, FindingKind kind) {
  for (const auto& f : findings)
    if (f.kind == kind) return true;
  return false;
}

// Decks whose growth is known, each verdict against the growth the march
// shows: an unstable verdict exactly where the march grows by more than the
// tolerance, and the growth factor told within 1 % of the measured one.
TEST(CheckFindings, StabilityIsTheMarchsGrowth) {
  const struct {
    const char* name;
    std::string deck;
    Verdict verdict;
    int status;
  } cases[] = {
      {"a strong point loss", deck_text("1.0 1.0 0.0 1.0 9", "0.004 1.0 0.0", "0.5 600.0"),
       Verdict::kAlternating, 1},
      {"a weak point loss", deck_text("1.0 1.0 0.0 1.0 9", "0.004 1.0 0.0", "0.5 5.0"),
       Verdict::kStable, 0},
      {"a strong point loss tied between two nodes",
       deck_text("1.0 1.0 0.0 1.0 9", "0.004 1.0 0.5", "0.45 900.0"), Verdict::kStable, 1},
      {"a tied point loss, explicit", deck_text("1.0 1.0 0.0 1.0 9", "0.004 1.0 0.0", "0.45 600.0"),
       Verdict::kAlternating, 1},
      {"a negative time step", deck_text("1.0 1.0 0.0 1.0 9", "-0.002 1.0 0.5", "0.3 0.0"),
       Verdict::kGrows, 1},
      {"a negative time step, the left side indefinite",
       deck_text("1.0 1.0 0.0 1.0 9", "-0.01 1.0 0.5", "0.3 0.0"), Verdict::kGrows, 1},
      {"r just past 1/2, stable", deck_text("1.0 1.0 0.0 1.0 9", "0.0051 1.0 0.0", "0.3 0.0"),
       Verdict::kStable, 0},
      {"r further past 1/2, unstable", deck_text("1.0 1.0 0.0 1.0 9", "0.0052 1.0 0.0", "0.3 0.0"),
       Verdict::kAlternating, 1},
      {"Crank-Nicolson with large steps",
       deck_text("1.0 1.0 0.0 1.0 50", "10.0 100.0 0.5", "0.3 5.0"), Verdict::kStable, 0},
      {"a negative decay, explicit", deck_text("1.0 1.0 -50.0 1.0 9", "0.001 0.05 0.0", "0.3 0.0"),
       Verdict::kGrowsAsTheModel, 0},
      {"a length of 0: NaN", deck_text("0.0 1.0 0.0 1.0 9", "0.01 0.5 0.5", "0.3 0.0"),
       Verdict::kNotANumber, 1},
  };
  for (const auto& c : cases) {
    const CheckFindings f = check_findings_of(c.deck, "");
    ASSERT_TRUE(f.has_model) << c.name;
    EXPECT_EQ(f.stability.verdict, c.verdict) << c.name;
    EXPECT_EQ(f.status, c.status) << c.name;
    const double measured = measured_growth(f.run);
    if (c.verdict == Verdict::kNotANumber) {
      EXPECT_TRUE(std::isnan(measured)) << c.name;
      continue;
    }
    EXPECT_EQ(f.stability.stable() || c.verdict == Verdict::kGrowsAsTheModel,
              measured <= 1.0 + 1e-6 || c.verdict == Verdict::kGrowsAsTheModel)
        << c.name << ": measured " << measured;
    EXPECT_NEAR(f.stability.step.growth, measured, measured * 0.01) << c.name;
    EXPECT_EQ(has(f.warnings, FindingKind::kUnstable), !f.stability.stable()) << c.name;
  }
}

// A negative time step and a NaN profile are warnings of their own, the
// NaN with the first step that holds it.
TEST(CheckFindings, NegativeStepAndNaNAreWarned) {
  const CheckFindings back = check_findings_of(
      deck_text("1.0 1.0 0.0 1.0 9", "-0.002 1.0 0.5", "0.3 0.0"), "");
  EXPECT_TRUE(has(back.warnings, FindingKind::kNegativeTimeStep));
  const CheckFindings nan = check_findings_of(
      deck_text("0.0 1.0 0.0 1.0 9", "0.01 0.5 0.5", "0.3 0.0"), "");
  EXPECT_EQ(nan.forecast.march.nan_step, 1);
  ASSERT_TRUE(has(nan.warnings, FindingKind::kNotANumber));
  EXPECT_EQ(nan.status, 1);
}

// The free space comes from statvfs through the system-call table: a file
// system with 1 MiB free gets the note, the status unchanged.
int one_mebibyte_free(const char*, struct statvfs* st) {
  *st = {};
  st->f_frsize = 4096;
  st->f_bavail = 256;
  return 0;
}

TEST(CheckFindings, ResultFileBeyondTheFreeSpaceIsNoted) {
  const std::string deck = deck_text("1.0 1.0 0.0 1.0 9", "0.01 25.0 0.5", "0.3 5.0");
  EXPECT_FALSE(has(check_findings_of(deck, "/").notes, FindingKind::kNoRoom));
  pevora::platform::system_calls.statvfs = &one_mebibyte_free;
  const CheckFindings f = check_findings_of(deck, "/");
  pevora::platform::system_calls = pevora::platform::system_functions();
  EXPECT_EQ(f.forecast.bytes, 2500LL * 11 * 47);
  EXPECT_EQ(f.forecast.free_bytes, 1048576u);
  EXPECT_EQ(f.status, 0);
  ASSERT_EQ(f.notes.size(), 1u);
  EXPECT_EQ(f.notes[0].kind, FindingKind::kNoRoom);
  EXPECT_EQ(f.notes[0].text,
            "pevora.out would take 1.29 MB, more than the 1.05 MB free on the file system of this "
            "folder (as statvfs reports it; a quota is not seen): a run would fail when the file "
            "system fills");
}

}  // namespace growth

}  // namespace
