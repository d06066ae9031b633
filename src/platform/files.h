// The file services of the operating system, as the connections need them.
// Failures come back as the operating system's own code (errno) and, for
// opening, as a classified reason; mapping them to catalog entries is the
// caller's business.
#pragma once

#include <cstddef>

namespace pevora::platform {

struct OpenResult {
  int handle = -1;  // >= 0 on success
  int os_code = 0;  // failure code when handle < 0
  bool read_only = false;
  bool disk_file = false;  // a regular file, which may be cut
};

// What a connection does with its file.
enum class Access {
  kRead,   // only read: opened for reading only, never marked written
  kWrite,  // written: opened for reading and writing (a FIFO for writing only)
};

// Opens or creates `path` (mode 0666 before the umask) and, when it is a
// regular file, takes the advisory lock that keeps a second run from taking
// it: shared for kRead, so that runs may share one deck, exclusive for
// kWrite. Devices, FIFOs and the like are never locked, and neither is a file
// on a file system that cannot lock (no lock service, locks not supported):
// only a lock held by another process refuses the open. For kWrite the open
// is for reading and writing, retried once for reading only after an access
// refusal; a FIFO is opened for writing only, so the program is never its own
// reader, and the open waits for a reader as any writer's does, except in the
// read-only retry, which never waits. For kRead the open waits likewise for a
// FIFO's writer. The position is the start of the file and nothing in it is
// changed.
//
// In a world-writable sticky folder (a shared scratch folder), a symbolic
// link whose owner is neither this user nor the folder's owner is not
// followed, and for kWrite such a FIFO is not opened: the open is refused as
// access denied, without the read-only retry.
OpenResult open_locked(const char* path, Access access);

// The failure code of an open refused by another process's lock.
extern const int kLockedByAnother;

// Whether two open handles lead to one regular file or one FIFO (devices,
// which many may share, do not count).
bool same_file(int handle, int other);

// Opens an existing `path` for reading only, to look at it: never creates
// it, takes no lock, and waits for a FIFO's writer as any reader does. A
// directory comes back refused with EISDIR, as the run's own open refuses it,
// and so does a symbolic link planted in a shared folder, with EACCES.
OpenResult open_to_look(const char* path);

// Where open_to_look found no `path`: the failure code that open_locked,
// which creates a missing file, would meet, or 0 when it would create it.
// Nothing is created: the folder that would hold the file (that of a
// dangling link's target) is looked at, whether it is there and still in
// the file system, and whether this user may add names to it.
int creation_refusal(const char* path);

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

// The bytes free to unprivileged users on the file system that holds `path`,
// as statvfs reports them (a quota is not seen); false when it cannot tell.
bool free_space(const char* path, unsigned long long& bytes);

// One read; bytes read (0 at end of file) or -1 with the code in os_code.
long read_some(int handle, void* buf, std::size_t size, int& os_code);

// One write of the whole buffer at the current position: the number of bytes
// written, or -1. Anything short of the whole buffer goes on to write_rest
// straight away, before any other call can disturb the failure code.
long write_once(int handle, const void* buf, std::size_t size);

// After write_once came back with `first` instead of `size`: the rest of the
// buffer follows, write after write, for as long as each takes some of it (a
// full disk or a file-size limit met part way, a file system that takes
// small writes). True once the buffer is whole; false with the reason in
// os_code when a write takes nothing or fails (ENOSPC for one that takes
// nothing), `reached` then holding how many bytes of the buffer went into
// the file.
bool write_rest(int handle, const void* buf, std::size_t size, long first, std::size_t& reached,
                int& os_code);

// Cuts the file at its current position; false with the code.
bool cut_here(int handle, int& os_code);

// Cuts the file at `offset` and moves the position there; false with the code.
// Async-signal-safe.
bool cut_at(int handle, long long offset, int& os_code);

// The current position, or -1. Async-signal-safe.
long long position(int handle);

// Async-signal-safe.
void close_handle(int handle);

// Closes the handle and tells whether the file system accepted everything
// written through it: false with the code when it reports a failure (a full
// disk or an exceeded quota found only now, an I/O error). An interrupted
// close has closed the handle all the same and is no failure.
bool close_checked(int handle, int& os_code);

// The bytes of the file from `offset` on, at most `size` of them, and the
// file's size then: what a write at `offset` is about to replace. Returns the
// number of bytes read, or -1 with the code.
long save_bytes(int handle, long long offset, void* buf, std::size_t size, long long& file_size,
                int& os_code);

// Puts back bytes saved by save_bytes: writes them at `offset`, gives the
// file its earlier size where it has changed and moves the position to
// `offset`. False with the code. Async-signal-safe.
bool restore_bytes(int handle, long long offset, const void* buf, std::size_t size,
                   long long file_size, int& os_code);

// The operating system's own text for a failure code.
const char* os_text(int os_code);

// Writes the whole buffer to the standard error stream, also when it is
// non-blocking: while it cannot take more, the call waits with console events
// and termination signals let through, and one that comes then ends the run
// as it would anywhere else. Async-signal-safe.
void write_stderr(const char* text, std::size_t size);

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where one is
// closed, so that no file the run connects ever takes one of them (a report
// meant for the standard error stream would land in it). Called at start-up.
void guard_standard_streams();

// Ends the process at once with `status` (no static destructors, no
// flushing). Async-signal-safe.
[[noreturn]] void exit_process(int status);

}  // namespace pevora::platform
