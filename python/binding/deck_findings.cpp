/*
 * Turns the driver's check results into what the package hands out: a deck's findings, a run's
 * warnings and the notes of a reader's error. findings_of checks a deck's text, and error_notes
 * calls it on the bytes of a failed read, to explain an error that the reader has already met.
 * warnings_of_run starts instead from the outcome of a finished run. Both ways into the driver
 * hold an FpScope while it works.
 */
#include "deck_findings.h"

#include "fp_scope.h"
#include "signal_mask.h"

namespace pevora::python {
namespace {

using driver::FindingKind;

}  // namespace

driver::CheckFindings findings_of(std::string_view deck_text, const std::string& folder) {
  FpScope fp;
  const python::SignalMask caller_mask = python::current_signal_mask();
  driver::CheckFindings findings = driver::check_findings_of(deck_text, folder);
  // A capacity report that the check takes over changes the mask on its way.
  python::restore_signal_mask(caller_mask);
  return findings;
}

// The names are string literals, so a RunWarning can hold the bare pointer. The switch has no
// default, which lets a compiler point out a kind left without a name.
const char* kind_name(FindingKind kind) {
  switch (kind) {
    case FindingKind::kActsOnNoNode: return "acts_on_no_node";
    case FindingKind::kTie: return "tie";
    case FindingKind::kCountInRealForm: return "count_in_real_form";
    case FindingKind::kUnstable: return "unstable";
    case FindingKind::kNegativeTimeStep: return "negative_time_step";
    case FindingKind::kNotANumber: return "not_a_number";
    case FindingKind::kBlowUp: return "blow_up";
    case FindingKind::kStepCap: return "step_cap";
    case FindingKind::kDecimalComma: return "decimal_comma";
    case FindingKind::kLetterO: return "letter_o";
    case FindingKind::kRanOn: return "ran_on";
    case FindingKind::kHeaderAsValues: return "header_as_values";
    case FindingKind::kLineTooMany: return "line_too_many";
    case FindingKind::kSourceCountLarger: return "source_count_larger";
    case FindingKind::kSourceCountSmaller: return "source_count_smaller";
    case FindingKind::kNoRoom: return "no_room";
  }
  return "other";
}

std::vector<RunWarning> warnings_of_run(const model::RunParameters& run, const RunOutput& out) {
  std::vector<RunWarning> warnings;
  // A run without interior nodes gets no warnings either; a source count equal to kMaxSources
  // still passes.
  if (run.node_count < 1 || run.node_count > model::kMaxInterior ||
      run.source_count > model::kMaxSources)
    return warnings;
  // The forecast is filled with how the run really ended, so the findings speak of that outcome.
  driver::Forecast ended;
  ended.steps = out.steps;
  ended.stop = out.stop;
  ended.nan_step = out.nan_step;
  ended.nan_time = out.nan_time;
  ended.nan_node = out.nan_node;
  driver::CheckFindings f;
  {
    FpScope fp;
    f = driver::run_findings_of(run, ended);
  }
  // A kind not listed here is dropped, so a new one that runs should warn of needs its own case.
  for (const driver::Finding& w : f.warnings) {
    switch (w.kind) {
      case FindingKind::kActsOnNoNode:
      case FindingKind::kTie:
      case FindingKind::kUnstable:
      case FindingKind::kNegativeTimeStep:
      case FindingKind::kNotANumber: warnings.push_back({kind_name(w.kind), w.text, w.item}); break;
      default: break;  // the run tells its stop itself
    }
  }
  return warnings;
}

std::vector<std::string> error_notes(std::string_view deck_text, bool text_whole,
                                     const DeckFailure& failure) {
  std::vector<std::string> notes;
  std::string where = "at line " + std::to_string(failure.line);
  if (failure.column != 0) where += ", column " + std::to_string(failure.column);
  if (!failure.item.empty()) where += ", reading " + failure.item;
  notes.push_back(where);
  if (!failure.os_text.empty()) notes.push_back("the system refused a read: " + failure.os_text);
  if (!text_whole) return notes;
  // Both callers get here after read_through has unwound, so its ReportsThrow has already unset
  // the end hook, as findings_of requires.
  const driver::CheckFindings f = findings_of(deck_text, "");
  const driver::DeckError& e = f.error;
  if (!f.has_error || e.stage != driver::DeckError::Stage::kRead ||
      e.error_number != failure.error_number || e.line != failure.line ||
      e.column != failure.column)
    return notes;
  if (!e.found.empty())
    notes.push_back("found " + e.found + (e.expected.empty() ? "" : ", expected " + e.expected));
  else if (!e.expected.empty()) notes.push_back("expected " + e.expected);
  for (const driver::Finding& n : f.notes) notes.push_back("likely cause: " + n.text);
  return notes;
}

}  // namespace pevora::python
