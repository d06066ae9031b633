// Records are checked as they come. Fields already seen (a step's time, the
// first step's positions) are compared as bytes, and checked as fields only
// where they differ, so that a fault is named as a full check of every field
// would name it: the record's form first, then its place in the steps.
#include "textio/result_steps.h"

#include <cstring>

#include "textio/field_value.h"
#include "textio/result_record_reader.h"

namespace pevora::textio {
namespace {

// The only text of zero that is_result_field accepts: a minus sign or another exponent is refused
// there. Comparing bytes therefore settles whether an accepted field is zero, with no conversion
// to a double.
constexpr char kZeroField[] = " 0.0000000E+00";

bool same_field(const char* a, const char* b) { return std::memcmp(a, b, kFieldWidth) == 0; }

bool is_zero(const char* field) { return same_field(field, kZeroField); }

// Position 0, value 0.
bool is_left_end(const char* record) {
  return is_zero(field_of(record, RecordField::kPosition)) &&
         is_zero(field_of(record, RecordField::kValue));
}

// Value 0, at whatever position the rod's length is.
bool is_right_end(const char* record) { return is_zero(field_of(record, RecordField::kValue)); }

// The noun may carry its verb along, so that both agree with the number: count_of(1, "byte is",
// "bytes are") gives "1 byte is", and 3 gives "3 bytes are".
std::string count_of(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string not_a_left_end() {
  return "it begins a step but is not the rod's left end, which stands at position 0 with "
         "value 0";
}

std::string not_a_right_end(std::size_t records) {
  return "it ends a step of " + std::to_string(records) +
         " records but is not the rod's right end, whose value is 0";
}

std::string first_step_of(std::size_t records) {
  return "its first step (the records of the first time) holds " +
         count_of(records, "record", "records") + "; a step holds " +
         std::to_string(kMinStepRecords) + " to " + std::to_string(kMaxStepRecords);
}

}  // namespace

std::string no_whole_record_reason(std::size_t bytes) {
  if (bytes == 0) return "it is empty (a run that fails before its first record leaves it so)";
  return "it holds no whole record, only " + count_of(bytes, "byte", "bytes");
}

// Needs size below kRecordWidth, as is_record_start does. `record` is the number, from 1, of the
// record that was cut: 20 good bytes after 7 whole records are reported as ending inside record 8,
// 20 bytes of 47. A true `cut` makes the text a note, a false one makes it the reason for refusal.
CutEnd judge_cut_end(const char* bytes, std::size_t size, std::size_t record) {
  if (!is_record_start(bytes, size))
    return {false, "its size is not a whole number of " + std::to_string(kRecordWidth) +
                       "-byte records, and its last " + count_of(size, "byte is", "bytes are") +
                       " not the start of a record"};
  return {true, "the file ends inside record " + std::to_string(record) + " (" +
                    count_of(size, "byte", "bytes") + " of " + std::to_string(kRecordWidth) +
                    "); that cut record is left out"};
}

// The first step's records are held until the record after its end shows
// where that is; the sink gets them then.
StepReader::FirstStep StepReader::take_in_first_step(const char* r) {
  if (const RecordFault fault = check_record(r); fault != RecordFault::kNone)
    return refused(records_, describe_fault(fault, r));
  const std::size_t i = records_ - 1;
  if (i == 0) {
    if (!is_left_end(r)) return refused(records_, not_a_left_end());
    std::memcpy(first_, r, kRecordWidth);
    return FirstStep::kOpen;
  }
  // Two signs show that r belongs to the next step: its time text differs, or the time is the same
  // but a left end follows a right end, as when two times agree in all seven printed digits. A
  // left end has value 0 and so passes is_right_end too; without the minimum, a left end repeated
  // at record 2 would try to close a step of one record.
  const bool new_time = !same_field(field_of(r, RecordField::kTime),
                                    field_of(first_, RecordField::kTime));
  const bool restart = i >= kMinStepRecords && is_left_end(r) &&
                       is_right_end(first_ + (i - 1) * kRecordWidth);
  // r itself is not stored in first_: it is already the first record of the second step.
  if (new_time || restart) return close_first_step(i) ? FirstStep::kClosed : FirstStep::kRefused;
  // Stands before the copy to keep first_ within kMaxStepRecords records, but after the test for
  // an end, so that a first step of exactly that many can still be closed by the record after it.
  if (i == kMaxStepRecords) {
    refuse("its first " + std::to_string(i + 1) +
           " records hold one time and no end of a step (a right end, then a left end): a step "
           "holds " +
           std::to_string(kMinStepRecords) + " to " + std::to_string(kMaxStepRecords) + " records");
    return FirstStep::kRefused;
  }
  std::memcpy(first_ + i * kRecordWidth, r, kRecordWidth);
  return FirstStep::kOpen;
}

// Fixes the width and the position texts that later steps are held to. Until then width_ is 0,
// which finish_file takes to mean that the first step is still open.
bool StepReader::close_first_step(std::size_t records) {
  if (records < kMinStepRecords) return refuse(first_step_of(records));
  if (!is_right_end(first_ + (records - 1) * kRecordWidth))
    return refuse(records, not_a_right_end(records));
  width_ = records;
  for (std::size_t j = 0; j < records; ++j)
    std::memcpy(positions_[j].data(), field_of(first_ + j * kRecordWidth, RecordField::kPosition),
                kFieldWidth);
  std::memcpy(step_time_, field_of(first_, RecordField::kTime), kFieldWidth);
  // Sets the state back to the start of the first step, whose records are in first_.
  step_first_ = 1;
  in_step_ = 0;
  return true;
}

bool StepReader::check_in_step_fully(const char* r, double& value) {
  const std::size_t node = in_step_;
  const std::size_t number = records_;
  if (!has_record_layout(r)) return refuse(number, describe_fault(RecordFault::kLayout, r));
  const char* time = field_of(r, RecordField::kTime);
  const char* x = field_of(r, RecordField::kPosition);
  const char* u = field_of(r, RecordField::kValue);
  // At node 0 the time is new to the step, so it counts as unseen and gets the full field check.
  const bool same_time = node != 0 && same_field(time, step_time_);
  const bool same_x = same_field(x, positions_[node].data());
  if (!same_time && !is_result_field(time))
    return refuse(number, describe_fault(RecordFault::kTimeField, r));
  if (!same_x && !is_result_field(x))
    return refuse(number, describe_fault(RecordFault::kPositionField, r));
  // Most values are checked and read in one pass; the rest are checked first.
  if (!read_plain_field(u, value)) {
    if (!is_result_field(u)) return refuse(number, describe_fault(RecordFault::kValueField, r));
    value = field_value(u);
  }

  // The step's first record sets the time for the rest; it is not compared with the step before,
  // whose text may be the same.
  if (node == 0) {
    std::memcpy(step_time_, time, kFieldWidth);
    step_first_ = number;
  } else if (!same_time) {
    return refuse(number, "its time differs from that of record " + std::to_string(step_first_) +
                              ", the first of its step: the records do not form steps of " +
                              std::to_string(width_));
  }
  if (!same_x)
    return refuse(number, "its position differs from that of node " + std::to_string(node) +
                              " of the first step: the records do not form steps of " +
                              std::to_string(width_));
  // The value alone is enough here: the position has just matched node 0 of the first step, which
  // is_left_end found to be 0.
  if (node == 0 && !is_zero(u)) return refuse(number, not_a_left_end());
  if (node + 1 == width_ && !is_zero(u)) return refuse(number, not_a_right_end(width_));
  return true;
}

bool StepReader::finish_file(const char* rest, std::size_t size) {
  if (records_ == 0) return refuse(no_whole_record_reason(size));
  if (size > 0) {
    CutEnd end = judge_cut_end(rest, size, records_ + 1);
    if (!end.cut) return refuse(end.text);
    notes_.push_back(std::move(end.text));
  }
  // The last record held must be tested here, before close_first_step, so that the reason can say
  // that the file ended early.
  if (width_ == 0) {  // the file ends with its first step, or inside it
    if (records_ < kMinStepRecords) return refuse(first_step_of(records_));
    if (!is_right_end(first_ + (records_ - 1) * kRecordWidth))
      return refuse(records_,
                    "the file ends inside its first step: this record is not the rod's right "
                    "end, whose value is 0");
    return close_first_step(records_);
  }
  // Records short of a whole step are only noted and the file is still accepted, unlike a first
  // step that is incomplete.
  if (in_step_ > 0)
    notes_.push_back("the last " + count_of(in_step_, "record does", "records do") +
                     " not make a whole step of " + std::to_string(width_) + " records and " +
                     (in_step_ == 1 ? "is" : "are") + " left out");
  return true;
}

StepReader::FirstStep StepReader::refused(std::size_t record, const std::string& why) {
  refuse(record, why);
  return FirstStep::kRefused;
}

bool StepReader::refuse(std::size_t record, const std::string& why) {
  return refuse("record " + std::to_string(record) + ": " + why);
}

// Always gives false, so that a check can store its reason and fail in one return statement.
bool StepReader::refuse(const std::string& why) {
  reason_ = why;
  return false;
}

}  // namespace pevora::textio
