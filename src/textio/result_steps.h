// The steps of a result file, as runs write them: the one rule by which
// pevora-table and the Python package take a file apart, so that both
// accept and refuse the same bytes. Pure text: the caller brings the records.
//
// A step is the profile of one time. Its records run from the rod's left end
// (position 0, value 0) through the interior nodes to its right end (value
// 0, at the rod's length), 3 to 52 records (the two ends and 1 to 50
// interior nodes), all with the one time field. Every step of a file holds
// as many records as the first and repeats its positions field for field.
//
// The first step ends before the first record whose time differs from its
// first record's, or, where the time stays the same from step to step (a
// time step of 0 or NaN, or one below the seventh digit of the time), before
// the first left end that follows a right end at least three records in.
// Limitation: a file whose interior nodes also stand at position 0 with
// value 0 would split into steps of 3; no run writes one, as a spacing of 0
// makes every interior value NaN.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "textio/record_format.h"

namespace pevora::textio {

inline constexpr std::size_t kMinStepRecords = 3;   // the two ends and one interior node
inline constexpr std::size_t kMaxStepRecords = 52;  // the two ends and 50 interior nodes

// Why a file of `bytes` bytes, fewer than one record, holds no whole record:
// what a run that fails before its first record leaves.
std::string no_whole_record_reason(std::size_t bytes);

// The end of a file that stops `size` bytes into record `record` (1 for the
// first, 0 < size < kRecordWidth): `cut` tells whether those bytes can begin
// a record (a run killed inside one, a copy cut short); `text` is then the
// warning that the record is left out, otherwise why the file is refused.
struct CutEnd {
  bool cut;
  std::string text;
};
CutEnd judge_cut_end(const char* bytes, std::size_t size, std::size_t record);

// Where the records of a file go once the reader has placed them in steps.
class StepSink {
 public:
  // The first step is known: its `records` records, one after the other from
  // `first`. Called once, before any record is taken.
  virtual void first_step(const char* first, std::size_t records) = 0;
  // The next record in file order, at `node` of its step (0 for the left
  // end). The records of a last step cut short are taken too; the reader's
  // left_out() counts them once the file has ended.
  virtual void take(const char* record, std::size_t node) = 0;

 protected:
  ~StepSink() = default;
};

class StepReader {
 public:
  explicit StepReader(StepSink& sink) : sink_(sink) {}

  // Takes the next whole record of the file. False when the file is not a
  // result file by this record or the ones before it: reason() says why,
  // and nothing more may be taken.
  bool take(const char* record);

  // Ends the file, whose last `size` bytes at `rest` (fewer than one record)
  // are what is left of a record cut short. False when the file is not a
  // result file (reason()); otherwise notes() name what was left out.
  bool finish(const char* rest, std::size_t size);

  // "record 9: its position differs ...", or a reason about the whole file.
  const std::string& reason() const { return reason_; }
  // The warnings of a file read to its end: a cut last record, a last step
  // short of records.
  const std::vector<std::string>& notes() const { return notes_; }
  // The records of a last step cut short, given to the sink and left out.
  std::size_t left_out() const { return in_step_; }
  // The records of each step, 0 while the first step is still open.
  std::size_t step_records() const { return width_; }
  std::size_t records() const { return records_; }

 private:
  bool take_in_first_step(const char* record);
  bool close_first_step(std::size_t records);
  bool take_in_step(const char* record);
  bool refuse(std::size_t record, const std::string& why);
  bool refuse(const std::string& why);

  StepSink& sink_;
  std::size_t records_ = 0;     // whole records taken
  std::size_t width_ = 0;       // the records of a step, once known
  std::size_t in_step_ = 0;     // records of the step being read
  std::size_t step_first_ = 0;  // number of that step's first record
  char step_time_[kFieldWidth] = {};
  // The first step's records until its end is found, then its positions.
  char first_[kMaxStepRecords * kRecordWidth] = {};
  Field positions_[kMaxStepRecords] = {};
  std::string reason_;
  std::vector<std::string> notes_;
};

}  // namespace pevora::textio
