// The findings of pevora --check. The deck is read with the program's own
// reader and layout, the program's own model is built and marched in
// memory, so that what they tell is what a run does; only the result file,
// the locks and the reports are left out. The parts are done in the files
// that check_finder.h names; this one runs them in order.
#include "driver/check_findings.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "driver/check_finder.h"
#include "platform/files.h"
#include "runtime/end_hook.h"

namespace pevora::driver {
namespace check {

void Finder::finish(int status) {
  if (status <= 1) status = f_.warnings.empty() ? 0 : 1;
  f_.status = status;
}

void Finder::check_text(std::string_view text) {
  s_.source.attach(text);
  check_source(-1);
}

void Finder::check_source(int handle) {
  FailedReadThrower errors;
  textio::FreeFormReader reader(s_.source, errors, s_.reader_buffer);
  const auto close = [handle] {
    if (handle >= 0) platform::close_handle(handle);
  };
  try {
    read_deck(reader, run_, &s_.ends);
  } catch (const DeckFailed& failed) {
    close();
    return deck_error(failed.error);
  } catch (const RunEnded& ended) {
    close();
    // The capacity check before the eleventh source group.
    record_groups(s_.ends.ends.size());
    return capacity_error(
        ended.entry,
        "source_count " + std::to_string(run_.source_count) + ": a deck holds at most 10 sources",
        last_line_of(5));
  }
  close();
  record_groups(s_.ends.ends.size());
  look_at_counts();
  const std::string nodes = "node_count " + std::to_string(run_.node_count) +
                            ": the grid has 1 to 50 interior nodes";
  try {
    model::set_up_model(run_, s_.model_state);
  } catch (const RunEnded& ended) {
    return capacity_error(ended.entry, nodes, last_line_of(1));
  }
  if (run_.node_count < 1)
    return capacity_error(runtime::kArrayBounds, nodes + " (the first solve fails)",
                          last_line_of(1));
  const std::ptrdiff_t counts_warned = judge_and_place();
  try {
    make_forecast();
  } catch (const RunEnded& ended) {
    return capacity_error(ended.entry, nodes, last_line_of(1));
  }
  // The warnings in the order of the text: the counts, the step (whose
  // words follow the forecast's stop rule), the placements, the forecast.
  warn_of_the_step_before(counts_warned);
  warn_of_the_forecast();
  note_likely_causes(s_.ends.ends.size(), 0, false);
  finish(0);
}

// The values are run_'s already, and the run's own ending stands in for the
// forecast: what check_source finds from set-up on, in its order.
void Finder::check_run(const Forecast& ended) {
  try {
    model::set_up_model(run_, s_.model_state);
  } catch (const RunEnded& failed) {
    return finish(failed.entry.error_number);
  }
  if (run_.node_count < 1) return finish(runtime::kArrayBounds.error_number);
  const std::ptrdiff_t counts_warned = judge_and_place();
  forecast_as(ended);
  warn_of_the_step_before(counts_warned);
  warn_of_the_forecast();
  finish(0);
}

std::ptrdiff_t Finder::judge_and_place() {
  record_grid();
  judge_stability();
  const auto before = static_cast<std::ptrdiff_t>(f_.warnings.size());
  for (std::int32_t j = 1; j <= sources(); ++j)
    place("source " + std::to_string(j), run_.source_position[j], run_.source_strength[j], false);
  place("the point loss", run_.point_position, run_.point_decay, true);
  return before;
}

void Finder::warn_of_the_step_before(std::ptrdiff_t before_placed) {
  const auto placed = static_cast<std::ptrdiff_t>(f_.warnings.size());
  warn_of_the_step();
  std::rotate(f_.warnings.begin() + before_placed, f_.warnings.begin() + placed, f_.warnings.end());
}

}  // namespace check

namespace {

// One check of whatever `check` hands the Finder, the run-time's end hook
// taken over for it.
template <class Check>
CheckFindings checked(std::string folder, Check&& check,
                      const model::RunParameters* run = nullptr) {
  CheckFindings findings;
  if (run != nullptr) findings.run = *run;
  const auto storage = std::make_unique<check::CheckStorage>();
  // The check takes only the ending's catalog entry: no call-stack table for it.
  runtime::set_end_hook(check::throw_run_end, runtime::CallStackTable::kLeftOut);
  check::Finder finder(findings, *storage, std::move(folder));
  try {
    check(finder);
  } catch (...) {
    runtime::set_end_hook(nullptr);
    throw;
  }
  runtime::set_end_hook(nullptr);
  return findings;
}

}  // namespace

CheckFindings check_findings() {
  return checked(check::current_folder(), [](check::Finder& f) { f.check_file(); });
}

CheckFindings check_findings_of(std::string_view deck_text, const std::string& folder) {
  return checked(folder, [deck_text](check::Finder& f) { f.check_text(deck_text); });
}

CheckFindings run_findings_of(const model::RunParameters& run, const Forecast& ended) {
  return checked(
      {}, [&ended](check::Finder& f) { f.check_run(ended); }, &run);
}

}  // namespace pevora::driver
