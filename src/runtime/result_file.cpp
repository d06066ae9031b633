#include "runtime/result_file.h"

#include "platform/console_events.h"
#include "platform/files.h"
#include "runtime/error_catalog.h"
#include "runtime/fatal_reports.h"

namespace pevora::runtime {

namespace {

// What the first record of a disk file is about to overwrite, kept until
// that record is whole: an earlier run's bytes and the file's size.
struct Overwritten {
  char bytes[256];
  std::size_t size = 0;
  long long file_size = 0;
  bool kept = false;
} first_record_covers;

void keep_what_the_record_covers(const UnitConnection& c, std::size_t size) {
  Overwritten& o = first_record_covers;
  o.kept = false;
  if (size > sizeof o.bytes) return;
  const long got = platform::save_bytes(c.handle, c.record_end, o.bytes, size, o.file_size);
  if (got < 0) return;
  o.size = static_cast<std::size_t>(got);
  o.kept = true;
}

}  // namespace

void start_result_file(UnitConnection& c, bool disk_file) {
  c.cut_pending = disk_file;
  c.record_start = 0;
  c.record_end = 0;
}

bool take_back_incomplete_record(const UnitConnection& c, int& os_code) {
  const Overwritten& o = first_record_covers;
  if (c.cut_pending && o.kept)
    return platform::restore_bytes(c.handle, c.record_start, o.bytes, o.size, o.file_size, os_code);
  return platform::cut_at(c.handle, c.record_start, os_code);
}

void finish_short_write(UnitConnection& c, const char* record, std::size_t size, long first) {
  std::size_t reached = 0;
  int code = 0;
  if (platform::write_rest(c.handle, record, size, first, reached, code)) return;
  platform::block_console_events();
  // Should even taking the record back fail, the report tells why.
  if (reached > 0) take_back_incomplete_record(c, code);
  report_io_error(kWriteError, c, code);
}

void write_first_record(UnitConnection& c, const char* record, std::size_t size) {
  if (c.read_only) report_io_error(kReadOnlyWrite, c);
  if (c.cut_pending) keep_what_the_record_covers(c, size);
  write_through(c, record, size);
  if (c.cut_pending) {
    int code = 0;
    if (!platform::cut_here(c.handle, code)) report_io_error(kWriteError, c, code);
    c.cut_pending = false;
  }
}

void settle_result_files() {
  for (const UnitConnection& c : connection_slots()) {
    if (c.handle < 0 || c.record_end == 0) continue;  // never written through
    const long long at = platform::position(c.handle);
    int code = 0;
    if (at > c.record_start && at < c.record_end) take_back_incomplete_record(c, code);
    else if (c.cut_pending && at > 0) platform::cut_at(c.handle, at, code);
  }
}

}  // namespace pevora::runtime
