// pevora --check: what a run of the deck in the current folder would do,
// told without running it.
#pragma once

#include <string>

#include "driver/check_findings.h"

namespace pevora::driver {

// The text of --check for `findings`: the deck's values, the grid, where
// each source and the point loss act, the forecast of the result file with
// the stop rule that ends it, and the warnings; or, for a deck a run would
// fail on, the error and where in the deck it arises. For people: it may
// change between versions.
std::string check_text(const CheckFindings& findings);

// Reads pevora.dat of the current folder, opened for reading only: it
// creates, locks and writes nothing, and looks at neither pevora.out nor the
// locks. Prints its text to standard output and returns the exit status: 0
// when a run would go ahead with nothing to warn about, 1 when it would go
// ahead with warnings, else the number of the error it would end with (24
// for a folder without pevora.dat, 9 for a pevora.dat that is a folder).
int check_deck();

}  // namespace pevora::driver
