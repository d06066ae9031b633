// The result file's whole-record rule, in one place: the file holds only
// whole records, whatever ends the run.
// - Every record goes to the file in one write (write_record, inline because
//   the time loop takes it for every record); a write that takes part of it
//   is followed by the rest, and one that takes nothing or fails is cut back
//   to the last whole record before the report.
// - An earlier run's file is cut only after this run's first record is whole;
//   until then the bytes that record covers are kept, and given back when the
//   record does not complete or the cut fails. Bytes that cannot be kept so
//   end the run before the record is written.
// - A console event or a termination signal settles the file before the run
//   ends: the record under way is whole, and one that a failing write left
//   incomplete is taken back.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/files.h"
#include "runtime/connections.h"

namespace pevora::runtime {

// Makes a connection just opened for writing the run's result file: a disk
// file (`disk_file`) is cut after the first record, not before.
void start_result_file(UnitConnection& connection, bool disk_file);

// Hands one complete record, line end included, to the file in one write; the
// record is in the file when this returns. The first record of the run cuts
// away whatever an earlier run left after it. Reports 47 or 38 on failure.
inline void write_record(UnitConnection& connection, const char* record, std::size_t size);

// The out-of-line parts of the write path.
void finish_short_write(UnitConnection& connection, const char* record, std::size_t size,
                        long first);
void write_first_record(UnitConnection& connection, const char* record, std::size_t size);

// Takes back the record that a failing or interrupted write left incomplete,
// or a first record whose cut failed: the file is cut where the record
// began, or, for the first record of a disk file, given back the bytes and
// the size it had before that record (an earlier run's file stays as it
// was). False with the code when that fails. Async-signal-safe.
bool take_back_incomplete_record(const UnitConnection& connection, int& os_code);

// After a signal, with the record under way complete: on every connection
// written through, a record a failing write left incomplete goes, and the
// first record's cut is made if that record is whole but not yet cut (the
// earlier file given back, should the cut fail). The file ends with a whole
// record, and an earlier run's file stays untouched when nothing of this
// run's first record reached it. Async-signal-safe.
void settle_result_files();

inline void write_through(UnitConnection& c, const char* record, std::size_t size) {
  c.record_start = c.record_end;
  c.record_end = c.record_end + static_cast<long long>(size);
  // The bounds are in memory before the write, where a console event sees them.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const long written = platform::write_once(c.handle, record, size);
  if (written != static_cast<long>(size)) [[unlikely]]
    finish_short_write(c, record, size, written);
}

inline void write_record(UnitConnection& c, const char* record, std::size_t size) {
  if (c.read_only || c.cut_pending) [[unlikely]]
    return write_first_record(c, record, size);
  write_through(c, record, size);
}

}  // namespace pevora::runtime
