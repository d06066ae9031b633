// refuse_syscall NUMBER ERRNO FD PROGRAM [ARG...]
//
// Runs PROGRAM with one system call refused: every call of system call
// NUMBER, or with FD >= 0 only the calls whose first argument is that
// descriptor, fails with ERRNO without reaching the kernel. A seccomp filter
// of a few classic BPF instructions does it, so it works on a static program,
// where preloading a library does not. Descriptors from 3 up are closed
// first, so that the program numbers its files from 3 as a shell starts it.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: refuse_syscall NUMBER ERRNO FD PROGRAM [ARG...]\n");
    return 125;
  }
  const auto number = static_cast<unsigned>(std::atoi(argv[1]));
  const auto code = static_cast<unsigned>(std::atoi(argv[2]));
  const int fd = std::atoi(argv[3]);

  const unsigned refuse = SECCOMP_RET_ERRNO | (code & SECCOMP_RET_DATA);
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  if (fd >= 0) {
    // The low half of the first argument, little-endian.
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(fd), 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, refuse));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};

  ::syscall(SYS_close_range, 3u, ~0u, 0u);
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
    std::fprintf(stderr, "refuse_syscall: cannot install the filter: %s\n", std::strerror(errno));
    return 125;
  }
  ::execv(argv[4], argv + 4);
  std::fprintf(stderr, "refuse_syscall: cannot run %s: %s\n", argv[4], std::strerror(errno));
  return 127;
}
