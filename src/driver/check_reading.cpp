// Reading the deck for pevora --check, as a run reads it: through the
// program's own reader and read_deck, told where each read ended, with the
// first bytes kept to quote from; the counts read a second time as reals;
// and a reader's error or a capacity check taken as the error a run would
// end with.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/check_finder.h"
#include "driver/check_wording.h"
#include "model/deck_layout.h"
#include "platform/files.h"
#include "runtime/connections.h"
#include "runtime/deck_connection.h"
#include "runtime/fatal_reports.h"

namespace pevora::driver::check {

using textio::ReadError;
using textio::ReadErrorKind;
using namespace wording;

long LookingSource::read(unsigned char* buffer, std::size_t size, int& os_code) {
  if (begin_ == end_) {
    long n;
    if (from_text_) {
      n = static_cast<long>(std::min(sizeof block_, text_.size()));
      std::memcpy(block_, text_.data(), static_cast<std::size_t>(n));
      text_.remove_prefix(static_cast<std::size_t>(n));
    } else {
      n = platform::read_some(handle_, block_, sizeof block_, os_code);
    }
    if (n <= 0) return n;
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
    const std::size_t keep = std::min(end_, kKeptBytes - std::min(kKeptBytes, kept_.size()));
    kept_.append(reinterpret_cast<const char*>(block_), keep);
  }
  const void* feed = std::memchr(block_ + begin_, '\n', end_ - begin_);
  std::size_t count = feed != nullptr
                          ? static_cast<std::size_t>(static_cast<const unsigned char*>(feed) -
                                                     (block_ + begin_)) +
                                1
                          : end_ - begin_;
  count = std::min(count, size);
  std::memcpy(buffer, block_ + begin_, count);
  begin_ += count;
  if (buffer[count - 1] == '\n') {
    ++lines_;
    partial_ = false;
  } else {
    partial_ = true;
  }
  return static_cast<long>(count);
}

[[noreturn]] void throw_run_end(const runtime::RunEnding& ending) {
  if (ending.kind == runtime::EndingKind::kSevereReport) throw RunEnded{*ending.entry};
  // A console event or a termination signal, in signal context, is not the
  // deck's doing: the check ends with it as a run would.
  runtime::end_without_hook(ending);
}

namespace {

// Bytes in memory, for a second look at the first groups.
class TextSource final : public textio::DeckSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  long read(unsigned char* buffer, std::size_t size, int&) override {
    const std::size_t count = std::min(size, text_.size() - at_);
    std::memcpy(buffer, text_.data() + at_, count);
    at_ += count;
    return static_cast<long>(count);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// Line `line` (from 1) of the kept bytes, without its line end; false when
// it lies beyond them.
bool line_of(const std::string& kept, std::int64_t line, std::string_view& text) {
  std::size_t at = 0;
  for (std::int64_t l = 1; l < line; ++l) {
    at = kept.find('\n', at);
    if (at == std::string::npos) return false;
    ++at;
  }
  if (at > kept.size()) return false;
  std::size_t end = kept.find('\n', at);
  if (end == std::string::npos) end = kept.size();
  text = std::string_view(kept).substr(at, end - at);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return true;
}

bool integer_item(std::int32_t g, std::int32_t item, std::int32_t sources) {
  const model::GroupPlace at = model::group_at(g, sources);
  return at.group != nullptr && item >= 1 &&
         static_cast<std::size_t>(item) <= at.group->items.size() &&
         model::is_integral(at.group->items[static_cast<std::size_t>(item - 1)].kind);
}

}  // namespace

std::string_view Finder::line_text(std::int64_t line) const {
  std::string_view text;
  return line_of(s_.source.kept(), line, text) ? text : std::string_view();
}

std::int32_t Finder::sources() const { return sources_read(run_.source_count); }

// The value's text that begins at `column` (from 1): up to a separator.
std::string value_text_at(std::string_view line, std::int64_t column) {
  if (column < 1 || static_cast<std::size_t>(column) > line.size()) return {};
  std::string_view rest = line.substr(static_cast<std::size_t>(column - 1));
  const std::size_t end = rest.find_first_of(" \t,/)");
  return std::string(rest.substr(0, end == std::string_view::npos ? rest.size() : end));
}

// The catalog text as a run's report fills it, the path shown as `shown`
// shows it, so that no folder name can split a line of the output.
std::string filled(const runtime::CatalogEntry& entry, const std::string& path) {
  std::string text = entry.text_template;
  if (const std::size_t d = text.find("%d"); d != std::string::npos) text.replace(d, 2, "5");
  if (const std::size_t s = text.find("%s"); s != std::string::npos)
    text.replace(s, 2, shown(path));
  return text;
}

// The deck's full path as a run's reports name it.
std::string deck_path_in(const std::string& folder) {
  if (folder.empty() || folder.size() + 11 > runtime::kMaxPathLength) return "pevora.dat";
  return folder + (folder == "/" ? "" : "/") + "pevora.dat";
}

std::string current_folder() {
  char cwd[runtime::kMaxPathLength + 1];
  return platform::current_directory(cwd, sizeof cwd) ? cwd : "";
}

ReadKind read_kind(std::size_t index, std::int32_t sources) {
  const model::DeckRead read = model::deck_read(index, sources);
  return {read.header, read.group};
}

void Finder::record_groups(std::size_t reads_done) {
  for (std::size_t index = 0; index < reads_done; ++index) {
    const ReadKind kind = read_kind(index, sources());
    if (!kind.header) f_.groups.push_back({kind.group, first_line_of(index), last_line_of(index)});
  }
}

// A count written in real form is truncated to 32 bits without a word: the
// groups up to the source count are read again with every item a real, from
// the bytes kept.
void Finder::look_at_counts() {
  if (s_.ends.ends.size() < 6) return;
  TextSource again(s_.source.kept());
  FailedReadThrower errors;
  textio::FreeFormReader reader(again, errors, s_.reader_buffer);
  struct Count {
    const char* name;
    double written;
    std::int32_t read;
    std::int64_t line;
  };
  std::vector<Count> counts;
  char header[textio::kHeaderWidth];
  using textio::ItemTarget;
  try {
    std::size_t index = 0;  // of the read, header lines counted
    for (const model::DeckGroup& group : model::kDeckLayout) {
      if (group.repeated) break;
      reader.read_header_line(header);
      ++index;
      double real[8] = {};
      ItemTarget targets[8] = {};
      for (std::size_t k = 0; k < group.items.size(); ++k) targets[k] = ItemTarget::real(real[k]);
      reader.read_group(std::span<const ItemTarget>(targets, group.items.size()));
      for (std::size_t k = 0; k < group.items.size(); ++k)
        if (model::is_integral(group.items[k].kind))
          counts.push_back(
              {group.items[k].name, real[k], run_.*group.items[k].integer, last_line_of(index)});
      ++index;
    }
  } catch (const DeckFailed&) {
    return;  // beyond the bytes kept
  }
  for (const Count& c : counts) {
    if (c.written == static_cast<double>(c.read)) continue;
    Finding& w = warn(FindingKind::kCountInRealForm,
                      std::string(c.name) + " is written in real form as " + num(c.written) +
                          ", which is no 32-bit whole number, and reads as " +
                          std::to_string(c.read) + " (truncated toward zero, then cut to 32 bits)");
    w.line = c.line;
    w.item = c.name;
  }
}

void Finder::deck_error(const ReadError& error) {
  const std::size_t reads_done = s_.ends.ends.size();
  const runtime::CatalogEntry& entry = runtime::catalog_entry(error.kind);
  record_groups(reads_done);
  DeckError& e = f_.error;
  f_.has_error = true;
  e.stage = DeckError::Stage::kRead;
  e.error_number = entry.error_number;
  e.report = filled(entry, f_.deck_path);
  if (error.kind == ReadErrorKind::kReadError) e.system_text = platform::os_text(error.os_code);
  e.item = name_of_item(error, run_.source_count).text;
  e.line = error.line;
  e.column = error.column;
  e.group = error.group;
  switch (error.kind) {
    case ReadErrorKind::kEndOfFile:
      e.found = "the end of the deck";
      e.expected = error.group == 0 ? e.item : "the value of " + e.item;
      if (error.header == 5 || (error.group == 4 + sources() && error.item == 1))
        e.expected += " (the point-loss group, the deck's last, is missing)";
      else if (error.group == 4 + sources())
        e.expected += " (the point-loss group, the deck's last, is one value short: it needs 2)";
      break;
    case ReadErrorKind::kRecordTooLong: e.found = "a line longer than 1 GiB"; break;
    case ReadErrorKind::kReadError: break;
    case ReadErrorKind::kSyntaxError:
    case ReadErrorKind::kConversionError:
      e.found = "\"" + shown(value_text_at(line_text(error.line), error.column)) + "\"";
      e.expected = integer_item(error.group, error.item, sources())
                       ? "a whole number within 32 bits, such as 9"
                       : "a real number within the double range, such as 0.5, 2 or 1.0e-3";
      break;
  }
  note_letter_o(error, e.item);
  note_likely_causes(reads_done, error.line, error.group != 0);
  finish(entry.error_number);
}

void Finder::capacity_error(const runtime::CatalogEntry& entry, const std::string& what,
                            std::int64_t line) {
  DeckError& e = f_.error;
  f_.has_error = true;
  e.stage = DeckError::Stage::kCapacity;
  e.error_number = entry.error_number;
  e.report = entry.text_template;
  e.line = line;
  e.capacity = what;
  note_likely_causes(s_.ends.ends.size(), 0, false);
  finish(entry.error_number);
}

}  // namespace pevora::driver::check
