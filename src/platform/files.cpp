#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pevora::platform {

namespace {

bool access_refused(int code) {
  return code == EACCES || code == EPERM || code == EROFS || code == EISDIR;
}

}  // namespace

OpenResult open_locked(const char* path, Access access) {
  OpenResult r;
  int fd = -1;
  if (access == Access::kRead) {
    fd = ::open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    r.read_only = fd >= 0;
  } else {
    // Read and written alike, a FIFO would have the program as its own
    // reader: records would vanish into it, or fill it and block for ever.
    struct stat named {};
    const bool fifo = ::stat(path, &named) == 0 && S_ISFIFO(named.st_mode);
    fd = ::open(path, (fifo ? O_WRONLY : O_RDWR) | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && access_refused(errno)) {
      fd = ::open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
      r.read_only = fd >= 0;
    }
  }
  if (fd < 0) {
    r.os_code = errno;
    return r;
  }
  struct stat st {};
  r.disk_file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Only regular files are locked: a lock on a device or a shared deck
  // would keep runs in other folders from starting. The deck's lock is
  // shared and the result file's exclusive, also on a descriptor open for
  // reading only, so a second run in the same folder cannot take the
  // result file while this one holds it.
  if (r.disk_file && ::flock(fd, (access == Access::kRead ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    r.os_code = errno;
    r.read_only = false;
    r.disk_file = false;
    ::close(fd);
    return r;
  }
  r.handle = fd;
  return r;
}

OpenResult open_to_look(const char* path) {
  OpenResult r;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.os_code = errno;
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    r.os_code = EISDIR;
    return r;
  }
  r.read_only = true;
  r.disk_file = S_ISREG(st.st_mode);
  r.handle = fd;
  return r;
}

OpenRefusal classify_refusal(int os_code) {
  switch (os_code) {
    case ENOENT:
    case ENOTDIR: return OpenRefusal::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return OpenRefusal::kAccessDenied;
    case EMFILE:
    case ENFILE: return OpenRefusal::kTooManyFiles;
    case ENODEV:
    case ENXIO: return OpenRefusal::kNoDevice;
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP: return OpenRefusal::kBadName;
    default: return OpenRefusal::kOther;
  }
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

long write_once(int handle, const void* buf, std::size_t size) {
  return static_cast<long>(::write(handle, buf, size));
}

bool write_rest(int handle, const void* buf, std::size_t size, long first, std::size_t& reached,
                int& os_code) {
  if (first < 0) {
    os_code = errno;
    reached = 0;
    return false;
  }
  reached = static_cast<std::size_t>(first);
  // Short: the second write either finishes the buffer or tells why not.
  const ssize_t m = ::write(handle, static_cast<const char*>(buf) + reached, size - reached);
  if (m == static_cast<ssize_t>(size - reached)) return true;
  if (m > 0) reached += static_cast<std::size_t>(m);
  os_code = m < 0 ? errno : ENOSPC;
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

bool cut_at(int handle, long long offset, int& os_code) {
  if (::ftruncate(handle, static_cast<off_t>(offset)) != 0 ||
      ::lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) {
    os_code = errno;
    return false;
  }
  return true;
}

long long position(int handle) { return static_cast<long long>(::lseek(handle, 0, SEEK_CUR)); }

void close_handle(int handle) { ::close(handle); }

const char* os_text(int os_code) {
  // The GNU form returns the text itself, static for every known code, and
  // fills the buffer only for an unknown one.
  static char unknown[64];
  return ::strerror_r(os_code, unknown, sizeof unknown);
}

void write_stderr(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(2, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void guard_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is this one, the ones below being open.
    int held = ::open("/dev/null", O_RDWR);
    // Without /dev/null (a bare chroot), a directory opened for reading
    // holds the place: every write to it fails and goes nowhere.
    if (held < 0) held = ::open("/", O_RDONLY | O_DIRECTORY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

[[noreturn]] void exit_process(int status) { ::_exit(status); }

}  // namespace pevora::platform
