// pevora --check reads the deck with the program's own reader and layout,
// builds the program's own model and marches it in memory, so that what it
// tells is what a run does; only the result file, the locks and the reports
// are left out. Its text is for people and may change between versions.
#include "driver/deck_check.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run_forecast.h"
#include "driver/run_parameters.h"
#include "model/model_setup.h"
#include "model/run_parameters.h"
#include "model/time_march.h"
#include "platform/files.h"
#include "runtime/connections.h"
#include "runtime/deck_connection.h"
#include "runtime/end_hook.h"
#include "runtime/error_catalog.h"
#include "textio/free_form_reader.h"
#include "textio/record_format.h"

namespace pevora::driver {
namespace {

using model::kMaxInterior;
using model::kMaxSources;
using model::ModelState;
using textio::ReadError;
using textio::ReadErrorKind;

// ---- Reading the deck --------------------------------------------------

// The deck's bytes, handed to the reader at most one line per read: the
// reader asks for no byte beyond what its read needs, so after each read the
// lines handed out tell where that read ended. The first kKeptBytes are kept
// to quote from.
class LookingSource final : public textio::DeckSource {
 public:
  static constexpr std::size_t kKeptBytes = 1 << 20;

  void attach(int handle) { handle_ = handle; }

  long read(unsigned char* buffer, std::size_t size, int& os_code) override {
    if (begin_ == end_) {
      const long n = platform::read_some(handle_, block_, sizeof block_, os_code);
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

  // The lines handed out so far, one begun but not ended included.
  std::int64_t lines_handed() const { return lines_ + (partial_ ? 1 : 0); }
  const std::string& kept() const { return kept_; }

 private:
  int handle_ = -1;
  unsigned char block_[1 << 16];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::int64_t lines_ = 0;
  bool partial_ = false;
  std::string kept_;
};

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

struct DeckFailed {
  ReadError error;
};
class ThrowingErrors final : public textio::DeckErrors {
 public:
  [[noreturn]] void fail(const ReadError& error) override { throw DeckFailed{error}; }
};

// A report the run would end with (161 from a capacity check): taken over
// through the end hook, so nothing is printed and the check goes on.
struct RunEnded {
  int status;
};
[[noreturn]] void throw_run_end(int status, std::string_view) { throw RunEnded{status}; }

// Where each read of the deck ended: the last line it took.
class ReadEnds final : public DeckReadObserver {
 public:
  explicit ReadEnds(const LookingSource& source) : source_(source) {}
  void read_done() override { ends.push_back(source_.lines_handed()); }
  std::vector<std::int64_t> ends;

 private:
  const LookingSource& source_;
};

// ---- Text for people ---------------------------------------------------

std::string num(double v) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

std::string exact(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.20g", v);
  return text;
}

std::string count_text(long long v) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return (v < 0 ? "-" : "") + digits;
}

// A text of the deck, or a path, as the output shows it: each control byte
// (a line break and a carriage return among them) and DEL as \xHH, so that
// no text can split a line of the output or print one that reads as its own;
// every other byte as it is.
std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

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

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Two letters in a row: no number, logical or repeat of a group has them
// (a word such as .TRUE. aside), every header line of words has.
bool looks_like_words(std::string_view line) {
  for (std::size_t i = 1; i < line.size(); ++i)
    if (is_letter(line[i - 1]) && is_letter(line[i])) return true;
  return false;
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
std::string deck_path() {
  char cwd[runtime::kMaxPathLength + 1];
  if (!platform::current_directory(cwd, sizeof cwd)) return "pevora.dat";
  std::string path = std::string(cwd) + (std::strcmp(cwd, "/") == 0 ? "" : "/") + "pevora.dat";
  return path.size() > runtime::kMaxPathLength ? "pevora.dat" : path;
}

// ---- The check ---------------------------------------------------------

// Storage of the check, off the stack as the run's is. Nothing here is
// built before main: the objects with virtual functions live in the check's
// own function-local storage.
textio::ReaderBuffer reader_buffer;
model::RunParameters run;
ModelState model_state;

class Check {
 public:
  int run_check();

 private:
  void say(const std::string& line) { out_ += line + "\n"; }
  void warn(const std::string& text) { warnings_.push_back(text); }
  int fail_to_open(int os_code);
  int deck_error(const ReadError& error);
  int capacity_error(const std::string& what, std::int64_t line);
  void show_groups(std::size_t reads_done);
  void look_at_counts();
  void show_grid();
  void show_placement(const std::string& what, double position, double strength,
                      const char* strength_name, bool point_loss);
  void show_forecast();
  void note_likely_causes(std::size_t reads_done, std::int64_t error_line, bool failing);
  int finish(int status);

  // The first line and the last line of read `index`.
  std::int64_t first_line_of(std::size_t index) const {
    return index == 0 ? 1 : ends_.ends[index - 1] + 1;
  }
  std::int64_t last_line_of(std::size_t index) const { return ends_.ends[index]; }
  std::string_view line_text(std::int64_t line) const {
    std::string_view text;
    return line_of(source_.kept(), line, text) ? text : std::string_view();
  }

  std::string out_;
  std::vector<std::string> warnings_;
  std::vector<std::string> notes_;
  std::string path_ = deck_path();
  LookingSource source_;
  ReadEnds ends_{source_};
};

int Check::finish(int status) {
  if (status <= 1) {
    if (warnings_.empty()) {
      say("");
      say("No warnings: a run would go ahead (status 0).");
    } else {
      say("");
      say("Warnings:");
      for (const std::string& w : warnings_) say("  " + w);
      status = 1;
    }
  }
  if (!notes_.empty()) {
    say("");
    say(status > 1 ? "Likely causes:" : "Notes:");
    for (const std::string& n : notes_) say("  " + n);
  }
  std::fwrite(out_.data(), 1, out_.size(), stdout);
  std::fflush(stdout);
  return status;
}

int Check::fail_to_open(int os_code) {
  const runtime::CatalogEntry* entry = &runtime::kOpenFailure;
  switch (platform::classify_refusal(os_code)) {
    case platform::OpenRefusal::kNotFound:
      // The run would create it empty and then find no line in it.
      say("No pevora.dat in this folder; a run would create it empty and end with error 24.");
      say("(--check has not created it.)");
      entry = &runtime::kEndOfFile;
      break;
    case platform::OpenRefusal::kAccessDenied:
      say(os_code == EISDIR
              ? "pevora.dat is a folder, not a deck."
              : "pevora.dat cannot be read: " + std::string(platform::os_text(os_code)) + ".");
      entry = &runtime::kPermissionDenied;
      break;
    case platform::OpenRefusal::kTooManyFiles: break;
    case platform::OpenRefusal::kNoDevice: entry = &runtime::kNoSuchDevice; break;
    case platform::OpenRefusal::kBadName: entry = &runtime::kFileNameError; break;
    case platform::OpenRefusal::kOther:
      say("pevora.dat cannot be opened: " + std::string(platform::os_text(os_code)) + ".");
      break;
  }
  say("Error: a run would end with severe error " + std::to_string(entry->error_number) + ": " +
      filled(*entry, path_));
  std::fwrite(out_.data(), 1, out_.size(), stdout);
  std::fflush(stdout);
  return entry->error_number;
}

// ---- The deck's layout, as read_deck reads it --------------------------

// The reads in deck order: header 1, group 1, header 2, group 2, header 3,
// group 3, header 4, one group per source, header 5, the point-loss group.
// What read `index` (from 0) is, with `sources` source groups.
struct ReadKind {
  bool header;
  std::int32_t group;  // 1, 2, 3, 3 + j for source j, 4 + sources for the point loss
};
ReadKind read_kind(std::size_t index, std::int32_t sources) {
  const auto k = static_cast<std::int32_t>(index);
  if (k < 7) return {k % 2 == 0, (k + 1) / 2};
  if (k < 7 + sources) return {false, k - 3};
  return {k == 7 + sources, 4 + sources};
}

std::int32_t sources_read(std::int32_t source_count) {
  return std::clamp(source_count, 0, kMaxSources);
}

std::string group_title(std::int32_t g, std::int32_t sources) {
  if (g == 1) return "the rod";
  if (g == 2) return "time";
  if (g == 3) return "the source count";
  if (g - 3 <= sources) return "source " + std::to_string(g - 3);
  return "the point loss";
}

std::int32_t group_size(std::int32_t g, std::int32_t sources) {
  return g == 1 ? 5 : g == 2 ? 3 : g == 3 ? 1 : (g - 3 <= sources ? 2 : 2);
}

bool integer_item(std::int32_t g, std::int32_t item) {
  return (g == 1 && item == 5) || (g == 3 && item == 1);
}

std::string group_values(std::int32_t g, std::int32_t sources) {
  if (g == 1)
    return "length " + num(run.length) + ", diffusivity " + num(run.diffusivity) + ", decay " +
           num(run.decay) + ", rate_factor " + num(run.rate_factor) + ", node_count " +
           std::to_string(run.node_count);
  if (g == 2)
    return "time_step " + num(run.time_step) + ", end_time " + num(run.end_time) + ", theta " +
           num(run.theta);
  if (g == 3) return "source_count " + std::to_string(run.source_count);
  if (g - 3 <= sources)
    return "source " + std::to_string(g - 3) + " position " + num(run.source_position[g - 3]) +
           ", strength " + num(run.source_strength[g - 3]);
  return "point_position " + num(run.point_position) + ", point_decay " + num(run.point_decay);
}

std::string lines_text(std::int64_t first, std::int64_t last) {
  return first == last ? "line " + std::to_string(first)
                       : "lines " + std::to_string(first) + "-" + std::to_string(last);
}

// ---- The check, part by part -------------------------------------------

void Check::show_groups(std::size_t reads_done) {
  const std::int32_t sources = sources_read(run.source_count);
  say("");
  say("Deck (the values as read):");
  bool any = false;
  for (std::size_t index = 0; index < reads_done; ++index) {
    const ReadKind kind = read_kind(index, sources);
    if (kind.header) continue;
    say("  " + lines_text(first_line_of(index), last_line_of(index)) + ": " +
        group_values(kind.group, sources));
    any = true;
  }
  if (!any) say("  (no group read)");
}

// A count written in real form is truncated to 32 bits without a word: the
// first groups are read again with the counts as reals, from the bytes kept.
void Check::look_at_counts() {
  if (ends_.ends.size() < 6) return;
  TextSource again(source_.kept());
  ThrowingErrors errors;
  textio::FreeFormReader reader(again, errors, reader_buffer);
  double real[9] = {};
  char header[textio::kHeaderWidth];
  using textio::ItemTarget;
  try {
    reader.read_header_line(header);
    reader.read_group({ItemTarget::real(real[0]), ItemTarget::real(real[1]),
                       ItemTarget::real(real[2]), ItemTarget::real(real[3]),
                       ItemTarget::real(real[4])});
    reader.read_header_line(header);
    reader.read_group(
        {ItemTarget::real(real[5]), ItemTarget::real(real[6]), ItemTarget::real(real[7])});
    reader.read_header_line(header);
    reader.read_group({ItemTarget::real(real[8])});
  } catch (const DeckFailed&) {
    return;  // beyond the bytes kept
  }
  const struct {
    const char* name;
    double written;
    std::int32_t read;
  } counts[] = {{"node_count", real[4], run.node_count},
                {"source_count", real[8], run.source_count}};
  for (const auto& c : counts) {
    if (c.written == static_cast<double>(c.read)) continue;
    warn(std::string(c.name) + " is written in real form as " + num(c.written) +
         ", which is no 32-bit whole number, and reads as " + std::to_string(c.read) +
         " (truncated toward zero, then cut to 32 bits)");
  }
}

void Check::show_grid() {
  const ModelState& m = model_state;
  const std::int32_t n = run.node_count;
  const double r = ((run.rate_factor * run.diffusivity) * run.time_step) / m.spacing_sq;
  say("");
  say("Grid:");
  say("  N = " + std::to_string(n) + " interior nodes, spacing h = length/(N+1) = " +
      num(m.spacing) + ", h/2 = " + num(m.half_spacing));
  say("  r = rate_factor*diffusivity*time_step/h^2 = " + num(r) +
      ", rate_factor*time_step = " + num(m.step_factor));
  std::string line = "  nodes x_1..x_" + std::to_string(n) + " (to 7 digits):";
  for (std::int32_t i = 1; i <= n; ++i) {
    char x7[32];
    std::snprintf(x7, sizeof x7, " %.7g", m.x[i]);
    const std::string x = x7;
    if (line.size() + x.size() > 78) {
      say(line);
      line = "   ";
    }
    line += x;
  }
  say(line);
  say("  ends: x_0 = 0 and x_" + std::to_string(n + 1) + " = length = " + num(run.length));
  // Without the point loss, each sine mode k of the grid is multiplied in
  // every step by g_k = (1 - (1 - theta) z_k) / (1 + theta z_k), with
  // z_k = r mu_k + s decay and mu_k = 4 sin^2(k pi / (2 (N + 1))).
  const double s = m.step_factor;
  // The scheme is unstable when a mode changes sign and grows each step
  // (g_k < -1); g_k > 1 is a profile that truly grows (a negative decay).
  double lowest = 1.0;
  for (std::int32_t k = 1; k <= n; ++k) {
    const double half_angle = k * std::numbers::pi / (2.0 * (n + 1));
    const double z = r * (4.0 * std::sin(half_angle) * std::sin(half_angle)) + s * run.decay;
    const double g = (1.0 - (1.0 - run.theta) * z) / (1.0 + run.theta * z);
    if (!(g >= lowest)) lowest = g;
  }
  say("  theta = " + num(run.theta) +
      "; the lowest growth factor of a mode per step, g = " + num(lowest) +
      (lowest < -1.0 ? " < -1: unstable, a mode grows with alternating sign" : " >= -1: stable"));
  if (run.theta < 0.5 && lowest < -1.0)
    warn("an unstable explicit scheme: theta = " + num(run.theta) + " and r = " + num(r) +
         " (r*(1 - 2*theta) = " + num(r * (1.0 - 2.0 * run.theta)) +
         " > 1/2): the highest modes grow by " + num(-lowest) +
         " a step with alternating sign until the blow-up rule stops the run");
}

// Where a source or the point loss acts, or why it acts on no node.
void Check::show_placement(const std::string& what, double p, double strength,
                           const char* strength_name, bool point_loss) {
  const ModelState& m = model_state;
  const std::int32_t n = run.node_count;
  std::int32_t first = 0, last = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    if (std::fabs(p - m.x[i]) <= m.half_spacing) {
      if (first == 0) first = i;
      last = i;
    }
  }
  const std::string head = "  " + what + " at " + num(p) + ", " + strength_name + " " +
                           num(strength) + ": ";
  const bool acts = strength != 0.0;
  if (last != 0) {
    say(head + "node " + std::to_string(last) + " (x = " + num(m.x[last]) + ")");
    if (first != last) {
      const std::string i = std::to_string(first), j = std::to_string(last);
      const std::string consequence =
          point_loss ? "its coefficient enters the left side of rows " + i + " and " + j +
                           " but the right side of row " + j +
                           " only: the steady state depends on theta (as a loss " + num(strength) +
                           " at node " + j + " and theta times it at node " + i + ")"
                     : "it acts at node " + j + ", the later match";
      say("    a tie: within half a spacing of nodes " + i + " and " + j + "; " + consequence);
      if (acts)
        warn(what + " at " + num(p) + " ties between nodes " + i + " and " + j + ": " +
             consequence);
    }
    return;
  }
  std::string why;
  std::vector<std::string> more;
  if (std::isnan(p)) {
    why = "its position is NaN, which no node matches";
  } else if (p < 0.0 || p > run.length) {
    why = "outside the rod (0 to " + num(run.length) + ")";
  } else if (n >= 1 && p < m.x[1]) {
    why = "closer than half a spacing to the left end";
  } else if (n >= 1 && p > m.x[n]) {
    why = "closer than half a spacing to the right end";
  } else {
    std::int32_t i = 1;
    while (i < n - 1 && !(p <= m.x[i + 1])) ++i;
    const std::string a = std::to_string(i), b = std::to_string(i + 1);
    why = "half-way between nodes " + a + " (x = " + num(m.x[i]) + ") and " + b +
          " (x = " + num(m.x[i + 1]) + ") and lost by rounding";
    more.push_back("the computed distances " + exact(std::fabs(p - m.x[i])) + " and " +
                   exact(std::fabs(p - m.x[i + 1])) + " both exceed the computed h/2, " +
                   exact(m.half_spacing));
    // The nearest doubles on either side that the assignment takes.
    std::string nearest;
    double down = p, up = p;
    for (int step = 0; step < 1 << 20 && !(std::fabs(down - m.x[i]) <= m.half_spacing); ++step)
      down = std::nextafter(down, -INFINITY);
    for (int step = 0; step < 1 << 20 && !(std::fabs(up - m.x[i + 1]) <= m.half_spacing); ++step)
      up = std::nextafter(up, INFINITY);
    if (std::fabs(down - m.x[i]) <= m.half_spacing) nearest += num(down) + " (node " + a + ")";
    if (std::fabs(up - m.x[i + 1]) <= m.half_spacing)
      nearest += (nearest.empty() ? "" : " and ") + num(up) + " (node " + b + ")";
    if (!nearest.empty()) more.push_back("the nearest positions that act: " + nearest);
  }
  say(head + "acts on no node: " + why);
  for (const std::string& line : more) say("    " + line);
  if (acts)
    warn(what + " at " + num(p) + " (" + strength_name + " " + num(strength) +
         ") acts on no node: " + why);
}

void Check::show_forecast() {
  const Forecast f = forecast_run(model_state, run);
  const long long records = static_cast<long long>(f.steps) * (run.node_count + 2);
  const long long bytes = records * static_cast<long long>(textio::kRecordWidth);
  const std::string about = f.estimate ? "about " : "";
  say("");
  say("Forecast:");
  say("  " + about + count_text(f.steps) + " steps, the last at t = " + num(f.last_time) + ": " +
      about + count_text(records) + " records, " + about + count_text(bytes) +
      " bytes in pevora.out");
  std::string rule;
  switch (f.stop) {
    case model::StopRule::kEndTime:
      rule = "the end time " + num(run.end_time) + ", reached at step " + count_text(f.steps);
      break;
    case model::StopRule::kBlowUp:
      rule = "the blow-up rule, at step " + count_text(f.steps) +
             ": the step's largest value goes above 10";
      warn("the blow-up rule would end the run at step " + count_text(f.steps) +
           " (t = " + num(f.last_time) + "), before the end time " + num(run.end_time));
      break;
    case model::StopRule::kStepLimit: {
      const std::string cause =
          !(run.time_step > 0.0) ? "a time step of 0 or less never reaches the end time"
          : std::isnan(run.end_time)
              ? "a NaN end time is never reached"
              : "the time step is too small: 5,000,000 steps reach only t = " + num(f.last_time);
      rule = "the 5,000,000-step cap (" + cause + ")";
      warn("the run would go on to the 5,000,000-step cap, " + count_text(bytes) +
           " bytes in pevora.out: " + cause);
      break;
    }
  }
  say("  ends by: " + rule);
  if (f.estimate)
    say("  an estimate: the march in memory went to step " + count_text(f.marched) +
        "; beyond it " +
        (f.growth > 0.0
             ? "the largest value is taken to keep on growing by " + num(f.growth) + " a step" +
                   (f.stop == model::StopRule::kBlowUp ? "" : ", which passes 10 only later")
             : std::string("the largest value was not growing: no blow-up is assumed")));
  else
    say("  exact: marched in memory to step " + count_text(f.marched) +
        (f.marched < f.steps ? ", where the profile stopped changing" : ""));
}

void Check::note_likely_causes(std::size_t reads_done, std::int64_t error_line, bool failing) {
  const std::int32_t sources = sources_read(run.source_count);
  const std::size_t reads = reads_done + (failing ? 1 : 0);
  bool ran_on = false;
  for (std::size_t index = 0; index < reads; ++index) {
    const ReadKind kind = read_kind(index, sources);
    if (kind.header) continue;
    const std::int64_t first = first_line_of(index);
    const std::int64_t last = index < reads_done ? last_line_of(index) : error_line;
    for (std::int64_t l = first; l <= last; ++l) {
      const std::string_view text = line_text(l);
      if (const std::string comma = decimal_comma_in(text); !comma.empty())
        notes_.push_back("line " + std::to_string(l) + " holds " + comma +
                         ": a decimal comma? A comma separates two values; write decimals "
                         "with a point");
      if (l > first && looks_like_words(text)) {
        notes_.push_back("the group of " + group_title(kind.group, sources) + " (line " +
                         std::to_string(first) + ") ran on into line " + std::to_string(l) +
                         ", \"" + shown(text) + "\", a header line read as values: the group " +
                         "is probably one value short (it needs " +
                         std::to_string(group_size(kind.group, sources)) + ")");
        ran_on = true;
      }
    }
  }
  if (!failing || ran_on) return;
  const ReadKind kind = read_kind(reads_done, sources);
  const std::string_view text = line_text(error_line);
  if (kind.header || error_line != first_line_of(reads_done) || !looks_like_words(text)) return;
  if (kind.group > 3 && kind.group - 3 <= sources)
    notes_.push_back("line " + std::to_string(error_line) + ", \"" + shown(text) +
                     "\", looks like a header line, read as " + group_title(kind.group, sources) +
                     ": the source count (" + std::to_string(run.source_count) +
                     ") may be larger than the source lines given");
  else
    notes_.push_back("line " + std::to_string(error_line) + ", \"" + shown(text) +
                     "\", looks like a header line, read as the values of " +
                     group_title(kind.group, sources) +
                     ": a line before it is missing, or a group before it is one value short");
}

int Check::deck_error(const ReadError& error) {
  const std::size_t reads_done = ends_.ends.size();
  const std::int32_t sources = sources_read(run.source_count);
  const runtime::CatalogEntry& entry = runtime::catalog_entry(error.kind);
  show_groups(reads_done);
  say("");
  say("Error: a run would end with severe error " + std::to_string(entry.error_number) + ": " +
      filled(entry, path_));
  if (error.kind == ReadErrorKind::kReadError)
    say("  the system refused a read: " + std::string(platform::os_text(error.os_code)));
  const std::string item = name_of_item(error, run.source_count).text;
  const std::string where = "pevora.dat:" + std::to_string(error.line) + ":" +
                            std::to_string(error.column);
  if (error.group == 0) {
    say("  at " + where + ", " + item);
  } else {
    say("  at " + where + ", in the group of " + group_title(error.group, sources) + " (" +
        std::to_string(group_size(error.group, sources)) + " values), item " + item);
  }
  std::string found, expected;
  switch (error.kind) {
    case ReadErrorKind::kEndOfFile:
      found = "the end of the deck";
      expected = error.group == 0 ? item : "the value of " + item;
      if (error.header == 5 || error.group == 4 + sources)
        expected += " (the point-loss group, the deck's last, is missing)";
      break;
    case ReadErrorKind::kRecordTooLong: found = "a line longer than 1 GiB"; break;
    case ReadErrorKind::kReadError: break;
    case ReadErrorKind::kSyntaxError:
    case ReadErrorKind::kConversionError:
      found = "\"" + shown(value_text_at(line_text(error.line), error.column)) + "\"";
      expected = integer_item(error.group, error.item)
                     ? "a whole number within 32 bits, such as 9"
                     : "a real number within the double range, such as 0.5, 2 or 1.0e-3";
      break;
  }
  if (!found.empty()) say("  found: " + found);
  if (!expected.empty()) say("  expected: " + expected);
  const std::string token = value_text_at(line_text(error.line), error.column);
  if (error.kind == ReadErrorKind::kSyntaxError && token.find_first_of("Oo") != std::string::npos &&
      token.find_first_of("0123456789.") != std::string::npos)
    notes_.push_back("\"" + shown(token) + "\" holds the letter O: a zero meant?");
  note_likely_causes(reads_done, error.line, error.group != 0);
  return finish(entry.error_number);
}

int Check::capacity_error(const std::string& what, std::int64_t line) {
  say("");
  say("Error: a run would end with severe error 161: " +
      std::string(runtime::kArrayBounds.text_template));
  say("  at pevora.dat:" + std::to_string(line) + ": " + what);
  note_likely_causes(ends_.ends.size(), 0, false);
  return finish(runtime::kArrayBounds.error_number);
}

int Check::run_check() {
  say("pevora --check: what a run of " + shown(path_) + " would do.");
  say("The deck is only read: nothing is created or written, and neither pevora.out nor");
  say("the locks are looked at. This text is for people and may change between versions.");
  const platform::OpenResult opened = platform::open_to_look("pevora.dat");
  if (opened.handle < 0) return fail_to_open(opened.os_code);
  source_.attach(opened.handle);
  ThrowingErrors errors;
  textio::FreeFormReader reader(source_, errors, reader_buffer);
  try {
    read_deck(reader, run, &ends_);
  } catch (const DeckFailed& failed) {
    platform::close_handle(opened.handle);
    return deck_error(failed.error);
  } catch (const RunEnded&) {
    platform::close_handle(opened.handle);
    // The capacity check before the eleventh source group.
    show_groups(ends_.ends.size());
    return capacity_error(
        "source_count " + std::to_string(run.source_count) + ": a deck holds at most 10 sources",
        last_line_of(5));
  }
  platform::close_handle(opened.handle);
  show_groups(ends_.ends.size());
  look_at_counts();
  const std::string nodes = "node_count " + std::to_string(run.node_count) +
                            ": the grid has 1 to 50 interior nodes";
  try {
    model::set_up_model(run, model_state);
  } catch (const RunEnded&) {
    return capacity_error(nodes, last_line_of(1));
  }
  if (run.node_count < 1)
    return capacity_error(nodes + " (the first solve fails)", last_line_of(1));
  show_grid();
  say("");
  say("Sources and the point loss:");
  const std::int32_t sources = sources_read(run.source_count);
  if (sources == 0) say("  no sources");
  for (std::int32_t j = 1; j <= sources; ++j)
    show_placement("source " + std::to_string(j), run.source_position[j], run.source_strength[j],
                   "strength", false);
  show_placement("the point loss", run.point_position, run.point_decay, "coefficient", true);
  try {
    show_forecast();
  } catch (const RunEnded&) {
    return capacity_error(nodes, last_line_of(1));
  }
  note_likely_causes(ends_.ends.size(), 0, false);
  return finish(0);
}

}  // namespace

int check_deck() {
  runtime::set_end_hook(throw_run_end);
  static Check check;
  const int status = check.run_check();
  runtime::set_end_hook(nullptr);
  return status;
}

}  // namespace pevora::driver
