// The one number form of the result file: exponent form, seven significant
// digits, a 14-character field; and the 47-byte record of three such fields.
#pragma once

#include <array>
#include <cstddef>

namespace pevora::textio {

inline constexpr std::size_t kFieldWidth = 14;
inline constexpr std::size_t kRecordWidth = 47;  // 45 characters, CR, LF

// Where the three fields of a record begin, each after one blank; the line
// end follows the last.
inline constexpr std::size_t kTimeColumn = 1;
inline constexpr std::size_t kPositionColumn = kTimeColumn + kFieldWidth + 1;
inline constexpr std::size_t kValueColumn = kPositionColumn + kFieldWidth + 1;
static_assert(kValueColumn + kFieldWidth + 2 == kRecordWidth);

using Field = std::array<char, kFieldWidth>;
using Record = std::array<char, kRecordWidth>;

// Writes the field of one double to out[0] .. out[13]: " 0.1234568E+05",
// "-0.5000000E+00", " 0.1000000-100", " NaN          ", " Infinity     ",
// " -Infinity    ". Correctly rounded from the exact binary value, ties to the
// even seventh digit.
void write_field(double value, char* out);

// The field of one double, as write_field lays it out. A loop that fills
// records does better to call write_field on the record itself.
Field format_field(double value);

// Blank, field of time, blank, field of x, blank, field of u, CR, LF.
Record format_record(double time, double x, double u);

}  // namespace pevora::textio
