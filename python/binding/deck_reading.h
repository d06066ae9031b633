// Decks read through the program's own reader: from bytes in memory (a deck
// given as text, shown as "<string>" in reports) or from a file, every
// reader's error thrown as a DeckFailure.
#pragma once

#include <string>
#include <string_view>

#include "interruptible_read.h"
#include "model/run_parameters.h"

namespace pevora::python {

// Reads `text` as a deck, shown in reports as `name`. Throws DeckFailure for
// the reader's errors, with their notes, and RunFailure for the capacity
// report of an eleventh source.
model::RunParameters read_deck_text(std::string_view text, const char* name = "<string>");

// Reads the deck file at `path`, opened for reading only, and shown in
// reports by that path; a read that waits (a FIFO, a pipe) is stopped as
// `stops` say, with Interrupted. Throws std::system_error when it cannot be
// opened, and as read_deck_text.
model::RunParameters read_deck_file(const std::string& path, const ReadStops& stops);

}  // namespace pevora::python
