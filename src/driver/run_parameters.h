// The run's two files, and the input deck: five header lines and the
// free-form groups between them, read in a fixed order into RunParameters.
#pragma once

#include <cstdint>

#include "model/run_parameters.h"
#include "runtime/connections.h"

namespace pevora::driver {

using model::RunParameters;

struct RunFiles {
  runtime::UnitConnection* deck;
  runtime::UnitConnection* results;
};

// Connects the deck as unit 5, then the result file as unit 6.
RunFiles open_files();

// Reads the whole deck into `run`, which starts over from zero: a field the
// reading leaves unassigned keeps that zero. More than kMaxSources sources
// ends the run with the capacity report before the eleventh source group is
// read.
void read_deck(const runtime::UnitConnection& deck, RunParameters& run);

}  // namespace pevora::driver
