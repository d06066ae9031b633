#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pevora::platform {

OpenResult open_locked(const char* path) {
  OpenResult r;
  int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == EISDIR)) {
    fd = ::open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    r.read_only = fd >= 0;
  }
  if (fd < 0) {
    r.os_code = errno;
    return r;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    r.os_code = errno;
    ::close(fd);
    return r;
  }
  struct stat st {};
  r.disk_file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  r.handle = fd;
  return r;
}

bool current_directory(char* buf, std::size_t size) { return ::getcwd(buf, size) != nullptr; }

long read_some(int handle, void* buf, std::size_t size, int& os_code) {
  for (;;) {
    const ssize_t n = ::read(handle, buf, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    os_code = errno;
    return -1;
  }
}

bool write_all(int handle, const void* buf, std::size_t size, int& os_code) {
  const ssize_t n = ::write(handle, buf, size);
  if (n == static_cast<ssize_t>(size)) return true;
  os_code = n < 0 ? errno : ENOSPC;
  return false;
}

bool cut_here(int handle, int& os_code) {
  const off_t at = ::lseek(handle, 0, SEEK_CUR);
  if (at < 0 || ::ftruncate(handle, at) != 0) {
    os_code = errno;
    return false;
  }
  return true;
}

void close_handle(int handle) { ::close(handle); }

const char* os_text(int os_code) { return std::strerror(os_code); }

void write_stderr(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(2, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

[[noreturn]] void exit_process(int status) { ::_exit(status); }

}  // namespace pevora::platform
