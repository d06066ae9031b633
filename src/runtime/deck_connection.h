// The deck reader's source and errors for the program: bytes read from the
// deck's connection, errors reported on it with their catalog entry.
#pragma once

#include "runtime/connections.h"
#include "runtime/error_catalog.h"
#include "textio/deck_source.h"

namespace pevora::runtime {

class DeckConnection final : public textio::DeckSource, public textio::DeckErrors {
 public:
  explicit DeckConnection(const UnitConnection& deck) : deck_(deck) {}

  long read(unsigned char* buffer, std::size_t size, int& os_code) override;
  // report_io_error on the deck: the report names the deck and, for a refused
  // read, shows the system's text first; the position is not part of it.
  [[noreturn]] void fail(const textio::ReadError& error) override;

 private:
  const UnitConnection& deck_;
};

// The catalog entry of a reader's error.
const CatalogEntry& catalog_entry(textio::ReadErrorKind kind);

}  // namespace pevora::runtime
