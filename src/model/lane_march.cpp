/*
 * Marches up to eight decks at once by keeping their rows interleaved and applying one vector step
 * to all of them. Each pass advances every lane's time, takes the shared step, then looks at the
 * lanes one by one: hands the profile to the feed if asked, tests the stop rules, and puts the
 * next deck into a lane whose deck has ended. Decks of unlike size share a pass because short
 * lanes are padded with rows that leave their values alone. The row and source counts the step
 * loops over are the largest of any lane, so they are taken again after a refill.
 */
#include "model/lane_march.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "model/lane_step.h"
#include "model/tdma.h"

namespace pevora::model {

namespace {

constexpr std::int32_t kMostLanes = 8;
constexpr std::int32_t kNodeRows = kMaxInterior + 2;
constexpr std::int32_t kSystemRows = kMaxInterior + 1;

// Every lane's rows side by side (row i of lane l at i * lanes + l), aligned
// for the widest vectors.
struct alignas(64) LaneArrays {
  // With 4 lanes, u(3) of lane 1 is element 3 * 4 + 1 = 13; fewer than 8 lanes leave the tail of
  // each array unused.
  double u[kNodeRows * kMostLanes];
  double a[kSystemRows * kMostLanes];
  double p[kSystemRows * kMostLanes];
  double pivot_reciprocal[kSystemRows * kMostLanes];
  double loss_coefficient[kSystemRows * kMostLanes];
  double source_term[kSystemRows * kMaxSources * kMostLanes];
  double d[kSystemRows * kMostLanes];
  double q[kSystemRows * kMostLanes];
  double diffusivity[kMostLanes];
  double spacing_sq[kMostLanes];
  double explicit_factor[kMostLanes];
  double peak[kMostLanes];
  std::int64_t node_count[kMostLanes];
  std::int32_t source_terms_at[kSystemRows];
};

struct Lane {
  const RunParameters* run = nullptr;  // nullptr: the lane is idle
  // The lane's own source counts per row, kept apart so that the shared maximum can fall again
  // when a deck leaves.
  std::int32_t terms_at[kSystemRows] = {};
  std::int32_t steps = 0;
  NextHanded handed{1, true};  // what the feed asks of the coming steps
};

using LaneStep = void (*)(const LaneRows&);

LaneStep step_of(std::int32_t lanes) {
  switch (lanes) {
    case 2: return &step_2_lanes;
    case 4: return &step_4_lanes;
    case 8: return &step_8_lanes;
  }
  std::abort();
}

class LaneMarch {
 public:
  LaneMarch(LaneFeed& feed, std::int32_t lanes)
      : feed_(feed),
        lanes_(lanes),
        step_(step_of(lanes)),
        arrays_(new LaneArrays()),
        model_(new ModelState()) {}

  void run() {
    bool any = false;
    // refill stands before the || so that it runs for every lane, even once a deck has been found.
    for (std::int32_t l = 0; l < lanes_; ++l) any = refill(l) || any;
    if (!any) return;
    note_rows();
    const LaneRows rows{n_,
                        arrays_->u,
                        arrays_->a,
                        arrays_->p,
                        arrays_->pivot_reciprocal,
                        arrays_->loss_coefficient,
                        arrays_->source_term,
                        arrays_->source_terms_at,
                        arrays_->diffusivity,
                        arrays_->spacing_sq,
                        arrays_->explicit_factor,
                        arrays_->node_count,
                        arrays_->d,
                        arrays_->q,
                        arrays_->peak};
    // Only n changes from step to step; the arrays stay where they are, so the pointers hold for
    // the whole run.
    LaneRows now = rows;
    const auto stride = static_cast<std::size_t>(lanes_);
    while (any) {
      // An idle lane's time stays 0 (its time step is 0) and is never looked at.
      for (std::int32_t l = 0; l < lanes_; ++l) time_[l] = time_[l] + time_step_[l];
      now.n = n_;
      step_(now);
      bool refilled = false;
      any = false;
      for (std::int32_t l = 0; l < lanes_; ++l) {
        Lane& lane = lane_[l];
        if (lane.run == nullptr) continue;
        const std::int32_t k = ++lane.steps;
        const double* u = arrays_->u + l;
        // u already points at the lane's column, so u[stride] is its u(1).
        if (k == lane.handed.step || (lane.handed.nan && std::isnan(u[stride])))
          lane.handed = feed_.take_step(l, k, time_[l], u, stride, lane.run->node_count);
        StopRule stop = StopRule::kEndTime;
        // The order decides which rule is reported when several hold. A NaN never raises the peak,
        // so such a profile runs on to the end time or the step limit.
        if (arrays_->peak[l] > kBlowUpLimit) stop = StopRule::kBlowUp;
        else if (time_[l] >= end_time_[l]) stop = StopRule::kEndTime;
        else if (k == kMaxSteps) stop = StopRule::kStepLimit;
        else {
          any = true;
          continue;
        }
        lane.run = nullptr;
        // The feed must see the final profile before refill overwrites the lane's column.
        feed_.ended(l, {k, stop}, time_[l], u, stride);
        any = refill(l) || any;
        refilled = true;
      }
      if (refilled) note_rows();
    }
  }

 private:
  // Puts the feed's next deck into lane l, or an idle lane of no rows.
  bool refill(std::int32_t l) {
    Lane& lane = lane_[l];
    ModelState& m = *model_;
    lane.run = feed_.next(l, m);
    lane.steps = 0;
    lane.handed = {1, true};
    const std::int32_t n = lane.run != nullptr ? lane.run->node_count : 0;
    time_[l] = 0.0;
    time_step_[l] = 0.0;
    if (lane.run != nullptr) {
      // As the deck's own march forms them, once.
      form_pivots(m.a, m.b, m.c, m.p, m.pivot_reciprocal, n, kMaxInterior);
      time_[l] = m.time;
      time_step_[l] = lane.run->time_step;
      end_time_[l] = lane.run->end_time;
    }
    LaneArrays& v = *arrays_;
    const auto at = [&](std::int32_t i) { return static_cast<std::size_t>(i * lanes_ + l); };
    for (std::int32_t i = 0; i < kNodeRows; ++i) v.u[at(i)] = i <= n + 1 ? m.u[i] : 0.0;
    for (std::int32_t i = 1; i < kSystemRows; ++i) {
      const bool real = i <= n;
      v.a[at(i)] = real ? m.a[i] : 0.0;
      v.p[at(i)] = real ? m.p[i] : 0.0;
      // With a and p at 0, a reciprocal of 1 makes the padded row an identity row.
      v.pivot_reciprocal[at(i)] = real ? m.pivot_reciprocal[i] : 1.0;
      v.loss_coefficient[at(i)] = real ? m.loss_coefficient[i] : 0.0;
      lane.terms_at[i] = real ? m.source_terms_at[i] : 0;
      // A lane with no source in a row where another has two still adds two terms. They are -0.0
      // because +0.0 would turn a value of -0.0 into +0.0.
      for (std::int32_t t = 0; t < kMaxSources; ++t)
        v.source_term[static_cast<std::size_t>((i * kMaxSources + t) * lanes_ + l)] =
            t < lane.terms_at[i] ? m.source_term[i][t] : -0.0;
    }
    v.diffusivity[l] = lane.run != nullptr ? lane.run->diffusivity : 0.0;
    // A divisor of 1 keeps an idle lane from dividing 0 by 0.
    v.spacing_sq[l] = lane.run != nullptr ? m.spacing_sq : 1.0;
    v.explicit_factor[l] = lane.run != nullptr ? m.explicit_factor : 0.0;
    v.node_count[l] = n;
    return lane.run != nullptr;
  }

  // The rows every step goes through: the most of any lane's.
  void note_rows() {
    // The step needs at least one row. For decks of 20 and 50 nodes this gives 50, and 20 once the
    // longer is replaced by one of 10.
    n_ = 1;
    for (const Lane& lane : lane_)
      if (lane.run != nullptr) n_ = std::max(n_, lane.run->node_count);
    for (std::int32_t i = 1; i < kSystemRows; ++i) {
      std::int32_t most = 0;
      for (std::int32_t l = 0; l < lanes_; ++l) most = std::max(most, lane_[l].terms_at[i]);
      arrays_->source_terms_at[i] = most;
    }
  }

  LaneFeed& feed_;
  std::int32_t lanes_;
  LaneStep step_;
  std::unique_ptr<LaneArrays> arrays_;
  // One model serves all lanes, since refill copies out what the steps need before the next deck
  // is set up.
  std::unique_ptr<ModelState> model_;  // each deck's set-up, before it enters its lane
  Lane lane_[kMostLanes];
  // Each lane's time, time step and end time: its deck's, side by side.
  double time_[kMostLanes] = {};
  double time_step_[kMostLanes] = {};
  double end_time_[kMostLanes] = {};
  std::int32_t n_ = 1;
};

}  // namespace

std::int32_t widest_lanes() {
  if (__builtin_cpu_supports("avx512f")) return 8;
  if (__builtin_cpu_supports("avx2")) return 4;
  return 2;
}

bool lanes_available(std::int32_t lanes) {
  return (lanes == 2 || lanes == 4 || lanes == 8) && lanes <= widest_lanes();
}

void march_lanes(LaneFeed& feed, std::int32_t lanes) {
  // Checked before any step runs, since a width the processor lacks would execute illegal
  // instructions.
  if (!lanes_available(lanes)) std::abort();
  LaneMarch(feed, lanes).run();
}

}  // namespace pevora::model
