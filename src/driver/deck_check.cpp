// The text of pevora --check: the findings, told in the order a reader
// needs them. It is for people and may change between versions; the values
// behind it are in check_findings.
#include "driver/deck_check.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "driver/check_wording.h"
#include "runtime/deck_connection.h"

namespace pevora::driver {
namespace {

using namespace wording;

// Gathers the whole report in out_, one section after another. It holds the findings by reference,
// so they must outlive it, and text() is to be called once per object, since out_ is not emptied.
class Text {
 public:
  explicit Text(const CheckFindings& f) : f_(f) {}
  std::string text();

 private:
  void say(const std::string& line) { out_ += line + "\n"; }
  void open_failure();
  void groups();
  void grid();
  void stability();
  void placements();
  void forecast();
  void deck_error();
  void endings();

  const CheckFindings& f_;
  std::string out_;
};

void Text::open_failure() {
  const DeckError& e = f_.error;
  using Refusal = DeckError::Refusal;
  switch (e.refusal) {
    case Refusal::kNotFound:
      // A missing deck has two outcomes, told apart by the error number. The end-of-file number
      // means that the run would create an empty deck and fail on reading it; any other means that
      // creating it would fail, and the system's text says why.
      if (e.error_number !=
          runtime::catalog_entry(textio::ReadErrorKind::kEndOfFile).error_number) {
        say("No pevora.dat in this folder, and a run could not create it: " + e.system_text + ".");
        break;
      }
      say("No pevora.dat in this folder; a run would create it empty and end with error 24.");
      say("(--check has not created it.)");
      break;
    case Refusal::kFolder: say("pevora.dat is a folder, not a deck."); break;
    case Refusal::kAccessDenied: say("pevora.dat cannot be read: " + e.system_text + "."); break;
    // These have no plainer wording to add; the error line below carries the report.
    case Refusal::kTooManyFiles:
    case Refusal::kNoDevice:
    case Refusal::kBadName: break;
    case Refusal::kOther: say("pevora.dat cannot be opened: " + e.system_text + "."); break;
  }
  say("Error: a run would end with severe error " + std::to_string(e.error_number) + ": " +
      e.report);
}

void Text::groups() {
  // The count is kept as the deck gives it, perhaps negative or above the capacity, so it is
  // limited before it is used to find groups.
  const std::int32_t sources = sources_read(f_.run.source_count);
  say("");
  say("Deck (the values as read):");
  for (const GroupRead& g : f_.groups)
    say("  " + lines_text(g.first_line, g.last_line) + ": " +
        group_values(g.group, sources, f_.run));
  if (f_.groups.empty()) say("  (no group read)");
}

// Needs a model: x must hold at least the entries 1 to N, as node numbers index it directly.
void Text::grid() {
  const std::int32_t n = f_.nodes;
  say("");
  say("Grid:");
  say("  N = " + std::to_string(n) + " interior nodes, spacing h = length/(N+1) = " +
      num(f_.spacing) + ", h/2 = " + num(f_.half_spacing));
  say("  r = rate_factor*diffusivity*time_step/h^2 = " + num(f_.stability.r) +
      ", rate_factor*time_step = " + num(f_.step_factor));
  std::string line = "  nodes x_1..x_" + std::to_string(n) + " (to 7 digits):";
  for (std::int32_t i = 1; i <= n; ++i) {
    char x7[32];
    std::snprintf(x7, sizeof x7, " %.7g", f_.x[static_cast<std::size_t>(i)]);
    const std::string x = x7;
    // Each number brings its own leading space, so the three spaces of a new line make an indent
    // of four. A number that would take the line past 78 characters starts the next one.
    if (line.size() + x.size() > 78) {
      say(line);
      line = "   ";
    }
    line += x;
  }
  // The loop writes a line only when the next number does not fit, so the last one is still
  // waiting here.
  say(line);
  say("  ends: x_0 = 0 and x_" + std::to_string(n + 1) + " = length = " + num(f_.run.length));
  stability();
}

// The step's eigenvalues and the verdict on them. A mode is unstable when it
// grows from step to step: with alternating sign (an eigenvalue below -1)
// or, marching backward in time or with a negative diffusivity, without.
// Growth above 1 without a change of sign, forward in time, is the model's
// own (a negative decay or point loss).
void Text::stability() {
  using Verdict = Stability::Verdict;
  const Stability& st = f_.stability;
  const StepGrowth& g = st.step;
  const std::string theta = "  theta = " + num(f_.run.theta) + "; ";
  const std::string growth = "  growth factor g = " + factor(g.growth, 1.0) + " a step";
  // Leaves before the eigenvalues are used, as they would mean nothing here.
  if (st.verdict == Verdict::kNotANumber) {
    say(theta + "the step's coefficients are not all finite numbers (NaN or infinite)");
    say("  growth factor g = nan: not stable, the step makes NaN of the profile");
    return;
  }
  // In this case the growth was measured by marching, so the verdict is told from the growth alone
  // and no range of eigenvalues is given.
  if (g.method == StepGrowth::Method::kMarching) {
    say(theta +
        "the step's left side is not positive definite: its growth is measured by "
        "marching it without sources for " +
        count_text(g.steps_marched) + " steps");
    if (st.stable()) say(growth + " <= 1: stable");
    else
      say(growth + " > 1: unstable, a mode grows" +
          (g.alternating ? " with alternating sign" : ""));
    return;
  }
  // Each end is rounded against its own limit, -1 for the lowest and 1 for the highest, so that
  // the digits shown never contradict the verdict beside them.
  say(theta + "the step's eigenvalues, the point loss and ties included, run from " +
      factor(g.lowest, -1.0) + " to " + factor(g.highest, 1.0));
  const std::string lowest = factor(g.lowest, -1.0);
  // The verdict may still be stable with an eigenvalue a rounding error below -1. Writing ">= -1"
  // after such a number would be false, so the text says how close it is instead.
  const std::string at_least = g.lowest < -1.0 ? lowest + ", -1 to within rounding"
                                               : lowest + " >= -1";
  switch (st.verdict) {
    case Verdict::kStable: say(growth + "; " + at_least + ": stable"); break;
    case Verdict::kGrowsAsTheModel:
      say(growth + "; " + at_least + ": stable, and a mode grows by " + factor(g.highest, 1.0) +
          " a step without changing sign, as the model itself does with a negative loss");
      break;
    case Verdict::kAlternating:
      say(growth + "; " + lowest + " < -1: unstable, a mode grows with alternating sign");
      break;
    case Verdict::kGrows:
      // Growth without a change of sign has two causes here: a step factor of zero or less is put
      // down to marching backward, anything else to the diffusivity.
      say(growth + "; " + factor(g.highest, 1.0) + " > 1 " +
          (f_.step_factor <= 0.0 ? "marching backward in time" : "with a negative diffusivity") +
          ": unstable, a mode grows");
      break;
    // Already answered above; listed so that the switch names each verdict.
    case Verdict::kNotANumber: break;
  }
}

void Text::placements() {
  say("");
  say("Sources and the point loss:");
  // The point loss always has an entry, so a list of one means a deck without sources.
  if (f_.placements.size() == 1) say("  no sources");
  for (const Placement& p : f_.placements) {
    const std::string head = "  " + p.what + " at " + num(p.position) + ", " +
                             (p.point_loss ? "coefficient " : "strength ") + num(p.strength) + ": ";
    // Node 0 stands for no node, since interior nodes count from 1; such an entry goes on to the
    // reason why and any further lines on it.
    if (p.node != 0) {
      say(head + "node " + std::to_string(p.node) +
          " (x = " + num(f_.x[static_cast<std::size_t>(p.node)]) + ")");
      // Two different nodes mean that the position lies midway between them; the node named above
      // is the one in p.node.
      if (p.first_node != p.node)
        say("    a tie: within half a spacing of nodes " + std::to_string(p.first_node) + " and " +
            std::to_string(p.node) + "; " + p.tie_consequence);
      continue;
    }
    say(head + "acts on no node: " + p.why_none);
    for (const std::string& line : p.more) say("    " + line);
  }
}

void Text::forecast() {
  const Forecast& f = f_.forecast.march;
  // Goes before the step, record and byte counts alike, since the last two follow from the first.
  const std::string about = f.estimate ? "about " : "";
  say("");
  say("Forecast:");
  say("  " + about + count_text(f.steps) + (f.steps == 1 ? " step" : " steps") +
      ", the last at t = " + num(f.last_time) + ": " + about + count_text(f_.forecast.records) +
      " records, " + about + count_text(f_.forecast.bytes) + " bytes in pevora.out");
  say("  size of pevora.out: " + about +
      plain_size(static_cast<unsigned long long>(f_.forecast.bytes)));
  std::string rule;
  switch (f.stop) {
    case model::StopRule::kEndTime:
      rule = "the end time " + num(f_.run.end_time) + ", reached at step " + count_text(f.steps);
      break;
    case model::StopRule::kBlowUp:
      rule = "the blow-up rule, at step " + count_text(f.steps) +
             ": the step's largest value goes above 10";
      break;
    case model::StopRule::kStepLimit:
      rule = "the 5,000,000-step cap (" + f_.forecast.step_cap_cause + ")";
      break;
  }
  say("  ends by: " + rule);
  // An estimate comes from a march in memory that ended before any stop rule applied, with the
  // rest worked out from the growth of the largest value. Without growth no blow-up is assumed.
  // The forecast can be exact even when fewer steps were marched than the run takes: once the
  // profile stops changing, the later steps repeat it.
  if (f.estimate)
    say("  an estimate: the march in memory went to step " + count_text(f.marched) +
        "; beyond it " +
        (f.growth > 0.0
             ? "the largest value is taken to keep on growing by " + num(f.growth) + " a step" +
                   (f.stop == model::StopRule::kBlowUp ? "" : ", which passes 10 only later")
             : std::string("the largest value was not growing: no blow-up is assumed")));
  else
    say("  exact: marched in memory to step " + count_text(f.marched) +
        (f.marched < f.steps ? ", where the profile stopped changing" : ""));
}

void Text::deck_error() {
  const DeckError& e = f_.error;
  say("");
  say("Error: a run would end with severe error " + std::to_string(e.error_number) + ": " +
      e.report);
  // A capacity error arises from a value that was read well, so it has a line but no column, item
  // or expected text, and the rest is left out.
  if (e.stage == DeckError::Stage::kCapacity) {
    say("  at pevora.dat:" + std::to_string(e.line) + ": " + e.capacity);
    return;
  }
  if (!e.system_text.empty()) say("  the system refused a read: " + e.system_text);
  const std::int32_t sources = sources_read(f_.run.source_count);
  const std::string where = "pevora.dat:" + std::to_string(e.line) + ":" + std::to_string(e.column);
  // Group 0 marks a header line, which belongs to no group; its item text already says which
  // header it is.
  if (e.group == 0) say("  at " + where + ", " + e.item);
  else
    say("  at " + where + ", in the group of " + group_title(e.group, sources) + " (" +
        std::to_string(group_size(e.group, sources)) + " values), item " + e.item);
  // Both stay empty when the system refused the read, as there is then no deck text to quote.
  if (!e.found.empty()) say("  found: " + e.found);
  if (!e.expected.empty()) say("  expected: " + e.expected);
}

void Text::endings() {
  // Statuses 0 and 1 mean that the run goes ahead; above 1 the status is the number of its error.
  // Warnings are then left out, and the notes are headed as likely causes of that error.
  if (f_.status <= 1) {
    say("");
    if (f_.warnings.empty()) {
      say("No warnings: a run would go ahead (status 0).");
    } else {
      say("Warnings:");
      for (const Finding& w : f_.warnings) say("  " + w.text);
    }
  }
  if (!f_.notes.empty()) {
    say("");
    say(f_.status > 1 ? "Likely causes:" : "Notes:");
    for (const Finding& n : f_.notes) say("  " + n.text);
  }
}

// A deck that could not be opened has no values, so the report ends after the reason. After a
// failed read the groups taken before the error are still shown, followed by the error; the grid
// and the forecast appear only if the findings got that far.
std::string Text::text() {
  say("pevora --check: what a run of " + shown(f_.deck_path) + " would do.");
  say("The deck is only read: nothing is created or written, and neither pevora.out nor");
  say("the locks are looked at. This text is for people and may change between versions.");
  if (f_.has_error && f_.error.stage == DeckError::Stage::kOpen) {
    open_failure();
    return out_;
  }
  groups();
  if (f_.has_model) {
    grid();
    placements();
  }
  if (f_.has_forecast) forecast();
  if (f_.has_error) deck_error();
  endings();
  return out_;
}

}  // namespace

// The temporary lives until the end of the full expression, and the text is returned by value, so
// nothing refers to it afterwards.
std::string check_text(const CheckFindings& findings) { return Text(findings).text(); }

// The text is complete before the first byte goes out, and it is flushed before the status is
// returned.
int check_deck() {
  const CheckFindings findings = check_findings();
  const std::string text = check_text(findings);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return findings.status;
}

}  // namespace pevora::driver
