// What the deck reader is given: where its bytes come from and where its
// errors go. The program reads the deck's connection and reports on it
// (runtime/deck_connection.h); the Python package reads bytes in memory and
// raises. The reader itself knows no file and no report.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pevora::textio {

class DeckSource {
 public:
  // Reads at most `size` bytes into `buffer`: the count read, 0 at the end of
  // the deck, or -1 with the system's code in os_code. May return fewer bytes
  // than asked for (a pipe); the reader asks again only when it needs more.
  virtual long read(unsigned char* buffer, std::size_t size, int& os_code) = 0;

 protected:
  ~DeckSource() = default;
};

// The reader's errors, numbered as the error catalog numbers them.
enum class ReadErrorKind : int {
  kRecordTooLong = 22,    // a line beyond kMaxLineLength
  kEndOfFile = 24,        // a read needs a line and the deck has none
  kReadError = 39,        // the source refused a read
  kSyntaxError = 59,      // a value breaks the free-form rules
  kConversionError = 64,  // a value does not convert for its item
};

// Where an error arose. Lines and columns count from 1, columns in bytes.
// For 59 and 64 the position is where the offending value begins (the "(" of
// a pair, the quote of quoted text, the first byte of a repeat r*); for 24
// the first byte of the line that was not there; for 22 the first byte past
// the bound; for 39 the byte the refused read was to bring. The read under
// way is either the header-th header line or an item of the group-th group,
// both counted from 1 over the reader's life, the item within its group.
struct ReadError {
  ReadErrorKind kind;
  int os_code = 0;  // the source's code for 39, else 0
  std::int64_t line = 0;
  std::int64_t column = 0;
  std::int32_t header = 0;  // 0 when a group is read
  std::int32_t group = 0;   // 0 when a header line is read
  std::int32_t item = 0;    // 1-based within the group; 0 with a header line
};

class DeckErrors {
 public:
  // Ends the read: never returns (it ends the run, or throws).
  [[noreturn]] virtual void fail(const ReadError& error) = 0;

 protected:
  ~DeckErrors() = default;
};

}  // namespace pevora::textio
