#include "deck_run.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include "block_memory.h"
#include "fp_scope.h"
#include "model/lane_march.h"
#include "model/model_setup.h"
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

// The values u[0], u[stride], ...: one lane of decks marched side by side.
struct Strided {
  using iterator_category = std::forward_iterator_tag;
  using value_type = double;
  using difference_type = std::ptrdiff_t;
  using pointer = const double*;
  using reference = const double&;

  const double* at;
  std::size_t stride;

  reference operator*() const { return *at; }
  Strided& operator++() {
    at += stride;
    return *this;
  }
  Strided operator++(int) {
    Strided before = *this;
    at += stride;
    return before;
  }
  bool operator==(const Strided& other) const { return at == other.at; }
};

// Keeps the profiles of steps k, 2k, ... as they come, and the latest step
// besides, so that the last one is kept whatever its number.
class KeepingSink final : public model::StepSink {
 public:
  KeepingSink(RunOutput& out, const RunRequest& request, std::size_t width)
      : out_(out), request_(request), width_(width), first_interior_(width > 2 ? 1 : 0) {}

  void take_step(std::int32_t step, double time, const double* u, std::int32_t) override {
    keep(step, time, u, 1);
  }

  // The step's profile, u(i) at u[i * stride]. A step not kept is not
  // copied: the last one's profile comes to finish, from the model or the
  // lane where the march left it. Returns what the later steps need of
  // keep: the next step kept or checked, and a step whose u(1) is the first
  // NaN (the lanes hand only those, and the first step).
  model::NextHanded keep(std::int32_t step, double time, const double* u, std::size_t stride) {
    if (out_.nan_step == 0 && (step == 1 || std::isnan(u[first_interior_ * stride])))
      look_for_nan(step, time, u, stride);
    if (step == next_kept_) {
      next_kept_ += request_.keep_every;
      out_.time.push_back(time);
      append(u, stride);
      kept_ = step;
    }
    if (step % kCheckSteps == 0) {
      if (request_.cancel != nullptr && request_.cancel->load(std::memory_order_relaxed))
        throw Interrupted{};
      if (request_.at_checkpoint) request_.at_checkpoint(step);
    }
    const std::int64_t checked = (step / kCheckSteps + 1) * std::int64_t{kCheckSteps};
    return {std::min(next_kept_, checked), out_.nan_step == 0};
  }

  void append(const double* u, std::size_t stride) {
    if (stride == 1) {
      out_.u.insert(out_.u.end(), u, u + width_);
      return;
    }
    out_.u.insert(out_.u.end(), Strided{u, stride}, Strided{u + width_ * stride, stride});
  }

  // The blow-up rule does not see a NaN: the run goes on with it, and the
  // warning names the step where it first showed, and its first node. A NaN
  // anywhere in u(1..n) reaches u(1), which the elimination's back
  // substitution computes last from all the others (x(i) = q(i) - p(i) x(i+1)),
  // and the ends never change: after the first step, u(1) alone tells.
  void look_for_nan(std::int32_t step, double time, const double* u, std::size_t stride) {
    std::size_t i = 0;
    while (i < width_ && !std::isnan(u[i * stride])) ++i;
    if (i == width_) return;
    out_.nan_step = step;
    out_.nan_time = time;
    out_.nan_node = static_cast<std::int32_t>(i);
  }

  // The last step kept too, given its time and profile (keep's u and stride).
  void finish(std::int32_t steps, double time, const double* u, std::size_t stride) {
    if (kept_ == steps) return;
    out_.time.push_back(time);
    append(u, stride);
  }

 private:
  RunOutput& out_;
  const RunRequest& request_;
  std::size_t width_;
  std::size_t first_interior_;
  std::int32_t kept_ = 0;
  std::int64_t next_kept_ = request_.keep_every;  // the next step to keep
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

void give_back_room(python::BlockVector<double>& v) {
  if (v.size() < v.capacity() / 2) v.shrink_to_fit();
}

}  // namespace

ReportsThrow::ReportsThrow() : caller_mask_(python::current_signal_mask()) {
  runtime::set_end_hook(&throw_failure, runtime::CallStackTable::kLeftOut);
}

ReportsThrow::~ReportsThrow() {
  runtime::set_end_hook(nullptr);
  python::restore_signal_mask(caller_mask_);
}

namespace {

// The deck's output before its march: the positions, and room for its kept
// steps.
RunOutput output_of(const model::RunParameters& run, const model::ModelState& model,
                    std::int32_t keep_every) {
  // set_up_model has checked the node count: 0 .. kMaxInterior, or -1.
  const std::size_t width = run.node_count >= 0 ? static_cast<std::size_t>(run.node_count) + 2 : 1;
  RunOutput out;
  out.x.assign(model.x, model.x + width);
  reserve_kept(out, run, keep_every, width);
  return out;
}

// After the sink's finish.
void finish_output(RunOutput& out, const model::MarchOutcome& outcome) {
  give_back_room(out.time);
  give_back_room(out.u);
  out.steps = outcome.steps;
  out.stop = outcome.stop;
}

// The march of one deck, as the program marches it, in the floating-point
// environment and with the reports the caller has set.
RunOutput march_deck(const model::RunParameters& run, const RunRequest& request,
                     model::ModelState& model) {
  model::set_up_model(run, model);
  RunOutput out = output_of(run, model, request.keep_every);
  KeepingSink sink(out, request, out.x.size());
  const model::MarchOutcome outcome = model::march(model, run, sink);
  sink.finish(outcome.steps, model.time, model.u, 1);  // the march leaves its last step there
  finish_output(out, outcome);
  return out;
}

// The queue's decks for the lanes: each one's output filled as its steps
// come, handed on when its march ends.
class LaneDecks final : public model::LaneFeed {
 public:
  LaneDecks(DeckQueue& queue, const RunRequest& request) : queue_(queue), request_(request) {}

  const model::RunParameters* next(std::int32_t lane, model::ModelState& model) override {
    Slot& slot = slots_[lane];
    slot.sink.reset();
    std::size_t number = 0;
    model::RunParameters run;
    while (queue_.next(number, run)) {
      RunOutput alone;
      try {
        // Its own scope: what the queue does with a deck may take the ends
        // of runs for a while, and give them back to the process.
        ReportsThrow reports;
        if (run.node_count >= 1) {
          model::set_up_model(run, model);
        } else {
          // No row to march (or the capacity report): the deck's own march.
          alone = march_deck(run, request_, model);
        }
      } catch (const RunFailure& failure) {
        queue_.failed(number, failure);
        continue;
      }
      if (run.node_count < 1) {
        queue_.done(number, run, std::move(alone));
        continue;
      }
      slot.number = number;
      slot.run = run;
      slot.out = output_of(slot.run, model, request_.keep_every);
      slot.sink.emplace(slot.out, request_, slot.out.x.size());
      return &slot.run;
    }
    return nullptr;
  }

  model::NextHanded take_step(std::int32_t lane, std::int32_t step, double time, const double* u,
                              std::size_t stride, std::int32_t) override {
    return slots_[lane].sink->keep(step, time, u, stride);
  }

  void ended(std::int32_t lane, model::MarchOutcome outcome, double time, const double* u,
             std::size_t stride) override {
    Slot& slot = slots_[lane];
    slot.sink->finish(outcome.steps, time, u, stride);
    finish_output(slot.out, outcome);
    slot.sink.reset();
    queue_.done(slot.number, slot.run, std::move(slot.out));
  }

 private:
  struct Slot {
    std::size_t number = 0;
    model::RunParameters run;
    RunOutput out;
    std::optional<KeepingSink> sink;
  };

  DeckQueue& queue_;
  const RunRequest& request_;
  Slot slots_[8];
};

}  // namespace

RunOutput run_deck(const model::RunParameters& run, const RunRequest& request) {
  FpScope fp;
  ReportsThrow reports;
  auto model = std::make_unique<model::ModelState>();
  return march_deck(run, request, *model);
}

void run_decks(DeckQueue& queue, const RunRequest& request, std::int32_t lanes) {
  FpScope fp;
  ReportsThrow reports;
  auto decks = std::make_unique<LaneDecks>(queue, request);
  model::march_lanes(*decks, lanes);
}

}  // namespace pevora::python
