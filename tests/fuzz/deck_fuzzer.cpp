// Feeds whole decks through the reader, the deck layout and the model set-up.
// Fatal reports end the input instead of the process: the end hook checks
// the ending against the catalog and throws.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/deck_reader.h"
#include "model/model_setup.h"
#include "model/run_parameters.h"
#include "runtime/connections.h"
#include "runtime/end_hook.h"

namespace {

constexpr const char* kDeckPath = "/fuzz/pevora.dat";

struct RunEnded {
  int status;
};

// The catalog's text with its placeholders filled, as a report shows it.
std::string filled(const char* text_template, long long unit, const char* path) {
  std::string text = text_template;
  if (const auto d = text.find("%d"); d != std::string::npos)
    text.replace(d, 2, std::to_string(unit));
  if (const auto s = text.find("%s"); s != std::string::npos) text.replace(s, 2, path);
  return text;
}

bool in_catalog(const pevora::runtime::CatalogEntry* entry) {
  for (const auto* e : pevora::runtime::kCatalog)
    if (e == entry) return true;
  return false;
}

// Every ending a deck can come to is a severe report of the catalog, on the
// deck (unit 5) or from a capacity check, whose report line the catalog's
// text gives.
[[noreturn]] void throw_run_ended(const pevora::runtime::RunEnding& end) {
  using namespace pevora::runtime;
  if (end.kind != EndingKind::kSevereReport || !in_catalog(end.entry)) __builtin_trap();
  if (severe_exit_status(*end.entry) != end.exit_status) __builtin_trap();
  const bool capacity = end.entry == &kArrayBounds;
  if (end.unit != (capacity ? 0 : 5) || std::strcmp(end.path, capacity ? "" : kDeckPath) != 0)
    __builtin_trap();
  const std::string text = filled(end.entry->text_template, end.unit, end.path);
  const std::string line = "pevora: severe (" + std::to_string(end.entry->error_number) +
                           "): " + text;
  if (end.text != text || end.report_line != line) __builtin_trap();
  // The line ends the report's first lines, before any table.
  if (end.report.find(line + "\n") == std::string_view::npos) __builtin_trap();
  throw RunEnded{end.exit_status};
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
  std::strcpy(deck.full_path, kDeckPath);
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
