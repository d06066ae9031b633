// The write path of the result file. Inline, because the time loop takes it
// for every record: one plain write, with the short-write and first-record
// work kept out of line.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/files.h"
#include "runtime/connections.h"

namespace pevora::runtime {

// Hands one complete record, line end included, to the file in one write; the
// record is in the file when this returns. The first record of the run cuts
// away whatever an earlier run left after it. Reports 47 or 38 on failure.
inline void write_record(UnitConnection& connection, const char* record, std::size_t size);

// The out-of-line parts of the write path.
void finish_short_write(UnitConnection& connection, const char* record, std::size_t size,
                        long first);
void write_first_record(UnitConnection& connection, const char* record, std::size_t size);

// Takes back the record that a failing or interrupted write left incomplete:
// the file is cut where the record began, or, for the first record of a disk
// file, given back the bytes and the size it had before that record (an
// earlier run's file stays as it was). False with the code when that fails.
// Async-signal-safe.
bool take_back_incomplete_record(const UnitConnection& connection, int& os_code);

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
