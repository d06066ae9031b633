// What pevora --check finds in a deck, as values: the deck as read, the
// grid, where each source and the point loss act, how much a step can
// multiply the profile, the forecast of the result file, and the warnings
// and notes, each of a kind and with its place in the deck where it has one.
// The text of --check presents these values (check_text); other callers may
// take them as they are. Nothing here prints or ends the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run_forecast.h"
#include "driver/step_growth.h"
#include "model/run_parameters.h"
#include "model/time_march.h"

namespace pevora::driver {

enum class FindingKind {
  // Warnings: a run would go ahead, but not as its deck seems to mean.
  kActsOnNoNode,      // a source or the point loss of non-zero strength acts on no node
  kTie,               // a source or the point loss within half a spacing of two nodes
  kCountInRealForm,   // a count in real form that reads as another whole number
  kUnstable,          // a mode of the step grows in magnitude
  kNegativeTimeStep,  // the run marches backward in time
  kNotANumber,        // the profile becomes NaN
  kBlowUp,            // the blow-up rule ends the run before the end time
  kStepCap,           // the 5,000,000-step cap ends the run
  // Notes: for the reader, the status unchanged.
  kDecimalComma,        // "digit,digit": two values, not a decimal
  kLetterO,             // the letter O in a number
  kRanOn,               // a group ran on into a header line: one value short
  kHeaderAsValues,      // a header line read as values: a line missing before it
  kLineTooMany,         // a blank or extra line read as a header line
  kSourceCountLarger,   // the source count is larger than the source lines given
  kSourceCountSmaller,  // the source count is smaller than the source lines given
  kNoRoom,              // the result file would not fit in the free space
};

struct Finding {
  FindingKind kind;
  std::string text;         // as --check prints it
  std::int64_t line = 0;    // in the deck, from 1; 0 where it has no line
  std::int64_t column = 0;  // in bytes, from 1; 0 where not known
  std::string item;         // the deck's name of the value, such as "theta", or empty
};

// One read of the deck that holds values: a group, over its lines.
struct GroupRead {
  std::int32_t group;  // 1 the rod, 2 time, 3 the source count, 3 + j source j, then the point loss
  std::int64_t first_line;
  std::int64_t last_line;
};

// Where a source or the point loss acts.
struct Placement {
  std::string what;  // "source 2", "the point loss"
  double position = 0.0;
  double strength = 0.0;  // the strength, or the point loss's coefficient
  bool point_loss = false;
  std::int32_t node = 0;          // the node it acts on, 0 for none
  std::int32_t first_node = 0;    // with a tie, the earlier of the two nodes
  std::string tie_consequence;    // with a tie, what it does
  std::string why_none;           // why it acts on no node
  std::vector<std::string> more;  // the figures behind a position lost by rounding
};

// The stability of the step, judged from its eigenvalues.
struct Stability {
  enum class Verdict {
    kStable,
    kGrowsAsTheModel,  // stable; a mode grows without changing sign, as the model does
    kAlternating,      // unstable: a mode grows with alternating sign
    kGrows,            // unstable: a mode grows (backward in time, or a negative diffusivity)
    kNotANumber,       // the step's coefficients are not all finite
  };
  Verdict verdict = Verdict::kStable;
  StepGrowth step;        // the point loss and its ties included
  StepGrowth grid_alone;  // the point loss left out
  double r = 0.0;         // rate_factor*diffusivity*time_step/h^2
  bool stable() const {
    return verdict == Verdict::kStable || verdict == Verdict::kGrowsAsTheModel;
  }
};

struct ResultForecast {
  Forecast march;  // steps, stop rule, last time, estimate, NaN step
  long long records = 0;
  long long bytes = 0;
  std::string step_cap_cause;  // why the cap ends the run, when it does
  bool free_space_known = false;
  unsigned long long free_bytes =
      0;  // what statvfs reports free to users of the folder's file system
};

// Why the deck could not be taken as a run would take it: the error a run
// would end with.
struct DeckError {
  enum class Stage { kOpen, kRead, kCapacity };
  Stage stage = Stage::kOpen;
  int error_number = 0;
  std::string report;  // the catalog text as the run's report fills it
  // kOpen: what refused the open. kNotFound is a folder without the deck,
  // which a run creates: the error is then 24, from the empty deck, or the
  // refusal of that creation (system_text its words).
  enum class Refusal {
    kNotFound,
    kFolder,
    kAccessDenied,
    kTooManyFiles,
    kNoDevice,
    kBadName,
    kOther
  };
  Refusal refusal = Refusal::kOther;
  std::string system_text;  // the system's words for the refusal of an open or a read
  // kRead and kCapacity: where in the deck.
  std::int64_t line = 0;
  std::int64_t column = 0;  // 0 for kCapacity
  std::int32_t group = 0;   // 0 with a header line
  std::string item;         // "theta", "header line 3", ...
  std::string found, expected;
  std::string capacity;  // kCapacity: the count beyond the capacity, and the capacity
};

struct CheckFindings {
  // The exit status of --check: 0 when a run would go ahead with nothing to
  // warn about, 1 with warnings, else the number of the error a run would
  // end with.
  int status = 0;
  std::string deck_path;  // as a run's reports name it
  bool has_error = false;
  DeckError error;
  model::RunParameters run;       // the values as read
  std::vector<GroupRead> groups;  // the reads that hold values, in deck order
  // When the model was set up (the deck read whole, 1 to 50 nodes):
  bool has_model = false;
  std::int32_t nodes = 0;
  double spacing = 0.0, half_spacing = 0.0, step_factor = 0.0;
  std::vector<double> x;  // x_0 .. x_{N+1}
  Stability stability;
  std::vector<Placement> placements;  // the sources in order, then the point loss
  bool has_forecast = false;
  ResultForecast forecast;
  std::vector<Finding> warnings;
  std::vector<Finding> notes;
};

// The findings for pevora.dat of the current folder, opened for reading
// only: nothing is created, locked or written, and neither pevora.out nor
// the locks are looked at. The free space is that of the current folder.
CheckFindings check_findings();

// The findings for a deck given as its text, as if it were pevora.dat of
// `folder`, whose file system's free space is asked for (none when empty).
CheckFindings check_findings_of(std::string_view deck_text, const std::string& folder);

// The findings of a run of `run` that ended as `ended` tells (its steps,
// stop rule, last time and first NaN), worded with that ending: what the
// check finds from the model on (the grid, the step's stability, the
// placements and their warnings, a negative time step, NaN, the stop), and
// nothing that needs the deck's text (its lines, counts written as reals,
// hints). Reads no file and marches nothing. The status is the capacity
// error's number for a deck beyond the capacities.
CheckFindings run_findings_of(const model::RunParameters& run, const Forecast& ended);

// The three take over the calling thread's end hook of the run-time for the call
// and give it back unset; they keep their state on the heap and per thread,
// so that several threads may each make a call at the same time.

}  // namespace pevora::driver
