// The number a field of the result file stands for, as a double: what the
// record reader's fields mean to a program that computes with them.
#pragma once

namespace pevora::textio {

// The double nearest to the seven-digit value of a field that
// is_result_field accepts (ties to even), as the exponent letter or its
// absence says: " 0.1234568E+05" gives 12345.68, " 0.4940656-323" the
// smallest subnormal. " NaN          " gives a quiet NaN, the infinities
// theirs; zero is +0.0, as the field shows no sign. Needs the rounding mode
// round-to-nearest, as the whole system does.
double field_value(const char* field);

// The check and the conversion in one pass, for the fields most results are
// made of: a nonzero value with the letter E whose digits and power of ten
// are both exact doubles (exponents -15 to 29), so that one multiplication
// or division gives the nearest double. Sets `value` and returns true for
// such a field; returns false for every other text, good or bad, leaving
// `value` alone: is_result_field and field_value then decide.
bool read_plain_field(const char* field, double& value);

}  // namespace pevora::textio
