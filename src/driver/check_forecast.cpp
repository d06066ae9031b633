// The run as --check foresees it: the grid the model sets up, the stability
// of its step, where each source and the point loss act, and the result
// file the march in memory forecasts.
#include <cmath>
#include <string>

#include "driver/check_finder.h"
#include "driver/check_wording.h"
#include "platform/files.h"
#include "textio/record_format.h"

namespace pevora::driver::check {

using model::ModelState;
using namespace wording;

// Needs a model that set_up_model has finished and a node_count of at least 1. The copy takes both
// ends of the rod with the interior nodes, so 3 nodes give 5 positions, x[0] to x[4].
void Finder::record_grid() {
  const ModelState& m = s_.model_state;
  f_.has_model = true;
  f_.nodes = run_.node_count;
  f_.spacing = m.spacing;
  f_.half_spacing = m.half_spacing;
  f_.step_factor = m.step_factor;
  f_.x.assign(m.x, m.x + run_.node_count + 2);
}

// Turns the growth figures of a step into a verdict. The tolerance around 1 keeps a mode that
// neither grows nor decays from being called unstable through rounding alone.
Stability::Verdict judged(const StepGrowth& g, const model::RunParameters& run, double s) {
  using Verdict = Stability::Verdict;
  switch (g.method) {
    case StepGrowth::Method::kNotFinite: return Verdict::kNotANumber;
    case StepGrowth::Method::kMarching:
      // Must come before the comparison below: NaN compares false with everything, so it would
      // otherwise fall through to kStable.
      if (std::isnan(g.growth)) return Verdict::kNotANumber;
      if (g.growth > 1.0 + kGrowthTolerance)
        return g.alternating ? Verdict::kAlternating : Verdict::kGrows;
      return Verdict::kStable;
    case StepGrowth::Method::kPencil:
      // Asked before the upper bound, so a step with modes beyond both -1 and +1 is told as
      // alternating.
      if (g.lowest < -1.0 - kGrowthTolerance) return Verdict::kAlternating;
      // Growth without a change of sign is the model's own when the march
      // goes forward in time with a diffusivity of 0 or more: a negative
      // decay or point loss makes the true profile grow too.
      if (g.highest > 1.0 + kGrowthTolerance)
        return s > 0.0 && run.diffusivity >= 0.0 ? Verdict::kGrowsAsTheModel : Verdict::kGrows;
      return Verdict::kStable;
  }
  return Verdict::kNotANumber;
}

// Works on the model as set up. The verdict rests on the step with the point loss in it; the
// figures without it are kept beside for comparison and decide nothing here.
void Finder::judge_stability() {
  const ModelState& m = s_.model_state;
  Stability& st = f_.stability;
  // With a rate factor and diffusivity of 1, a time step of 0.005 and a spacing of 0.1, r is 0.005
  // / 0.01 = 0.5.
  st.r = ((run_.rate_factor * run_.diffusivity) * run_.time_step) / m.spacing_sq;
  st.step = step_growth(m, run_, true);
  st.grid_alone = step_growth(m, run_, false);
  st.verdict = judged(st.step, run_, m.step_factor);
}

// Where a source or the point loss acts, or why it acts on no node.
void Finder::place(const std::string& what, double p, double strength, bool point_loss) {
  const ModelState& m = s_.model_state;
  const std::int32_t n = run_.node_count;
  // Stored before any return, so every call leaves one placement, in the order of the calls, even
  // when nothing is warned of.
  Placement& at = f_.placements.emplace_back();
  at.what = what;
  at.position = p;
  at.strength = strength;
  at.point_loss = point_loss;
  // The loop does not stop at a match: first_node keeps the earliest and node ends as the latest.
  // With nodes at 1, 2 and 3 and a half spacing of 0.5, position 2.5 gives first_node 2 and node
  // 3. The two ends of the rod are not tried.
  for (std::int32_t i = 1; i <= n; ++i) {
    if (std::fabs(p - m.x[i]) <= m.half_spacing) {
      if (at.first_node == 0) at.first_node = i;
      at.node = i;
    }
  }
  // A strength of zero silences the warnings only; the placement still records its tie or its
  // reason.
  const bool acts = strength != 0.0;
  if (at.node != 0) {
    // One match leaves both numbers equal; only differing numbers mean a tie.
    if (at.first_node == at.node) return;
    const std::string i = std::to_string(at.first_node), j = std::to_string(at.node);
    at.tie_consequence = point_loss ? "its coefficient enters the left side of rows " + i +
                                          " and " + j + " but the right side of row " + j +
                                          " only: the steady state depends on theta (as a loss " +
                                          num(strength) + " at node " + j +
                                          " and theta times it at node " + i + ")"
                                    : "it acts at node " + j + ", the later match";
    if (acts)
      warn(FindingKind::kTie, what + " at " + num(p) + " ties between nodes " + i + " and " + j +
                                  ": " + at.tie_consequence)
          .item = point_loss ? "point_position" : what + " position";
    return;
  }
  // NaN is taken first because it fails each comparison below and would end in the half-way case.
  if (std::isnan(p)) {
    at.why_none = "its position is NaN, which no node matches";
  } else if (p < 0.0 || p > run_.length) {
    at.why_none = "outside the rod (0 to " + num(run_.length) + ")";
  } else if (n >= 1 && p < m.x[1]) {
    at.why_none = "closer than half a spacing to the left end";
  } else if (n >= 1 && p > m.x[n]) {
    at.why_none = "closer than half a spacing to the right end";
  } else {
    // Finds the pair of nodes around p. The bound n - 1 keeps i + 1 an interior node. With nodes
    // at 1, 2, 3 and 4 and p near 2.5, i stops at 2, naming nodes 2 and 3.
    std::int32_t i = 1;
    while (i < n - 1 && !(p <= m.x[i + 1])) ++i;
    const std::string a = std::to_string(i), b = std::to_string(i + 1);
    at.why_none = "half-way between nodes " + a + " (x = " + num(m.x[i]) + ") and " + b +
                  " (x = " + num(m.x[i + 1]) + ") and lost by rounding";
    at.more.push_back("the computed distances " + exact(std::fabs(p - m.x[i])) + " and " +
                      exact(std::fabs(p - m.x[i + 1])) + " both exceed the computed h/2, " +
                      exact(m.half_spacing));
    // The nearest doubles on either side that the assignment takes.
    std::string nearest;
    // Each side walks one double at a time towards its node until the test of the assignment
    // holds, for at most 1,048,576 steps.
    double down = p, up = p;
    for (int step = 0; step < 1 << 20 && !(std::fabs(down - m.x[i]) <= m.half_spacing); ++step)
      down = std::nextafter(down, -INFINITY);
    for (int step = 0; step < 1 << 20 && !(std::fabs(up - m.x[i + 1]) <= m.half_spacing); ++step)
      up = std::nextafter(up, INFINITY);
    // Tested again because the walk may have stopped at its limit; that side is then left out of
    // the text.
    if (std::fabs(down - m.x[i]) <= m.half_spacing) nearest += num(down) + " (node " + a + ")";
    if (std::fabs(up - m.x[i + 1]) <= m.half_spacing)
      nearest += (nearest.empty() ? "" : " and ") + num(up) + " (node " + b + ")";
    if (!nearest.empty()) at.more.push_back("the nearest positions that act: " + nearest);
  }
  if (acts)
    warn(FindingKind::kActsOnNoNode, what + " at " + num(p) + " (" +
                                         (point_loss ? "coefficient " : "strength ") +
                                         num(strength) + ") acts on no node: " + at.why_none)
        .item = point_loss ? "point_position" : what + " position";
}

// Marches the model in memory; a RunEnded thrown on the way is left to check_source.
void Finder::make_forecast() { forecast_as(forecast_run(s_.model_state, run_)); }

// Shared by the check of a deck and that of a finished run, so both are worded alike. A record
// stands for one node at one step, ends included: 1,000 steps with 50 nodes make 52,000.
void Finder::forecast_as(const Forecast& march) {
  ResultForecast& r = f_.forecast;
  r.march = march;
  r.records = static_cast<long long>(r.march.steps) * (run_.node_count + 2);
  r.bytes = r.records * static_cast<long long>(textio::kRecordWidth);
  if (r.march.stop == model::StopRule::kStepLimit)
    r.step_cap_cause = !(run_.time_step > 0.0)
                           ? "a time step of 0 or less never reaches the end time"
                       : std::isnan(run_.end_time)
                           ? "a NaN end time is never reached"
                           : "the time step is too small: 5,000,000 steps reach only t = " +
                                 num(r.march.last_time);
  f_.has_forecast = true;
  // An empty folder, as run_findings_of passes, leaves the free space unknown.
  if (!folder_.empty()) r.free_space_known = platform::free_space(folder_.c_str(), r.free_bytes);
  // Without the first test, an unknown free space could be compared as if it were a real figure. A
  // file that fits exactly gets no note.
  if (r.free_space_known && static_cast<unsigned long long>(r.bytes) > r.free_bytes)
    note(FindingKind::kNoRoom,
         "pevora.out would take " + std::string(r.march.estimate ? "about " : "") +
             plain_size(static_cast<unsigned long long>(r.bytes)) + ", more than the " +
             plain_size(r.free_bytes) +
             " free on the file system of this folder (as statvfs reports it; a quota is not "
             "seen): a run would fail when the file system fills");
}

}  // namespace pevora::driver::check
