// The model against mathematics. Decks made here are run by the built program
// and its records, read through the one reader of the record form, are
// compared with references computed here in long double, apart from the code
// under test: the exact solution of the discrete scheme by its sine modes,
// the steady state of the discrete system, and the solutions exact in time
// and in space, from which the orders of accuracy are measured.
//
// A record carries seven digits, so the bound of a comparison is half a unit
// in the record's seventh digit, plus the rounding that the march's doubles
// gather over its steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "test_support.h"
#include "textio/record_format.h"
#include "textio/result_record_reader.h"

namespace {

using Real = long double;
constexpr Real kPi = std::numbers::pi_v<long double>;
constexpr double kBlowUpLimit = 10.0;
constexpr std::size_t kRecord = pevora::testing::kRecord;
using pevora::textio::field_of;
using pevora::textio::RecordField;

// ---------------------------------------------------------------------------
// Decks

struct Source {
  double position, strength;
  std::int32_t node;  // where the assignment rule puts it; 0 for no node
};

struct Case {
  const char* name;
  double length = 1.0, diffusivity = 1.0, decay = 0.0, rate_factor = 1.0;
  std::int32_t nodes = 9;
  double time_step = 0.01, end_time = 0.1, theta = 0.5;
  std::vector<Source> sources = {};
  double point_position = 0.0, point_decay = 0.0;
  // Where the point loss acts: the nodes whose diagonal holds it and the one
  // node whose right-hand side does (they differ only at a tie).
  std::vector<std::int32_t> point_diagonal_nodes = {};
  std::int32_t point_node = 0;
};

// The shortest text that reads back as the same double, so the program and
// the references start from the very same values.
std::string text(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string deck_of(const Case& c) {
  std::string sources = std::to_string(c.sources.size()) + "\nsource positions and strengths";
  for (const Source& s : c.sources) sources += "\n" + text(s.position) + " " + text(s.strength);
  return pevora::testing::deck({
      .rod = text(c.length) + " " + text(c.diffusivity) + " " + text(c.decay) + " " +
             text(c.rate_factor) + " " + std::to_string(c.nodes),
      .time = text(c.time_step) + " " + text(c.end_time) + " " + text(c.theta),
      .sources = sources,
      .point = text(c.point_position) + " " + text(c.point_decay),
  });
}

// ---------------------------------------------------------------------------
// Records

// One step of the result file: nodes 0..N+1.
struct Profile {
  double time = 0.0;
  std::vector<double> x, u;
  std::vector<double> half_unit;  // half a unit in the seventh digit of each value
};

// The number of one field, through the reader's table form ("0.1234568E-05",
// "nan", "inf"), and half a unit in its seventh digit.
double field_number(const char* field, double* half_unit = nullptr) {
  char table[pevora::textio::kTableNumberMax];
  const char* end = pevora::textio::write_table_number(field, table);
  double value = 0.0;
  std::from_chars(table, end, value);
  if (half_unit != nullptr) {
    const char* letter = std::find(static_cast<const char*>(table), end, 'E');
    int exponent = 0;
    if (letter != end) std::from_chars(letter + 1 + (letter[1] == '+'), end, exponent);
    *half_unit = letter != end ? 0.5 * std::pow(10.0, exponent - 7) : 0.0;
  }
  return value;
}

std::vector<Profile> profiles_of(const std::string& file, std::int32_t nodes) {
  const std::size_t per_step = static_cast<std::size_t>(nodes) + 2;
  EXPECT_EQ(file.size() % (per_step * kRecord), 0u) << "not whole steps";
  std::vector<Profile> steps(file.size() / (per_step * kRecord));
  for (std::size_t k = 0; k < steps.size(); ++k) {
    Profile& p = steps[k];
    for (std::size_t i = 0; i < per_step; ++i) {
      const char* record = file.data() + (k * per_step + i) * kRecord;
      const auto fault = pevora::textio::check_record(record);
      EXPECT_EQ(fault, pevora::textio::RecordFault::kNone)
          << pevora::textio::describe_fault(fault, record);
      const double time = field_number(field_of(record, RecordField::kTime));
      if (i == 0) p.time = time;
      EXPECT_EQ(time, p.time) << "step " << k + 1 << " record " << i;
      p.x.push_back(field_number(field_of(record, RecordField::kPosition)));
      double half_unit = 0.0;
      p.u.push_back(field_number(field_of(record, RecordField::kValue), &half_unit));
      p.half_unit.push_back(half_unit);
    }
  }
  return steps;
}

// ---------------------------------------------------------------------------
// References

// The scheme on the interior nodes is (I + θ·s·L) u' = (I − (1−θ)·s·L) u + s·q,
// s = rate_factor·time_step, L = D·K/h² + decay, K = tridiag(−1, 2, −1), q the
// nodal source strengths. K has the eigenvectors v_k(i) = sin(kπi/(N+1)) with
// eigenvalues μ_k = 4 sin²(kπ/(2(N+1))); so u = L⁻¹q + Σ_k w_k·v_k, and each
// step multiplies w_k by g_k = (1 − (1−θ)z_k) / (1 + θz_k), z_k = s·λ_k,
// λ_k = D·μ_k/h² + decay. Valid without a point loss.
class Modes {
 public:
  explicit Modes(const Case& c) : n_(c.nodes), mode_(n_ + 1, std::vector<Real>(n_ + 2)) {
    const Real h = Real(c.length) / (n_ + 1);
    const Real step_factor = Real(c.rate_factor) * Real(c.time_step);
    std::vector<Real> q(n_ + 2, 0.0L);
    for (const Source& s : c.sources)
      if (s.node != 0) q[s.node] += s.strength;
    steady_.assign(n_ + 2, 0.0L);
    std::vector<Real> start(n_ + 2, 0.0L);
    for (int k = 1; k <= n_; ++k) {
      const Real half_angle = k * kPi / (2 * (n_ + 1));
      lambda_.push_back(Real(c.diffusivity) * 4 * std::sin(half_angle) * std::sin(half_angle) /
                            (h * h) +
                        Real(c.decay));
      const Real z = step_factor * lambda_.back();
      amplification_.push_back((1 - (1 - Real(c.theta)) * z) / (1 + Real(c.theta) * z));
      for (int i = 1; i <= n_; ++i) mode_[k][i] = std::sin(k * kPi * i / (n_ + 1));
      const Real steady_k = projection(k, q) / lambda_.back();
      for (int i = 1; i <= n_; ++i) steady_[i] += steady_k * mode_[k][i];
    }
    for (int i = 1; i <= n_; ++i) start[i] = 1 - steady_[i];
    for (int k = 1; k <= n_; ++k) weight_.push_back(projection(k, start));
    rate_factor_ = c.rate_factor;
  }

  // The profile after `steps` steps of the scheme.
  std::vector<Real> after_steps(int steps) const {
    std::vector<Real> factor;
    for (Real g : amplification_) factor.push_back(std::pow(g, Real(steps)));
    return combine(factor);
  }
  // The profile at time t of the solution exact in time on this grid.
  std::vector<Real> at_time(Real t) const {
    std::vector<Real> factor;
    for (Real lambda : lambda_) factor.push_back(std::exp(-rate_factor_ * lambda * t));
    return combine(factor);
  }
  Real largest_amplification() const {
    Real largest = 0;
    for (Real g : amplification_) largest = std::max(largest, std::fabs(g));
    return largest;
  }
  Real largest_z(const Case& c) const {
    return Real(c.rate_factor) * Real(c.time_step) * std::fabs(lambda_.back());
  }

 private:
  Real projection(int k, const std::vector<Real>& values) const {
    Real sum = 0;
    for (int i = 1; i <= n_; ++i) sum += values[i] * mode_[k][i];
    return 2 * sum / (n_ + 1);
  }
  std::vector<Real> combine(const std::vector<Real>& factor) const {
    std::vector<Real> u = steady_;
    for (int k = 1; k <= n_; ++k)
      for (int i = 1; i <= n_; ++i) u[i] += weight_[k - 1] * factor[k - 1] * mode_[k][i];
    return u;
  }

  int n_;
  std::vector<std::vector<Real>> mode_;  // mode_[k][i] = v_k(i)
  std::vector<Real> lambda_, amplification_, weight_, steady_;
  Real rate_factor_ = 1;
};

// The steady state of the scheme with a point loss: the fixed point of the
// step solves (θ·B + (1−θ)·E) u = q, where B is L with the point coefficient
// on the diagonal at every node whose diagonal holds it, and E is L with it at
// the node of the right-hand side only. The rate factor cancels.
std::vector<Real> steady_state(const Case& c) {
  const int n = c.nodes;
  const Real h = Real(c.length) / (n + 1);
  const Real off = -Real(c.diffusivity) / (h * h);
  std::vector<Real> diagonal(n + 2, 2 * Real(c.diffusivity) / (h * h) + Real(c.decay));
  std::vector<Real> q(n + 2, 0.0L), u(n + 2, 0.0L);
  for (std::int32_t i : c.point_diagonal_nodes) diagonal[i] += Real(c.theta) * c.point_decay;
  if (c.point_node != 0) diagonal[c.point_node] += (1 - Real(c.theta)) * c.point_decay;
  for (const Source& s : c.sources)
    if (s.node != 0) q[s.node] += s.strength;
  // Elimination without pivoting; the matrix is diagonally dominant.
  std::vector<Real> p(n + 2, 0.0L), r(n + 2, 0.0L);
  for (int i = 1; i <= n; ++i) {
    const Real pivot = diagonal[i] - off * p[i - 1];
    p[i] = off / pivot;
    r[i] = (q[i] - off * r[i - 1]) / pivot;
  }
  for (int i = n; i >= 1; --i) u[i] = r[i] - p[i] * u[i + 1];
  return u;
}

// The continuous solution: u(x, t) = Σ over odd k of (4/(kπ)) sin(kπx/ℓ)
// exp(−rate·(D(kπ/ℓ)² + decay)·t), for a rod without sources or point loss.
Real continuous(const Case& c, Real x, Real t) {
  Real sum = 0;
  for (int k = 1; k < 400; k += 2) {
    const Real wave = k * kPi / c.length;
    sum += 4 / (k * kPi) * std::sin(wave * x) *
           std::exp(-Real(c.rate_factor) * (c.diffusivity * wave * wave + c.decay) * t);
  }
  return sum;
}

// ---------------------------------------------------------------------------
// Comparison

// The rounding a march of `steps` steps may gather: each step rounds its
// terms, of size up to (1 + z)·peak, a few times per node, and the scheme
// carries the error on, grown by at most the largest amplification per step.
double march_rounding(int steps, Real z, Real growth, std::int32_t nodes, Real peak) {
  return static_cast<double>(16 * DBL_EPSILON * steps * (1 + z) * std::sqrt(Real(nodes)) *
                             std::pow(std::max(growth, Real(1)), steps) * std::max(peak, Real(1)));
}

// How far one step's values lie from the reference, in units of the seventh
// digit, and whether every one lies within the bound.
struct Deviation {
  double largest_units = 0.0;
  bool within = true;
};

Deviation compare(const Profile& p, const std::vector<Real>& reference, double rounding) {
  Deviation d;
  for (std::size_t i = 0; i < p.u.size(); ++i) {
    const double off = static_cast<double>(std::fabs(Real(p.u[i]) - reference[i]));
    if (p.half_unit[i] > 0) d.largest_units = std::max(d.largest_units, off / (2 * p.half_unit[i]));
    if (!(off <= p.half_unit[i] + rounding)) d.within = false;
  }
  return d;
}

std::string listing(const Profile& p, const std::vector<Real>& reference) {
  std::string out;
  char line[160];
  for (std::size_t i = 0; i < p.u.size(); ++i) {
    std::snprintf(line, sizeof line, "  node %2zu  x %.7e  record %.7e  reference %.12Le\n", i,
                  p.x[i], p.u[i], reference[i]);
    out += line;
  }
  return out;
}

// The number of steps the stop rules give: the first whose largest value
// exceeds the limit, or whose accumulated time reaches the end time.
std::size_t expected_steps(const Case& c, const Modes& modes) {
  double time = 0.0;
  for (int k = 1;; ++k) {
    time = time + c.time_step;
    Real peak = 0;
    for (Real v : modes.after_steps(k)) peak = std::max(peak, std::fabs(v));
    if (peak > kBlowUpLimit || time >= c.end_time) return static_cast<std::size_t>(k);
  }
}

// ---------------------------------------------------------------------------
// Every record against the scheme's own solution

const Case kModeCases[] = {
    {.name = "centred, r = 1", .time_step = 0.01, .end_time = 0.5},
    {.name = "centred, one node", .nodes = 1, .time_step = 0.05, .end_time = 1.0},
    {.name = "explicit, r = 0.5, two nodes",
     .nodes = 2,
     .time_step = 0.5 / 9,
     .end_time = 0.5,
     .theta = 0.0},
    {.name = "explicit, r = 0.4, 50 nodes",
     .nodes = 50,
     .time_step = 0.4 / 2601,
     .end_time = 0.05,
     .theta = 0.0},
    {.name = "implicit, r = 26, 50 nodes",
     .nodes = 50,
     .time_step = 0.01,
     .end_time = 0.3,
     .theta = 1.0},
    {.name = "centred, r = 26, 50 nodes", .nodes = 50, .time_step = 0.01, .end_time = 0.3},
    {.name = "theta 0.75, long rod",
     .length = 3.0,
     .diffusivity = 0.2,
     .nodes = 17,
     .time_step = 0.3,
     .end_time = 6.0,
     .theta = 0.75},
    // r(1 − 2θ) > 1/2: the highest modes grow until the blow-up rule stops
    // the run.
    {.name = "explicit, r = 0.62, unstable",
     .nodes = 20,
     .time_step = 0.0014,
     .end_time = 1.0,
     .theta = 0.0},
    {.name = "explicit, r = 3.6, unstable",
     .nodes = 5,
     .time_step = 0.1,
     .end_time = 1.0,
     .theta = 0.0},
    // The decay is added to every mode's eigenvalue, and the rate factor
    // multiplies diffusion, decay and sources alike.
    {.name = "decay and rate factor, centred",
     .length = 2.0,
     .diffusivity = 0.4,
     .decay = 3.0,
     .rate_factor = 2.5,
     .nodes = 12,
     .time_step = 0.004,
     .end_time = 0.2},
    {.name = "decay and rate factor, explicit",
     .diffusivity = 0.5,
     .decay = 4.0,
     .rate_factor = 0.3,
     .nodes = 7,
     .time_step = 0.02,
     .end_time = 1.0,
     .theta = 0.0},
    {.name = "decay, sources, rate factor, implicit",
     .length = 2.0,
     .diffusivity = 0.7,
     .decay = 1.5,
     .rate_factor = 1.7,
     .nodes = 9,
     .time_step = 0.05,
     .end_time = 3.0,
     .theta = 1.0,
     .sources = {{0.6, 3.0, 3}, {1.4, -1.25, 7}, {0.59, 0.5, 3}}},
    {.name = "sources, theta 0.6",
     .decay = 0.5,
     .rate_factor = 3.0,
     .nodes = 24,
     .time_step = 0.001,
     .end_time = 0.4,
     .theta = 0.6,
     .sources = {{0.2, 40.0, 5}, {0.76, 25.0, 19}}},
    // A stable scheme whose true solution passes 10: the blow-up rule ends
    // it all the same.
    {.name = "strong source, implicit, stopped at 10",
     .nodes = 9,
     .time_step = 0.01,
     .end_time = 5.0,
     .theta = 1.0,
     .sources = {{0.5, 500.0, 5}}},
};

TEST(Verification, EveryRecordIsTheSchemesExactSolution) {
  std::printf("%-40s %6s %8s %12s\n", "case", "steps", "records", "largest");
  std::size_t all_records = 0;
  double all_largest = 0.0;
  for (const Case& c : kModeCases) {
    SCOPED_TRACE(c.name);
    const Modes modes(c);
    const auto steps = profiles_of(pevora::testing::result_file_of(deck_of(c)), c.nodes);
    ASSERT_EQ(steps.size(), expected_steps(c, modes));
    double time = 0.0, largest_units = 0.0;
    Real peak = 1;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      const int step = static_cast<int>(k + 1);
      time = time + c.time_step;
      EXPECT_NEAR(steps[k].time, time, 5e-7 * time) << "step " << step;
      for (std::size_t i = 0; i < steps[k].x.size(); ++i) {
        const Real x = i * Real(c.length) / (c.nodes + 1);
        ASSERT_NEAR(steps[k].x[i], static_cast<double>(x), 5e-7 * c.length) << "node " << i;
      }
      const std::vector<Real> reference = modes.after_steps(step);
      for (Real v : reference) peak = std::max(peak, std::fabs(v));
      const Deviation d = compare(
          steps[k], reference,
          march_rounding(step, modes.largest_z(c), modes.largest_amplification(), c.nodes, peak));
      largest_units = std::max(largest_units, d.largest_units);
      ASSERT_TRUE(d.within) << "step " << step << "\n" << listing(steps[k], reference);
    }
    const std::size_t records = steps.size() * static_cast<std::size_t>(c.nodes + 2);
    std::printf("%-40s %6zu %8zu %9.4f u7\n", c.name, steps.size(), records, largest_units);
    all_records += records;
    all_largest = std::max(all_largest, largest_units);
  }
  std::printf("%-40s %6s %8zu %9.4f u7 (units in the seventh digit)\n", "all", "", all_records,
              all_largest);
}

// ---------------------------------------------------------------------------
// The steady state with a point loss, and where positions act

const Case kSteadyCases[] = {
    {.name = "point loss and source, implicit",
     .rate_factor = 1.5,
     .nodes = 9,
     .time_step = 0.05,
     .end_time = 5.0,
     .theta = 1.0,
     .sources = {{0.5, 2.0, 5}},
     .point_position = 0.3,
     .point_decay = 5.0,
     .point_diagonal_nodes = {3},
     .point_node = 3},
    {.name = "point loss and source, explicit",
     .decay = 0.5,
     .nodes = 9,
     .time_step = 0.004,
     .end_time = 5.0,
     .theta = 0.0,
     .sources = {{0.5, 2.0, 5}},
     .point_position = 0.3,
     .point_decay = 5.0,
     .point_diagonal_nodes = {3},
     .point_node = 3},
    // A point loss half-way between nodes 4 and 5 that passes the test for
    // both: its coefficient is in both diagonals but in the right-hand side
    // of node 5 only, so the steady state depends on theta.
    {.name = "tie at 0.45, implicit",
     .nodes = 9,
     .time_step = 0.05,
     .end_time = 5.0,
     .theta = 1.0,
     .sources = {{0.3, 1.0, 3}},
     .point_position = 0.45,
     .point_decay = 50.0,
     .point_diagonal_nodes = {4, 5},
     .point_node = 5},
    {.name = "tie at 0.45, centred",
     .nodes = 9,
     .time_step = 0.01,
     .end_time = 5.0,
     .theta = 0.5,
     .sources = {{0.3, 1.0, 3}},
     .point_position = 0.45,
     .point_decay = 50.0,
     .point_diagonal_nodes = {4, 5},
     .point_node = 5},
    {.name = "tie at 0.45, explicit",
     .nodes = 9,
     .time_step = 0.002,
     .end_time = 5.0,
     .theta = 0.0,
     .sources = {{0.3, 1.0, 3}},
     .point_position = 0.45,
     .point_decay = 50.0,
     .point_diagonal_nodes = {4, 5},
     .point_node = 5},
    // Half-way positions that rounding puts farther than half a spacing
    // from both nodes: the source and the point loss act on no node.
    {.name = "0.5 with 24 nodes acts nowhere",
     .nodes = 24,
     .time_step = 0.01,
     .end_time = 5.0,
     .theta = 1.0,
     .sources = {{0.2, 1.0, 5}, {0.5, 1.0, 0}},
     .point_position = 0.5,
     .point_decay = 20.0},
    {.name = "0.55 with 9 nodes acts nowhere",
     .nodes = 9,
     .time_step = 0.05,
     .end_time = 5.0,
     .theta = 1.0,
     .sources = {{0.55, 1.0, 0}, {0.3, 1.0, 3}},
     .point_position = 0.55,
     .point_decay = 20.0},
    // A position exactly half a spacing from two nodes goes to the later.
    {.name = "0.375 with 3 nodes goes to node 2",
     .nodes = 3,
     .time_step = 0.05,
     .end_time = 5.0,
     .theta = 1.0,
     .sources = {{0.375, 1.0, 2}, {0.1, 1.0, 0}, {-0.5, 1.0, 0}, {1.2, 1.0, 0}}},
    // A continuum point source of strength Q entered as Q/h: with no decay
    // the discrete steady state is the continuous one, Q·x/(2D) left of the
    // middle.
    {.name = "continuum source Q = 1 as Q/h",
     .nodes = 49,
     .time_step = 0.05,
     .end_time = 5.0,
     .theta = 1.0,
     .sources = {{0.5, 50.0, 25}}},
};

TEST(Verification, SteadyStateIsTheDiscreteSystemsSolution) {
  for (const Case& c : kSteadyCases) {
    SCOPED_TRACE(c.name);
    const auto steps = profiles_of(pevora::testing::result_file_of(deck_of(c)), c.nodes);
    ASSERT_FALSE(steps.empty());
    const std::vector<Real> reference = steady_state(c);
    Real peak = 1;
    for (Real v : reference) peak = std::max(peak, std::fabs(v));
    const Real z = Real(c.rate_factor) * c.time_step *
                   (4 * c.diffusivity * (c.nodes + 1) * (c.nodes + 1) + c.decay + c.point_decay);
    const Deviation d = compare(
        steps.back(), reference,
        march_rounding(static_cast<int>(steps.size()), z, 1, c.nodes, peak));
    EXPECT_TRUE(d.within) << listing(steps.back(), reference);
  }
}

// Entered as Q/h, a continuum point source of strength Q gives, with no
// decay, the continuous steady state Q·x/(2D) left of the middle: 0.25 at the
// middle of the rod.
TEST(Verification, ContinuumSourceEnteredAsStrengthOverSpacing) {
  const Case& c = kSteadyCases[std::size(kSteadyCases) - 1];
  const auto steps = profiles_of(pevora::testing::result_file_of(deck_of(c)), c.nodes);
  ASSERT_FALSE(steps.empty());
  for (std::size_t i = 0; i <= 25; ++i)
    EXPECT_NEAR(steps.back().u[i], 0.5 * steps.back().x[i], 5e-8) << "node " << i;
}

// ---------------------------------------------------------------------------
// Orders of accuracy

double order(double coarse, double fine, double ratio) {
  return std::log(coarse / fine) / std::log(ratio);
}

// The largest difference, at the last step, between the records and a
// reference, over the nodes listed (all when `nodes` is empty).
double last_step_error(const Case& c, const std::vector<std::size_t>& nodes,
                       const std::vector<Real>& reference, double* largest_half_unit,
                       std::size_t* step_count) {
  const auto steps = profiles_of(pevora::testing::result_file_of(deck_of(c)), c.nodes);
  EXPECT_FALSE(steps.empty());
  if (steps.empty()) return 0.0;
  const Profile& last = steps.back();
  *step_count = steps.size();
  double error = 0.0;
  for (std::size_t i = 0; i < last.u.size(); ++i) {
    if (!nodes.empty() && std::find(nodes.begin(), nodes.end(), i) == nodes.end()) continue;
    error = std::max(error, static_cast<double>(std::fabs(Real(last.u[i]) - reference[i])));
    *largest_half_unit = std::max(*largest_half_unit, last.half_unit[i]);
  }
  return error;
}

// Time steps that halve at a fixed grid, each run to t = 0.2 (its end time
// half a step short, so the accumulated time meets it on the step), against
// the solution that is exact in time on the same grid.
void check_time_order(double theta, double first_step, double low, double high) {
  constexpr double kTime = 0.2;
  std::printf("theta %.1f, 9 nodes, t = 0.2, against the solution exact in time:\n", theta);
  std::printf("  %-10s %6s %14s %6s\n", "time step", "steps", "largest error", "order");
  double previous = 0.0;
  for (int level = 0; level < 4; ++level) {
    const double dt = first_step / (1 << level);
    const Case c = {.name = "time order",
                    .nodes = 9,
                    .time_step = dt,
                    .end_time = kTime - dt / 2,
                    .theta = theta};
    std::size_t steps = 0;
    double half_unit = 0.0;
    const int expected = static_cast<int>(std::lround(kTime / dt));
    const double error = last_step_error(c, {}, Modes(c).at_time(expected * Real(dt)), &half_unit,
                                         &steps);
    ASSERT_EQ(steps, static_cast<std::size_t>(expected));
    // The step sizes keep the error far above the records' seven digits.
    EXPECT_GT(error, 50 * half_unit) << dt;
    if (level == 0) {
      std::printf("  %-10g %6zu %14.4e\n", dt, steps, error);
    } else {
      const double p = order(previous, error, 2.0);
      std::printf("  %-10g %6zu %14.4e %6.3f\n", dt, steps, error, p);
      EXPECT_GE(p, low) << dt;
      EXPECT_LE(p, high) << dt;
    }
    previous = error;
  }
}

TEST(Verification, CentredSchemeIsSecondOrderInTime) { check_time_order(0.5, 0.01, 1.9, 2.1); }

TEST(Verification, ImplicitSchemeIsFirstOrderInTime) { check_time_order(1.0, 0.00125, 0.95, 1.05); }

// Grids of 4, 9, 19 and 39 nodes share the positions 0.2, 0.4, 0.6 and 0.8;
// at t = 0.2, with a time step small enough that the error in time is far
// below the error in space, the error there against the continuous series.
TEST(Verification, GridIsSecondOrderInSpace) {
  constexpr double kTime = 0.2, kStep = 1e-4;
  std::printf(
      "centred, time step 1e-4, t = 0.2, against the continuous solution at x = "
      "0.2, 0.4, 0.6, 0.8:\n");
  std::printf("  %-6s %8s %14s %6s\n", "nodes", "spacing", "largest error", "order");
  double previous = 0.0;
  for (std::int32_t intervals : {5, 10, 20, 40}) {
    const Case c = {.name = "space order",
                    .nodes = intervals - 1,
                    .time_step = kStep,
                    .end_time = kTime - kStep / 2,
                    .theta = 0.5};
    std::vector<std::size_t> shared;
    for (int j = 1; j <= 4; ++j) shared.push_back(static_cast<std::size_t>(j * intervals / 5));
    const int expected = static_cast<int>(std::lround(kTime / kStep));
    std::vector<Real> reference(static_cast<std::size_t>(intervals) + 1, 0.0L);
    for (std::int32_t i = 1; i < intervals; ++i)
      reference[i] = continuous(c, Real(i) / intervals, expected * Real(kStep));
    std::size_t steps = 0;
    double half_unit = 0.0;
    const double error = last_step_error(c, shared, reference, &half_unit, &steps);
    ASSERT_EQ(steps, static_cast<std::size_t>(expected));
    EXPECT_GT(error, 50 * half_unit) << intervals;
    if (intervals == 5) {
      std::printf("  %-6d %8g %14.4e\n", c.nodes, 1.0 / intervals, error);
    } else {
      const double p = order(previous, error, 2.0);
      std::printf("  %-6d %8g %14.4e %6.3f\n", c.nodes, 1.0 / intervals, error, p);
      EXPECT_GE(p, 1.9) << intervals;
      EXPECT_LE(p, 2.1) << intervals;
    }
    previous = error;
  }
}

}  // namespace
