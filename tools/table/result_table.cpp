// A result file is read in large blocks of whole records; the few bytes of a
// record split between two blocks move to the front of the next. Numbers go
// from field to table text without becoming doubles (the reader keeps the
// seven digits as written), so the tool runs at the speed of its reads.
#include "result_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "textio/record_format.h"
#include "textio/result_record_reader.h"
#include "textio/shown_text.h"

namespace pevora::table {
namespace {

using textio::field_of;
using textio::kFieldWidth;
using textio::kRecordWidth;
using textio::kTableNumberMax;
using textio::RecordField;

constexpr std::size_t kBlockRecords = 22310;  // about 1 MiB of records
constexpr std::size_t kHeadRecords = kMaxStep + 1;

std::string count_of(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string no_whole_record_reason(std::size_t bytes) {
  if (bytes == 0) return "it is empty (a run that fails before its first record leaves it so)";
  return "it holds no whole record, only " + count_of(bytes, "byte", "bytes");
}

struct ResultTable::Source {
  std::string path;
  std::string shown;  // the path as messages show it
  std::string case_name;
  int handle = -1;
  std::size_t records = 0;  // whole records read so far
  // --wide: the step being laid out.
  std::size_t node = 0;  // records of the step seen so far
  char* row = nullptr;   // where its row goes on
  char step_time[kFieldWidth] = {};
  std::size_t step_first = 0;  // number of its first record

  [[noreturn]] void refuse(const std::string& reason) const {
    fail(1, shown + ": not a pevora result file: " + reason);
  }
  [[noreturn]] void refuse(std::size_t number, const std::string& reason) const {
    refuse("record " + std::to_string(number) + ": " + reason);
  }

  // Reads until `size` bytes are in or the file ends; the bytes read.
  std::size_t read_up_to(char* buf, std::size_t size) const {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(handle, buf + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(1, shown + ": " + std::strerror(errno));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }
};

ResultTable::ResultTable(TableOutput& out, bool wide, bool with_case, bool skip_failed)
    : out_(out), wide_(wide), with_case_(with_case), skip_failed_(skip_failed) {}

void ResultTable::write_header() {
  std::string header = with_case_ ? "case," : "";
  if (!wide_) {
    header += "time,x,u\n";
  } else {
    header += "time";
    char number[kTableNumberMax];
    for (std::size_t j = 0; j < step_length_; ++j) {
      header += ',';
      header.append(number,
                    textio::write_table_number(positions_.data() + j * kFieldWidth, number));
    }
    header += '\n';
  }
  char* at = out_.begin_row(header.size());
  std::memcpy(at, header.data(), header.size());
  out_.end_row(at + header.size());
  header_written_ = true;
}

void ResultTable::finish() {
  if (!header_written_) write_header();
}

bool ResultTable::add_file(const std::string& path, const std::string& case_name) {
  Source in;
  in.path = path;
  in.shown = textio::shown_text(path);
  in.case_name = case_name;
  in.handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.handle < 0) fail(1, in.shown + ": " + std::strerror(errno));
  posix_fadvise(in.handle, 0, 0, POSIX_FADV_SEQUENTIAL);

  std::vector<char> block((kBlockRecords + 1) * kRecordWidth);
  std::size_t carried = 0;  // bytes of a record begun in the last block
  bool first_block = true;
  for (;;) {
    const std::size_t got = in.read_up_to(block.data() + carried, block.size() - carried);
    const std::size_t bytes = carried + got;
    const std::size_t whole = bytes / kRecordWidth;
    if (first_block) {
      first_block = false;
      if (whole == 0) {
        if (!skip_failed_) in.refuse(no_whole_record_reason(bytes));
        warn(in.shown + ": left out: " + no_whole_record_reason(bytes));
        close(in.handle);
        return false;
      }
      if (!wide_ && !header_written_) write_header();
      if (wide_) {
        // Every record of the head is checked before the steps are judged.
        const std::size_t head = whole < kHeadRecords ? whole : kHeadRecords;
        for (std::size_t i = 0; i < head; ++i) {
          const char* r = block.data() + i * kRecordWidth;
          if (const auto fault = textio::check_record(r); fault != textio::RecordFault::kNone)
            in.refuse(i + 1, textio::describe_fault(fault, r));
        }
        find_step_length(in, block.data(), head);
      }
    }
    add_records(in, block.data(), whole);
    carried = bytes - whole * kRecordWidth;
    std::memmove(block.data(), block.data() + whole * kRecordWidth, carried);
    if (got == 0 || bytes < block.size()) break;  // the file has ended
  }
  close(in.handle);

  if (carried > 0) {
    if (!textio::is_record_start(block.data(), carried))
      in.refuse("its size is not a whole number of " + std::to_string(kRecordWidth) +
                "-byte records, and its last " + count_of(carried, "byte is", "bytes are") +
                " not the start of a record");
    warn(in.shown + ": the file ends inside record " + std::to_string(in.records + 1) + " (" +
         count_of(carried, "byte", "bytes") + " of " + std::to_string(kRecordWidth) +
         "); that cut record is left out");
  }
  if (wide_ && in.node > 0)
    warn(in.shown + ": the last " + count_of(in.node, "record does", "records do") +
         " not make a whole step of " + std::to_string(step_length_) + " records and " +
         (in.node == 1 ? "is" : "are") + " left out");
  return true;
}

// The step length from the first records: the records up to the first change
// of time, or, when the time does not change (a zero or NaN time step), up to
// the first position seen again. The first file fixes the columns; every
// other file must have the same step.
void ResultTable::find_step_length(const Source& in, const char* head, std::size_t count) {
  const auto time = [head](std::size_t i) {
    return field_of(head + i * kRecordWidth, RecordField::kTime);
  };
  const auto position = [head](std::size_t i) {
    return field_of(head + i * kRecordWidth, RecordField::kPosition);
  };
  std::size_t n = 1;
  while (n < count && std::memcmp(time(n), time(0), kFieldWidth) == 0) ++n;
  if (n == count) {  // one time throughout
    std::size_t repeat = kMinStep;
    while (repeat < count && std::memcmp(position(repeat), position(0), kFieldWidth) != 0) ++repeat;
    if (repeat < count) n = repeat;
    else if (count == kHeadRecords)
      in.refuse("its first " + std::to_string(count) +
                " records hold one time and no position twice: they do not form steps");
  }
  if (n < kMinStep || n > kMaxStep)
    in.refuse("its first step (the records of the first time) holds " +
              count_of(n, "record", "records") + "; a step holds " + std::to_string(kMinStep) +
              " to " + std::to_string(kMaxStep));

  std::string positions;
  for (std::size_t j = 0; j < n; ++j) positions.append(position(j), kFieldWidth);
  if (step_length_ == 0) {
    step_length_ = n;
    positions_ = positions;
    first_file_ = in.shown;
    write_header();
  } else if (n != step_length_ || positions != positions_) {
    in.refuse("its nodes are not those of " + first_file_ +
              ": --wide needs the same node positions in every file (without --wide, "
              "each record is a row of its own)");
  }
}

void ResultTable::add_records(Source& in, const char* records, std::size_t count) {
  if (wide_) {
    for (std::size_t i = 0; i < count; ++i) add_wide(in, records + i * kRecordWidth);
  } else {
    for (std::size_t i = 0; i < count; ++i) add_long(in, records + i * kRecordWidth);
  }
}

void ResultTable::add_long(Source& in, const char* r) {
  ++in.records;
  if (const auto fault = textio::check_record(r); fault != textio::RecordFault::kNone)
    in.refuse(in.records, textio::describe_fault(fault, r));
  char* p = out_.begin_row(in.case_name.size() + 3 * (kTableNumberMax + 1) + 1);
  if (with_case_) {
    std::memcpy(p, in.case_name.data(), in.case_name.size());
    p += in.case_name.size();
    *p++ = ',';
  }
  p = textio::write_table_number(field_of(r, RecordField::kTime), p);
  *p++ = ',';
  p = textio::write_table_number(field_of(r, RecordField::kPosition), p);
  *p++ = ',';
  p = textio::write_table_number(field_of(r, RecordField::kValue), p);
  *p++ = '\n';
  out_.end_row(p);
}

void ResultTable::add_wide(Source& in, const char* r) {
  const std::size_t number = ++in.records;
  if (const auto fault = textio::check_record(r); fault != textio::RecordFault::kNone)
    in.refuse(number, textio::describe_fault(fault, r));
  const std::size_t j = in.node;
  if (j == 0) {
    in.row = out_.begin_row(in.case_name.size() + (step_length_ + 1) * (kTableNumberMax + 1) + 1);
    if (with_case_) {
      std::memcpy(in.row, in.case_name.data(), in.case_name.size());
      in.row += in.case_name.size();
      *in.row++ = ',';
    }
    in.row = textio::write_table_number(field_of(r, RecordField::kTime), in.row);
    std::memcpy(in.step_time, field_of(r, RecordField::kTime), kFieldWidth);
    in.step_first = number;
  } else if (std::memcmp(field_of(r, RecordField::kTime), in.step_time, kFieldWidth) != 0) {
    in.refuse(number, "its time differs from that of record " + std::to_string(in.step_first) +
                          ", the first of its step: the records do not form steps of " +
                          std::to_string(step_length_));
  }
  if (std::memcmp(field_of(r, RecordField::kPosition), positions_.data() + j * kFieldWidth,
                  kFieldWidth) != 0)
    in.refuse(number, "its position differs from that of node " + std::to_string(j) +
                          " of the first step: the records do not form steps of " +
                          std::to_string(step_length_));
  *in.row++ = ',';
  in.row = textio::write_table_number(field_of(r, RecordField::kValue), in.row);
  if (++in.node == step_length_) {
    *in.row++ = '\n';
    out_.end_row(in.row);
    in.node = 0;
  }
}

}  // namespace pevora::table
