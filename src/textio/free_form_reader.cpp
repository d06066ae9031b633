#include "textio/free_form_reader.h"

#include <cstdlib>
#include <cstring>

#include "textio/number_text.h"

namespace pevora::textio {

namespace {

constexpr int kLineEnd = -1;                    // what byte_at gives past the last byte of a line
constexpr unsigned char kEndOfFileMark = 0x1A;  // a line of this byte alone ends the file
constexpr std::size_t kMaxQuotedText = 2049;

bool is_blank(int byte) { return byte == ' ' || byte == '\t'; }
bool is_digit(int byte) { return byte >= '0' && byte <= '9'; }
bool is_logical_letter(int byte) {
  return byte == 'T' || byte == 't' || byte == 'F' || byte == 'f';
}
bool ends_logical(int byte) {
  return byte == kLineEnd || is_blank(byte) || byte == ',' || byte == '/' || byte == ')';
}
bool ends_number(int byte) { return ends_logical(byte) || byte == '*'; }

}  // namespace

// One value of a group as found in the text; numbers keep their bounded
// standard form so that a repeated value is converted by each item's kind.
struct FreeFormReader::Value {
  enum class Form { kNull, kSlash, kNumber, kLogical };
  Form form = Form::kNull;
  bool truth = false;
  NumberText number;
};

// Lives for one group only.
struct FreeFormReader::GroupState {
  std::int64_t pending = 0;  // further items that receive `repeated`
  Value repeated;            // the value read last, repeated while pending > 0
  bool slash = false;        // a slash has ended the group
  bool pair_open = false;
  bool after_value = false;  // a value was read and no separating comma has followed yet
};

FreeFormReader::FreeFormReader(DeckSource& source, DeckErrors& errors, ReaderBuffer& buffer)
    : source_(source), errors_(errors), buffer_(buffer.bytes) {}

// The error with the read under way and its position (see ReadError). Out of
// line: it is laid out only on the way to failing.
[[gnu::noinline]] ReadError FreeFormReader::error_here(ReadErrorKind kind, int os_code) const {
  ReadError error{kind, os_code};
  if (in_group_) {
    error.group = groups_;
    error.item = item_;
  } else {
    error.header = headers_;
  }
  // The open line, or the one to come: it begins where the reader stands.
  const std::int64_t line_begins = in_line_ ? line_start_
                                            : origin_ + static_cast<std::int64_t>(begin_);
  error.line = in_line_ ? line_number_ : line_number_ + 1;
  switch (kind) {
    case ReadErrorKind::kSyntaxError:
    case ReadErrorKind::kConversionError:
      error.line = value_line_;
      error.column = value_column_;
      break;
    case ReadErrorKind::kEndOfFile: error.column = 1; break;
    case ReadErrorKind::kRecordTooLong: error.column = kMaxLineLength + 1; break;
    case ReadErrorKind::kReadError:
      error.column = origin_ + static_cast<std::int64_t>(end_) - line_begins + 1;
      break;
  }
  return error;
}

void FreeFormReader::fail(ReadErrorKind kind) const {
  errors_.fail(error_here(kind));
  std::abort();  // not reached: DeckErrors::fail does not return
}

// The current byte begins a value: errors of 59 and 64 point here.
void FreeFormReader::mark_value_start() {
  value_line_ = line_number_;
  value_column_ = origin_ + static_cast<std::int64_t>(begin_) - line_start_ + 1;
}

// ---- Lines --------------------------------------------------------------
// A line is the bytes up to a line feed; one carriage return directly before
// it is dropped (also before the end of the file, which reads as a line
// feed); bytes after the last line feed form the last line. The buffer holds
// the bytes from origin_ on: buffer_[i] is byte origin_ + i of the file.

// Inlined into its callers, and the error laid out out of line, so that the
// call-stack table of a refused read shows one frame for both.
[[gnu::always_inline]] inline void FreeFormReader::fill() {
  int os_code = 0;
  const long got = source_.read(buffer_ + end_, kBufferSize - end_, os_code);
  if (got < 0) [[unlikely]] {
    errors_.fail(error_here(ReadErrorKind::kReadError, os_code));
    std::abort();  // not reached
  }
  if (got == 0) file_ended_ = true;
  end_ += static_cast<std::size_t>(got);
}

// Makes `count` bytes available from begin_ on, unless the file ends first.
// Reads only while fewer are held: a pipe is never asked for more.
void FreeFormReader::ensure(std::size_t count) {
  if (end_ - begin_ >= count || file_ended_) return;
  std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
  origin_ += static_cast<long long>(begin_);
  end_ -= begin_;
  begin_ = 0;
  while (end_ < count && !file_ended_) fill();
}

// The byte `ahead` places on in the current line, or kLineEnd. Requires the
// bytes before it to be bytes of the line; ahead is 0 or 1. The byte after
// it is looked at only when this one is a carriage return.
int FreeFormReader::byte_at(std::size_t ahead) {
  ensure(ahead + 1);
  std::size_t at = begin_ + ahead;
  if (at >= end_) return kLineEnd;
  const unsigned char byte = buffer_[at];
  if (byte == '\n') return kLineEnd;
  if (byte == '\r') {
    ensure(ahead + 2);
    at = begin_ + ahead;
    if (at + 1 == end_ || buffer_[at + 1] == '\n') return kLineEnd;
  }
  if (origin_ + static_cast<long long>(at) - line_start_ >= kMaxLineLength) [[unlikely]]
    fail(ReadErrorKind::kRecordTooLong);
  return byte;
}

// Consumes everything up to and including the next line feed.
void FreeFormReader::skip_rest_of_line() {
  for (;;) {
    const void* feed = std::memchr(buffer_ + begin_, '\n', end_ - begin_);
    if (feed != nullptr) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const unsigned char*>(feed) -
                                                      buffer_);
      // The byte before the feed is the line's own when it is a carriage
      // return: the one before a line's first byte is a line feed.
      const std::size_t content_end = at > 0 && buffer_[at - 1] == '\r' ? at - 1 : at;
      if (origin_ + static_cast<long long>(content_end) - line_start_ > kMaxLineLength)
        fail(ReadErrorKind::kRecordTooLong);
      begin_ = at + 1;
      return;
    }
    // No line end in what is held: keep its last byte only, a carriage
    // return that may stand before the feed.
    if (end_ > begin_) {
      const bool return_last = buffer_[end_ - 1] == '\r';
      if (origin_ + static_cast<long long>(end_ - (return_last ? 1 : 0)) - line_start_ >
          kMaxLineLength)
        fail(ReadErrorKind::kRecordTooLong);
      buffer_[0] = buffer_[end_ - 1];
      origin_ += static_cast<long long>(end_ - 1);
      begin_ = 0;
      end_ = 1;
    } else {
      origin_ += static_cast<long long>(end_);
      begin_ = end_ = 0;
    }
    if (file_ended_) {
      begin_ = end_;
      return;
    }
    fill();
  }
}

// Leaves the current line and opens the next; 24 when there is none.
void FreeFormReader::begin_line() {
  if (in_line_) skip_rest_of_line();
  in_line_ = false;
  ensure(1);
  if (end_ == begin_) fail(ReadErrorKind::kEndOfFile);
  if (buffer_[begin_] == kEndOfFileMark) {
    ensure(2);
    bool alone = end_ - begin_ == 1 || buffer_[begin_ + 1] == '\n';
    if (!alone && buffer_[begin_ + 1] == '\r') {
      ensure(3);
      alone = end_ - begin_ == 2 || buffer_[begin_ + 2] == '\n';
    }
    if (alone) fail(ReadErrorKind::kEndOfFile);
  }
  line_start_ = origin_ + static_cast<long long>(begin_);
  in_line_ = true;
  ++line_number_;
}

void FreeFormReader::read_header_line(char (&text)[kHeaderWidth]) {
  ++headers_;
  in_group_ = false;
  begin_line();
  std::size_t taken = 0;
  for (; taken < kHeaderWidth; ++taken) {
    const int byte = byte_at(0);
    if (byte == kLineEnd) break;
    text[taken] = static_cast<char>(byte);
    advance();
  }
  std::memset(text + taken, ' ', kHeaderWidth - taken);
}

// ---- Groups -------------------------------------------------------------

void FreeFormReader::read_group(std::span<const ItemTarget> items) {
  ++groups_;
  in_group_ = true;
  item_ = 1;
  begin_line();
  GroupState group;
  item_ = 0;
  for (const ItemTarget& item : items) {
    ++item_;
    if (group.slash) break;
    if (group.pending >= 1) {
      --group.pending;
      store(item, group.repeated);
      continue;
    }
    next_value(item, group, group.repeated);
    if (group.repeated.form == Value::Form::kSlash) {
      group.slash = true;
      continue;
    }
    store(item, group.repeated);
  }
}

void FreeFormReader::store(const ItemTarget& item, const Value& value) const {
  const bool real = item.kind == ItemTarget::Kind::kReal;
  switch (value.form) {
    case Value::Form::kNull:
    case Value::Form::kSlash: return;
    case Value::Form::kLogical:
      if (real) *static_cast<double*>(item.place) = value.truth ? -1.0 : 0.0;
      else *static_cast<std::int32_t*>(item.place) = value.truth ? -1 : 0;
      return;
    case Value::Form::kNumber: {
      Conversion result;
      if (real) result = value.number.to_real(*static_cast<double*>(item.place));
      else result = value.number.to_integer(*static_cast<std::int32_t*>(item.place));
      if (result != Conversion::kOk) fail(ReadErrorKind::kConversionError);
      return;
    }
  }
}

// Blanks, tabs and line ends, over as many lines as it takes; 24 at the end
// of the file.
void FreeFormReader::skip_blanks_and_line_ends() {
  for (;;) {
    const int byte = byte_at(0);
    if (is_blank(byte)) advance();
    else if (byte == kLineEnd) begin_line();
    else return;
  }
}

// The next value, with the comma rules: a comma after a value is its
// separator; a comma after a separating comma, or before the first value,
// is a null.
void FreeFormReader::next_value(const ItemTarget& item, GroupState& group, Value& value) {
  for (;;) {
    skip_blanks_and_line_ends();
    if (byte_at(0) != ',') return value_here(item, group, value);
    advance();
    if (!group.after_value) {
      value.form = Value::Form::kNull;
      return;
    }
    group.after_value = false;
  }
}

// The value that begins at the current byte (neither blank nor line end nor a
// separating comma). Repeat counts r* are taken in a loop, so that a text
// such as 2*3*4 applies its last count: its items get the value 4, and three
// of them (the current item and two more).
void FreeFormReader::value_here(const ItemTarget& item, GroupState& group, Value& value) {
  mark_value_start();
  for (;;) {
    int byte = byte_at(0);
    switch (byte) {
      case '/':
        advance();
        value.form = Value::Form::kSlash;
        return;
      case '\'':
      case '"':
        scan_quoted_text(byte);
        fail(ReadErrorKind::kConversionError);  // no item of a deck takes text
      case '(': return read_pair(item, group, value);
      case ')':
      case '*': fail(ReadErrorKind::kSyntaxError);
      case '.':
        if (!is_logical_letter(byte_at(1))) break;
        advance();
        [[fallthrough]];
      case 'T':
      case 't':
      case 'F':
      case 'f':
        scan_logical(value);
        group.after_value = true;
        return;
      default: break;
    }
    const int end = scan_number(value);
    if (end != '*') {
      group.after_value = true;
      return;
    }
    advance();
    std::int32_t count = 0;
    if (value.number.to_plain_integer(count) != Conversion::kOk)
      fail(ReadErrorKind::kConversionError);
    group.pending = count > 1 ? count - 1 : 0;
    // Directly after "*": a blank, tab, comma or the line end makes a repeated
    // null (the comma being its separator); anything else is the value repeated.
    byte = byte_at(0);
    if (byte == kLineEnd || is_blank(byte) || byte == ',') {
      if (byte != kLineEnd) advance();
      group.after_value = byte != ',';
      value.form = Value::Form::kNull;
      return;
    }
  }
}

// Pattern: number text up to blank, tab, ",", "/", ")", "*" or line end.
// Only the number rules are checked here (59); the shape of the text for its
// item is left to the conversion (64). Returns the byte that ended it.
int FreeFormReader::scan_number(Value& value) {
  value.form = Value::Form::kNumber;
  value.number = NumberText{};
  int byte = byte_at(0);
  while (!ends_number(byte)) {
    value.number.add(static_cast<unsigned char>(byte));
    advance();
    byte = byte_at(0);
  }
  if (value.number.breaks_rules()) fail(ReadErrorKind::kSyntaxError);
  return byte;
}

// Pattern: [.] letter rest, up to blank, tab, ",", "/", ")" or line end; only
// the letter counts. Starts at the letter.
void FreeFormReader::scan_logical(Value& value) {
  const int letter = byte_at(0);
  value.form = Value::Form::kLogical;
  value.truth = letter == 'T' || letter == 't';
  while (!ends_logical(byte_at(0))) advance();
}

// Pattern: q text q, where q is the opening quote, qq stands for one q, and
// the text may run over lines (line ends not part of it). Starts at the quote.
void FreeFormReader::scan_quoted_text(int quote) {
  advance();
  std::size_t length = 0;
  for (;;) {
    const int byte = byte_at(0);
    if (byte == kLineEnd) {
      begin_line();
      continue;
    }
    advance();
    if (byte == quote) {
      if (byte_at(0) != quote) return;
      advance();
    }
    if (++length > kMaxQuotedText) fail(ReadErrorKind::kSyntaxError);
  }
}

// Pattern for a real item: ( number , second ) with blanks and line ends
// allowed around the first number and before the comma; the first number is
// stored at once. For an integer item, or when the first element is not a
// number text, that element is taken as an ordinary value and the rest of the
// pair follows as the group's next values.
void FreeFormReader::read_pair(const ItemTarget& item, GroupState& group, Value& value) {
  if (group.pair_open) fail(ReadErrorKind::kSyntaxError);
  advance();
  group.pair_open = true;
  group.after_value = false;
  skip_blanks_and_line_ends();
  const int first = byte_at(0);
  const bool number_first = first != ',' && first != '/' && first != '\'' && first != '"' &&
                            first != '(' && first != ')' && first != '*' &&
                            !is_logical_letter(first) &&
                            !(first == '.' && is_logical_letter(byte_at(1)));
  if (item.kind != ItemTarget::Kind::kReal || !number_first) {
    return next_value(item, group, value);
  }
  if (scan_number(value) == '*') fail(ReadErrorKind::kSyntaxError);
  store(item, value);
  skip_blanks_and_line_ends();
  if (byte_at(0) != ',') fail(ReadErrorKind::kSyntaxError);
  advance();
  skip_pair_second_number();
  group.pair_open = false;
  group.after_value = true;
}

// Pattern, directly after the comma: [sign] digit {digit} ["." {digit}]
// [letter {digit}] ")". Passed over unconverted; anything else is 59.
void FreeFormReader::skip_pair_second_number() {
  if (byte_at(0) == '+' || byte_at(0) == '-') advance();
  if (!is_digit(byte_at(0))) fail(ReadErrorKind::kSyntaxError);
  while (is_digit(byte_at(0))) advance();
  if (byte_at(0) == '.') {
    advance();
    while (is_digit(byte_at(0))) advance();
  }
  if (is_exponent_letter(byte_at(0))) {
    advance();
    while (is_digit(byte_at(0))) advance();
  }
  if (byte_at(0) != ')') fail(ReadErrorKind::kSyntaxError);
  advance();
}

}  // namespace pevora::textio
