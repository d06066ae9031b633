// Fields are checked byte by byte against the shapes the formatter writes.
// Every seven-digit decimal of the normal range is the field of some double,
// so there the shape decides; at the two ends of the range (exponents -307
// and below, where doubles thin out into subnormals, and 309, where they end)
// a field must also be what the formatter gives for the double it reads as.
#include "textio/result_record_reader.h"

#include <charconv>
#include <cstring>
#include <system_error>

#include "textio/exponent_formatter.h"

namespace pevora::textio {
namespace {

constexpr char kZero[] = " 0.0000000E+00";
constexpr char kNaN[] = " NaN          ";
constexpr char kInfinity[] = " Infinity     ";
constexpr char kMinusInfinity[] = " -Infinity    ";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
int digit(char c) { return c - '0'; }

bool same_field(const char* field, const char* text) {
  return std::memcmp(field, text, kFieldWidth) == 0;
}

// A field read back to its double and written again gives the same text.
bool round_trips(const char* field) {
  char text[kTableNumberMax];
  char* end = write_table_number(field, text);
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || ptr != end) return false;  // beyond the doubles, or below them
  char again[kFieldWidth];
  write_field(value, again);
  return same_field(field, again);
}

}  // namespace

bool is_result_field(const char* f) {
  if (f[1] != '0') {
    return same_field(f, kNaN) || same_field(f, kInfinity) || same_field(f, kMinusInfinity);
  }
  if ((f[0] != ' ' && f[0] != '-') || f[2] != '.') return false;
  if (f[3] == '0') return same_field(f, kZero);  // the one field whose first digit is 0
  if (!is_digit(f[3])) return false;
  for (int i = 4; i < 10; ++i)
    if (!is_digit(f[i])) return false;

  int exponent = 0;
  if (f[10] == 'E') {
    // E, the sign, two digits: -99 .. 99, and "+" for 0.
    if ((f[11] != '+' && f[11] != '-') || !is_digit(f[12]) || !is_digit(f[13])) return false;
    exponent = digit(f[12]) * 10 + digit(f[13]);
    if (f[11] == '-' && exponent == 0) return false;
    return true;
  }
  // The sign and three digits, no letter: 100 .. 309 and -100 .. -323.
  if ((f[10] != '+' && f[10] != '-') || !is_digit(f[11]) || !is_digit(f[12]) || !is_digit(f[13]))
    return false;
  exponent = digit(f[11]) * 100 + digit(f[12]) * 10 + digit(f[13]);
  if (exponent < 100) return false;
  if (f[10] == '+') return exponent < 309 || (exponent == 309 && round_trips(f));
  return exponent < 307 || (exponent <= 323 && round_trips(f));
}

char* write_table_number(const char* f, char* out) {
  if (f[1] != '0') {  // the three texts without digits
    if (f[1] == 'N') {
      std::memcpy(out, "nan", 3);
      return out + 3;
    }
    if (f[1] == 'I') {
      std::memcpy(out, "inf", 3);
      return out + 3;
    }
    std::memcpy(out, "-inf", 4);
    return out + 4;
  }
  if (f[0] == '-') *out++ = '-';
  std::memcpy(out, f + 1, 9);  // "0." and the seven digits
  out += 9;
  if (f[10] != 'E') *out++ = 'E';
  std::memcpy(out, f + 10, 4);
  return out + 4;
}

RecordFault check_record(const char* r) {
  if (!has_record_layout(r)) return RecordFault::kLayout;
  if (!is_result_field(field_of(r, RecordField::kTime))) return RecordFault::kTimeField;
  if (!is_result_field(field_of(r, RecordField::kPosition))) return RecordFault::kPositionField;
  if (!is_result_field(field_of(r, RecordField::kValue))) return RecordFault::kValueField;
  return RecordFault::kNone;
}

namespace {

// Bytes as a C string literal would show them: "\r\n" for the line end.
std::string quoted(const char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "\"";
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c >= 0x20 && c < 0x7f) {
      text += static_cast<char>(c);
    } else {
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 15];
    }
  }
  return text + "\"";
}

// True when some field begins with the `size` bytes at `bytes`. Up to the
// last digit, one of these completes any good start; after it, at most three
// bytes are missing and every way to fill them is tried.
bool is_field_start(const char* bytes, std::size_t size) {
  char field[kFieldWidth];
  std::memcpy(field, bytes, size);
  if (size <= 10) {
    for (const char* whole : {" 0.1000000E+01", kZero, kNaN, kInfinity, kMinusInfinity}) {
      std::memcpy(field + size, whole + size, kFieldWidth - size);
      if (is_result_field(field)) return true;
    }
    return false;
  }
  static constexpr char kBytes[] = "0123456789+-E ";
  const std::size_t missing = kFieldWidth - size;
  std::size_t combinations = 1;
  for (std::size_t i = 0; i < missing; ++i) combinations *= sizeof kBytes - 1;
  for (std::size_t n = 0; n < combinations; ++n) {
    std::size_t rest = n;
    for (std::size_t i = size; i < kFieldWidth; ++i, rest /= sizeof kBytes - 1)
      field[i] = kBytes[rest % (sizeof kBytes - 1)];
    if (is_result_field(field)) return true;
  }
  return false;
}

}  // namespace

std::string describe_fault(RecordFault fault, const char* r) {
  const auto field = [r](RecordField which) {
    return std::string("its ") + name_of(which) + " field " +
           quoted(field_of(r, which), kFieldWidth) +
           " is not a number in the form of the result file";
  };
  switch (fault) {
    case RecordFault::kNone: return "it is a good record";
    case RecordFault::kLayout:
      return "it is not laid out as a result record (a blank before each of three "
             "14-character fields, CR LF at the end): " +
             quoted(r, kRecordWidth);
    case RecordFault::kTimeField: return field(RecordField::kTime);
    case RecordFault::kPositionField: return field(RecordField::kPosition);
    case RecordFault::kValueField: return field(RecordField::kValue);
  }
  return {};
}

bool is_record_start(const char* bytes, std::size_t size) {
  for (const RecordField field : kRecordFields) {
    const std::size_t blank = column_of(field) - 1;
    if (size > blank && bytes[blank] != ' ') return false;
  }
  if (size > kLineEndColumn && bytes[kLineEndColumn] != '\r') return false;
  for (const RecordField field : kRecordFields) {
    const std::size_t at = column_of(field);
    if (size <= at) break;
    const std::size_t present = size - at < kFieldWidth ? size - at : kFieldWidth;
    if (!is_field_start(bytes + at, present)) return false;
  }
  return true;
}

}  // namespace pevora::textio
