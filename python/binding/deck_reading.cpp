#include "deck_reading.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "deck_findings.h"
#include "deck_run.h"
#include "driver/deck_reader.h"
#include "fp_scope.h"
#include "interruptible_read.h"
#include "platform/files.h"
#include "runtime/deck_connection.h"
#include "runtime/report_text.h"
#include "textio/free_form_reader.h"

namespace pevora::python {
namespace {

// The deck's unit number, which every report about it shows.
constexpr int kDeckUnit = 5;

// Where the reader's errors go: a DeckFailure with the program's report line
// for the deck named `name`, and the item as read_deck names it.
class DeckFailureThrower : public textio::DeckErrors {
 public:
  DeckFailureThrower(const char* name, const model::RunParameters& run) : name_(name), run_(run) {}

  [[noreturn]] void fail(const textio::ReadError& error) override {
    const runtime::CatalogEntry& entry = runtime::catalog_entry(error.kind);
    char line[512];
    runtime::ReportText out(line, sizeof line);
    const std::size_t filled = out.put_report_line(entry, kDeckUnit, name_);
    DeckFailure failure;
    failure.error_number = entry.error_number;
    failure.severe = entry.severity == runtime::Severity::kSevere;
    failure.report_line.assign(line, out.size() - 1);  // without its line end
    failure.text = failure.report_line.substr(filled);
    if (error.os_code != 0) failure.os_text = platform::os_text(error.os_code);
    failure.line = error.line;
    failure.column = error.column;
    failure.item = driver::name_of_item(error, run_.source_count).text;
    throw failure;
  }

 protected:
  ~DeckFailureThrower() = default;

 private:
  const char* name_;
  const model::RunParameters& run_;
};

class MemoryDeck final : public textio::DeckSource, public DeckFailureThrower {
 public:
  MemoryDeck(std::string_view text, const char* name, const model::RunParameters& run)
      : DeckFailureThrower(name, run), rest_(text) {}

  long read(unsigned char* buffer, std::size_t size, int&) override {
    const std::size_t n = std::min(size, rest_.size());
    std::memcpy(buffer, rest_.data(), n);
    rest_.remove_prefix(n);
    return static_cast<long>(n);
  }

 private:
  std::string_view rest_;
};

class FileDeck final : public textio::DeckSource, public DeckFailureThrower {
 public:
  FileDeck(int handle, const char* name, const model::RunParameters& run, const ReadStops& stops)
      : DeckFailureThrower(name, run), handle_(handle), stops_(stops) {}

  // Unbuffered, one read at a time: a deck through a pipe is read up to its
  // last group's line and no further, as the program reads it. The bytes read
  // are kept, up to kKeptBytes, for the notes of an error.
  long read(unsigned char* buffer, std::size_t size, int& os_code) override {
    const long got = read_waiting(handle_, buffer, size, stops_);
    if (got < 0) os_code = errno;
    if (got > 0 && kept_whole_) {
      kept_whole_ = kept_.size() + static_cast<std::size_t>(got) <= kKeptBytes;
      if (kept_whole_)
        kept_.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
    }
    return got;
  }

  static constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
  const std::string& kept() const { return kept_; }
  bool kept_whole() const { return kept_whole_; }

 private:
  int handle_;
  const ReadStops& stops_;
  std::string kept_;
  bool kept_whole_ = true;
};

void read_through(textio::DeckSource& source, textio::DeckErrors& errors,
                  model::RunParameters& run) {
  FpScope fp;  // numbers convert as the program converts them, to nearest
  ReportsThrow reports;
  auto buffer = std::make_unique<textio::ReaderBuffer>();
  textio::FreeFormReader reader(source, errors, *buffer);
  driver::read_deck(reader, run);
}

}  // namespace

model::RunParameters read_deck_text(std::string_view text, const char* name) {
  model::RunParameters run;
  MemoryDeck deck(text, name, run);
  try {
    read_through(deck, deck, run);
  } catch (DeckFailure& f) {
    f.notes = error_notes(text, true, f);
    throw;
  }
  return run;
}

model::RunParameters read_deck_file(const std::string& path, const ReadStops& stops) {
  const int handle = open_for_reading(path.c_str());
  if (handle < 0) throw std::system_error(errno, std::generic_category());
  HandleCloser closer(handle);
  model::RunParameters run;
  FileDeck deck(handle, path.c_str(), run, stops);
  try {
    read_through(deck, deck, run);
  } catch (DeckFailure& f) {
    f.notes = error_notes(deck.kept(), deck.kept_whole(), f);
    throw;
  }
  return run;
}

}  // namespace pevora::python
