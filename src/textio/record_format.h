// The record of the result file, the one place that fixes its layout: 47
// bytes, a blank before each of three 14-character fields (time, position,
// value), then CR LF.
//
//   column  0   1..14   15  16..29     30  31..44  45  46
//           ' ' time    ' ' position   ' ' value   CR  LF
//
// The writer lays records out through record_field and put_separators; the
// reader takes them apart through field_of and has_record_layout, and
// checks a field's text with is_result_field (result_record_reader).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace pevora::textio {

inline constexpr std::size_t kFieldWidth = 14;
inline constexpr std::size_t kRecordWidth = 47;  // 45 characters, CR, LF

// The three fields of a record, in the order they stand.
enum class RecordField { kTime, kPosition, kValue };
inline constexpr RecordField kRecordFields[] = {RecordField::kTime, RecordField::kPosition,
                                                RecordField::kValue};

// Where each field begins, each after one blank; the line end follows the last.
inline constexpr std::size_t kTimeColumn = 1;
inline constexpr std::size_t kPositionColumn = kTimeColumn + kFieldWidth + 1;
inline constexpr std::size_t kValueColumn = kPositionColumn + kFieldWidth + 1;
inline constexpr std::size_t kLineEndColumn = kValueColumn + kFieldWidth;
static_assert(kLineEndColumn + 2 == kRecordWidth);

constexpr std::size_t column_of(RecordField field) {
  switch (field) {
    case RecordField::kTime: return kTimeColumn;
    case RecordField::kPosition: return kPositionColumn;
    case RecordField::kValue: return kValueColumn;
  }
  return kTimeColumn;
}

// "time", "position", "value": the field's name in messages.
constexpr const char* name_of(RecordField field) {
  switch (field) {
    case RecordField::kTime: return "time";
    case RecordField::kPosition: return "position";
    case RecordField::kValue: return "value";
  }
  return "";
}

using Field = std::array<char, kFieldWidth>;
using Record = std::array<char, kRecordWidth>;

// --- the writer's view ---------------------------------------------------

// Where the writer puts `field` of the record at `record`.
constexpr char* record_field(char* record, RecordField field) { return record + column_of(field); }

// The blanks before the fields and the line end: everything of a record but
// its three fields.
constexpr void put_separators(char* record) {
  for (const RecordField field : kRecordFields) record[column_of(field) - 1] = ' ';
  record[kLineEndColumn] = '\r';
  record[kLineEndColumn + 1] = '\n';
}

// --- the reader's view ---------------------------------------------------

// The 14 bytes of `field` in the record at `record` (kRecordWidth bytes).
constexpr const char* field_of(const char* record, RecordField field) {
  return record + column_of(field);
}
constexpr std::string_view field_of(std::string_view record, RecordField field) {
  return record.substr(column_of(field), kFieldWidth);
}

// True when the blanks and the line end stand where put_separators puts them.
constexpr bool has_record_layout(const char* record) {
  for (const RecordField field : kRecordFields)
    if (record[column_of(field) - 1] != ' ') return false;
  return record[kLineEndColumn] == '\r' && record[kLineEndColumn + 1] == '\n';
}

// True when the 14 bytes at `field` are a field the formatter can write
// (defined with the record reader).
bool is_result_field(const char* field);

}  // namespace pevora::textio
