// Where pevora-table's table goes, and how the tool ends. The table is
// written through one buffer to standard output, or to a temporary file
// beside the file named with -o that takes its place only once the whole
// table is in it: a failure, or a signal that ends the tool, leaves the
// named file as it was and no temporary file behind.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pevora::table {

inline constexpr char kProgram[] = "pevora-table";

// The message on standard error as "pevora-table: message", the temporary
// file removed, and the process ended with `status`.
[[noreturn]] void fail(int status, const std::string& message);

// "pevora-table: message" on standard error.
void warn(const std::string& message);

class TableOutput {
 public:
  // Standard output when `path` is empty. Refuses (status 2) to write under
  // the name pevora.dat or pevora.out, or onto any of `inputs`.
  TableOutput(const std::string& path, const std::vector<std::string>& inputs);
  TableOutput(const TableOutput&) = delete;
  TableOutput& operator=(const TableOutput&) = delete;

  // Room for `size` bytes at the end of the table; what is written there
  // counts once end_row is called with its end. Nothing is flushed between
  // the two, so a row begun and never ended leaves no trace.
  char* begin_row(std::size_t size);
  void end_row(char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }

  // Writes out the rest and, with -o, puts the file in place.
  void finish();

 private:
  void flush();

  int handle_ = 1;
  std::string path_;      // the file named with -o, or empty
  std::string shown_;     // its name in messages
  bool replace_ = false;  // written by way of a temporary file
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace pevora::table
