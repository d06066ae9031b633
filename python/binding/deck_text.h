// A deck written out: the five header lines and the groups, every real in
// the shortest text that reads back to the same double.
#pragma once

#include <string>

#include "model/run_parameters.h"

namespace pevora::python {

// The deck text of `run`, which the deck reader reads back to the same
// values: source_count is written as it stands, followed by its first
// min(source_count, kMaxSources) source groups. Every value is finite.
std::string deck_text(const model::RunParameters& run);

}  // namespace pevora::python
