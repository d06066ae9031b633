// The result file, read block by block. Steps are told apart by the records
// themselves: a step ends where the time field changes, or, for time steps
// below the seventh digit, where the positions start again from the left end
// after a zero value (the right end). Every later step must repeat the first
// step's positions field for field, so that one x serves the whole file.
// Fields seen before (the step's time, the first step's positions) are
// compared as bytes instead of being checked and converted again.
#include "result_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "deck_run.h"
#include "platform/memory.h"
#include "textio/field_value.h"
#include "textio/record_format.h"
#include "textio/result_record_reader.h"

namespace pevora::python {
namespace {

using textio::kFieldWidth;
using textio::kRecordWidth;
using textio::RecordField;

constexpr char kZeroField[] = " 0.0000000E+00";
constexpr std::size_t kBlockRecords = 5577;  // about 256 KiB
// A file that never waits (a regular one) is a read of a block at a time.
constexpr std::size_t kReadsBetweenLooks = 128;

bool same_field(const char* a, const char* b) { return std::memcmp(a, b, kFieldWidth) == 0; }

class StepReader {
 public:
  explicit StepReader(ResultFile& out) : out_(out) {}

  // Takes one record; returns false with `reason` set for one that does not
  // belong to a result file.
  bool take(const char* r, std::string& reason) {
    if (!textio::has_record_layout(r)) return fault(textio::RecordFault::kLayout, r, reason);
    const char* time = textio::field_of(r, RecordField::kTime);
    const char* x = textio::field_of(r, RecordField::kPosition);
    const char* u = textio::field_of(r, RecordField::kValue);
    if (records_ == 0) {
      if (!start_step(r, reason)) return false;
    } else if (width_ == 0) {
      // Still in the first step: does this record begin the second?
      const bool restarts = records_ >= 3 && same_field(x, first_x_.data()) &&
                            previous_value_zero_ && first_value_zero_;
      if (!same_field(time, step_time_) || restarts) {
        width_ = records_;
        in_step_ = 0;
        if (!start_step(r, reason)) return false;
      }
    } else if (in_step_ == width_) {
      in_step_ = 0;
      if (!start_step(r, reason)) return false;
    } else if (!same_field(time, step_time_)) {
      reason = "its time field \"" + std::string(time, kFieldWidth) + "\" is not its step's, \"" +
               std::string(step_time_, kFieldWidth) +
               "\": the steps do not all hold the same number of records";
      return false;
    }

    if (width_ == 0) {
      if (!textio::is_result_field(x)) return fault(textio::RecordFault::kPositionField, r, reason);
      first_x_.insert(first_x_.end(), x, x + kFieldWidth);
      out_.x.push_back(textio::field_value(x));
    } else if (!same_field(x, first_x_.data() + in_step_ * kFieldWidth)) {
      reason = "its position field \"" + std::string(x, kFieldWidth) +
               "\" is not the first step's at that node, \"" +
               std::string(first_x_.data() + in_step_ * kFieldWidth, kFieldWidth) +
               "\": the positions differ from step to step";
      return false;
    }
    double value;
    if (!textio::read_plain_field(u, value)) {
      if (!textio::is_result_field(u)) return fault(textio::RecordFault::kValueField, r, reason);
      value = textio::field_value(u);
    }
    out_.u.push_back(value);
    if (width_ == 0) {
      previous_value_zero_ = same_field(u, kZeroField);
      if (records_ == 0) first_value_zero_ = previous_value_zero_;
    }
    ++records_;
    ++in_step_;
    return true;
  }

  // The records of the first step, or 0 while it is the only one.
  std::size_t width() const { return width_; }
  std::size_t records() const { return records_; }

 private:
  bool start_step(const char* r, std::string& reason) {
    const char* time = textio::field_of(r, RecordField::kTime);
    if (!textio::is_result_field(time)) return fault(textio::RecordFault::kTimeField, r, reason);
    std::memcpy(step_time_, time, kFieldWidth);
    out_.time.push_back(textio::field_value(time));
    return true;
  }

  static bool fault(textio::RecordFault kind, const char* r, std::string& reason) {
    reason = textio::describe_fault(kind, r);
    return false;
  }

  ResultFile& out_;
  std::vector<char> first_x_;  // the first step's position fields
  char step_time_[kFieldWidth] = {};
  std::size_t width_ = 0;
  std::size_t records_ = 0;
  std::size_t in_step_ = 0;
  bool previous_value_zero_ = false;
  bool first_value_zero_ = false;
};

[[noreturn]] void not_a_result_file(std::size_t record, const std::string& reason) {
  throw std::invalid_argument("not a pevora result file: record " + std::to_string(record) + ": " +
                              reason);
}

}  // namespace

ResultFile read_result_file(const std::string& path, const ReadStops& stops) {
  const int handle = open_for_reading(path.c_str());
  if (handle < 0) throw std::system_error(errno, std::generic_category());
  HandleCloser closer(handle);
  ResultFile out;
  struct stat file {};
  if (::fstat(handle, &file) == 0 && S_ISREG(file.st_mode)) {
    // One value per record, filled front to back: in huge pages where the
    // system has them, since a page fault per 4 KiB costs as much as the
    // records' checks.
    out.u.reserve(static_cast<std::size_t>(file.st_size) / kRecordWidth);
  }

  StepReader steps(out);
  std::vector<char> block(kBlockRecords * kRecordWidth);
  std::size_t held = 0;  // bytes of an unfinished record carried over
  std::string reason;
  for (std::size_t reads = 1;; ++reads) {
    if (reads % kReadsBetweenLooks == 0) stops.look();
    const long got = read_waiting(handle, block.data() + held, block.size() - held, stops);
    if (got < 0) throw std::system_error(errno, std::generic_category());
    if (got == 0) break;
    const std::size_t available = held + static_cast<std::size_t>(got);
    std::size_t at = 0;
    for (; at + kRecordWidth <= available; at += kRecordWidth) {
      if (!steps.take(block.data() + at, reason)) not_a_result_file(steps.records() + 1, reason);
    }
    held = available - at;
    std::memmove(block.data(), block.data() + at, held);
  }

  if (held > 0) {
    if (!textio::is_record_start(block.data(), held)) {
      const std::size_t record = steps.records() + 1;
      not_a_result_file(record, "it ends after " + std::to_string(held) +
                                    " bytes with text that no record begins with");
    }
    out.warnings.push_back({"record_cut", "the last record is cut after " + std::to_string(held) +
                                              " of its " + std::to_string(kRecordWidth) +
                                              " bytes; left out"});
  }
  if (steps.records() == 0)
    throw std::invalid_argument("not a pevora result file: it holds no whole record");
  const std::size_t width = steps.width() != 0 ? steps.width() : steps.records();
  if (width < 3) {
    not_a_result_file(width + 1, "a step holds " + std::to_string(width) +
                                     " records, fewer than the two ends and one node");
  }
  if (const std::size_t rest = steps.records() % width; rest != 0) {
    out.u.resize(out.u.size() - rest);
    out.time.pop_back();
    out.warnings.push_back({"step_cut", "the last step holds " + std::to_string(rest) + " of its " +
                                            std::to_string(width) + " records; left out"});
  }
  return out;
}

}  // namespace pevora::python
