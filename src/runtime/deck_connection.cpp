/*
 * Feeds the deck reader bytes from the connection's handle and turns its errors into catalog
 * reports that end the run.
 */
#include "runtime/deck_connection.h"

#include "platform/files.h"
#include "runtime/error_catalog.h"
#include "runtime/fatal_reports.h"

namespace pevora::runtime {

long DeckConnection::read(unsigned char* buffer, std::size_t size, int& os_code) {
  return platform::read_some(deck_.handle, buffer, size, os_code);
}

void DeckConnection::fail(const textio::ReadError& error) {
  report_io_error(catalog_entry(error.kind), deck_, error.os_code);
}

const CatalogEntry& catalog_entry(textio::ReadErrorKind kind) {
  switch (kind) {
    case textio::ReadErrorKind::kRecordTooLong: return kRecordTooLong;
    case textio::ReadErrorKind::kEndOfFile: return kEndOfFile;
    case textio::ReadErrorKind::kReadError: return kReadError;
    case textio::ReadErrorKind::kSyntaxError: return kSyntaxError;
    // Leaves the switch instead of returning, so a value outside the enumerators also gets entry
    // 64 and the function still returns a valid reference.
    case textio::ReadErrorKind::kConversionError: break;
  }
  return kConversionError;
}

}  // namespace pevora::runtime
