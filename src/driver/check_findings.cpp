// The findings of pevora --check. The deck is read with the program's own
// reader and layout, the program's own model is built and marched in
// memory, so that what they tell is what a run does; only the result file,
// the locks and the reports are left out.
#include "driver/check_findings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/check_wording.h"
#include "driver/run_parameters.h"
#include "model/model_setup.h"
#include "platform/files.h"
#include "runtime/connections.h"
#include "runtime/deck_connection.h"
#include "runtime/end_hook.h"
#include "runtime/error_catalog.h"
#include "textio/free_form_reader.h"
#include "textio/record_format.h"

namespace pevora::driver {
namespace {

using model::kMaxSources;
using model::ModelState;
using textio::ReadError;
using textio::ReadErrorKind;
using namespace wording;

// ---- Reading the deck --------------------------------------------------

// The deck's bytes, from a file or from memory, handed to the reader at
// most one line per read: the reader asks for no byte beyond what its read
// needs, so after each read the lines handed out tell where that read
// ended. The first kKeptBytes are kept to quote from.
class LookingSource final : public textio::DeckSource {
 public:
  static constexpr std::size_t kKeptBytes = 1 << 20;

  void attach(int handle) { handle_ = handle; }
  void attach(std::string_view text) { text_ = text, from_text_ = true; }

  long read(unsigned char* buffer, std::size_t size, int& os_code) override {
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

  // The lines handed out so far, one begun but not ended included.
  std::int64_t lines_handed() const { return lines_ + (partial_ ? 1 : 0); }
  const std::string& kept() const { return kept_; }

 private:
  int handle_ = -1;
  std::string_view text_;
  bool from_text_ = false;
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

// ---- Looking at the deck's text ----------------------------------------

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

// The header line read before group g: 1 to 5.
std::int32_t header_before(std::int32_t g, std::int32_t sources) {
  return g <= 3 ? g : g - 3 <= sources ? 4 : 5;
}

bool integer_item(std::int32_t g, std::int32_t item) {
  return (g == 1 && item == 5) || (g == 3 && item == 1);
}

// ---- The check ---------------------------------------------------------

// Everything a check reads into and marches, about 140 KiB: on the heap, one
// per call.
struct CheckStorage {
  textio::ReaderBuffer reader_buffer;
  ModelState model_state;
  LookingSource source;
  ReadEnds ends{source};
};

class Finder {
 public:
  Finder(CheckFindings& f, CheckStorage& s, std::string folder)
      : f_(f), s_(s), run_(f.run), folder_(std::move(folder)) {
    f_.deck_path = deck_path_in(folder_);
  }
  void check_file();
  void check_text(std::string_view text);

 private:
  void check_source(int handle);
  Finding& warn(FindingKind kind, std::string text) {
    return f_.warnings.emplace_back(Finding{kind, std::move(text), 0, 0, {}});
  }
  Finding& note(FindingKind kind, std::string text) {
    return f_.notes.emplace_back(Finding{kind, std::move(text), 0, 0, {}});
  }
  void fail_to_open(int os_code);
  void deck_error(const ReadError& error);
  void capacity_error(const std::string& what, std::int64_t line);
  void record_groups(std::size_t reads_done);
  void look_at_counts();
  void record_grid();
  void judge_stability();
  void place(const std::string& what, double position, double strength, bool point_loss);
  void make_forecast();
  void warn_of_the_step();
  void warn_of_the_forecast();
  void note_likely_causes(std::size_t reads_done, std::int64_t error_line, bool failing);
  void finish(int status);

  // The first line and the last line of read `index`.
  std::int64_t first_line_of(std::size_t index) const {
    return index == 0 ? 1 : s_.ends.ends[index - 1] + 1;
  }
  std::int64_t last_line_of(std::size_t index) const { return s_.ends.ends[index]; }
  std::string_view line_text(std::int64_t line) const {
    std::string_view text;
    return line_of(s_.source.kept(), line, text) ? text : std::string_view();
  }
  std::int32_t sources() const { return sources_read(run_.source_count); }

  CheckFindings& f_;
  CheckStorage& s_;
  model::RunParameters& run_;
  std::string folder_;
};

void Finder::finish(int status) {
  if (status <= 1) status = f_.warnings.empty() ? 0 : 1;
  f_.status = status;
}

void Finder::fail_to_open(int os_code) {
  using Refusal = DeckError::Refusal;
  const runtime::CatalogEntry* entry = &runtime::kOpenFailure;
  DeckError& e = f_.error;
  f_.has_error = true;
  e.stage = DeckError::Stage::kOpen;
  switch (platform::classify_refusal(os_code)) {
    case platform::OpenRefusal::kNotFound:
      // The run would create it empty and then find no line in it.
      e.refusal = Refusal::kNotFound;
      entry = &runtime::kEndOfFile;
      break;
    case platform::OpenRefusal::kAccessDenied:
      e.refusal = os_code == EISDIR ? Refusal::kFolder : Refusal::kAccessDenied;
      entry = &runtime::kPermissionDenied;
      break;
    case platform::OpenRefusal::kTooManyFiles: e.refusal = Refusal::kTooManyFiles; break;
    case platform::OpenRefusal::kNoDevice:
      e.refusal = Refusal::kNoDevice;
      entry = &runtime::kNoSuchDevice;
      break;
    case platform::OpenRefusal::kBadName:
      e.refusal = Refusal::kBadName;
      entry = &runtime::kFileNameError;
      break;
    case platform::OpenRefusal::kOther: e.refusal = Refusal::kOther; break;
  }
  e.system_text = platform::os_text(os_code);
  e.error_number = entry->error_number;
  e.report = filled(*entry, f_.deck_path);
  f_.status = entry->error_number;
}

void Finder::record_groups(std::size_t reads_done) {
  for (std::size_t index = 0; index < reads_done; ++index) {
    const ReadKind kind = read_kind(index, sources());
    if (!kind.header) f_.groups.push_back({kind.group, first_line_of(index), last_line_of(index)});
  }
}

// A count written in real form is truncated to 32 bits without a word: the
// first groups are read again with the counts as reals, from the bytes kept.
void Finder::look_at_counts() {
  if (s_.ends.ends.size() < 6) return;
  TextSource again(s_.source.kept());
  ThrowingErrors errors;
  textio::FreeFormReader reader(again, errors, s_.reader_buffer);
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
    std::int64_t line;
  } counts[] = {{"node_count", real[4], run_.node_count, last_line_of(1)},
                {"source_count", real[8], run_.source_count, last_line_of(5)}};
  for (const auto& c : counts) {
    if (c.written == static_cast<double>(c.read)) continue;
    Finding& w = warn(FindingKind::kCountInRealForm,
                      std::string(c.name) + " is written in real form as " + num(c.written) +
                          ", which is no 32-bit whole number, and reads as " +
                          std::to_string(c.read) + " (truncated toward zero, then cut to 32 bits)");
    w.line = c.line;
    w.item = c.name;
  }
}

void Finder::record_grid() {
  const ModelState& m = s_.model_state;
  f_.has_model = true;
  f_.nodes = run_.node_count;
  f_.spacing = m.spacing;
  f_.half_spacing = m.half_spacing;
  f_.step_factor = m.step_factor;
  f_.x.assign(m.x, m.x + run_.node_count + 2);
}

Stability::Verdict judged(const StepGrowth& g, const model::RunParameters& run, double s) {
  using Verdict = Stability::Verdict;
  switch (g.method) {
    case StepGrowth::Method::kNotFinite: return Verdict::kNotANumber;
    case StepGrowth::Method::kMarching:
      if (std::isnan(g.growth)) return Verdict::kNotANumber;
      if (g.growth > 1.0 + kGrowthTolerance)
        return g.alternating ? Verdict::kAlternating : Verdict::kGrows;
      return Verdict::kStable;
    case StepGrowth::Method::kPencil:
      if (g.lowest < -1.0 - kGrowthTolerance) return Verdict::kAlternating;
      // Growth without a change of sign is the model's own when the march
      // goes forward in time with a diffusivity of 0 or more: a negative
      // decay or point loss makes the true profile grow too.
      if (g.highest > 1.0 + kGrowthTolerance)
        return s > 0.0 && run.diffusivity >= 0.0 ? Verdict::kGrowsAsTheModel : Verdict::kGrows;
      return Verdict::kStable;
  }
  return Verdict::kNotANumber;
}

void Finder::judge_stability() {
  const ModelState& m = s_.model_state;
  Stability& st = f_.stability;
  st.r = ((run_.rate_factor * run_.diffusivity) * run_.time_step) / m.spacing_sq;
  st.step = step_growth(m, run_, true);
  st.grid_alone = step_growth(m, run_, false);
  st.verdict = judged(st.step, run_, m.step_factor);
}

// Where a source or the point loss acts, or why it acts on no node.
void Finder::place(const std::string& what, double p, double strength, bool point_loss) {
  const ModelState& m = s_.model_state;
  const std::int32_t n = run_.node_count;
  Placement& at = f_.placements.emplace_back();
  at.what = what;
  at.position = p;
  at.strength = strength;
  at.point_loss = point_loss;
  for (std::int32_t i = 1; i <= n; ++i) {
    if (std::fabs(p - m.x[i]) <= m.half_spacing) {
      if (at.first_node == 0) at.first_node = i;
      at.node = i;
    }
  }
  const bool acts = strength != 0.0;
  if (at.node != 0) {
    if (at.first_node == at.node) return;
    const std::string i = std::to_string(at.first_node), j = std::to_string(at.node);
    at.tie_consequence = point_loss ? "its coefficient enters the left side of rows " + i +
                                          " and " + j + " but the right side of row " + j +
                                          " only: the steady state depends on theta (as a loss " +
                                          num(strength) + " at node " + j +
                                          " and theta times it at node " + i + ")"
                                    : "it acts at node " + j + ", the later match";
    if (acts)
      warn(FindingKind::kTie, what + " at " + num(p) + " ties between nodes " + i + " and " + j +
                                  ": " + at.tie_consequence)
          .item = point_loss ? "point_position" : what + " position";
    return;
  }
  if (std::isnan(p)) {
    at.why_none = "its position is NaN, which no node matches";
  } else if (p < 0.0 || p > run_.length) {
    at.why_none = "outside the rod (0 to " + num(run_.length) + ")";
  } else if (n >= 1 && p < m.x[1]) {
    at.why_none = "closer than half a spacing to the left end";
  } else if (n >= 1 && p > m.x[n]) {
    at.why_none = "closer than half a spacing to the right end";
  } else {
    std::int32_t i = 1;
    while (i < n - 1 && !(p <= m.x[i + 1])) ++i;
    const std::string a = std::to_string(i), b = std::to_string(i + 1);
    at.why_none = "half-way between nodes " + a + " (x = " + num(m.x[i]) + ") and " + b +
                  " (x = " + num(m.x[i + 1]) + ") and lost by rounding";
    at.more.push_back("the computed distances " + exact(std::fabs(p - m.x[i])) + " and " +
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
    if (!nearest.empty()) at.more.push_back("the nearest positions that act: " + nearest);
  }
  if (acts)
    warn(FindingKind::kActsOnNoNode, what + " at " + num(p) + " (" +
                                         (point_loss ? "coefficient " : "strength ") +
                                         num(strength) + ") acts on no node: " + at.why_none)
        .item = point_loss ? "point_position" : what + " position";
}

void Finder::make_forecast() {
  ResultForecast& r = f_.forecast;
  r.march = forecast_run(s_.model_state, run_);
  r.records = static_cast<long long>(r.march.steps) * (run_.node_count + 2);
  r.bytes = r.records * static_cast<long long>(textio::kRecordWidth);
  if (r.march.stop == model::StopRule::kStepLimit)
    r.step_cap_cause = !(run_.time_step > 0.0)
                           ? "a time step of 0 or less never reaches the end time"
                       : std::isnan(run_.end_time)
                           ? "a NaN end time is never reached"
                           : "the time step is too small: 5,000,000 steps reach only t = " +
                                 num(r.march.last_time);
  f_.has_forecast = true;
  if (!folder_.empty()) r.free_space_known = platform::free_space(folder_.c_str(), r.free_bytes);
  if (r.free_space_known && static_cast<unsigned long long>(r.bytes) > r.free_bytes)
    note(FindingKind::kNoRoom,
         "pevora.out would take " + std::string(r.march.estimate ? "about " : "") +
             plain_size(static_cast<unsigned long long>(r.bytes)) + ", more than the " +
             plain_size(r.free_bytes) +
             " free on the file system of this folder (as statvfs reports it; a quota is not "
             "seen): a run would fail when the file system fills");
}

// What ends the growth of an unstable mode: the forecast's stop rule.
std::string until_the_stop(const ResultForecast& r) {
  switch (r.march.stop) {
    case model::StopRule::kBlowUp: return "until the blow-up rule stops the run";
    case model::StopRule::kEndTime:
      return "until the end time stops the run, at step " + count_text(r.march.steps);
    case model::StopRule::kStepLimit: return "until the 5,000,000-step cap stops the run";
  }
  return {};
}

void Finder::warn_of_the_step() {
  const Stability& st = f_.stability;
  const ModelState& m = s_.model_state;
  if (run_.time_step < 0.0)
    warn(FindingKind::kNegativeTimeStep,
         "a negative time step, " + num(run_.time_step) +
             ": the run marches backward in time (t = " + num(run_.time_step) + ", " +
             num(run_.time_step + run_.time_step) + ", ...)")
        .item = "time_step";
  if (st.stable()) return;
  if (st.verdict == Stability::Verdict::kNotANumber) {
    if (f_.forecast.march.nan_step == 0)
      warn(FindingKind::kUnstable,
           "the step's coefficients are not all finite numbers: a NaN or an infinity in the deck, "
           "or made from its values");
    return;
  }
  const double g = st.step.growth;
  const std::string sign = st.step.alternating ? " with alternating sign " : " ";
  const std::string until = until_the_stop(f_.forecast);
  Stability alone;
  alone.verdict = judged(st.grid_alone, run_, m.step_factor);
  const bool grid_unstable = !alone.stable();
  const double explicit_part = st.r * (1.0 - 2.0 * run_.theta);
  if (grid_unstable && run_.theta < 0.5 && explicit_part > 0.5) {
    warn(FindingKind::kUnstable,
         "an unstable explicit scheme: theta = " + num(run_.theta) + " and r = " + num(st.r) +
             " (r*(1 - 2*theta) = " + num(explicit_part) + " > 1/2): the highest modes grow by " +
             factor(g, 1.0) + " a step" + sign + until);
    return;
  }
  const Placement& loss = f_.placements.back();
  if (!grid_unstable && loss.node != 0 && loss.strength != 0.0) {
    const std::string nodes = loss.first_node != loss.node
                                  ? "nodes " + std::to_string(loss.first_node) + " and " +
                                        std::to_string(loss.node)
                                  : "node " + std::to_string(loss.node);
    warn(FindingKind::kUnstable,
         "the point loss makes the scheme unstable: its coefficient " + num(loss.strength) +
             " at " + nodes + " (theta = " + num(run_.theta) +
             ", rate_factor*time_step = " + num(m.step_factor) + ") gives a mode that grows by " +
             factor(g, 1.0) + " a step" + sign + until)
        .item = "point_decay";
    return;
  }
  warn(FindingKind::kUnstable, "an unstable scheme: theta = " + num(run_.theta) +
                                   " and r = " + num(st.r) + ": a mode grows by " + factor(g, 1.0) +
                                   " a step" + sign + until);
}

void Finder::warn_of_the_forecast() {
  const Forecast& f = f_.forecast.march;
  switch (f.stop) {
    case model::StopRule::kEndTime: break;
    case model::StopRule::kBlowUp:
      warn(FindingKind::kBlowUp, "the blow-up rule would end the run at step " +
                                     count_text(f.steps) + " (t = " + num(f.last_time) +
                                     "), before the end time " + num(run_.end_time));
      break;
    case model::StopRule::kStepLimit:
      warn(FindingKind::kStepCap, "the run would go on to the 5,000,000-step cap, " +
                                      count_text(f_.forecast.bytes) +
                                      " bytes in pevora.out: " + f_.forecast.step_cap_cause);
      break;
  }
  if (f.nan_step != 0)
    warn(FindingKind::kNotANumber,
         "the profile becomes NaN at step " + count_text(f.nan_step) + " (t = " + num(f.nan_time) +
             "), first at node " + std::to_string(f.nan_node) +
             ": the blow-up rule does not see a NaN, so the run goes on writing NaN");
}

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
      e.expected = integer_item(error.group, error.item)
                       ? "a whole number within 32 bits, such as 9"
                       : "a real number within the double range, such as 0.5, 2 or 1.0e-3";
      break;
  }
  const std::string token = value_text_at(line_text(error.line), error.column);
  if (error.kind == ReadErrorKind::kSyntaxError && token.find_first_of("Oo") != std::string::npos &&
      token.find_first_of("0123456789.") != std::string::npos) {
    Finding& n = note(FindingKind::kLetterO,
                      "\"" + shown(token) + "\" holds the letter O: a zero meant?");
    n.line = error.line;
    n.column = error.column;
    n.item = e.item;
  }
  note_likely_causes(reads_done, error.line, error.group != 0);
  finish(entry.error_number);
}

void Finder::capacity_error(const std::string& what, std::int64_t line) {
  DeckError& e = f_.error;
  f_.has_error = true;
  e.stage = DeckError::Stage::kCapacity;
  e.error_number = runtime::kArrayBounds.error_number;
  e.report = runtime::kArrayBounds.text_template;
  e.line = line;
  e.capacity = what;
  note_likely_causes(s_.ends.ends.size(), 0, false);
  finish(runtime::kArrayBounds.error_number);
}

void Finder::check_file() {
  const platform::OpenResult opened = platform::open_to_look("pevora.dat");
  if (opened.handle < 0) return fail_to_open(opened.os_code);
  s_.source.attach(opened.handle);
  check_source(opened.handle);
}

void Finder::check_text(std::string_view text) {
  s_.source.attach(text);
  check_source(-1);
}

void Finder::check_source(int handle) {
  ThrowingErrors errors;
  textio::FreeFormReader reader(s_.source, errors, s_.reader_buffer);
  const auto close = [handle] {
    if (handle >= 0) platform::close_handle(handle);
  };
  try {
    read_deck(reader, run_, &s_.ends);
  } catch (const DeckFailed& failed) {
    close();
    return deck_error(failed.error);
  } catch (const RunEnded&) {
    close();
    // The capacity check before the eleventh source group.
    record_groups(s_.ends.ends.size());
    return capacity_error(
        "source_count " + std::to_string(run_.source_count) + ": a deck holds at most 10 sources",
        last_line_of(5));
  }
  close();
  record_groups(s_.ends.ends.size());
  look_at_counts();
  const std::string nodes = "node_count " + std::to_string(run_.node_count) +
                            ": the grid has 1 to 50 interior nodes";
  try {
    model::set_up_model(run_, s_.model_state);
  } catch (const RunEnded&) {
    return capacity_error(nodes, last_line_of(1));
  }
  if (run_.node_count < 1)
    return capacity_error(nodes + " (the first solve fails)", last_line_of(1));
  record_grid();
  judge_stability();
  const auto counts_warned = static_cast<std::ptrdiff_t>(f_.warnings.size());
  for (std::int32_t j = 1; j <= sources(); ++j)
    place("source " + std::to_string(j), run_.source_position[j], run_.source_strength[j], false);
  place("the point loss", run_.point_position, run_.point_decay, true);
  try {
    make_forecast();
  } catch (const RunEnded&) {
    return capacity_error(nodes, last_line_of(1));
  }
  // The warnings in the order of the text: the counts, the step (whose
  // words follow the forecast's stop rule), the placements, the forecast.
  const auto placed = static_cast<std::ptrdiff_t>(f_.warnings.size());
  warn_of_the_step();
  std::rotate(f_.warnings.begin() + counts_warned, f_.warnings.begin() + placed, f_.warnings.end());
  warn_of_the_forecast();
  note_likely_causes(s_.ends.ends.size(), 0, false);
  finish(0);
}

CheckFindings checked(std::string_view* text, std::string folder) {
  CheckFindings findings;
  const auto storage = std::make_unique<CheckStorage>();
  runtime::set_end_hook(throw_run_end);
  Finder finder(findings, *storage, std::move(folder));
  try {
    if (text != nullptr) finder.check_text(*text);
    else finder.check_file();
  } catch (...) {
    runtime::set_end_hook(nullptr);
    throw;
  }
  runtime::set_end_hook(nullptr);
  return findings;
}

}  // namespace

CheckFindings check_findings() { return checked(nullptr, current_folder()); }

CheckFindings check_findings_of(std::string_view deck_text, const std::string& folder) {
  return checked(&deck_text, folder);
}

}  // namespace pevora::driver
