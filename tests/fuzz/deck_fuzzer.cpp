// Feeds whole decks through the reader, the deck layout and the model set-up.
// Fatal reports end the input instead of the process: the end hook throws.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "driver/run_parameters.h"
#include "model/model_setup.h"
#include "model/run_parameters.h"
#include "runtime/connections.h"
#include "runtime/end_hook.h"

namespace {

struct RunEnded {
  int status;
};

[[noreturn]] void throw_run_ended(int status, std::string_view report) {
  // Every report names its error and ends with a line end.
  if (report.empty() || report.back() != '\n') __builtin_trap();
  throw RunEnded{status};
}

int deck_file() {
  static const int fd = memfd_create("pevora.dat", MFD_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pevora;
  static const bool hooked = (runtime::set_end_hook(&throw_run_ended), true);
  (void)hooked;
  const int fd = deck_file();
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return 0;
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) return 0;
    done += static_cast<std::size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);

  runtime::UnitConnection deck;
  deck.unit_number = 5;
  std::strcpy(deck.full_path, "/fuzz/pevora.dat");
  deck.handle = fd;
  try {
    static model::RunParameters run;
    static model::ModelState state;
    static textio::ReaderBuffer buffer;
    driver::read_deck(deck, buffer, run);
    model::set_up_model(run, state);
  } catch (const RunEnded& end) {
    const int s = end.status;
    if (s != 22 && s != 24 && s != 39 && s != 59 && s != 64 && s != 161) __builtin_trap();
  }
  return 0;
}
