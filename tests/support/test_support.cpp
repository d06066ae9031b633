/*
 * Forks and runs a program with its streams on pipes, its signals, limits and account arranged
 * before the exec, then follows it through poll and /proc until both output pipes end or its time
 * is up. Around that lie the makers of a run's input (a scratch folder, a deck's text, files in
 * memory) and the readers of what it leaves. A run's signal and the late reading of a full
 * standard error both wait on process states read from /proc, so these helpers need Linux. For
 * code run inside the test process, the throwing hook has to be installed before the ending it is
 * to catch.
 */
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "runtime/end_hook.h"

namespace pevora::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string templ = (fs::temp_directory_path() / "pevora-test-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so templ holds the folder's real name
  // afterwards.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  // Tests that drop privileges must be able to work in here.
  chmod(path_.c_str(), 0777);
}

ScratchDir::~ScratchDir() {
  // Clean-up reports its errors into ec, which nobody looks at: a file already gone does not fail
  // a test.
  std::error_code ec;
  // A test may leave files read-only; root removes them anyway, others fix modes.
  for (auto& entry : fs::recursive_directory_iterator(path_, ec)) {
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void ScratchDir::write(std::string_view name, std::string_view content) const {
  // One check after the write covers a failed open too, since writing to a stream that did not
  // open marks it as failed. Earlier content of the file is replaced.
  std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!f) throw std::runtime_error("cannot write " + file(name));
}

std::string ScratchDir::read(std::string_view name) const {
  std::ifstream f(file(name), std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + file(name));
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool ScratchDir::exists(std::string_view name) const { return fs::exists(file(name)); }

std::string deck(const DeckGroups& groups) {
  return "rod: length, diffusivity, decay, rate factor, interior nodes\n" + groups.rod +
         "\ntime step, end time, theta\n" + groups.time + "\nnumber of sources\n" + groups.sources +
         "\npoint loss position and coefficient\n" + groups.point + "\n";
}

// A last line without a line end counts as a line, and a count beyond the text gives the whole
// text.
std::string first_lines(const std::string& text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t k = 0; k < count && end < text.size(); ++k) {
    const std::size_t line_end = text.find('\n', end);
    end = line_end == std::string::npos ? text.size() : line_end + 1;
  }
  return text.substr(0, end);
}

// With "a\nb\nc\n" and index 1, before is "a\n" and through is "a\nb\n", so the text resumes at
// "c\n". An index just past the last line removes nothing and appends the replacement. The
// replacement gets its line end here and should not bring one.
std::string with_line(const std::string& text, std::size_t index, const std::string& replacement) {
  const std::string before = first_lines(text, index);
  const std::string through = first_lines(text, index + 1);
  return before + replacement + "\n" + text.substr(through.size());
}

runtime::UnitConnection memory_connection(std::int32_t unit, const char* path,
                                          std::string_view text) {
  runtime::UnitConnection c;
  c.unit_number = unit;
  std::strncpy(c.full_path, path, sizeof c.full_path - 1);
  c.handle = memfd_create("pevora-test", MFD_CLOEXEC);
  // A write may take fewer bytes than asked, so the loop goes on from where the last one stopped.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(c.handle, text.data() + done, text.size() - done);
    if (n <= 0) throw std::runtime_error("cannot fill a file in memory");
    done += static_cast<std::size_t>(n);
  }
  // The writes left the offset at the end of the file; without going back, a reader would meet the
  // end at once.
  lseek(c.handle, 0, SEEK_SET);
  return c;
}

// A file that does not exist counts as not locked.
bool locked_by_another(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  // The table shows a file as major:minor:inode followed by a space. The colon and the space make
  // the whole number match: inode 12 is not found in ":312 ".
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos)
      return true;
  return false;
}

bool running_as_root() { return geteuid() == 0; }

bool can_test_permissions() { return !running_as_root() || getpwnam("nobody") != nullptr; }

void open_up_for_unprivileged(const std::string& path) { chmod(path.c_str(), 0777); }

void bind_socket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must be shorter than the array, so that a zero byte from the initialisation still
  // ends it.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Closing the descriptor leaves the socket's file in the folder, now with no one listening
  // behind it.
  close(fd);
}

namespace {

void drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    into.append(buf, static_cast<std::size_t>(n));
  }
}

// The state letter of process `pid` (R, S, Z, ...), or 0.
char process_state(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat_file, line);
  // The program's name stands in parentheses and may itself hold spaces or parentheses, so the
  // last ") " is the one to look for: "71 (a) b) S 1" gives S.
  const auto after_name = line.rfind(") ");
  return after_name != std::string::npos && after_name + 2 < line.size() ? line[after_name + 2]
                                                                         : '\0';
}

// Whether process `pid` sleeps in a write or in a wait to write.
bool sleeps_writing(pid_t pid) {
  std::ifstream syscall_file("/proc/" + std::to_string(pid) + "/syscall");
  // For a process that is not blocked the file holds the word "running" instead of a number, so
  // the read fails and the answer is false.
  long number = -1;
  if (!(syscall_file >> number)) return false;
  return number == SYS_write || number == SYS_poll || number == SYS_ppoll;
}

// Whether process `pid` runs `program` (its exec done) and sleeps.
bool blocked_in(pid_t pid, const std::string& program) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  // Until its exec the child's exe link still names the test's own binary. The link is a resolved
  // path, hence the canonical form on the other side.
  const fs::path running = fs::read_symlink(proc + "/exe", ec);
  if (ec || running != fs::canonical(program, ec) || ec) return false;
  return process_state(pid) == 'S';
}

// The conditions that are set must all hold at the same look; those left at their defaults do not
// hold the signal back.
bool ready_to_signal(const RunOptions& options, pid_t pid, const std::string& program) {
  if (options.signal_when_blocked && !blocked_in(pid, program)) return false;
  if (options.signal_when_writing && !sleeps_writing(pid)) return false;
  if (options.signal_when_exists.empty()) return true;
  struct stat st {};
  return stat(options.signal_when_exists.c_str(), &st) == 0 &&
         static_cast<unsigned long long>(st.st_size) >= options.signal_when_bytes;
}

// Whether others (the unprivileged account among them) can reach and run
// `path`: every folder on the way and the file itself let them.
bool others_can_run(const fs::path& path) {
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  // Goes from the file up to the root, which is its own parent and so ends the walk. For a folder
  // the execute bit is the right to pass through it.
  for (fs::path at = full; !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (at == at.parent_path()) break;
  }
  return true;
}

// The program the unprivileged account runs: `program` itself, or, when the
// checkout lies where others cannot enter (under a private temporary folder,
// say), a copy of it under the same name in a folder of this test process
// that anyone can reach, removed when the process ends.
std::string runnable_by_others(const std::string& program) {
  if (others_can_run(program)) return program;
  static std::mutex guard;  // runs start from several threads
  const std::lock_guard<std::mutex> lock(guard);
  static std::string folder;
  if (folder.empty()) {
    std::string templ = (fs::temp_directory_path() / "pevora-program-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    chmod(templ.c_str(), 0755);
    folder = templ;
    // Registered after folder is constructed, so it runs before that string is destroyed. The
    // forked child leaves by _exit, which skips this handler; a plain exit there would delete the
    // folder under the other runs.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(folder, ec);
    });
  }
  const fs::path copy = fs::path(folder) / fs::path(program).filename();
  std::error_code ec;
  if (!fs::exists(copy, ec)) {
    fs::copy_file(program, copy, ec);
    if (ec) throw std::runtime_error("cannot copy " + program + ": " + ec.message());
    chmod(copy.c_str(), 0755);
  }
  return copy.string();
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const RunOptions& options) {
  int err_pipe[2], out_pipe[2], in_pipe[2] = {-1, -1};
  // Close-on-exec keeps these ends out of programs that other threads start meanwhile; a stray
  // copy of a write end would hold back the end of the stream. The dup2 calls in the child make
  // copies without the flag.
  if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      (options.stdin_text && pipe2(in_pipe, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");
  std::size_t filler = 0;
  // Non-blocking mode lets the filling loop stop with an error at a full pipe instead of hanging.
  // With a pipe of 64 KiB, sixteen chunks go in and filler is 65536. The flag belongs to the open
  // pipe, not to the descriptor, so the program would inherit it unless it is put back.
  if (options.stderr_full) {
    const int flags = fcntl(err_pipe[1], F_GETFL);
    fcntl(err_pipe[1], F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, '#');
    for (ssize_t n; (n = ::write(err_pipe[1], chunk.data(), chunk.size())) > 0;)
      filler += static_cast<std::size_t>(n);
    if (!options.stderr_nonblocking) fcntl(err_pipe[1], F_SETFL, flags);
  }
  uid_t uid = 0;
  gid_t gid = 0;
  const bool drop = options.as_unprivileged && running_as_root();
  if (drop) {
    const passwd* pw = getpwnam("nobody");
    if (pw == nullptr) throw std::runtime_error("no unprivileged account");
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  // The unprivileged account runs a copy of a program it could not reach.
  const std::string executable = drop ? runnable_by_others(program) : program;
  // Built before the fork, like the account lookup and the copy above: another thread may hold the
  // allocator's lock at the fork, and the child would then wait for it forever.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A process group of its own, so that a run past its time is ended
    // with everything it started.
    setpgid(0, 0);
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(options.stdin_text ? in_pipe[0] : devnull, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (devnull > 2) close(devnull);
    // A clean signal state: the test runner's ignored or blocked signals are not ours.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across an exec, as a blocked one stays blocked. SIGKILL and
    // SIGSTOP refuse the call, which does no harm.
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    // Runs that end by a signal whose default action dumps core leave none.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (options.file_size_limit != 0) {
      const rlimit limit{options.file_size_limit, options.file_size_limit};
      // The child can report a failed set-up only by its exit status: 125 for a limit or pipe, 126
      // for the change of account, 127 for the folder or the exec.
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    if (options.open_files_limit != 0) {
      // Only the three standard streams count against the limit in the program.
      for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
      const rlimit limit{options.open_files_limit, options.open_files_limit};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
    }
    if (options.stderr_reader_gone) {
      int gone[2];
      if (pipe(gone) != 0) _exit(125);
      // With the only reading end closed before the exec, the program's first write to standard
      // error raises SIGPIPE, or fails with EPIPE if it ignores that signal.
      close(gone[0]);
      dup2(gone[1], 2);
      close(gone[1]);
    }
    // Comes before the exec, so a relative program path would be looked up from `dir`.
    if (chdir(dir.c_str()) != 0) _exit(127);
    // Dropping the groups needs root's rights, so the user goes last.
    if (drop && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    execv(executable.c_str(), argv.data());
    _exit(127);
  }
  // The parent's copies of the write ends must go, or the reads below would never see the end of
  // the streams.
  close(err_pipe[1]);
  close(out_pipe[1]);
  if (options.stdin_text) {
    close(in_pipe[0]);
    const std::string& text = *options.stdin_text;
    // All of the text is written before any output is read, so a text larger than the pipe's
    // buffer could leave both sides waiting.
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = ::write(in_pipe[1], text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(in_pipe[1]);
  }
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration<double>(options.timeout_seconds);
  const auto signal_at = std::chrono::steady_clock::now() +
                         std::chrono::duration<double>(options.signal_after_seconds);
  bool signal_pending = options.signal != 0;
  // poll skips negative descriptors, which gives three states: open at 0 or more, closed at -1,
  // and set aside below -1. Descriptor 5 is set aside as -6, and -(-6) - 1 gives 5 back.
  pollfd fds[2] = {{err_pipe[0], POLLIN, 0}, {out_pipe[0], POLLIN, 0}};
  // A full standard error is read only once the program has met it.
  if (options.stderr_full) fds[0].fd = -err_pipe[0] - 1;
  int open_pipes = 2;
  while (open_pipes > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now > deadline) {
      // The minus sign addresses the whole process group, which the child made for itself under
      // its own pid.
      kill(-pid, SIGKILL);
      break;
    }
    if (signal_pending && now >= signal_at && ready_to_signal(options, pid, executable)) {
      // The pid cannot have passed to another process: the child is reaped only by the waitpid
      // after this loop, and stays a zombie until then.
      kill(pid, options.signal);
      signal_pending = false;
    }
    // Takes up the standard error that was set aside. It still counts in open_pipes, so the loop
    // cannot end normally before this. The zombie case covers a program that ended without ever
    // blocking on the stream.
    if (fds[0].fd < -1 && !signal_pending &&
        ((blocked_in(pid, executable) && sleeps_writing(pid)) || process_state(pid) == 'Z'))
      fds[0].fd = -fds[0].fd - 1;
    // One millisecond while a signal is due, so that a short-lived state is not missed; otherwise
    // 100, enough to look at the deadline again.
    if (poll(fds, 2, signal_pending ? 1 : 100) <= 0) continue;
    for (auto& p : fds) {
      // A pipe whose writers are gone may report only POLLHUP; the read then returns 0 and the
      // pipe is closed here.
      if (p.fd >= 0 && (p.revents & (POLLIN | POLLHUP))) {
        char buf[4096];
        const ssize_t n = ::read(p.fd, buf, sizeof buf);
        if (n <= 0) {
          close(p.fd);
          p.fd = -1;
          --open_pipes;
        } else {
          (&p == &fds[0] ? result.err : result.out).append(buf, static_cast<std::size_t>(n));
        }
      }
    }
  }
  // A pipe is still open here only after the deadline. What the killed program had already written
  // is kept.
  for (auto& p : fds) {
    if (p.fd >= 0) {
      drain(p.fd, &p == &fds[0] ? result.err : result.out);
      close(p.fd);
    }
  }
  if (fds[0].fd < -1) close(-fds[0].fd - 1);
  // Removes the filling from the front: of 65536 + 30 bytes read, the program's 30 remain. The
  // minimum matters when the time ran out before the stream was read and err is still empty.
  result.err.erase(0, std::min(filler, result.err.size()));
  int status = 0;
  waitpid(pid, &status, 0);
  // A run ended by SIGTERM (15) gives 143 with killed_by 15; a program that itself exits with 143
  // has killed_by 0.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.killed_by = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

RunResult run_pevora(const std::string& dir, const RunOptions& options) {
  return run_program(PEVORA_BINARY, {}, dir, options);
}

// The expectations only record a failure and go on, so a run that left no result file ends in the
// exception from read. The text is taken before the folder goes.
std::string result_file_of(const std::string& deck) {
  ScratchDir dir;
  dir.write("pevora.dat", deck);
  const RunResult r = run_pevora(dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  return dir.read("pevora.out");
}

namespace {

// The values follow the order of FatalEnd's members. The texts are copied into strings of their
// own, since the exception outlives the frames it unwinds; entry stays a pointer.
[[noreturn]] void throw_fatal_end(const runtime::RunEnding& e) {
  throw FatalEnd{e.exit_status,
                 std::string(e.report),
                 e.kind,
                 e.entry,
                 e.unit,
                 std::string(e.path),
                 e.os_code,
                 e.signal_number,
                 std::string(e.report_line),
                 std::string(e.text)};
}

}  // namespace

void install_throwing_end_hook() { runtime::set_end_hook(&throw_fatal_end); }

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  // The bound includes the size itself, so that an empty last entry is looked at too; an empty
  // entry means the current folder. For "a:b" the starts are 0 and 2, and 4 ends the loop.
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
    // Folders pass the execute check as well, hence the test for a regular file.
    if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate))
      return candidate.string();
    at = end + 1;
  }
  return {};
}

std::string source_path(std::string_view relative) {
  return std::string(PEVORA_SOURCE_DIR) + "/" + std::string(relative);
}

// Unlike ScratchDir::read, this does not throw, so a missing checkout file shows up as an empty
// text in example_deck and example_results.
std::string file_contents(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string checkout_file(std::string_view relative) {
  return file_contents(source_path(relative));
}

const std::string& example_deck() {
  static const std::string text = checkout_file("examples/overview/pevora.dat");
  return text;
}

const std::string& example_results() {
  static const std::string text = checkout_file("examples/overview/expected.out");
  return text;
}

// The snippet must lie within one line. A file that cannot be read gives -1 too.
int source_line_of(std::string_view relative, std::string_view snippet) {
  std::ifstream f(source_path(relative));
  std::string line;
  for (int n = 1; std::getline(f, line); ++n)
    if (line.find(snippet) != std::string::npos) return n;
  return -1;
}

// In " 0.5000000E+01" the digits at 3 to 9 are 5000000 and the exponent is 1, so "5000000e-6" is
// read, which is 5. A three-digit exponent takes the letter's place: "-101" is used whole, while
// "E+01" loses its first character. The field must have its 14 characters, as the positions are
// fixed.
double result_field_value(std::string_view field) {
  const std::string f(field);
  if (f.compare(1, 3, "NaN") == 0) return std::nan("");
  if (f.compare(1, 8, "Infinity") == 0) return HUGE_VAL;
  if (f.compare(1, 9, "-Infinity") == 0) return -HUGE_VAL;
  const std::string e = f.substr(10, 4);
  const int p = std::atoi((e[0] == 'E' ? e.substr(1) : e).c_str());
  const std::string text = (f[0] == '-' ? "-" : "") + f.substr(3, 7) + "e" + std::to_string(p - 7);
  double v = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

}  // namespace pevora::testing
