// The likely causes of what --check finds in a deck's text: a decimal
// comma, the letter O in a number, a group that ran on into a header line,
// a header line read as values, a line too many, a source count that does
// not match the source lines given.
#include <algorithm>
#include <string>
#include <string_view>

#include "driver/check_finder.h"
#include "driver/check_wording.h"

namespace pevora::driver::check {

using namespace wording;

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Two letters in a row: no number, logical or repeat of a group has them
// (a word such as .TRUE. aside), every header line of words has.
bool looks_like_words(std::string_view line) {
  for (std::size_t i = 1; i < line.size(); ++i)
    if (is_letter(line[i - 1]) && is_letter(line[i])) return true;
  return false;
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// The values on a line without words: the runs between separators.
std::int32_t values_on(std::string_view line) {
  std::int32_t count = 0;
  bool in_value = false;
  for (const char c : line) {
    const bool separator = c == ' ' || c == '\t' || c == ',';
    if (!separator && !in_value) ++count;
    in_value = !separator;
  }
  return count;
}

// The first "digit,digit" of a line, or empty.
std::string decimal_comma_in(std::string_view line) {
  for (std::size_t i = 1; i + 1 < line.size(); ++i) {
    if (line[i] != ',' || !is_digit(line[i - 1]) || !is_digit(line[i + 1])) continue;
    std::size_t from = i - 1, to = i + 2;
    while (from > 0 && (is_digit(line[from - 1]) || line[from - 1] == '.')) --from;
    while (to < line.size() && (is_digit(line[to]) || line[to] == '.')) ++to;
    return std::string(line.substr(from, to - from));
  }
  return {};
}

// The header line read before group g: 1 to 5.
std::int32_t header_before(std::int32_t g, std::int32_t sources) {
  return g <= 3 ? g : g - 3 <= sources ? 4 : 5;
}

}  // namespace

// A header line read as values begins with a word; a line of values with a
// word further on ("1.0 nan") is a value refused, not a header line.
void Finder::note_likely_causes(std::size_t reads_done, std::int64_t error_line, bool failing) {
  const std::size_t reads = reads_done + (failing ? 1 : 0);
  bool ran_on = false;
  for (std::size_t index = 0; index < reads; ++index) {
    const ReadKind kind = read_kind(index, sources());
    if (kind.header) continue;
    const std::int64_t first = first_line_of(index);
    const std::int64_t last = index < reads_done ? last_line_of(index) : error_line;
    for (std::int64_t l = first; l <= last; ++l) {
      const std::string_view text = line_text(l);
      if (const std::string comma = decimal_comma_in(text); !comma.empty())
        note(FindingKind::kDecimalComma,
             "line " + std::to_string(l) + " holds " + comma +
                 ": a decimal comma? A comma separates two values; write decimals with a point")
            .line = l;
      if (l > first && looks_like_words(text)) {
        note(FindingKind::kRanOn,
             "the group of " + group_title(kind.group, sources()) + " (line " +
                 std::to_string(first) + ") ran on into line " + std::to_string(l) + ", \"" +
                 shown(text) + "\", a header line read as values: the group is probably one " +
                 "value short (it needs " + std::to_string(group_size(kind.group, sources())) + ")")
            .line = first;
        ran_on = true;
      }
    }
  }
  if (!failing || ran_on) return;
  const ReadKind kind = read_kind(reads_done, sources());
  const std::string_view text = line_text(error_line);
  const std::size_t start = std::min(text.size(), text.find_first_not_of(" \t"));
  if (kind.header || error_line != first_line_of(reads_done) ||
      !looks_like_words(value_text_at(text, static_cast<std::int64_t>(start) + 1)))
    return;
  const std::string at = "line " + std::to_string(error_line) + ", \"" + shown(text) + "\"";
  const std::string title = group_title(kind.group, sources());
  if (kind.group > 3 && kind.group - 3 <= sources()) {
    note(FindingKind::kSourceCountLarger,
         at + ", looks like a header line, read as " + title + ": the source count (" +
             std::to_string(run_.source_count) + ") may be larger than the source lines given")
        .line = error_line;
    return;
  }
  // The read before this group's is its header line: what that line holds
  // tells whether a line is too many or one is missing.
  const std::int64_t header_line = last_line_of(reads_done - 1);
  const std::string_view header = line_text(header_line);
  const std::string header_at = "line " + std::to_string(header_line) + ", \"" + shown(header) +
                                "\", was read as header line " +
                                std::to_string(header_before(kind.group, sources()));
  const bool point_loss = kind.group == 4 + sources();
  if (!looks_like_words(header) && !is_blank(header) && point_loss &&
      values_on(header) == group_size(4, 1)) {
    // Two values where the point loss's header line belongs: a source line
    // beyond those the count reads.
    note(FindingKind::kSourceCountSmaller,
         header_at + ", and " + at + " as the values of the point loss: the source count (" +
             std::to_string(run_.source_count) + ") may be smaller than the source lines given")
        .line = header_line;
  } else if (!looks_like_words(header) && !is_blank(header) &&
             values_on(header) == group_size(kind.group, sources())) {
    note(FindingKind::kHeaderAsValues,
         header_at + " and holds values, and " + at + " as the values of " + title +
             ": a header line is missing before line " + std::to_string(header_line))
        .line = header_line;
  } else if (!looks_like_words(header)) {
    note(FindingKind::kLineTooMany,
         header_at + ", and " + at + " as the values of " + title + ": line " +
             std::to_string(header_line) + " is probably a line too many (" +
             (is_blank(header) ? "a blank line" : "a line of values") + ")")
        .line = header_line;
  } else {
    note(FindingKind::kHeaderAsValues,
         at + ", looks like a header line, read as the values of " + title + ": the values of " +
             title + " are missing before it, or line " + std::to_string(header_line) +
             " is a header line too many")
        .line = error_line;
  }
}

// A syntax error on a number with the letter O in it.
void Finder::note_letter_o(const textio::ReadError& error, const std::string& item) {
  const std::string token = value_text_at(line_text(error.line), error.column);
  if (error.kind == textio::ReadErrorKind::kSyntaxError &&
      token.find_first_of("Oo") != std::string::npos &&
      token.find_first_of("0123456789.") != std::string::npos) {
    Finding& n = note(FindingKind::kLetterO,
                      "\"" + shown(token) + "\" holds the letter O: a zero meant?");
    n.line = error.line;
    n.column = error.column;
    n.item = item;
  }
}

}  // namespace pevora::driver::check
