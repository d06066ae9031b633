#include "runtime/result_file.h"

#include "platform/files.h"
#include "platform/signal_routing.h"
#include "runtime/error_catalog.h"
#include "runtime/fatal_reports.h"

namespace pevora::runtime {

namespace {

// What the first record of a disk file is about to overwrite, kept until
// that record is whole: an earlier run's bytes and the file's size.
// Zero from the image, not set by code at every start.
struct Overwritten {
  char bytes[256] = {};
  std::size_t size = 0;
  long long file_size = 0;
  bool kept = false;
};
constinit Overwritten first_record_covers;

// False with the code when they cannot be read: the record is then not
// written, so that a failure after it could not leave this run's record over
// an earlier file that could not be given back.
bool keep_what_the_record_covers(const UnitConnection& c, std::size_t size, int& os_code) {
  Overwritten& o = first_record_covers;
  o.kept = false;
  if (size > sizeof o.bytes) return false;
  const long got = platform::save_bytes(c.handle, c.record_end, o.bytes, size, o.file_size,
                                        os_code);
  if (got < 0) return false;
  o.size = static_cast<std::size_t>(got);
  o.kept = true;
  return true;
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
  int code = 0;
  if (c.cut_pending && !keep_what_the_record_covers(c, size, code))
    report_io_error(kWriteError, c, code);
  write_through(c, record, size);
  if (c.cut_pending) {
    if (!platform::cut_here(c.handle, code)) {
      // The earlier run's records would follow this run's first one: the
      // earlier file comes back, bytes and size, or the report tells why not.
      platform::block_console_events();
      take_back_incomplete_record(c, code);
      report_io_error(kWriteError, c, code);
    }
    c.cut_pending = false;
  }
}

void settle_result_files() {
  for (const UnitConnection& c : connection_slots()) {
    if (c.handle < 0 || c.record_end == 0) continue;  // never written through
    const long long at = platform::position(c.handle);
    int code = 0;
    if (at > c.record_start && at < c.record_end) take_back_incomplete_record(c, code);
    else if (c.cut_pending && at > 0 && !platform::cut_at(c.handle, at, code))
      take_back_incomplete_record(c, code);  // the earlier file, rather than both runs
  }
}

}  // namespace pevora::runtime
