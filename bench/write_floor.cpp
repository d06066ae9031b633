// The floor of pevora's write path: what the operating system charges for the
// result file alone. It connects pevora.out in the working directory the way
// pevora does (open or create for reading and writing, exclusive advisory
// lock, nothing cut at open), writes the records of a reference result file
// one 47-byte write per record, cuts the file just after the first record and
// closes it. Nothing is formatted or computed.
//
//   write_floor REFERENCE        (REFERENCE: a result file of the same deck)
//
// The reference is read in blocks of whole records, so the floor's memory
// stays small and its only extra cost is one read per 1024 records.
//
// Built twice more for run_startup.sh's breakdown: with WRITE_FLOOR_HANDLERS
// it first installs handlers for the signals pevora catches, one call per
// signal with them held back meanwhile, as pevora does; with
// WRITE_FLOOR_EMPTY it does nothing at all (the C library's start and end).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "textio/record_format.h"

namespace {

using pevora::textio::kRecordWidth;  // a constant only: the floor links none of pevora
constexpr std::size_t kBlockRecords = 1024;

char block[kRecordWidth * kBlockRecords];

int fail(const char* what) {
  std::fprintf(stderr, "write_floor: %s: %s\n", what, std::strerror(errno));
  return 1;
}

// Reads up to one block of whole records; bytes read, 0 at the end, -1 on failure.
long read_block(int fd) {
  std::size_t got = 0;
  while (got < sizeof block) {
    const ssize_t n = ::read(fd, block + got, sizeof block - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

#ifdef WRITE_FLOOR_HANDLERS
extern "C" void on_signal(int signal_number) { _exit(128 + signal_number); }

// The console signals, the termination signals and the real-time ones.
void install_handlers() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  constexpr int kCaught[] = {SIGINT,  SIGQUIT,   SIGHUP,  SIGTERM, SIGUSR1,   SIGUSR2, SIGALRM,
                             SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR,  SIGSTKFLT, SIGIO};
  static struct sigaction action, replaced;
  sigemptyset(&action.sa_mask);
  for (int s : kCaught) sigaddset(&action.sa_mask, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&action.sa_mask, s);
  action.sa_handler = on_signal;
  sigset_t inherited;
  sigprocmask(SIG_BLOCK, &action.sa_mask, &inherited);
  for (int s : kCaught) sigaction(s, &action, &replaced);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaction(s, &action, &replaced);
  sigprocmask(SIG_SETMASK, &inherited, nullptr);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef WRITE_FLOOR_EMPTY
  return 0;
#endif
#ifdef WRITE_FLOOR_HANDLERS
  install_handlers();
#endif
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_floor REFERENCE\n");
    return 2;
  }
  const int reference = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (reference < 0) return fail(argv[1]);
  struct stat ref_stat {};
  if (::fstat(reference, &ref_stat) != 0) return fail(argv[1]);
  if (ref_stat.st_size == 0 || ref_stat.st_size % static_cast<off_t>(kRecordWidth) != 0) {
    std::fprintf(stderr, "write_floor: %s is not a whole number of records\n", argv[1]);
    return 1;
  }

  // The connection, exactly as pevora makes it.
  const int fd = ::open("pevora.out", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail("pevora.out");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail("lock pevora.out");
  struct stat out_stat {};
  if (::fstat(fd, &out_stat) != 0) return fail("pevora.out");
  bool cut_pending = S_ISREG(out_stat.st_mode);

  for (;;) {
    const long size = read_block(reference);
    if (size < 0) return fail(argv[1]);
    if (size == 0) break;
    for (long at = 0; at < size; at += static_cast<long>(kRecordWidth)) {
      if (::write(fd, block + at, kRecordWidth) != static_cast<ssize_t>(kRecordWidth))
        return fail("write pevora.out");
      if (cut_pending) {
        const off_t here = ::lseek(fd, 0, SEEK_CUR);
        if (here < 0 || ::ftruncate(fd, here) != 0) return fail("cut pevora.out");
        cut_pending = false;
      }
    }
  }
  ::close(fd);
  ::close(reference);
  return 0;
}
