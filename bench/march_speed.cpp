// Node-steps per second of the time march alone, as the program and the
// Python package's run() call it, against the march that formed the pivots
// in every step's TDMA and against the dependency chains a step cannot beat.
//
//   march_speed [--rounds R] [--steps K]
//
// The deck is bench/decks/large.dat (50 interior nodes, two sources, a point
// loss, theta 0.5), its end time cut to K steps (default 50,000, 2,500,000
// node-steps). The sink only counts the steps: no record is formatted or
// kept. Before timing, both marches run the deck to its end and every bit of
// every profile must agree. Then R rounds (default 21), each timing every
// variant once in an order that turns from round to round; the medians of the
// rounds' times and of the rounds' ratios are printed.
//
// Variants:
//   march         model::march: pivots formed once, row-to-row values in registers
//   before        the right-hand side, then TDMA on the whole system, every step
//   chain-once    the step's dependent operations alone with the pivots formed once:
//                 q = (d - a*q) * r down the rows, x = q - p*x back up
//   chain-every   the same with each pivot and its reciprocal formed in the sweep
//   lanes-W       model::march_lanes in W lanes (each width the machine takes), two
//                 decks a lane: the large deck with theta 0.5, 0.51, ...; the march
//                 alone, each step only counted (run_batch adds the keeping of steps)
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "model/lane_march.h"
#include "model/model_setup.h"
#include "model/run_parameters.h"
#include "model/tdma.h"
#include "model/time_march.h"

namespace {

using pevora::model::kMaxInterior;
using pevora::model::LaneFeed;
using pevora::model::MarchOutcome;
using pevora::model::ModelState;
using pevora::model::RunParameters;
using pevora::model::StepSink;
using pevora::model::StopRule;

// bench/decks/large.dat, with the end time the accumulated time reaches after
// exactly `steps` steps.
RunParameters large_deck(std::int32_t steps) {
  RunParameters run;
  run.length = 1.0;
  run.diffusivity = 0.1;
  run.decay = 0.1;
  run.rate_factor = 1.0;
  run.node_count = 50;
  run.time_step = 0.00001;
  run.theta = 0.5;
  run.source_count = 2;
  run.source_position[1] = 0.5;
  run.source_strength[1] = 2.0;
  run.source_position[2] = 0.25;
  run.source_strength[2] = 1.0;
  run.point_position = 0.75;
  run.point_decay = 5.0;
  double end = 0.0;
  for (std::int32_t k = 0; k < steps; ++k) end = end + run.time_step;
  run.end_time = end;
  return run;
}

class CountingSink final : public StepSink {
 public:
  void take_step(std::int32_t step, double time, const double*, std::int32_t) override {
    steps = step;
    last_time = time;
  }
  std::int32_t steps = 0;
  double last_time = 0.0;
};

// Folds the bits of every profile handed over into one value (FNV-1a).
class HashingSink final : public StepSink {
 public:
  void take_step(std::int32_t step, double time, const double* u,
                 std::int32_t node_count) override {
    steps = step;
    fold(std::bit_cast<std::uint64_t>(time));
    for (std::int32_t i = 0; i <= node_count + 1; ++i) fold(std::bit_cast<std::uint64_t>(u[i]));
  }
  std::int32_t steps = 0;
  std::uint64_t hash = 0xcbf29ce484222325u;

 private:
  void fold(std::uint64_t bits) {
    for (int b = 0; b < 8; ++b) hash = (hash ^ ((bits >> (8 * b)) & 0xffu)) * 0x100000001b3u;
  }
};

// Two decks a lane, their steps counted (and, when hashing, every step's bits
// folded in the lane's deck's hash, as HashingSink folds them).
class CountingFeed final : public LaneFeed {
 public:
  CountingFeed(const RunParameters& run, std::int32_t lanes, bool hashing) : hashing_(hashing) {
    for (std::int32_t k = 0; k < 2 * lanes; ++k) {
      RunParameters deck = run;
      deck.theta = run.theta + 0.01 * k;
      decks_.push_back(deck);
    }
    hashes_.assign(decks_.size(), 0xcbf29ce484222325u);
    outcomes_.resize(decks_.size());
  }

  const RunParameters* next(std::int32_t lane, ModelState& model) override {
    if (taken_ == decks_.size()) return nullptr;
    deck_of_[lane] = taken_;
    pevora::model::set_up_model(decks_[taken_], model);
    return &decks_[taken_++];
  }
  // Hashing, every step; else, as the package's run_batch with no step kept
  // but the last, every 1024th (where it looks for a cancel).
  pevora::model::NextHanded take_step(std::int32_t lane, std::int32_t step, double time,
                                      const double* u, std::size_t stride,
                                      std::int32_t node_count) override {
    if (!hashing_) return {(step / 1024 + 1) * std::int64_t{1024}, false};
    std::uint64_t& hash = hashes_[deck_of_[lane]];
    fold(hash, std::bit_cast<std::uint64_t>(time));
    for (std::int32_t i = 0; i <= node_count + 1; ++i)
      fold(hash, std::bit_cast<std::uint64_t>(u[i * stride]));
    return {step + 1, false};
  }
  void ended(std::int32_t lane, MarchOutcome outcome, double, const double*, std::size_t) override {
    steps += outcome.steps;
    outcomes_[deck_of_[lane]] = outcome;
  }

  std::int64_t steps = 0;
  const std::vector<RunParameters>& decks() const { return decks_; }
  std::uint64_t hash(std::size_t k) const { return hashes_[k]; }
  MarchOutcome outcome(std::size_t k) const { return outcomes_[k]; }

 private:
  static void fold(std::uint64_t& hash, std::uint64_t bits) {
    for (int b = 0; b < 8; ++b) hash = (hash ^ ((bits >> (8 * b)) & 0xffu)) * 0x100000001b3u;
  }

  bool hashing_;
  std::vector<RunParameters> decks_;
  std::vector<std::uint64_t> hashes_;
  std::vector<MarchOutcome> outcomes_;
  std::size_t taken_ = 0;
  std::size_t deck_of_[8] = {};
};

// The march as it was before the pivots were formed once: the right-hand side
// of every row, then TDMA on the whole system, in every step.
MarchOutcome march_before(ModelState& m, const RunParameters& run, StepSink& sink) {
  const std::int32_t n = run.node_count;
  for (std::int32_t k = 1; k <= pevora::model::kMaxSteps; ++k) {
    m.time = m.time + run.time_step;
    for (std::int32_t i = 1; i <= n; ++i) {
      const double s2 = (m.u[i + 1] - (m.u[i] * 2.0)) + m.u[i - 1];
      const double loss = m.loss_coefficient[i] * m.u[i];
      const double rate = ((run.diffusivity * s2) / m.spacing_sq) - loss;
      double d = (m.explicit_factor * rate) + m.u[i];
      for (std::int32_t t = 0; t < m.source_terms_at[i]; ++t) d = m.source_term[i][t] + d;
      m.d[i] = d;
    }
    pevora::model::TDMA(m.a, m.b, m.c, m.d, m.u, m.p, m.q, n, kMaxInterior);
    sink.take_step(k, m.time, m.u, n);
    double peak = 0.0;
    for (std::int32_t i = 0; i <= n + 1; ++i) {
      if (std::fabs(m.u[i]) > peak) peak = std::fabs(m.u[i]);
    }
    if (peak > pevora::model::kBlowUpLimit) return {k, StopRule::kBlowUp};
    if (m.time >= run.end_time) return {k, StopRule::kEndTime};
  }
  return {pevora::model::kMaxSteps, StopRule::kStepLimit};
}

// The deck's matrix with its pivots formed, and a right-hand side of ones,
// for the chain loops.
struct Rows {
  std::int32_t n;
  double a[kMaxInterior + 1], b[kMaxInterior + 1], c[kMaxInterior + 1];
  double p[kMaxInterior + 1], r[kMaxInterior + 1], d[kMaxInterior + 1];
};

Rows rows_of(const RunParameters& run) {
  auto m = std::make_unique<ModelState>();
  pevora::model::set_up_model(run, *m);
  Rows rows{};
  rows.n = run.node_count;
  std::copy(std::begin(m->a), std::end(m->a), rows.a);
  std::copy(std::begin(m->b), std::end(m->b), rows.b);
  std::copy(std::begin(m->c), std::end(m->c), rows.c);
  pevora::model::form_pivots(rows.a, rows.b, rows.c, rows.p, rows.r, rows.n, kMaxInterior);
  std::fill(std::begin(rows.d), std::end(rows.d), 1.0);
  return rows;
}

// The dependent operations of `steps` steps with the pivots formed once: each
// step's first row waits for the last of the step before, as in the march.
// Returns the last value, which the caller checks.
double chain_once(const Rows& rows, std::int32_t steps) {
  double q_kept[kMaxInterior + 1];
  double x = 0.0;
  for (std::int32_t k = 0; k < steps; ++k) {
    double q = x;
    for (std::int32_t i = 1; i <= rows.n; ++i) {
      q = (rows.d[i] - (rows.a[i] * q)) * rows.r[i];
      q_kept[i] = q;
    }
    x = q;
    for (std::int32_t i = rows.n - 1; i >= 1; --i) x = q_kept[i] - (rows.p[i] * x);
  }
  return x;
}

// The same with every pivot, its reciprocal and p formed in the sweep.
double chain_every(const Rows& rows, std::int32_t steps) {
  double q_kept[kMaxInterior + 1], p_kept[kMaxInterior + 1];
  double x = 0.0;
  for (std::int32_t k = 0; k < steps; ++k) {
    double q = x;
    double p = 0.0;
    for (std::int32_t i = 1; i <= rows.n; ++i) {
      const double r = 1.0 / (rows.b[i] - (rows.a[i] * p));
      p = r * rows.c[i];
      q = (rows.d[i] - (rows.a[i] * q)) * r;
      p_kept[i] = p;
      q_kept[i] = q;
    }
    x = q;
    for (std::int32_t i = rows.n - 1; i >= 1; --i) x = q_kept[i] - (p_kept[i] * x);
  }
  return x;
}

// Both marches over the whole deck, every profile's bits compared; the chain
// loops must give finite values of the solution's size.
bool check_output(const Rows& rows) {
  const RunParameters run = large_deck(96'154);
  auto after = std::make_unique<ModelState>();
  auto before = std::make_unique<ModelState>();
  pevora::model::set_up_model(run, *after);
  pevora::model::set_up_model(run, *before);
  HashingSink after_sink, before_sink;
  const MarchOutcome a = pevora::model::march(*after, run, after_sink);
  const MarchOutcome b = march_before(*before, run, before_sink);
  bool same = a.steps == b.steps && a.stop == b.stop && after_sink.hash == before_sink.hash &&
              std::memcmp(after->u, before->u, sizeof after->u) == 0 &&
              std::memcmp(after->d, before->d, sizeof after->d) == 0 &&
              std::memcmp(after->p, before->p, sizeof after->p) == 0 &&
              std::memcmp(after->q, before->q, sizeof after->q) == 0;
  if (!same || a.steps != 96'154 || a.stop != StopRule::kEndTime) {
    std::fprintf(stderr,
                 "march_speed: the marches differ (%d and %d steps, hashes %016llx %016llx)\n",
                 a.steps, b.steps, static_cast<unsigned long long>(after_sink.hash),
                 static_cast<unsigned long long>(before_sink.hash));
    return false;
  }
  for (const std::int32_t lanes : {2, 4, 8}) {
    if (!pevora::model::lanes_available(lanes)) continue;
    CountingFeed feed(run, lanes, true);
    pevora::model::march_lanes(feed, lanes);
    for (std::size_t k = 0; k < feed.decks().size(); ++k) {
      auto alone = std::make_unique<ModelState>();
      pevora::model::set_up_model(feed.decks()[k], *alone);
      HashingSink sink;
      const MarchOutcome o = pevora::model::march(*alone, feed.decks()[k], sink);
      const MarchOutcome l = feed.outcome(k);
      if (o.steps != l.steps || o.stop != l.stop || sink.hash != feed.hash(k)) {
        std::fprintf(stderr, "march_speed: deck %zu in %d lanes differs from its own march\n", k,
                     lanes);
        return false;
      }
    }
  }
  for (const double x : {chain_once(rows, 1000), chain_every(rows, 1000)}) {
    if (!(std::fabs(x) > 0.1 && std::fabs(x) < 10.0)) {
      std::fprintf(stderr, "march_speed: a chain loop gives %g\n", x);
      return false;
    }
  }
  return true;
}

enum Variant { kMarch, kBefore, kChainOnce, kChainEvery, kLanes2, kLanes4, kLanes8, kVariants };
constexpr const char* kNames[kVariants] = {"march",   "before",  "chain-once", "chain-every",
                                           "lanes-2", "lanes-4", "lanes-8"};
constexpr std::int32_t lanes_of(Variant v) { return v == kLanes2 ? 2 : v == kLanes4 ? 4 : 8; }

volatile double chain_result;  // keeps the chain loops' work

// Nanoseconds per node-step of one run of `variant`.
double time_once(Variant variant, const RunParameters& run, const Rows& rows) {
  auto m = std::make_unique<ModelState>();
  pevora::model::set_up_model(run, *m);
  CountingSink sink;
  const auto start = std::chrono::steady_clock::now();
  std::int32_t steps = 0;
  switch (variant) {
    case kMarch: steps = pevora::model::march(*m, run, sink).steps; break;
    case kBefore: steps = march_before(*m, run, sink).steps; break;
    case kChainOnce:
      steps = static_cast<std::int32_t>(std::lround(run.end_time / run.time_step));
      chain_result = chain_once(rows, steps);
      break;
    case kChainEvery:
      steps = static_cast<std::int32_t>(std::lround(run.end_time / run.time_step));
      chain_result = chain_every(rows, steps);
      break;
    case kLanes2:
    case kLanes4:
    case kLanes8: {
      CountingFeed feed(run, lanes_of(variant), false);
      pevora::model::march_lanes(feed, lanes_of(variant));
      const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() -
                                                            start;
      return took.count() / (static_cast<double>(feed.steps) * run.node_count);
    }
    case kVariants: break;
  }
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / (static_cast<double>(steps) * run.node_count);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

int positive_argument(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > 5'000'000) {
    std::fprintf(stderr, "march_speed: %s is not a count from 1 to 5000000\n", text);
    std::exit(2);
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 21;
  int steps = 50'000;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) {
      rounds = positive_argument(argv[++i]);
    } else if (i + 1 < argc && std::strcmp(argv[i], "--steps") == 0) {
      steps = positive_argument(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: march_speed [--rounds R] [--steps K]\n");
      return 2;
    }
  }
  const RunParameters run = large_deck(steps);
  const Rows rows = rows_of(run);
  if (!check_output(rows)) return 1;
  std::printf("march_speed: both marches agree to the bit over 96,154 steps of the large deck\n");

  std::vector<Variant> timed;
  for (int v = 0; v < kVariants; ++v) {
    const auto variant = static_cast<Variant>(v);
    if (v < kLanes2 || pevora::model::lanes_available(lanes_of(variant))) timed.push_back(variant);
  }
  const std::size_t count = timed.size();
  std::vector<double> ns[kVariants];
  std::vector<double> before_vs_march, march_vs_once, before_vs_every, march_vs_lanes[kVariants];
  for (int r = 0; r < rounds; ++r) {
    double t[kVariants];
    for (std::size_t v = 0; v < count; ++v) {
      const Variant variant = timed[(v + static_cast<std::size_t>(r)) % count];
      t[variant] = time_once(variant, run, rows);
      ns[variant].push_back(t[variant]);
    }
    before_vs_march.push_back(t[kBefore] / t[kMarch]);
    march_vs_once.push_back(t[kMarch] / t[kChainOnce]);
    before_vs_every.push_back(t[kBefore] / t[kChainEvery]);
    for (std::size_t v = kLanes2; v < count; ++v)
      march_vs_lanes[timed[v]].push_back(t[kMarch] / t[timed[v]]);
  }

  std::printf("%d rounds of %d steps x %d nodes; medians:\n", rounds, steps, run.node_count);
  std::printf("  %-12s %13s %16s\n", "variant", "ns/node-step", "node-steps/s");
  for (const Variant v : timed) {
    const double m = median(ns[v]);
    std::printf("  %-12s %13.2f %16.3e\n", kNames[v], m, 1e9 / m);
  }
  for (std::size_t v = kLanes2; v < count; ++v)
    std::printf("  march / %-16s %5.2f\n", kNames[timed[v]], median(march_vs_lanes[timed[v]]));
  const double speed_up = median(before_vs_march);
  const double to_limit = median(march_vs_once);
  std::printf("  before / march           %5.2f\n", speed_up);
  std::printf("  before / chain-every     %5.2f\n", median(before_vs_every));
  std::printf("  march / chain-once       %5.2f   goal: at most 1.50 (%s)\n", to_limit,
              to_limit <= 1.5 ? "met" : "missed");
  return 0;
}
