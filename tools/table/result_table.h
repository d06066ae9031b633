// The rows of the table: one per record (time,x,u), or with --wide one per
// step (time and the value at each node position), each led by the case
// when several files go into one table. Every record is checked as it
// passes; a file that is not a result file ends the tool (status 1) with the
// file, the record number and the reason.
#pragma once

#include <cstddef>
#include <string>

#include "table_output.h"

namespace pevora::table {

class ResultTable {
 public:
  // With `skip_failed`, a file found to hold no whole record gives no rows
  // and a warning instead of ending the tool.
  ResultTable(TableOutput& out, bool wide, bool with_case, bool skip_failed = false);

  // Converts the result file at `path`, its rows led by `case_name` when the
  // table has a case column (the name as it goes into the CSV, quoted where
  // it must be). A last record cut short is left out with a warning, and so,
  // with --wide, is a last step short of records. Returns whether the file gave
  // rows (false only for a file skipped as holding no whole record).
  bool add_file(const std::string& path, const std::string& case_name);

  // The header line, when no file has written it: a table of no rows.
  void finish();

 private:
  struct Source;
  class WideRows;
  void write_header();
  void add_long(Source& in, const char* record);

  TableOutput& out_;
  bool wide_;
  bool with_case_;
  bool skip_failed_;
  bool header_written_ = false;
  std::string first_file_;
  // --wide: the step length and node positions of the first file.
  std::size_t step_length_ = 0;
  std::string positions_;  // step_length_ fields of 14 bytes
};

}  // namespace pevora::table
