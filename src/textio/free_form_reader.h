// Reading the input deck: header lines, taken and never interpreted, and
// free-form groups of typed items, values written over one or more lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "textio/deck_source.h"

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

// The reader's 64 KiB of bytes, the caller's: kept off the stack (the program
// runs on a small one), one per reader that is live.
struct ReaderBuffer {
  unsigned char bytes[1 << 16];
};

// Reads the deck line by line from its source through the fixed buffer it is
// given: a line of any length costs no more memory than the buffer. It asks
// the source for no byte beyond what the current read needs, so a deck given
// through a pipe ends its reading with the last group's line, whether or not
// the writer has closed. Every failure goes to `errors`, which does not
// return. The reader itself is small and holds no state beyond its deck's.
class FreeFormReader {
 public:
  FreeFormReader(DeckSource& source, DeckErrors& errors, ReaderBuffer& buffer);
  FreeFormReader(const FreeFormReader&) = delete;
  FreeFormReader& operator=(const FreeFormReader&) = delete;

  // Copies the first 80 bytes of the next line into text, blank-filled.
  void read_header_line(char (&text)[kHeaderWidth]);

  // Fills the items in order from the next line on; leaves the rest of the
  // last line unread.
  void read_group(std::span<const ItemTarget> items);
  void read_group(std::initializer_list<ItemTarget> items) {
    read_group(std::span<const ItemTarget>(items.begin(), items.size()));
  }

 private:
  struct Value;
  struct GroupState;
  static constexpr std::size_t kBufferSize = sizeof(ReaderBuffer::bytes);

  // Lines.
  void begin_line();
  void skip_rest_of_line();
  int byte_at(std::size_t ahead);
  void advance() { ++begin_; }
  void ensure(std::size_t count);
  void fill();
  ReadError error_here(ReadErrorKind kind, int os_code = 0) const;
  [[noreturn]] void fail(ReadErrorKind kind) const;
  void mark_value_start();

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

  DeckSource& source_;
  DeckErrors& errors_;
  unsigned char* const buffer_;
  std::size_t begin_ = 0;     // next unread byte in buffer_
  std::size_t end_ = 0;       // one past the last valid byte in buffer_
  long long origin_ = 0;      // where in the file buffer_[0] stands
  long long line_start_ = 0;  // where in the file the current line begins
  bool file_ended_ = false;
  bool in_line_ = false;  // a line is open (its line feed not yet consumed)
  // Where errors arise: the lines opened so far (the open one's number), the
  // reads so far and the item under way, and where the current value began.
  std::int64_t line_number_ = 0;
  std::int32_t headers_ = 0;
  std::int32_t groups_ = 0;
  bool in_group_ = false;
  std::int32_t item_ = 0;
  std::int64_t value_line_ = 0;
  std::int64_t value_column_ = 0;
};

}  // namespace pevora::textio
