/*
 * Fills the replaceable call table from a constant one, wrapping the functions whose signatures or
 * identity checks don't fit an entry directly.
 */
#include "platform/system_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pevora::platform {

namespace {

// The C library's open and fcntl take their last argument as "...".
int open_file(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
// The int argument rules out commands that take a pointer, such as F_SETLK.
int control(int handle, int command, int argument) { return ::fcntl(handle, command, argument); }
// Plain access() would test the real IDs instead.
int access_as_open(const char* path, int mode) {
  return ::faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}

// An entry left out here would compile as a null pointer.
constexpr SystemCalls kSystemFunctions = {
    .open = &open_file,
    .close = &::close,
    .read = &::read,
    .write = &::write,
    .pread = &::pread,
    .pwrite = &::pwrite,
    .lseek = &::lseek,
    .ftruncate = &::ftruncate,
    .fstat = &::fstat,
    .stat = &::stat,
    .lstat = &::lstat,
    .readlink = &::readlink,
    .flock = &::flock,
    .fcntl = &control,
    .getcwd = &::getcwd,
    .poll = &::poll,
    .dup2 = &::dup2,
    .statvfs = &::statvfs,
    .access = &access_as_open,
};

}  // namespace

// A copy, so replacing entries leaves the constant table intact for restoring.
SystemCalls system_calls = kSystemFunctions;

const SystemCalls& system_functions() { return kSystemFunctions; }

}  // namespace pevora::platform
