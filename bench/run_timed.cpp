// Runs a program COUNT times in a folder and prints, for each run, one line:
//
//   wall_us user_us sys_us max_rss_kib page_faults exit_status
//
// Wall time is taken on the monotonic clock around start and reaping of the
// child; CPU times, peak resident memory and the page faults that found their
// page in memory (the minor ones: every fault of a program whose file is
// cached) are the child's own, from wait4.
//
//   run_timed [-n COUNT] [-C DIR] [-r FILE] -- PROGRAM [ARG...]
//
// -r FILE removes FILE (relative to DIR) before every run, outside the timed
// span, so that every run starts from the same state of the folder.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

namespace {

long long to_us(const timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; }

long long now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int usage() {
  std::fprintf(stderr, "usage: run_timed [-n COUNT] [-C DIR] [-r FILE] -- PROGRAM [ARG...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long count = 1;
  const char* dir = nullptr;
  const char* remove_file = nullptr;
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; at += 2) {
    if (at + 1 >= argc) return usage();
    if (std::strcmp(argv[at], "-n") == 0) count = std::strtol(argv[at + 1], nullptr, 10);
    else if (std::strcmp(argv[at], "-C") == 0) dir = argv[at + 1];
    else if (std::strcmp(argv[at], "-r") == 0) remove_file = argv[at + 1];
    else return usage();
  }
  if (at + 1 >= argc || count < 1) return usage();
  char** program = argv + at + 1;
  if (dir != nullptr && ::chdir(dir) != 0) {
    std::fprintf(stderr, "run_timed: %s: %s\n", dir, std::strerror(errno));
    return 1;
  }

  for (long run = 0; run < count; ++run) {
    if (remove_file != nullptr && ::unlink(remove_file) != 0 && errno != ENOENT) {
      std::fprintf(stderr, "run_timed: remove %s: %s\n", remove_file, std::strerror(errno));
      return 1;
    }
    const long long start = now_ns();
    pid_t child = 0;
    const int spawn_error = posix_spawnp(&child, program[0], nullptr, nullptr, program, environ);
    if (spawn_error != 0) {
      std::fprintf(stderr, "run_timed: %s: %s\n", program[0], std::strerror(spawn_error));
      return 1;
    }
    int status = 0;
    rusage usage_of_child{};
    while (::wait4(child, &status, 0, &usage_of_child) < 0) {
      if (errno != EINTR) {
        std::fprintf(stderr, "run_timed: wait: %s\n", std::strerror(errno));
        return 1;
      }
    }
    const long long wall = now_ns() - start;
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%lld %lld %lld %ld %ld %d\n", wall / 1000, to_us(usage_of_child.ru_utime),
                to_us(usage_of_child.ru_stime), usage_of_child.ru_maxrss, usage_of_child.ru_minflt,
                exit_status);
  }
  return 0;
}
