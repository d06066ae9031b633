// Reading the input deck: header lines, taken and never interpreted, and
// free-form groups of typed items, values written over one or more lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "runtime/connections.h"
#include "runtime/error_catalog.h"

namespace pevora::textio {

inline constexpr std::size_t kHeaderWidth = 80;

// One item of a group: its kind and the place that receives its value.
struct ItemTarget {
  enum class Kind { kReal, kInteger };
  Kind kind;
  void* place;  // double* for kReal, std::int32_t* for kInteger

  static ItemTarget real(double& target) { return {Kind::kReal, &target}; }
  static ItemTarget integer(std::int32_t& target) { return {Kind::kInteger, &target}; }
};

// The longest line the deck may hold, line end not counted: a longer one is
// no deck (a link to /dev/zero, say) and ends the run with 22 once the reader
// meets its byte past this bound.
inline constexpr long long kMaxLineLength = 1LL << 30;  // 1 GiB

// Reads the deck line by line through its connection with a fixed buffer in
// static storage: a line of any length costs no more memory than the buffer,
// and no stack. One reader is live at a time. It asks the file for no byte
// beyond what the current read needs, so a deck given through a pipe ends
// its reading with the last group's line, whether or not the writer has
// closed. Every failure is reported through report_io_error on the deck's
// connection and does not return.
class FreeFormReader {
 public:
  explicit FreeFormReader(const runtime::UnitConnection& deck);
  FreeFormReader(const FreeFormReader&) = delete;
  FreeFormReader& operator=(const FreeFormReader&) = delete;

  // Copies the first 80 bytes of the next line into text, blank-filled.
  void read_header_line(char (&text)[kHeaderWidth]);

  // Fills the items in order from the next line on; leaves the rest of the
  // last line unread.
  void read_group(std::initializer_list<ItemTarget> items);

 private:
  struct Value;
  struct GroupState;
  static constexpr std::size_t kBufferSize = 1 << 16;

  // Lines.
  void begin_line();
  void skip_rest_of_line();
  int byte_at(std::size_t ahead);
  void advance() { ++begin_; }
  void ensure(std::size_t count);
  void fill();
  [[noreturn]] void fail(const runtime::CatalogEntry& error) const;

  // Values.
  void skip_blanks_and_line_ends();
  void next_value(const ItemTarget& item, GroupState& group, Value& value);
  void value_here(const ItemTarget& item, GroupState& group, Value& value);
  void read_pair(const ItemTarget& item, GroupState& group, Value& value);
  void skip_pair_second_number();
  int scan_number(Value& value);
  void scan_quoted_text(int quote);
  void scan_logical(Value& value);
  void store(const ItemTarget& item, const Value& value) const;

  static unsigned char buffer_[kBufferSize];

  const runtime::UnitConnection& deck_;
  std::size_t begin_ = 0;     // next unread byte in buffer_
  std::size_t end_ = 0;       // one past the last valid byte in buffer_
  long long origin_ = 0;      // where in the file buffer_[0] stands
  long long line_start_ = 0;  // where in the file the current line begins
  bool file_ended_ = false;
  bool in_line_ = false;  // a line is open (its line feed not yet consumed)
};

}  // namespace pevora::textio
