/*
 * Out-of-line half of the write path, entered from the inline functions when a write falls short
 * or a connection is read-only or awaits its cut.
 */
#include "runtime/write_record.h"

#include "platform/console_events.h"
#include "platform/files.h"
#include "runtime/error_catalog.h"
#include "runtime/fatal_reports.h"

namespace pevora::runtime {

// Returns only if the rest gets written; the report carries the write's code, not the cut's.
void finish_short_write(UnitConnection& c, const char* record, std::size_t size, long first) {
  std::size_t reached = 0;
  int code = 0;
  if (platform::write_rest(c.handle, record, size, first, reached, code)) return;
  platform::block_console_events();
  if (reached > 0) {
    int cut_code = 0;
    platform::cut_at(c.handle, c.record_start, cut_code);
  }
  report_io_error(kWriteError, c, code);
}

// The flag clears only after the cut succeeds, sending later records down the inline path.
void write_first_record(UnitConnection& c, const char* record, std::size_t size) {
  if (c.read_only) report_io_error(kReadOnlyWrite, c);
  write_through(c, record, size);
  if (c.cut_pending) {
    int code = 0;
    if (!platform::cut_here(c.handle, code)) report_io_error(kWriteError, c, code);
    c.cut_pending = false;
  }
}

}  // namespace pevora::runtime
