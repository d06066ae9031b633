// The one number form of the result file: exponent form, seven significant
// digits, a 14-character field; and the 47-byte record of three such fields.
#pragma once

#include <cstddef>

#include "textio/record_format.h"

namespace pevora::textio {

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

// The records of one step, as the time loop writes them: the positions are
// formatted once for the run, the time once per step, the value per record.
// lay_out_positions makes records[0 .. count-1] the records of positions
// x[0 .. count-1]; lay_out_step then puts the step's time and u[i] into
// records[i], which afterwards equals format_record(time, x[i], u[i]).
void lay_out_positions(Record* records, const double* x, std::size_t count);
void lay_out_step(Record* records, std::size_t count, double time, const double* u);

}  // namespace pevora::textio
