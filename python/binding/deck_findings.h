// What --check finds in a deck, for the package: its findings, the warnings
// that a run issues, and the notes that a reader's error carries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "deck_run.h"
#include "driver/check_findings.h"
#include "model/run_parameters.h"

namespace pevora::python {

// check_findings_of in the program's floating-point environment, on any
// number of threads at once (the check's state is per call and per thread),
// the thread's signal mask given back afterwards. It leaves the thread's end hook of the run-time
// unset: no report may be taken over around it. A deck beyond the capacities
// ends its check with no call-stack table: the check takes only the entry.
driver::CheckFindings findings_of(std::string_view deck_text, const std::string& folder);

// The package's name of a kind: "acts_on_no_node", "tie", "unstable", ...
const char* kind_name(driver::FindingKind kind);

// A warning of a run, as the package issues it.
struct RunWarning {
  const char* kind;
  std::string text;
  std::string item;  // the deck's name of the value, or empty
};

// The warnings of a run of `run` that ended as `out` tells, those that
// change what it computes without a word: a source or the point loss that
// acts on no node, a tie, an unstable step (worded with the rule that
// stopped the run), a negative time step, a profile that became NaN (where
// it first did). --check's own findings of the run, without the deck's
// text and without marching; in the program's floating-point environment.
// None for a deck beyond the capacities, which the run fails on.
std::vector<RunWarning> warnings_of_run(const model::RunParameters& run, const RunOutput& out);

// The notes of a reader's error: where it arose and what it was reading,
// what was found there and what was expected, and the likely causes that
// the check sees in `deck_text`, the bytes the reader had read (none of
// these when the check finds another error in them, nor when `text_whole` is
// false: the reader read more than was kept).
std::vector<std::string> error_notes(std::string_view deck_text, bool text_whole,
                                     const DeckFailure& failure);

}  // namespace pevora::python
