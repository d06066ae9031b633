// Opening the deck for pevora --check: for reading only, with nothing
// created or locked, and a refusal told as the run reports it, through the
// run-time's own mapping of refusals to the catalog.
#include <cerrno>
#include <string>

#include "driver/check_finder.h"
#include "platform/files.h"
#include "runtime/connections.h"
#include "runtime/deck_connection.h"

namespace pevora::driver::check {

void Finder::check_file() {
  const platform::OpenResult opened = platform::open_to_look("pevora.dat");
  if (opened.handle < 0) return fail_to_open(opened.os_code);
  s_.source.attach(opened.handle);
  check_source(opened.handle);
}

void Finder::fail_to_open(int os_code) {
  using Refusal = DeckError::Refusal;
  DeckError& e = f_.error;
  f_.has_error = true;
  e.stage = DeckError::Stage::kOpen;
  const platform::OpenRefusal refusal = platform::classify_refusal(os_code);
  switch (refusal) {
    case platform::OpenRefusal::kNotFound: e.refusal = Refusal::kNotFound; break;
    case platform::OpenRefusal::kAccessDenied:
      e.refusal = os_code == EISDIR ? Refusal::kFolder : Refusal::kAccessDenied;
      break;
    case platform::OpenRefusal::kTooManyFiles: e.refusal = Refusal::kTooManyFiles; break;
    case platform::OpenRefusal::kNoDevice: e.refusal = Refusal::kNoDevice; break;
    case platform::OpenRefusal::kBadName: e.refusal = Refusal::kBadName; break;
    case platform::OpenRefusal::kOther: e.refusal = Refusal::kOther; break;
  }
  // A run creates a missing deck and then finds no line in it, unless the
  // folder takes no new name: then its open is refused for that.
  const int refused = refusal == platform::OpenRefusal::kNotFound
                          ? platform::creation_refusal("pevora.dat")
                          : os_code;
  const runtime::CatalogEntry& entry = refused == 0 ? runtime::catalog_entry(
                                                          textio::ReadErrorKind::kEndOfFile)
                                                    : runtime::open_refusal_report(refused).entry;
  e.system_text = platform::os_text(refused == 0 ? os_code : refused);
  e.error_number = entry.error_number;
  e.report = filled(entry, f_.deck_path);
  f_.status = entry.error_number;
}

}  // namespace pevora::driver::check
