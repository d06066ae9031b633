#include "runtime/connections.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/files.h"
#include "runtime/error_catalog.h"
#include "runtime/fatal_reports.h"
#include "runtime/result_file.h"

namespace pevora::runtime {

namespace {

// The connection slots.
UnitConnection slots[2];

// A unit connected again gives up its earlier file first; otherwise the first
// free slot.
UnitConnection& slot_for(std::int32_t unit_number) {
  for (UnitConnection& s : slots) {
    if (s.handle >= 0 && s.unit_number == unit_number) {
      platform::close_handle(s.handle);
      s.handle = -1;
    }
  }
  for (UnitConnection& s : slots) {
    if (s.handle < 0) {
      s = UnitConnection{};
      return s;
    }
  }
  assert(false && "the run connects two files");
  return slots[1];
}

std::string_view strip_blanks(std::string_view name) {
  const auto first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

}  // namespace

OpenRefusalReport open_refusal_report(int os_code) {
  switch (platform::classify_refusal(os_code)) {
    case platform::OpenRefusal::kNotFound: return {kFileNotFound, 0};
    case platform::OpenRefusal::kAccessDenied: return {kPermissionDenied, 0};
    case platform::OpenRefusal::kTooManyFiles: return {kOpenFailure, 0};
    case platform::OpenRefusal::kNoDevice: return {kNoSuchDevice, 0};
    case platform::OpenRefusal::kBadName: return {kFileNameError, 0};
    case platform::OpenRefusal::kOther: break;
  }
  return {kOpenFailure, os_code};
}

UnitConnection& connect_unit(std::int32_t unit_number, std::string_view name, Access access) {
  UnitConnection& c = slot_for(unit_number);
  c.unit_number = unit_number;
  const std::string_view stripped = strip_blanks(name);

  // The full path when it fits its 256 characters, else the name itself;
  // the file is opened by what is stored, in full.
  // The working folder is read straight into its place at the front, so
  // that the start touches one buffer, not two.
  static char open_name[4096 + 1 + kMaxPathLength];
  const bool have_cwd = platform::current_directory(open_name, 4096);
  const std::size_t cwd_length = have_cwd ? std::strlen(open_name) : 0;
  const bool separator = cwd_length == 0 || open_name[cwd_length - 1] != '/';
  // Put together by hand: formatting would take more of a small stack than
  // the rest of the run before the deck is read.
  std::size_t length = 0;
  if (have_cwd && cwd_length + (separator ? 1 : 0) + stripped.size() <= kMaxPathLength) {
    length = cwd_length;
    if (separator) open_name[length++] = '/';
  } else if (stripped.size() >= sizeof open_name) {
    const std::size_t shown = std::min(stripped.size(), kMaxPathLength);
    std::memcpy(c.full_path, stripped.data(), shown);
    c.full_path[shown] = '\0';
    report_io_error(kFileNameError, c);
  }
  std::memcpy(open_name + length, stripped.data(), stripped.size());
  open_name[length + stripped.size()] = '\0';
  const std::size_t stored = std::min(std::strlen(open_name), kMaxPathLength);
  std::memcpy(c.full_path, open_name, stored);
  c.full_path[stored] = '\0';

  const platform::OpenResult r = platform::open_locked(open_name, access);
  if (r.handle < 0) {
    const OpenRefusalReport refused = open_refusal_report(r.os_code);
    report_io_error(refused.entry, c, refused.shown_code);
  }
  // Both files one: what one writes the other would read, or a pipe that
  // carries records back into the program. Refused as a locked file is,
  // also where the file system cannot lock.
  for (const UnitConnection& other : slots) {
    if (&other != &c && other.handle >= 0 && platform::same_file(r.handle, other.handle)) {
      platform::close_handle(r.handle);
      report_io_error(kOpenFailure, c, platform::kLockedByAnother);
    }
  }
  c.handle = r.handle;
  c.read_only = r.read_only;
  if (access == Access::kWrite) start_result_file(c, r.disk_file);
  return c;
}

RunFiles open_run_files() {
  UnitConnection& deck = connect_unit(5, "pevora.dat", Access::kRead);
  UnitConnection& results = connect_unit(6, "pevora.out", Access::kWrite);
  return {&deck, &results};
}

std::span<const UnitConnection> connection_slots() { return slots; }

void close_written_connections() {
  for (UnitConnection& s : slots) {
    if (s.handle < 0 || s.read_only) continue;
    const int handle = s.handle;
    s.handle = -1;
    int code = 0;
    if (!platform::close_checked(handle, code)) report_io_error(kWriteError, s, code);
  }
}

void close_connections() {
  for (UnitConnection& s : slots) {
    if (s.handle >= 0) platform::close_handle(s.handle);
    s.handle = -1;
  }
}

}  // namespace pevora::runtime
