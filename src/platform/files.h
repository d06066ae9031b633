// The file services of the operating system, as the connections need them.
// Failures come back as the operating system's own code (errno) and, for
// opening, as a classified reason; mapping them to catalog entries is the
// caller's business.
#pragma once

#include <cstddef>

namespace pevora::platform {

struct OpenResult {
  int handle = -1;     // >= 0 on success
  int os_code = 0;     // failure code when handle < 0
  bool read_only = false;
  bool disk_file = false;  // a regular file, which may be cut
};

// Opens or creates `path` for reading and writing (mode 0666 before the
// umask), retrying once for reading only after an access refusal, and takes
// the advisory lock that keeps a second run from taking the same file. The
// position is the start of the file and nothing in it is changed.
OpenResult open_locked(const char* path);

// Why an open failed, in the terms the connection reports need.
enum class OpenRefusal {
  kNotFound,      // the file or a directory on its path does not exist
  kAccessDenied,  // no permission, read-only medium, a directory of that name
  kTooManyFiles,  // the process or the system is out of file handles
  kNoDevice,      // no such device or device address
  kBadName,       // name too long, invalid, or a loop of symbolic links
  kOther,         // anything else, a lock held by another run included
};
OpenRefusal classify_refusal(int os_code);

// The working directory, NUL-terminated into buf; false when it does not fit.
bool current_directory(char* buf, std::size_t size);

// One read; bytes read (0 at end of file) or -1 with the code in os_code.
long read_some(int handle, void* buf, std::size_t size, int& os_code);

// One write of the whole buffer at the current position: the number of bytes
// written, or -1. Anything short of the whole buffer goes on to write_rest
// straight away, before any other call can disturb the failure code.
long write_once(int handle, const void* buf, std::size_t size);

// After write_once came back with `first` instead of `size`: a short write
// (full disk, file-size limit) is followed by one more write of the remainder,
// which either completes the buffer (true) or yields the reason. Returns false
// with that reason in os_code; `reached` then holds how many bytes of the
// buffer went into the file.
bool write_rest(int handle, const void* buf, std::size_t size, long first,
                std::size_t& reached, int& os_code);

// Cuts the file at its current position; false with the code.
bool cut_here(int handle, int& os_code);

// Cuts the file at `offset` and moves the position there; false with the code.
// Async-signal-safe.
bool cut_at(int handle, long long offset, int& os_code);

// The current position, or -1. Async-signal-safe.
long long position(int handle);

// Async-signal-safe.
void close_handle(int handle);

// The operating system's own text for a failure code.
const char* os_text(int os_code);

// Writes the whole buffer to the standard error stream. Async-signal-safe.
void write_stderr(const char* text, std::size_t size);

// Ends the process at once with `status` (no static destructors, no
// flushing). Async-signal-safe.
[[noreturn]] void exit_process(int status);

}  // namespace pevora::platform
