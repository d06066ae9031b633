#include "driver/run_forecast.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

namespace pevora::driver {
namespace {

using model::kMaxInterior;

// Takes each step's profile in place of the result file. Ends the march by
// throwing once the budget is spent or the profile comes back bit for bit: a
// step is a function of the profile alone (the right-hand side is built from
// u and constants; the time enters only the records and the end-time rule),
// so every later step would repeat it.
class ForecastSink final : public model::StepSink {
 public:
  struct Halted {};
  static constexpr std::int32_t kWindow = 1000;

  void reset(std::int32_t budget) {
    step_ = 0;
    time_ = peak_ = back_ = nan_time_ = 0.0;
    nan_step_ = nan_node_ = 0;
    fixed_ = false;
    budget_ = budget;
  }

  void take_step(std::int32_t step, double time, const double* u,
                 std::int32_t node_count) override {
    step_ = step;
    time_ = time;
    peak_ = 0.0;
    const std::size_t nodes = static_cast<std::size_t>(node_count + 2);
    for (std::size_t i = 0; i < nodes; ++i) {
      if (std::fabs(u[i]) > peak_) peak_ = std::fabs(u[i]);
      if (nan_step_ == 0 && std::isnan(u[i])) {
        nan_step_ = step;
        nan_time_ = time;
        nan_node_ = static_cast<std::int32_t>(i);
      }
    }
    double& slot = peaks_[static_cast<std::size_t>(step % kWindow)];
    back_ = step > kWindow ? slot : 0.0;
    slot = peak_;
    if (step > 1 && std::memcmp(u, last_, nodes * sizeof(double)) == 0) {
      fixed_ = true;
      throw Halted{};
    }
    std::memcpy(last_, u, nodes * sizeof(double));
    if (step >= budget_) throw Halted{};
  }

  std::int32_t step_ = 0;
  double time_ = 0.0;
  double peak_ = 0.0;
  bool fixed_ = false;
  std::int32_t nan_step_ = 0;
  double nan_time_ = 0.0;
  std::int32_t nan_node_ = 0;
  // The peak kWindow steps back, or 0 when the march is not that long.
  double peak_back() const { return back_; }

 private:
  std::int32_t budget_ = 0;
  double last_[kMaxInterior + 2] = {};
  double peaks_[kWindow] = {};
  double back_ = 0.0;
};

// The step, after `from` at time `time`, at which the accumulated time
// reaches the end time, or 0 when no step up to the cap does.
std::int32_t end_time_step(const model::RunParameters& run, std::int32_t from, double time,
                           double& last_time) {
  for (std::int32_t k = from + 1; k <= model::kMaxSteps; ++k) {
    time = time + run.time_step;
    if (time >= run.end_time) {
      last_time = time;
      return k;
    }
  }
  last_time = time;
  return 0;
}

// The calling thread's sink, off the small stack. Built on its first use in
// zeroed thread storage: a sink among the threads' initial data (its vtable
// pointer makes it so) would be relocated and copied into the program's
// thread block at every start, for a check that most runs never make.
static_assert(std::is_trivially_destructible_v<ForecastSink>);

ForecastSink& thread_sink() {
  alignas(ForecastSink) thread_local unsigned char storage[sizeof(ForecastSink)];
  thread_local ForecastSink* sink = nullptr;
  if (sink == nullptr) sink = new (storage) ForecastSink;  // nothing to destroy
  return *sink;
}

}  // namespace

Forecast forecast_run(model::ModelState& model, const model::RunParameters& run,
                      long long record_budget) {
  const long long records_per_step = static_cast<long long>(run.node_count) + 2;
  ForecastSink& sink = thread_sink();
  // Past the step cap the budget never halts the march: the march ends first.
  const long long steps = record_budget / std::max(1LL, records_per_step);
  sink.reset(static_cast<std::int32_t>(std::clamp(steps, 1LL, model::kMaxSteps + 1LL)));
  Forecast f;
  bool halted = false;
  try {
    const model::MarchOutcome outcome = model::march(model, run, sink);
    f.steps = outcome.steps;
    f.stop = outcome.stop;
    f.last_time = sink.time_;
    f.marched = outcome.steps;
  } catch (const ForecastSink::Halted&) {
    halted = true;
  }
  f.nan_step = sink.nan_step_, f.nan_time = sink.nan_time_, f.nan_node = sink.nan_node_;
  if (!halted) return f;
  f.marched = sink.step_;
  // The stop rules of the step the march was halted at, in the march's order.
  if (sink.peak_ > model::kBlowUpLimit) {
    f.steps = sink.step_, f.stop = model::StopRule::kBlowUp, f.last_time = sink.time_;
    return f;
  }
  if (sink.time_ >= run.end_time) {
    f.steps = sink.step_, f.stop = model::StopRule::kEndTime, f.last_time = sink.time_;
    return f;
  }
  const std::int32_t end = end_time_step(run, sink.step_, sink.time_, f.last_time);
  f.steps = end != 0 ? end : model::kMaxSteps;
  f.stop = end != 0 ? model::StopRule::kEndTime : model::StopRule::kStepLimit;
  if (sink.fixed_) return f;
  // Not settled within the budget: a profile still growing is extrapolated
  // at its growth over the last steps.
  f.estimate = true;
  const double back = sink.peak_back();
  if (back > 0.0 && sink.peak_ > back && std::isfinite(sink.peak_)) {
    const double per_step = std::log(sink.peak_ / back) / ForecastSink::kWindow;
    f.growth = std::exp(per_step);
    const double more = std::ceil(std::log(model::kBlowUpLimit / sink.peak_) / per_step);
    if (more >= 0.0 && sink.step_ + more < static_cast<double>(f.steps)) {
      f.steps = sink.step_ + static_cast<std::int32_t>(std::max(1.0, more));
      f.stop = model::StopRule::kBlowUp;
      double t = sink.time_;
      for (std::int32_t k = sink.step_ + 1; k <= f.steps; ++k) t = t + run.time_step;
      f.last_time = t;
    }
  }
  return f;
}

}  // namespace pevora::driver
