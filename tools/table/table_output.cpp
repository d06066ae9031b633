#include "table_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "textio/shown_text.h"

namespace pevora::table {
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
// Every signal whose default action ends the process and that can be caught
// (signal(7)), the faults among them; the real-time signals are added as the
// C library numbers them. SIGXFSZ is not here: it is ignored, so that a write
// past the file-size limit fails and the tool ends through fail().
constexpr int kEndingSignals[] = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                  SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                  SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kEndingSignals) sigaddset(&set, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
    sigaddset(&set, signal_number);
  return set;
}

// The temporary file while it exists; the signal handler removes it, so it is
// a plain array.
char temporary_path[4096];

void remove_temporary() {
  if (temporary_path[0] != '\0') {
    unlink(temporary_path);
    temporary_path[0] = '\0';
  }
}

// Removes the temporary file and ends the process the way the signal would.
void on_ending_signal(int signal_number) {
  if (temporary_path[0] != '\0') unlink(temporary_path);
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// A signal ignored when the tool starts (nohup) stays ignored.
void remove_temporary_on_signals(const sigset_t& ending) {
  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    if (sigismember(&ending, signal_number) != 1) continue;
    struct sigaction old {};
    sigaction(signal_number, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    action.sa_mask = ending;
    sigaction(signal_number, &action, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

void write_stderr(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(2, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The input that `target` is, or nullptr.
const std::string* input_at(const struct stat& target, const std::vector<std::string>& inputs) {
  for (const auto& input : inputs) {
    struct stat s {};
    if (stat(input.c_str(), &s) == 0 && same_file(s, target)) return &input;
  }
  return nullptr;
}

}  // namespace

void fail(int status, const std::string& message) {
  remove_temporary();
  write_stderr(std::string(kProgram) + ": " + message + "\n");
  std::_Exit(status);
}

void warn(const std::string& message) {
  write_stderr(std::string(kProgram) + ": " + message + "\n");
}

TableOutput::TableOutput(const std::string& path, const std::vector<std::string>& inputs)
    : path_(path),
      shown_(path.empty() ? "standard output" : textio::shown_text(path)),
      buffer_(kBufferSize) {
  struct stat target {};
  if (path.empty()) {
    if (fstat(1, &target) == 0 && S_ISREG(target.st_mode))
      if (const std::string* input = input_at(target, inputs))
        fail(2, "standard output is " + textio::shown_text(*input) +
                    ": will not write the table over its input");
    return;
  }
  const std::string name = std::filesystem::path(path).filename().string();
  if (name == "pevora.dat" || name == "pevora.out")
    fail(2, shown_ + ": will not write the table under the name of a run's file");
  const bool exists = stat(path.c_str(), &target) == 0;
  if (exists) {
    if (const std::string* input = input_at(target, inputs))
      fail(2, shown_ + ": will not write the table over its input " + textio::shown_text(*input));
  }
  if (exists && !S_ISREG(target.st_mode)) {
    // A device or a pipe is written as it is; only a regular file is replaced.
    handle_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (handle_ < 0) fail(1, shown_ + ": " + std::strerror(errno));
    return;
  }
  // Through symbolic links, so that a link stays a link to the new table.
  std::error_code ec;
  const std::filesystem::path real = exists ? std::filesystem::canonical(path, ec)
                                            : std::filesystem::path(path);
  std::filesystem::path folder = (ec ? std::filesystem::path(path) : real).parent_path();
  if (folder.empty()) folder = ".";
  path_ = ec ? path : real.string();
  const std::string real_name = std::filesystem::path(path_).filename().string();
  if (real_name == "pevora.dat" || real_name == "pevora.out")
    fail(2, shown_ + ": will not write the table under the name of a run's file");
  const std::string pattern = (folder / ".pevora-table-XXXXXX").string();
  if (pattern.size() >= sizeof temporary_path) fail(1, shown_ + ": the name is too long");
  // The signals wait while the name is being made, so that the handler
  // only ever sees the whole name of a file that exists.
  const sigset_t ending = ending_signals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &ending, &before);
  std::memcpy(temporary_path, pattern.c_str(), pattern.size() + 1);
  remove_temporary_on_signals(ending);
  handle_ = mkostemp(temporary_path, O_CLOEXEC);
  const int code = errno;
  if (handle_ < 0) temporary_path[0] = '\0';
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (handle_ < 0) fail(1, shown_ + ": " + std::strerror(code));
  // The table gets the mode of the file it replaces, or that of a new file.
  mode_t mode = 0;
  if (exists) {
    mode = target.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(handle_, mode);
  replace_ = true;
}

char* TableOutput::begin_row(std::size_t size) {
  if (buffer_.size() - used_ < size) {
    flush();
    if (buffer_.size() < size) buffer_.resize(size);
  }
  return buffer_.data() + used_;
}

void TableOutput::flush() {
  for (std::size_t at = 0; at < used_;) {
    const ssize_t n = ::write(handle_, buffer_.data() + at, used_ - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(1, shown_ + ": " + std::strerror(errno));
    at += static_cast<std::size_t>(n);
  }
  used_ = 0;
}

void TableOutput::finish() {
  flush();
  if (!replace_) return;
  if (close(handle_) != 0) fail(1, shown_ + ": " + std::strerror(errno));
  if (rename(temporary_path, path_.c_str()) != 0) fail(1, shown_ + ": " + std::strerror(errno));
  temporary_path[0] = '\0';
}

}  // namespace pevora::table
