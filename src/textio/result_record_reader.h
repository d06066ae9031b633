// The one reader of the result file's record form: checks a 47-byte record
// field by field and gives each field's number in a form every other tool
// reads alike. Pure text: the caller brings the bytes.
//
// A field is one of the texts the exponent formatter writes, and nothing
// else: " 0.1234568E+05", "-0.1234568E-05", " 0.3497479-100" (no letter from
// exponent 100 on), " 0.0000000E+00" (zero shows no sign), " NaN          ",
// " Infinity     ", " -Infinity    ".
#pragma once

#include <cstddef>
#include <string>

#include "textio/record_format.h"

namespace pevora::textio {

inline constexpr std::size_t kTableNumberMax = 15;  // "-0.1234567E-100"

// is_result_field, the check of one field, is declared with the record's
// layout (record_format.h).

// Writes the number of a field that is_result_field accepts, in table form:
// the seven digits as written, the exponent always with its letter, no
// leading blank; non-finite values as "nan", "inf", "-inf". "0.3497479-100"
// becomes "0.3497479E-100". Returns the end of what was written (at most
// kTableNumberMax bytes).
char* write_table_number(const char* field, char* out);

// The double a field stands for is field_value's (field_value.h).

// What is wrong with one record, in the order it is checked.
enum class RecordFault {
  kNone,
  kLayout,         // the blanks at columns 1, 16, 31 or CR LF at the end are missing
  kTimeField,      // the first field is not a field of the record form
  kPositionField,  // the second
  kValueField,     // the third
};

// Checks the 47 bytes at `record`.
RecordFault check_record(const char* record);

// The reason for a fault in words, with the offending text quoted, e.g.
// "its value field \"0.82247860+00\" is not a number of the result file's form".
std::string describe_fault(RecordFault fault, const char* record);

// True when the `size` bytes (size < 47) can be the start of a record: what
// a file holds when it ends inside its last record.
bool is_record_start(const char* bytes, std::size_t size);

}  // namespace pevora::textio
