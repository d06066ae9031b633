// Reading a result file into arrays: the package's pevora.read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "block_memory.h"
#include "interruptible_read.h"

namespace pevora::python {

// What was dropped at the end of a result file: its kind ("record_cut",
// "step_cut") and its words.
struct ReadWarning {
  const char* kind;
  std::string text;
};

// What a result file holds, one profile per step.
struct ResultFile {
  python::BlockVector<double> time;  // one per whole step
  python::BlockVector<double> x;     // the first step's positions, node_count + 2
  python::BlockVector<double> u;     // steps x positions, row by row
  std::vector<ReadWarning> warnings;
};

// Reads the file in blocks, never holding its text, into the steps that
// pevora-table finds in it (textio/result_steps.h), and stops as `stops` say
// (Interrupted): while a read waits (a FIFO, a pipe), and every few tens of
// megabytes of a file that never waits; a cut last record and an incomplete
// last step are dropped with a warning. Throws std::system_error for a file
// that cannot be opened or read (errno's code), std::invalid_argument with
// the step reader's reason for one that is not a result file (the first
// record out of place, or a file that holds no whole record or step).
// Messages leave the path to the caller.
ResultFile read_result_file(const std::string& path, const ReadStops& stops);

}  // namespace pevora::python
