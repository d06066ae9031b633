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

}  // namespace pevora::textio
