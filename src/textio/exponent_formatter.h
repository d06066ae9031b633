// The one number form of the result file: exponent form, seven significant
// digits, a 14-character field; and the 47-byte record of three such fields.
#pragma once

#include <array>
#include <cstddef>

namespace pevora::textio {

inline constexpr std::size_t kFieldWidth = 14;
inline constexpr std::size_t kRecordWidth = 47;  // 45 characters, CR, LF

using Field = std::array<char, kFieldWidth>;
using Record = std::array<char, kRecordWidth>;

// The field of one double: " 0.1234568E+05", "-0.5000000E+00", " 0.1000000-100",
// " NaN          ", " Infinity     ", " -Infinity    ". Correctly rounded from the
// exact binary value, ties to the even seventh digit.
Field format_field(double value);

// Blank, field of time, blank, field of x, blank, field of u, CR, LF.
Record format_record(double time, double x, double u);

}  // namespace pevora::textio
