// The warnings of pevora --check on the step and the forecast: a march
// backward in time, an unstable step and what makes it so, the blow-up rule
// or the step cap ending the run early, a profile that becomes NaN.
#include <string>

#include "driver/check_finder.h"
#include "driver/check_wording.h"

namespace pevora::driver::check {

using model::ModelState;
using namespace wording;

namespace {

// What ends the growth of an unstable mode: the forecast's stop rule.
std::string until_the_stop(const ResultForecast& r) {
  // Of the three endings, only the end time is given with its step; the other two are named by
  // their rule. The text closes the sentence on how fast the unstable mode grows.
  switch (r.march.stop) {
    case model::StopRule::kBlowUp: return "until the blow-up rule stops the run";
    case model::StopRule::kEndTime:
      return "until the end time stops the run, at step " + count_text(r.march.steps);
    case model::StopRule::kStepLimit: return "until the 5,000,000-step cap stops the run";
  }
  return {};
}

}  // namespace

// Gives up to two warnings: one for a negative time step, then at most one on stability. The
// causes are tried from the most specific to the general, each returning once it has warned, so a
// single instability is not blamed on two things.
void Finder::warn_of_the_step() {
  const Stability& st = f_.stability;
  const ModelState& m = s_.model_state;
  if (run_.time_step < 0.0)
    warn(FindingKind::kNegativeTimeStep,
         "a negative time step, " + num(run_.time_step) +
             ": the run marches backward in time (t = " + num(run_.time_step) + ", " +
             num(run_.time_step + run_.time_step) + ", ...)")
        .item = "time_step";
  // A backward march can still be stable, and then the warning on the time step stands alone.
  if (st.stable()) return;
  if (st.verdict == Stability::Verdict::kNotANumber) {
    // When the march has met a NaN, warn_of_the_forecast tells of it with its step and node, so
    // this warning would only repeat it.
    if (f_.forecast.march.nan_step == 0)
      warn(FindingKind::kUnstable,
           "the step's coefficients are not all finite numbers: a NaN or an infinity in the deck, "
           "or made from its values");
    return;
  }
  const double g = st.step.growth;
  const std::string sign = st.step.alternating ? " with alternating sign " : " ";
  const std::string until = until_the_stop(f_.forecast);
  // The grid without the point loss goes through the same judgement as the whole step. If it is
  // stable by itself, the loss can be named as the cause.
  Stability alone;
  alone.verdict = judged(st.grid_alone, run_, m.step_factor);
  const bool grid_unstable = !alone.stable();
  // With theta = 0 and r = 0.6 this is 0.6, above the limit of 1/2; with theta = 0.25 and r = 0.9
  // it is 0.45, within it. The test on theta is needed too: a backward march makes r negative, and
  // r = -2 with theta = 1 would give 2 for a scheme that is not explicit.
  const double explicit_part = st.r * (1.0 - 2.0 * run_.theta);
  if (grid_unstable && run_.theta < 0.5 && explicit_part > 0.5) {
    warn(FindingKind::kUnstable,
         "an unstable explicit scheme: theta = " + num(run_.theta) + " and r = " + num(st.r) +
             " (r*(1 - 2*theta) = " + num(explicit_part) + " > 1/2): the highest modes grow by " +
             factor(g, 1.0) + " a step" + sign + until);
    return;
  }
  // The point loss is the last placement, after the sources, so the list must not be empty here.
  // Node 0 means that it acts on no node, and then, or with a zero coefficient, it cannot be the
  // cause.
  const Placement& loss = f_.placements.back();
  if (!grid_unstable && loss.node != 0 && loss.strength != 0.0) {
    const std::string nodes = loss.first_node != loss.node
                                  ? "nodes " + std::to_string(loss.first_node) + " and " +
                                        std::to_string(loss.node)
                                  : "node " + std::to_string(loss.node);
    warn(FindingKind::kUnstable,
         "the point loss makes the scheme unstable: its coefficient " + num(loss.strength) +
             " at " + nodes + " (theta = " + num(run_.theta) +
             ", rate_factor*time_step = " + num(m.step_factor) + ") gives a mode that grows by " +
             factor(g, 1.0) + " a step" + sign + until)
        .item = "point_decay";
    return;
  }
  // What is left has no single item to point at, so the warning gives theta and r and names no
  // item.
  warn(FindingKind::kUnstable, "an unstable scheme: theta = " + num(run_.theta) +
                                   " and r = " + num(st.r) + ": a mode grows by " + factor(g, 1.0) +
                                   " a step" + sign + until);
}

void Finder::warn_of_the_forecast() {
  const Forecast& f = f_.forecast.march;
  switch (f.stop) {
    case model::StopRule::kEndTime: break;
    case model::StopRule::kBlowUp:
      warn(FindingKind::kBlowUp, "the blow-up rule would end the run at step " +
                                     count_text(f.steps) + " (t = " + num(f.last_time) +
                                     "), before the end time " + num(run_.end_time));
      break;
    case model::StopRule::kStepLimit:
      warn(FindingKind::kStepCap, "the run would go on to the 5,000,000-step cap, " +
                                      count_text(f_.forecast.bytes) +
                                      " bytes in pevora.out: " + f_.forecast.step_cap_cause);
      break;
  }
  // Tested apart from the stop rule, as a NaN can come with any of the endings; step 0 means that
  // none was met.
  if (f.nan_step != 0)
    warn(FindingKind::kNotANumber,
         "the profile becomes NaN at step " + count_text(f.nan_step) + " (t = " + num(f.nan_time) +
             "), first at node " + std::to_string(f.nan_node) +
             ": the blow-up rule does not see a NaN, so the run goes on writing NaN");
}

}  // namespace pevora::driver::check
