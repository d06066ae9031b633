// A result file is read in large blocks of whole records; the few bytes of a
// record split between two blocks move to the front of the next. With
// --wide the steps are those of the step reader (textio/result_steps.h),
// the one the Python package reads by. Numbers go from field to table text
// without becoming doubles (the reader keeps the seven digits as written),
// so the tool runs at the speed of its reads.
#include "result_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "textio/record_format.h"
#include "textio/result_record_reader.h"
#include "textio/result_steps.h"
#include "textio/shown_text.h"

namespace pevora::table {
namespace {

using textio::field_of;
using textio::kFieldWidth;
using textio::kRecordWidth;
using textio::kTableNumberMax;
using textio::RecordField;

constexpr std::size_t kBlockRecords = 22310;  // about 1 MiB of records

}  // namespace

struct ResultTable::Source {
  std::string path;
  std::string shown;  // the path as messages show it
  std::string case_name;
  int handle = -1;
  std::size_t records = 0;  // whole records read so far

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

// --wide: the steps as the step reader finds them, one row each. The first
// file fixes the columns; every other file must have the same nodes.
class ResultTable::WideRows {
 public:
  WideRows(ResultTable& table, const Source& in) : table_(table), in_(in) {}

  void first_step(const char* first, std::size_t records) {
    std::string positions;
    for (std::size_t j = 0; j < records; ++j)
      positions.append(field_of(first + j * kRecordWidth, RecordField::kPosition), kFieldWidth);
    if (table_.step_length_ == 0) {
      table_.step_length_ = records;
      table_.positions_ = positions;
      table_.first_file_ = in_.shown;
      table_.write_header();
    } else if (records != table_.step_length_ || positions != table_.positions_) {
      in_.refuse("its nodes are not those of " + table_.first_file_ +
                 ": --wide needs the same node positions in every file (without --wide, "
                 "each record is a row of its own)");
    }
  }

  void take(const char* r, std::size_t node, double) {
    TableOutput& out = table_.out_;
    if (node == 0) {
      const std::string& case_name = in_.case_name;
      row_ = out.begin_row(case_name.size() + (table_.step_length_ + 1) * (kTableNumberMax + 1) +
                           1);
      if (table_.with_case_) {
        std::memcpy(row_, case_name.data(), case_name.size());
        row_ += case_name.size();
        *row_++ = ',';
      }
      row_ = textio::write_table_number(field_of(r, RecordField::kTime), row_);
    }
    *row_++ = ',';
    row_ = textio::write_table_number(field_of(r, RecordField::kValue), row_);
    if (node + 1 == table_.step_length_) {
      *row_++ = '\n';
      out.end_row(row_);
    }
  }

 private:
  ResultTable& table_;
  const Source& in_;
  char* row_ = nullptr;  // where the row of the step being laid out goes on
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

  WideRows rows(*this, in);
  textio::StepReader steps;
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
        const std::string reason = textio::no_whole_record_reason(bytes);
        if (!skip_failed_) in.refuse(reason);
        warn(in.shown + ": left out: " + reason);
        close(in.handle);
        return false;
      }
      if (!wide_ && !header_written_) write_header();
    }
    for (std::size_t i = 0; i < whole; ++i) {
      const char* r = block.data() + i * kRecordWidth;
      if (!wide_) add_long(in, r);
      else if (!steps.take(r, rows)) in.refuse(steps.reason());
    }
    carried = bytes - whole * kRecordWidth;
    std::memmove(block.data(), block.data() + whole * kRecordWidth, carried);
    if (got == 0 || bytes < block.size()) break;  // the file has ended
  }
  close(in.handle);

  if (wide_) {
    if (!steps.finish(block.data(), carried, rows)) in.refuse(steps.reason());
    for (const std::string& note : steps.notes()) warn(in.shown + ": " + note);
  } else if (carried > 0) {
    const textio::CutEnd end = textio::judge_cut_end(block.data(), carried, in.records + 1);
    if (!end.cut) in.refuse(end.text);
    warn(in.shown + ": " + end.text);
  }
  return true;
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

}  // namespace pevora::table
