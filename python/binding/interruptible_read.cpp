#include "interruptible_read.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "deck_run.h"

namespace pevora::python {

Stop::Stop() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Stop::~Stop() { close(); }

void Stop::close() {
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
}

void Stop::set() {
  flag_.store(true);
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    // Only fails when the counter is full, and then it is readable already.
    (void)!::write(wake_, &one, sizeof one);
  }
}

int open_for_reading(const char* path) {
  for (;;) {
    const int handle = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (handle >= 0 || errno != EINTR) return handle;
  }
}

void ReadStops::look() const {
  if (stop != nullptr && stop->is_set()) throw Interrupted{};
  if (look_for_signals) look_for_signals();
}

long read_waiting(int handle, void* buffer, std::size_t size, const ReadStops& stops) {
  if (stops.stop != nullptr && stops.stop->is_set()) throw Interrupted{};
  for (;;) {
    // A FIFO opened without waiting reads as ended while no writer has come:
    // its data, or its writer's end, are waited for first. A regular file is
    // always ready.
    pollfd waits[2] = {{handle, POLLIN, 0},
                       {stops.stop != nullptr ? stops.stop->wake_handle() : -1, POLLIN, 0}};
    const int ready = ::poll(waits, 2, kWaitMilliseconds);
    if (ready < 0 && errno != EINTR) return -1;
    if (ready <= 0) {  // a signal came, or it is time to look for one
      stops.look();
      continue;
    }
    if (waits[1].revents != 0) throw Interrupted{};
    const ssize_t got = ::read(handle, buffer, size);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) {
      stops.look();
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return -1;
    }
  }
}

std::string read_whole_file(const std::string& path, const ReadStops& stops) {
  const int handle = open_for_reading(path.c_str());
  if (handle < 0) throw std::system_error(errno, std::generic_category());
  HandleCloser closer(handle);
  std::string bytes;
  char block[1 << 16];
  for (;;) {
    const long got = read_waiting(handle, block, sizeof block, stops);
    if (got < 0) throw std::system_error(errno, std::generic_category());
    if (got == 0) return bytes;
    bytes.append(block, static_cast<std::size_t>(got));
  }
}

HandleCloser::~HandleCloser() {
  if (handle_ >= 0) ::close(handle_);
}

}  // namespace pevora::python
