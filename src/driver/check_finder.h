// The work behind check_findings, shared by the files that do its parts:
// opening the deck (check_opening), reading and re-reading it
// (check_reading), the grid, stability, placements and forecast
// (check_forecast), the warnings on the step and the forecast
// (check_warnings) and the likely causes of a deck's error (check_hints).
// check_findings runs them in order. Nothing outside those files uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/check_findings.h"
#include "driver/deck_reader.h"
#include "model/model_setup.h"
#include "runtime/end_hook.h"
#include "runtime/error_catalog.h"
#include "textio/deck_source.h"
#include "textio/free_form_reader.h"

namespace pevora::driver::check {

// The deck's bytes, from a file or from memory, handed to the reader at
// most one line per read: the reader asks for no byte beyond what its read
// needs, so after each read the lines handed out tell where that read
// ended. The first kKeptBytes are kept to quote from.
class LookingSource final : public textio::DeckSource {
 public:
  static constexpr std::size_t kKeptBytes = 1 << 20;

  void attach(int handle) { handle_ = handle; }
  void attach(std::string_view text) { text_ = text, from_text_ = true; }

  long read(unsigned char* buffer, std::size_t size, int& os_code) override;

  // The lines handed out so far, one begun but not ended included.
  std::int64_t lines_handed() const { return lines_ + (partial_ ? 1 : 0); }
  const std::string& kept() const { return kept_; }

 private:
  int handle_ = -1;
  std::string_view text_;
  bool from_text_ = false;
  unsigned char block_[1 << 16];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::int64_t lines_ = 0;
  bool partial_ = false;
  std::string kept_;
};

// A reader's error, thrown out of the read instead of reported.
struct DeckFailed {
  textio::ReadError error;
};
class FailedReadThrower final : public textio::DeckErrors {
 public:
  [[noreturn]] void fail(const textio::ReadError& error) override { throw DeckFailed{error}; }
};

// A report the run would end with (161 from a capacity check): taken over
// through the end hook, so nothing is printed and the check goes on. A
// console event or a termination signal ends the check as it ends a run.
struct RunEnded {
  const runtime::CatalogEntry& entry;
};
[[noreturn]] void throw_run_end(const runtime::RunEnding& ending);

// Where each read of the deck ended: the last line it took.
class ReadEnds final : public DeckReadObserver {
 public:
  explicit ReadEnds(const LookingSource& source) : source_(source) {}
  void read_done() override { ends.push_back(source_.lines_handed()); }
  std::vector<std::int64_t> ends;

 private:
  const LookingSource& source_;
};

// The reads in deck order: header 1, group 1, header 2, group 2, header 3,
// group 3, header 4, one group per source, header 5, the point-loss group.
// What read `index` (from 0) is, with `sources` source groups.
struct ReadKind {
  bool header;
  std::int32_t group;  // 1, 2, 3, 3 + j for source j, 4 + sources for the point loss
};
ReadKind read_kind(std::size_t index, std::int32_t sources);

// The value's text that begins at `column` (from 1): up to a separator.
std::string value_text_at(std::string_view line, std::int64_t column);

// The catalog text as a run's report fills it, the path shown as `shown`
// shows it, so that no folder name can split a line of the output.
std::string filled(const runtime::CatalogEntry& entry, const std::string& path);

// The deck's full path as a run's reports name it.
std::string deck_path_in(const std::string& folder);

// The current folder, or empty when its path is longer than a report's.
std::string current_folder();

// Everything a check reads into and marches, about 140 KiB: on the heap, one
// per call.
struct CheckStorage {
  textio::ReaderBuffer reader_buffer;
  model::ModelState model_state;
  LookingSource source;
  ReadEnds ends{source};
};

class Finder {
 public:
  Finder(CheckFindings& f, CheckStorage& s, std::string folder)
      : f_(f), s_(s), run_(f.run), folder_(std::move(folder)) {
    f_.deck_path = deck_path_in(folder_);
  }
  void check_file();
  void check_text(std::string_view text);
  void check_run(const Forecast& ended);

 private:
  void check_source(int handle);
  Finding& warn(FindingKind kind, std::string text) {
    return f_.warnings.emplace_back(Finding{kind, std::move(text), 0, 0, {}});
  }
  Finding& note(FindingKind kind, std::string text) {
    return f_.notes.emplace_back(Finding{kind, std::move(text), 0, 0, {}});
  }
  void fail_to_open(int os_code);
  void deck_error(const textio::ReadError& error);
  void capacity_error(const runtime::CatalogEntry& entry, const std::string& what,
                      std::int64_t line);
  void record_groups(std::size_t reads_done);
  void look_at_counts();
  void record_grid();
  void judge_stability();
  void place(const std::string& what, double position, double strength, bool point_loss);
  // The grid, the step's stability and where each source and the point loss
  // act; returns how many warnings came before the placements'.
  std::ptrdiff_t judge_and_place();
  // The step's warning, put before those that came after `before_placed`
  // (the placements', the forecast's): the order of the text.
  void warn_of_the_step_before(std::ptrdiff_t before_placed);
  void make_forecast();
  // The forecast as `march` tells it: the file's size, the step cap's cause,
  // the free space.
  void forecast_as(const Forecast& march);
  void warn_of_the_step();
  void warn_of_the_forecast();
  void note_likely_causes(std::size_t reads_done, std::int64_t error_line, bool failing);
  void note_letter_o(const textio::ReadError& error, const std::string& item);
  void finish(int status);

  // The first line and the last line of read `index`.
  std::int64_t first_line_of(std::size_t index) const {
    return index == 0 ? 1 : s_.ends.ends[index - 1] + 1;
  }
  std::int64_t last_line_of(std::size_t index) const { return s_.ends.ends[index]; }
  // Line `line` (from 1) of the bytes kept, without its line end; empty
  // beyond them.
  std::string_view line_text(std::int64_t line) const;
  std::int32_t sources() const;

  CheckFindings& f_;
  CheckStorage& s_;
  model::RunParameters& run_;
  std::string folder_;
};

// The verdict on a step that grows as `g` tells, for `run`, whose
// rate_factor*time_step is `s`.
Stability::Verdict judged(const StepGrowth& g, const model::RunParameters& run, double s);

}  // namespace pevora::driver::check
