// The one table through which the program makes the operating system's file
// and stream calls: the system's own functions, unless a test puts others in
// their place to make the k-th call of a kind fail with a code of its choice,
// come back short, or be interrupted. Each entry behaves as the system call
// of its name: -1 (or nullptr) with errno set on failure.
//
// Only the platform layer calls through it. What the signal set-up, the
// stack walk and the floating-point environment ask of the system stays
// outside: nothing there can fail in a way a run would report.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace pevora::platform {

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int handle);
  ssize_t (*read)(int handle, void* buf, std::size_t size);
  ssize_t (*write)(int handle, const void* buf, std::size_t size);
  ssize_t (*pread)(int handle, void* buf, std::size_t size, off_t offset);
  ssize_t (*pwrite)(int handle, const void* buf, std::size_t size, off_t offset);
  off_t (*lseek)(int handle, off_t offset, int whence);
  int (*ftruncate)(int handle, off_t length);
  int (*fstat)(int handle, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  ssize_t (*readlink)(const char* path, char* buf, std::size_t size);
  int (*flock)(int handle, int operation);
  int (*fcntl)(int handle, int command, int argument);
  char* (*getcwd)(char* buf, std::size_t size);
  int (*poll)(pollfd* fds, nfds_t count, int timeout);
  int (*dup2)(int handle, int other);
  int (*statvfs)(const char* path, struct statvfs* st);
  // With the effective user and group, as an open has them.
  int (*access)(const char* path, int mode);
};

// The table in use. Tests replace entries and put the system's back
// (system_functions()) when done; the program never changes it.
extern SystemCalls system_calls;

// The operating system's own functions, as the table starts out.
const SystemCalls& system_functions();

// Calls `call` again for as long as a signal interrupts it (-1 with EINTR),
// as the system does itself for calls restarted after a handler.
template <typename Call, typename... Args>
auto again(Call call, Args... args) {
  for (;;) {
    const auto result = call(args...);
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

}  // namespace pevora::platform
