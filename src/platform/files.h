// The file services of the operating system, as the connections need them.
// Failures come back as the operating system's own code (errno); mapping them
// to catalog entries is the caller's business.
#pragma once

#include <cstddef>

namespace pevora::platform {

struct OpenResult {
  int handle = -1;     // >= 0 on success
  int os_code = 0;     // failure code when handle < 0
  bool read_only = false;
  bool disk_file = false;  // a regular file, which may be cut
};

// Opens or creates `path` for reading and writing, retrying for reading only
// after an access refusal, and takes the advisory lock that keeps other runs
// from writing it.
OpenResult open_locked(const char* path);

// The working directory, NUL-terminated into buf; false when it does not fit.
bool current_directory(char* buf, std::size_t size);

// One read; bytes read (0 at end of file) or -1 with the code in os_code.
long read_some(int handle, void* buf, std::size_t size, int& os_code);

// One write of the whole buffer at the current position; false with the code.
bool write_all(int handle, const void* buf, std::size_t size, int& os_code);

// Cuts the file at its current position; false with the code.
bool cut_here(int handle, int& os_code);

void close_handle(int handle);

// The operating system's own text for a failure code.
const char* os_text(int os_code);

// Writes the whole buffer to the standard error stream in one call.
void write_stderr(const char* text, std::size_t size);

// Ends the process at once with `status` (no static destructors, no flushing).
[[noreturn]] void exit_process(int status);

}  // namespace pevora::platform
