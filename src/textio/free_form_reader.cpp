// Placeholder: being replaced by the full free-form reader.
#include "textio/free_form_reader.h"

#include <charconv>
#include <cstring>
#include <string>

#include "platform/files.h"

namespace pevora::textio {

FreeFormReader::FreeFormReader(const UnitConnection& deck) : deck_(deck) {}

namespace {
std::string next_line(const UnitConnection& deck, bool& eof) {
  std::string line;
  char ch;
  int code = 0;
  for (;;) {
    const long n = platform::read_some(deck.handle, &ch, 1, code);
    if (n <= 0) { eof = line.empty(); return line; }
    if (ch == '\n') break;
    line.push_back(ch);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}
}  // namespace

void FreeFormReader::read_header_line(char (&text)[kHeaderWidth]) {
  bool eof = false;
  const std::string line = next_line(deck_, eof);
  if (eof) report_io_error(IoError::kEndOfFile, deck_);
  std::memset(text, ' ', kHeaderWidth);
  std::memcpy(text, line.data(), std::min(line.size(), kHeaderWidth));
}

void FreeFormReader::read_group(std::initializer_list<ItemTarget> items) {
  bool eof = false;
  std::string line = next_line(deck_, eof);
  if (eof) report_io_error(IoError::kEndOfFile, deck_);
  std::size_t pos = 0;
  for (const ItemTarget& item : items) {
    for (;;) {
      while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == ',')) ++pos;
      if (pos < line.size()) break;
      line = next_line(deck_, eof);
      if (eof) report_io_error(IoError::kEndOfFile, deck_);
      pos = 0;
    }
    std::size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != ',') ++end;
    double v = 0;
    auto r = std::from_chars(line.data() + pos, line.data() + end, v);
    if (r.ec != std::errc()) report_io_error(IoError::kSyntaxError, deck_);
    if (item.kind == ItemTarget::Kind::kReal) *static_cast<double*>(item.place) = v;
    else *static_cast<std::int32_t*>(item.place) = static_cast<std::int32_t>(v);
    pos = end;
  }
}

}  // namespace pevora::textio
