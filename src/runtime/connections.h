// Connections of the run's two files. Connections live in static storage for
// the whole run, so the reporters can close them from anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/files.h"
#include "runtime/error_catalog.h"

namespace pevora::runtime {

inline constexpr std::size_t kMaxPathLength = 256;

// One connected file.
struct UnitConnection {
  std::int32_t unit_number = 0;
  char full_path[kMaxPathLength + 1] = {};  // NUL-terminated
  bool read_only = false;    // connected for reading only; the first write fails with 47
  bool cut_pending = false;  // a disk file not yet cut after this run's first record
  int handle = -1;
  // Where the record last handed to the file begins, and where it ends when
  // whole (both 0 until this run writes through the connection): a console
  // event takes back a record that a failing write left incomplete, never a
  // whole one.
  long long record_start = 0;
  long long record_end = 0;
};

// Connects one file by relative name in the working directory, created empty
// when missing, never cut or changed here. The deck is connected for reading
// only, with a shared lock; the result file for reading and writing (retried
// for reading only after an access refusal), with the exclusive lock that
// keeps a second run from taking it. Only regular files are locked. A file
// that another connection already holds (the same regular file or FIFO,
// through any links) is refused as a locked one is. Reports and does not
// return on failure.
using Access = platform::Access;
UnitConnection& connect_unit(std::int32_t unit_number, std::string_view name, Access access);

// How a run reports an open of one of its files that the system refused with
// `os_code`: the catalog entry, and the code whose text the report shows
// first (0 for none). A missing file is created, so a refusal as not found
// means a folder on the way is missing.
struct OpenRefusalReport {
  const CatalogEntry& entry;
  int shown_code;
};
OpenRefusalReport open_refusal_report(int os_code);

// The run's two files: the deck connected as unit 5, then the result file as
// unit 6.
struct RunFiles {
  UnitConnection* deck;
  UnitConnection* results;
};
RunFiles open_run_files();

// Every connection slot, open or not (a closed one has handle -1).
// Async-signal-safe.
std::span<const UnitConnection> connection_slots();

// Closes every connection. Async-signal-safe.
void close_connections();

// Closes every connection made for writing and reports 38 for the first
// whose close the file system refuses.
void close_written_connections();

}  // namespace pevora::runtime
