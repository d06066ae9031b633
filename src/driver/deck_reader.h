// The input deck: five header lines and the free-form groups between them,
// read in a fixed order into RunParameters.
#pragma once

#include <cstdint>

#include "model/run_parameters.h"
#include "runtime/connections.h"
#include "textio/deck_source.h"
#include "textio/free_form_reader.h"

namespace pevora::driver {

using model::RunParameters;

// Told after each header line and each group of the deck has been read, in
// deck order (pevora --check learns from it where each group stands).
class DeckReadObserver {
 public:
  virtual void read_done() = 0;

 protected:
  ~DeckReadObserver() = default;
};

// Reads the whole deck through `reader`, from its first line, into `run`,
// which starts over from zero: a field the reading leaves unassigned keeps
// that zero. More than kMaxSources sources ends the run with the capacity
// report before the eleventh source group is read.
void read_deck(textio::FreeFormReader& reader, RunParameters& run,
               DeckReadObserver* observer = nullptr);

// The program's read: the deck from its connection, every error reported on
// it. `buffer` is the reader's.
void read_deck(const runtime::UnitConnection& deck, textio::ReaderBuffer& buffer,
               RunParameters& run);

// What the deck calls the place of a reader's error, as RunParameters names
// its fields: "theta", "node_count", "source 2 position", "point_decay", or
// "header line 3" for a header read. `source_count` is the deck's, as read
// when the error arose.
struct ItemName {
  char text[32];
};
ItemName name_of_item(const textio::ReadError& error, std::int32_t source_count);

}  // namespace pevora::driver
