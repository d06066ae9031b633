#include "platform/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/signal_routing.h"
#include "platform/system_calls.h"

namespace pevora::platform {

namespace {

// Every call below goes through the table (platform/system_calls.h).
SystemCalls& os = system_calls;

bool access_refused(int code) {
  return code == EACCES || code == EPERM || code == EROFS || code == EISDIR;
}

// A file system that cannot lock at all: NFS without its lock service, a
// parallel file system mounted without lock support, a FUSE file system.
bool cannot_lock(int code) {
  return code == ENOSYS || code == ENOLCK || code == EOPNOTSUPP || code == ENOTSUP ||
         code == EINVAL;
}

// The buffers of the walks below: the path they copy, to follow its links
// and to cut it at its folder, and a link's target. Static, since a small
// stack is enough for the run; one path for them all (no walk runs inside
// another), and it first, so that a start touches as few pages as it can.
struct WalkBuffers {
  char path[4096];
  char link_target[4096];
} walk_buffers;

// Puts `path` in walk_buffers.path; false when it does not fit.
bool copy_to_walk_buffers(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= sizeof walk_buffers.path) return false;
  std::memcpy(walk_buffers.path, path, length + 1);
  return true;
}

// Where the name of the folder that holds the last component of `path`
// ends: the last slash, or the one after it for the root; nullptr for a bare
// name, whose folder is ".".
char* folder_end(char* path) {
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return nullptr;
  return slash == path ? slash + 1 : slash;
}

// The folder that holds the last component of `path`, as stat sees it. The
// path is cut at the folder's end for the call and made whole again.
bool folder_of(char* path, struct stat& folder) {
  char* end = folder_end(path);
  if (end == nullptr) return again(os.stat, ".", &folder) == 0;
  const char kept = *end;
  *end = '\0';
  const bool found = again(os.stat, static_cast<const char*>(path), &folder) == 0;
  *end = kept;
  return found;
}

// World-writable and sticky: anyone may add names, only their owners remove them.
bool shared_folder(const struct stat& folder) {
  return S_ISDIR(folder.st_mode) && (folder.st_mode & S_ISVTX) != 0 &&
         (folder.st_mode & S_IWOTH) != 0;
}

// An entry of a shared folder that someone else put there: owned neither by
// this user nor by the folder's owner.
bool planted(const struct stat& entry, const struct stat& folder) {
  return shared_folder(folder) && entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
}

// Puts the target of the symbolic link `at` in its place, a relative one
// taken from the link's folder; false when it cannot be read or does not fit.
bool follow_link(char (&at)[4096]) {
  char(&target)[4096] = walk_buffers.link_target;
  const ssize_t n = again(os.readlink, static_cast<const char*>(at), target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  if (target[0] == '/') {
    std::memcpy(at, target, static_cast<std::size_t>(n) + 1);
    return true;
  }
  char* slash = std::strrchr(at, '/');
  const std::size_t keep = slash == nullptr ? 0 : static_cast<std::size_t>(slash - at) + 1;
  if (keep + static_cast<std::size_t>(n) + 1 > sizeof at) return false;
  std::memcpy(at + keep, target, static_cast<std::size_t>(n) + 1);
  return true;
}

// Follows `path` link by link and tells whether a link on the way, or (with
// `fifo_too`) the FIFO it ends at, was planted in a shared folder. Nothing is
// opened. A missing or unreadable entry ends the walk: the open decides.
bool planted_on_the_way(const char* path, bool fifo_too) {
  if (!copy_to_walk_buffers(path)) return false;
  char(&at)[4096] = walk_buffers.path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat entry {};
    struct stat folder {};
    if (again(os.lstat, static_cast<const char*>(at), &entry) != 0 || !folder_of(at, folder))
      return false;
    if (!S_ISLNK(entry.st_mode))
      return fifo_too && S_ISFIFO(entry.st_mode) && planted(entry, folder);
    if (planted(entry, folder)) return true;
    if (!follow_link(at)) return false;
  }
  return false;
}

// Whether `path` names no symbolic link in a shared folder, so that the open
// must not follow one planted there meanwhile.
bool open_without_following(const char* path) {
  struct stat entry {};
  struct stat folder {};
  return copy_to_walk_buffers(path) && folder_of(walk_buffers.path, folder) &&
         shared_folder(folder) && !(again(os.lstat, path, &entry) == 0 && S_ISLNK(entry.st_mode));
}

}  // namespace

OpenResult open_locked(const char* path, Access access) {
  OpenResult r;
  if (planted_on_the_way(path, access == Access::kWrite)) {
    r.os_code = EACCES;
    return r;
  }
  const int no_follow = open_without_following(path) ? O_NOFOLLOW : 0;
  int fd = -1;
  if (access == Access::kRead) {
    fd = again(os.open, path, O_RDONLY | O_CREAT | O_CLOEXEC | no_follow, mode_t{0666});
    r.read_only = fd >= 0;
  } else {
    // Read and written alike, a FIFO would have the program as its own
    // reader: records would vanish into it, or fill it and block for ever.
    struct stat named {};
    const bool fifo = again(os.stat, path, &named) == 0 && S_ISFIFO(named.st_mode);
    fd = again(os.open, path, (fifo ? O_WRONLY : O_RDWR) | O_CREAT | O_CLOEXEC | no_follow,
               mode_t{0666});
    if (fd < 0 && access_refused(errno)) {
      // Not waiting for a FIFO's writer: such a file is read-only to the
      // run and meets the first record with 47, as any other.
      fd = again(os.open, path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | no_follow,
                 mode_t{0666});
      if (fd >= 0) again(os.fcntl, fd, F_SETFL, again(os.fcntl, fd, F_GETFL, 0) & ~O_NONBLOCK);
      r.read_only = fd >= 0;
    }
  }
  if (fd < 0) {
    // A link planted in a shared folder since it was looked at.
    r.os_code = no_follow != 0 && errno == ELOOP ? EACCES : errno;
    return r;
  }
  // A file that cannot be looked at is not opened: taken for a device, an
  // earlier run's file would keep its records after this run's, unlocked.
  struct stat st {};
  if (again(os.fstat, fd, &st) != 0) {
    r.os_code = errno;
    r.read_only = false;
    os.close(fd);
    return r;
  }
  r.disk_file = S_ISREG(st.st_mode);
  // Only regular files are locked: a lock on a device or a shared deck
  // would keep runs in other folders from starting. The deck's lock is
  // shared and the result file's exclusive, also on a descriptor open for
  // reading only, so a second run in the same folder cannot take the
  // result file while this one holds it. A file system that cannot lock
  // leaves that to the user.
  if (r.disk_file &&
      again(os.flock, fd, (access == Access::kRead ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0 &&
      !cannot_lock(errno)) {
    r.os_code = errno;
    r.read_only = false;
    r.disk_file = false;
    os.close(fd);
    return r;
  }
  r.handle = fd;
  return r;
}

const int kLockedByAnother = EWOULDBLOCK;

bool same_file(int handle, int other) {
  struct stat a {};
  struct stat b {};
  if (again(os.fstat, handle, &a) != 0 || again(os.fstat, other, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         (S_ISREG(a.st_mode) || S_ISFIFO(a.st_mode));
}

OpenResult open_to_look(const char* path) {
  OpenResult r;
  // A link planted in a shared folder is refused as a run's open refuses it.
  if (planted_on_the_way(path, false)) {
    r.os_code = EACCES;
    return r;
  }
  const int no_follow = open_without_following(path) ? O_NOFOLLOW : 0;
  const int fd = again(os.open, path, O_RDONLY | O_CLOEXEC | no_follow, mode_t{0});
  if (fd < 0) {
    r.os_code = no_follow != 0 && errno == ELOOP ? EACCES : errno;
    return r;
  }
  struct stat st {};
  if (again(os.fstat, fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    os.close(fd);
    r.os_code = EISDIR;
    return r;
  }
  r.read_only = true;
  r.disk_file = S_ISREG(st.st_mode);
  r.handle = fd;
  return r;
}

int creation_refusal(const char* path) {
  // A dangling link: the open creates the file it points to.
  if (!copy_to_walk_buffers(path)) return ENAMETOOLONG;
  char(&at)[4096] = walk_buffers.path;
  for (int hop = 0;; ++hop) {
    struct stat entry {};
    if (again(os.lstat, static_cast<const char*>(at), &entry) != 0 || !S_ISLNK(entry.st_mode))
      break;
    if (hop == 40) return ELOOP;
    if (!follow_link(at)) return ENAMETOOLONG;
  }
  char* end = folder_end(at);
  if (end != nullptr) *end = '\0';
  const char* folder = end != nullptr ? at : ".";
  struct stat st {};
  if (again(os.stat, folder, &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // A folder removed while in use, as a working folder can be, takes no names.
  if (st.st_nlink == 0) return ENOENT;
  // No right to add a name, or a read-only file system.
  if (again(os.access, folder, W_OK | X_OK) != 0) return errno;
  return 0;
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

bool current_directory(char* buf, std::size_t size) { return os.getcwd(buf, size) != nullptr; }

bool free_space(const char* path, unsigned long long& bytes) {
  struct statvfs st {};
  if (again(os.statvfs, path, &st) != 0) return false;
  const unsigned long long unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  const unsigned long long blocks = st.f_bavail;
  bytes = blocks > ~0ULL / std::max(1ULL, unit) ? ~0ULL : blocks * unit;
  return true;
}

long read_some(int handle, void* buf, std::size_t size, int& os_code) {
  for (;;) {
    const ssize_t n = os.read(handle, buf, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    os_code = errno;
    return -1;
  }
}

long write_once(int handle, const void* buf, std::size_t size) {
  return static_cast<long>(os.write(handle, buf, size));
}

bool write_rest(int handle, const void* buf, std::size_t size, long first, std::size_t& reached,
                int& os_code) {
  const char* bytes = static_cast<const char*>(buf);
  // Interrupted before it wrote anything: the write is made again.
  while (first < 0 && errno == EINTR) first = static_cast<long>(os.write(handle, bytes, size));
  // Each write that takes some of the buffer is followed by one of the rest.
  reached = 0;
  for (long m = first;;) {
    if (m <= 0) {
      os_code = m < 0 ? errno : ENOSPC;
      return false;
    }
    reached += static_cast<std::size_t>(m);
    if (reached == size) return true;
    m = static_cast<long>(
        again(os.write, handle, static_cast<const void*>(bytes + reached), size - reached));
  }
}

bool cut_here(int handle, int& os_code) {
  const off_t at = again(os.lseek, handle, off_t{0}, SEEK_CUR);
  if (at < 0 || again(os.ftruncate, handle, at) != 0) {
    os_code = errno;
    return false;
  }
  return true;
}

bool cut_at(int handle, long long offset, int& os_code) {
  if (again(os.ftruncate, handle, static_cast<off_t>(offset)) != 0 ||
      again(os.lseek, handle, static_cast<off_t>(offset), SEEK_SET) < 0) {
    os_code = errno;
    return false;
  }
  return true;
}

long long position(int handle) {
  return static_cast<long long>(again(os.lseek, handle, off_t{0}, SEEK_CUR));
}

void close_handle(int handle) { os.close(handle); }

bool close_checked(int handle, int& os_code) {
  if (os.close(handle) == 0 || errno == EINTR) return true;
  os_code = errno;
  return false;
}

long save_bytes(int handle, long long offset, void* buf, std::size_t size, long long& file_size,
                int& os_code) {
  struct stat st {};
  if (again(os.fstat, handle, &st) != 0) {
    os_code = errno;
    return -1;
  }
  file_size = static_cast<long long>(st.st_size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = os.pread(handle, static_cast<char*>(buf) + got, size - got,
                               static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      os_code = errno;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

bool restore_bytes(int handle, long long offset, const void* buf, std::size_t size,
                   long long file_size, int& os_code) {
  for (std::size_t put = 0; put < size;) {
    const ssize_t n = os.pwrite(handle, static_cast<const char*>(buf) + put, size - put,
                                static_cast<off_t>(offset) + static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      os_code = n < 0 ? errno : ENOSPC;
      return false;
    }
    put += static_cast<std::size_t>(n);
  }
  struct stat st {};
  if (again(os.fstat, handle, &st) != 0 ||
      (static_cast<long long>(st.st_size) != file_size &&
       again(os.ftruncate, handle, static_cast<off_t>(file_size)) != 0) ||
      again(os.lseek, handle, static_cast<off_t>(offset), SEEK_SET) < 0) {
    os_code = errno;
    return false;
  }
  return true;
}

const char* os_text(int os_code) {
  // The GNU form returns the text itself, static for every known code, and
  // fills the buffer only for an unknown one.
  static char unknown[64];
  return ::strerror_r(os_code, unknown, sizeof unknown);
}

void write_stderr(const char* text, std::size_t size) {
  while (size > 0) {
    // A pipe that reports room takes a write of up to PIPE_BUF bytes without
    // blocking; one that has none is waited for with the signals let through.
    pollfd stream{2, POLLOUT, 0};
    const int ready = os.poll(&stream, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      wait_writable(2);
      continue;
    }
    const ssize_t n = os.write(2, text, size < PIPE_BUF ? size : PIPE_BUF);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void guard_standard_streams() {
  // One poll tells the three apart: a closed descriptor reports POLLNVAL.
  // Only such a one (or all three, should the poll fail) is looked at again,
  // so that a descriptor poll cannot take (an O_PATH one) still counts as
  // open.
  pollfd streams[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const bool polled = os.poll(streams, 3, 0) >= 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (polled && (streams[fd].revents & POLLNVAL) == 0) continue;
    if (os.fcntl(fd, F_GETFD, 0) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is this one, the ones below being open.
    int held = again(os.open, "/dev/null", O_RDWR, mode_t{0});
    // Without /dev/null (a bare chroot), a directory opened for reading
    // holds the place: every write to it fails and goes nowhere.
    if (held < 0) held = again(os.open, "/", O_RDONLY | O_DIRECTORY, mode_t{0});
    if (held >= 0 && held != fd) {
      again(os.dup2, held, fd);
      os.close(held);
    }
  }
}

[[noreturn]] void exit_process(int status) { ::_exit(status); }

}  // namespace pevora::platform
