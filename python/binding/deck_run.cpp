#include "deck_run.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include "fp_scope.h"
#include "model/model_setup.h"
#include "platform/memory.h"
#include "runtime/end_hook.h"

namespace pevora::python {
namespace {

// The report the run ended with, "pevora: severe (161): Program Exception -
// array bounds exceeded", and its entry. Only reports reach here: the
// package routes no signal to the run's end.
[[noreturn]] void throw_failure(const runtime::RunEnding& ending) {
  RunFailure failure;
  if (ending.entry != nullptr) {
    failure.severe = ending.entry->severity == runtime::Severity::kSevere;
    failure.error_number = ending.entry->error_number;
    failure.text = std::string(ending.text);
  }
  failure.report_line = std::string(ending.report_line);
  throw failure;
}

// Keeps the profiles of steps k, 2k, ... as they come, and the latest step
// besides, so that the last one is kept whatever its number.
class KeepingSink final : public model::StepSink {
 public:
  KeepingSink(RunOutput& out, const RunRequest& request, std::size_t width)
      : out_(out),
        request_(request),
        width_(width),
        first_interior_(width > 2 ? 1 : 0),
        latest_(width) {}

  void take_step(std::int32_t step, double time, const double* u, std::int32_t) override {
    if (out_.nan_step == 0 && (step == 1 || std::isnan(u[first_interior_])))
      look_for_nan(step, time, u);
    if (step % request_.keep_every == 0) {
      out_.time.push_back(time);
      out_.u.insert(out_.u.end(), u, u + width_);
      kept_ = step;
    } else {
      latest_time_ = time;
      std::memcpy(latest_.data(), u, width_ * sizeof(double));
    }
    if (step % kCheckSteps == 0) {
      if (request_.cancel != nullptr && request_.cancel->load(std::memory_order_relaxed))
        throw Interrupted{};
      if (request_.at_checkpoint) request_.at_checkpoint(step);
    }
  }

  // The blow-up rule does not see a NaN: the run goes on with it, and the
  // warning names the step where it first showed, and its first node. A NaN
  // anywhere in u(1..n) reaches u(1), which the elimination's back
  // substitution computes last from all the others (x(i) = q(i) - p(i) x(i+1)),
  // and the ends never change: after the first step, u(1) alone tells.
  void look_for_nan(std::int32_t step, double time, const double* u) {
    std::size_t i = 0;
    while (i < width_ && !std::isnan(u[i])) ++i;
    if (i == width_) return;
    out_.nan_step = step;
    out_.nan_time = time;
    out_.nan_node = static_cast<std::int32_t>(i);
  }

  void finish(std::int32_t steps) {
    if (kept_ == steps) return;
    out_.time.push_back(latest_time_);
    out_.u.insert(out_.u.end(), latest_.begin(), latest_.end());
  }

 private:
  RunOutput& out_;
  const RunRequest& request_;
  std::size_t width_;
  std::size_t first_interior_;
  std::vector<double> latest_;
  double latest_time_ = 0.0;
  std::int32_t kept_ = 0;
};

// Room for the kept steps the deck's end time foretells (one more for the
// sum of steps that falls short of it), up to kReserveBytes: the vectors
// then never move while the march fills them, and the profiles' block is
// filled in huge pages where the system has them (a page fault per 4 KiB
// costs about as much as the march itself). A run that stops early gives the
// room back when it ends.
constexpr std::size_t kReserveBytes = std::size_t{256} << 20;

void reserve_kept(RunOutput& out, const model::RunParameters& run, std::int32_t keep_every,
                  std::size_t width) {
  double steps = static_cast<double>(model::kMaxSteps);
  if (run.time_step > 0.0 && run.end_time / run.time_step < steps)
    steps = std::max(1.0, std::ceil(run.end_time / run.time_step) + 1.0);
  const std::size_t kept = static_cast<std::size_t>(steps) / static_cast<std::size_t>(keep_every) +
                           1;
  const std::size_t rows = std::min(kept, kReserveBytes / (width * sizeof(double)));
  out.time.reserve(rows);
  out.u.reserve(rows * width);
}

void give_back_room(platform::BlockVector<double>& v) {
  if (v.size() < v.capacity() / 2) v.shrink_to_fit();
}

}  // namespace

ReportsThrow::ReportsThrow() : caller_mask_(platform::current_signal_mask()) {
  runtime::set_end_hook(&throw_failure, runtime::CallStackTable::kLeftOut);
}

ReportsThrow::~ReportsThrow() {
  runtime::set_end_hook(nullptr);
  platform::restore_signal_mask(caller_mask_);
}

RunOutput run_deck(const model::RunParameters& run, const RunRequest& request) {
  FpScope fp;
  ReportsThrow reports;
  auto model = std::make_unique<model::ModelState>();
  model::set_up_model(run, *model);
  // set_up_model has checked the node count: 0 .. kMaxInterior, or -1.
  const std::size_t width = run.node_count >= 0 ? static_cast<std::size_t>(run.node_count) + 2 : 1;
  RunOutput out;
  out.x.assign(model->x, model->x + width);
  reserve_kept(out, run, request.keep_every, width);
  KeepingSink sink(out, request, width);
  const model::MarchOutcome outcome = model::march(*model, run, sink);
  sink.finish(outcome.steps);
  give_back_room(out.time);
  give_back_room(out.u);
  out.steps = outcome.steps;
  out.stop = outcome.stop;
  return out;
}

}  // namespace pevora::python
