// Reads that control-C and a stopped run_many reach, whatever the file: a
// file is opened without waiting for a FIFO's writer, and each read waits for
// its data in poll(), on the file and on the stop's wake-up handle, a short
// while at a time. A signal that lands on the waiting thread ends the wait at
// once (poll fails with EINTR), one that lands on another thread at the next
// look; either way the interpreter's handlers run, and when they raise
// nothing the read goes on. The package installs no handler of its own and
// leaves the interpreter's wake-up descriptor to its caller (asyncio's, or
// whoever set it).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace pevora::python {

// Tells runs and reads on other threads to stop: the march looks at the flag
// every kCheckSteps steps, and a read waiting in poll() wakes on the handle.
class Stop {
 public:
  Stop();
  ~Stop();
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;

  void set();
  // Gives the wake-up handle back; for when no read can wait on it any more.
  void close();
  bool is_set() const { return flag_.load(std::memory_order_relaxed); }
  const std::atomic<bool>& flag() const { return flag_; }
  // Readable once set; -1 when the system gave no handle (the flag is then
  // looked at between waits only).
  int wake_handle() const { return wake_; }

 private:
  std::atomic<bool> flag_{false};
  int wake_ = -1;
};

struct ReadStops {
  const Stop* stop = nullptr;  // another thread's, or nullptr
  // Runs the interpreter's signal handlers; throws Interrupted when one
  // raised. Called after every wait that a signal or the time ran out ended.
  std::function<void()> look_for_signals;

  // Throws Interrupted when the stop is set or a signal handler raises.
  void look() const;
};

// How long a read waits in poll() before it looks for signals again.
inline constexpr int kWaitMilliseconds = 50;

// Opens `path` for reading only (close-on-exec), without waiting for a FIFO's
// writer: the first read waits for it instead. -1 with errno on failure.
int open_for_reading(const char* path);

// One read of at most `size` bytes from a handle that open_for_reading gave:
// the bytes read, 0 at the end of the file, -1 with errno. Throws Interrupted
// when a signal handler raised or the stop was set.
long read_waiting(int handle, void* buffer, std::size_t size, const ReadStops& stops);

// The whole of the file at `path`, read as read_waiting reads. Throws
// std::system_error (errno's code) when it cannot be opened or read.
std::string read_whole_file(const std::string& path, const ReadStops& stops);

// Closes its handle when it goes.
class HandleCloser {
 public:
  explicit HandleCloser(int handle) : handle_(handle) {}
  ~HandleCloser();
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;

 private:
  int handle_;
};

}  // namespace pevora::python
