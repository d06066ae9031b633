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
#include <cstring>
#include <string>
#include <vector>

#include "textio/field_value.h"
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

// The reader hands each record, once it has its place, to a sink: any object
// with these two members (a template argument, so that the step of one
// record compiles into the caller's loop):
//
//   void first_step(const char* first, std::size_t records);
//     The first step is known: its `records` records, one after the other
//     from `first`. Called once, before any record is taken.
//   void take(const char* record, std::size_t node, double value);
//     The next record in file order, at `node` of its step (0 for the left
//     end), with its value as field_value reads it. The records of a last
//     step cut short are taken too; left_out() counts them once the file
//     has ended.
class StepReader {
 public:
  // Takes the next whole record of the file. False when the file is not a
  // result file by this record or the ones before it: reason() says why,
  // and nothing more may be taken.
  template <class Sink>
  bool take(const char* record, Sink& sink);

  // Ends the file, whose last `size` bytes at `rest` (fewer than one record)
  // are what is left of a record cut short. False when the file is not a
  // result file (reason()); otherwise notes() name what was left out.
  template <class Sink>
  bool finish(const char* rest, std::size_t size, Sink& sink);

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
  enum class FirstStep { kOpen, kClosed, kRefused };
  // kClosed when the record just taken begins the second step.
  FirstStep take_in_first_step(const char* record);
  bool close_first_step(std::size_t records);
  template <class Sink>
  void give_first_step(Sink& sink) const;
  // The checks of a record after the first step; its value when it passes.
  // Inline for the record inside a step whose fields repeat and whose value
  // is plain, nearly every record of a file; every other goes through all
  // the checks in their order.
  bool check_in_step(const char* record, double& value);
  bool check_in_step_fully(const char* record, double& value);
  bool finish_file(const char* rest, std::size_t size);
  FirstStep refused(std::size_t record, const std::string& why);
  bool refuse(std::size_t record, const std::string& why);
  bool refuse(const std::string& why);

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

inline bool StepReader::check_in_step(const char* r, double& value) {
  const std::size_t node = in_step_;
  const bool plain = node != 0 && node + 1 != width_ && has_record_layout(r) &&
                     std::memcmp(field_of(r, RecordField::kTime), step_time_, kFieldWidth) == 0 &&
                     std::memcmp(field_of(r, RecordField::kPosition), positions_[node].data(),
                                 kFieldWidth) == 0 &&
                     read_plain_field(field_of(r, RecordField::kValue), value);
  return plain || check_in_step_fully(r, value);
}

template <class Sink>
bool StepReader::take(const char* record, Sink& sink) {
  ++records_;
  if (width_ == 0) {
    const FirstStep first = take_in_first_step(record);
    if (first != FirstStep::kClosed) return first == FirstStep::kOpen;
    give_first_step(sink);
  }
  double value;
  if (!check_in_step(record, value)) return false;
  sink.take(record, in_step_, value);
  in_step_ = in_step_ + 1 == width_ ? 0 : in_step_ + 1;
  return true;
}

template <class Sink>
bool StepReader::finish(const char* rest, std::size_t size, Sink& sink) {
  const bool first_step_open = width_ == 0;
  if (!finish_file(rest, size)) return false;
  if (first_step_open) give_first_step(sink);  // the file ends with its first step
  return true;
}

template <class Sink>
void StepReader::give_first_step(Sink& sink) const {
  sink.first_step(first_, width_);
  for (std::size_t j = 0; j < width_; ++j) {
    const char* r = first_ + j * kRecordWidth;
    sink.take(r, j, field_value(field_of(r, RecordField::kValue)));
  }
}

}  // namespace pevora::textio
