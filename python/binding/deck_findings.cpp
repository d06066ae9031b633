#include "deck_findings.h"

#include <charconv>
#include <limits>

#include "deck_text.h"
#include "fp_scope.h"
#include "signal_mask.h"

namespace pevora::python {
namespace {

using driver::FindingKind;

// A figure as --check writes it: the shortest text that reads back as `v`,
// and a count with its thousands separated by commas.
std::string figure(double v) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

std::string count_text(std::int32_t v) {
  const std::string digits = std::to_string(v);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

// How --check ends its words on an unstable step: with the rule that stops
// the run. The check that warnings_before_run asks marches one step, to its
// end time.
constexpr std::string_view kOneStepEnd = "until the end time stops the run, at step 1";

std::string until_the_stop(const RunOutput& out) {
  switch (out.stop) {
    case model::StopRule::kBlowUp: return "until the blow-up rule stops the run";
    case model::StopRule::kEndTime:
      return "until the end time stops the run, at step " + count_text(out.steps);
    case model::StopRule::kStepLimit: return "until the 5,000,000-step cap stops the run";
  }
  return {};
}

}  // namespace

driver::CheckFindings findings_of(std::string_view deck_text, const std::string& folder) {
  FpScope fp;
  const python::SignalMask caller_mask = python::current_signal_mask();
  driver::CheckFindings findings = driver::check_findings_of(deck_text, folder);
  // A capacity report that the check takes over changes the mask on its way.
  python::restore_signal_mask(caller_mask);
  return findings;
}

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

std::vector<RunWarning> warnings_before_run(const model::RunParameters& run) {
  // The run fails on such a deck; the check would take the capacity report
  // with its call-stack table, which a run leaves out.
  if (run.node_count < 1 || run.node_count > model::kMaxInterior ||
      run.source_count > model::kMaxSources)
    return {};
  model::RunParameters one_step = run;
  one_step.end_time = -std::numeric_limits<double>::max();
  const driver::CheckFindings f = findings_of(deck_text(one_step), "");
  std::vector<RunWarning> warnings;
  if (f.has_error) return warnings;
  for (const driver::Finding& w : f.warnings) {
    switch (w.kind) {
      case FindingKind::kActsOnNoNode:
      case FindingKind::kTie:
      case FindingKind::kUnstable:
      case FindingKind::kNegativeTimeStep:
        warnings.push_back({kind_name(w.kind), w.text, w.item});
        break;
      default: break;  // the others the run tells itself (its stop), or the deck's text holds
    }
  }
  return warnings;
}

void complete_run_warnings(std::vector<RunWarning>& warnings, const RunOutput& out) {
  for (auto w = warnings.begin(); w != warnings.end();) {
    if (std::string_view(w->kind) != "unstable") {
      ++w;
    } else if (std::string_view(w->text).ends_with(kOneStepEnd)) {
      w->text.replace(w->text.size() - kOneStepEnd.size(), kOneStepEnd.size(), until_the_stop(out));
      ++w;
    } else if (out.nan_step != 0) {
      // Coefficients that are not all finite: the NaN that they make tells
      // more, as --check has it.
      w = warnings.erase(w);
    } else {
      ++w;
    }
  }
  if (out.nan_step == 0) return;
  warnings.push_back({kind_name(FindingKind::kNotANumber),
                      "the profile becomes NaN at step " + count_text(out.nan_step) +
                          " (t = " + figure(out.nan_time) + "), first at node " +
                          std::to_string(out.nan_node) +
                          ": the blow-up rule does not see a NaN, so the run goes on writing NaN",
                      {}});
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
