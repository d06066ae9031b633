// One verdict on a result file's steps: the step reader itself, pevora-table
// --wide and pevora.read accept and refuse the same bytes, for the same
// reason, and leave out the same records.
#include "textio/result_steps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "textio/exponent_formatter.h"

namespace {

using pevora::testing::RunResult;
using pevora::testing::ScratchDir;
using pevora::textio::kRecordWidth;

// What a reader made of a file: its steps and records per step, or why it
// refused the file; and the warnings, without the path in front.
struct Verdict {
  bool accepted = false;
  std::size_t steps = 0;
  std::size_t width = 0;
  std::string reason;
  std::vector<std::string> notes;

  bool operator==(const Verdict&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Verdict& v) {
  if (v.accepted) out << v.steps << " steps of " << v.width;
  else out << "refused: " << v.reason;
  for (const auto& note : v.notes) out << "; note: " << note;
  return out;
}

Verdict accepted(std::size_t steps, std::size_t width, std::vector<std::string> notes = {}) {
  return {true, steps, width, "", std::move(notes)};
}

Verdict refused(std::string reason) { return {false, 0, 0, std::move(reason), {}}; }

std::string record(double t, double x, double u) {
  const auto r = pevora::textio::format_record(t, x, u);
  return std::string(r.data(), r.size());
}

// `steps` steps of `width` records at positions 0 .. 1, the ends 0 and the
// interior 0.5; time_step 0 keeps one time throughout.
std::string steps_of(std::size_t width, std::size_t steps, double time_step = 0.01) {
  std::string file;
  double time = 0.0;
  for (std::size_t k = 0; k < steps; ++k) {
    time += time_step;
    for (std::size_t i = 0; i < width; ++i) {
      const bool end = i == 0 || i + 1 == width;
      file += record(time, static_cast<double>(i) / static_cast<double>(width - 1),
                     end ? 0.0 : 0.5);
    }
  }
  return file;
}

struct Counter {
  void first_step(const char*, std::size_t) {}
  void take(const char*, std::size_t node, double) { steps += node == 0; }
  std::size_t steps = 0;
};

Verdict of_reader(const std::string& file) {
  Counter counter;
  pevora::textio::StepReader reader;
  const std::size_t whole = file.size() / kRecordWidth;
  bool good = true;
  for (std::size_t i = 0; i < whole && good; ++i)
    good = reader.take(file.data() + i * kRecordWidth, counter);
  good = good &&
         reader.finish(file.data() + whole * kRecordWidth, file.size() % kRecordWidth, counter);
  if (!good) return {false, 0, 0, reader.reason(), {}};
  return {true, counter.steps - (reader.left_out() > 0), reader.step_records(), "", reader.notes()};
}

// The text after `prefix` on each line of `text` that starts with it.
std::vector<std::string> after(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  return found;
}

constexpr char kRefused[] = "not a pevora result file: ";

Verdict of_table(const ScratchDir& dir) {
  const RunResult r = pevora::testing::run_program(PEVORA_TABLE_BINARY, {"--wide", "run.out"},
                                                   dir.path());
  Verdict v;
  v.notes = after(r.err, "pevora-table: run.out: ");
  if (r.exit_status != 0) {
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_EQ(v.notes.size(), 1u) << r.err;
    v.reason = v.notes.empty() ? r.err : v.notes.back().substr(sizeof kRefused - 1);
    v.notes.clear();
    return v;
  }
  const std::vector<std::string> rows = after(r.out, "");
  v.accepted = true;
  v.steps = rows.size() - 1;
  v.width = static_cast<std::size_t>(std::count(rows[0].begin(), rows[0].end(), ','));
  return v;
}

// pevora.read in the package's interpreter: "steps S W", or "refused ...",
// then "note ..." per warning.
constexpr char kReadScript[] = R"(import sys, warnings
import pevora
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    try:
        r = pevora.read("run.out")
        print("steps", r.steps, r.x.shape[0])
    except ValueError as e:
        print("refused", e)
for w in caught:
    print("note", w.message)
)";

bool can_run_package() {
  // A sanitizer build's package needs the sanitizer's run-time loaded first,
  // which the Python tests' own runner sees to.
  return !PEVORA_SANITIZED_BINARY && access(PEVORA_PYTHON, X_OK) == 0 &&
         access(PEVORA_PYTHON_PACKAGE_DIR "/pevora/__init__.py", R_OK) == 0;
}

Verdict of_package(const ScratchDir& dir) {
  const RunResult r = pevora::testing::run_program(
      "/usr/bin/env",
      {"PYTHONPATH=" PEVORA_PYTHON_PACKAGE_DIR, "PYTHONDONTWRITEBYTECODE=1", PEVORA_PYTHON, "-c",
       kReadScript},
      dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  Verdict v;
  for (const auto& note : after(r.out, "note run.out: ")) v.notes.push_back(note);
  const auto steps = after(r.out, "steps ");
  const auto refused = after(r.out, std::string("refused run.out: ") + kRefused);
  if (!steps.empty()) {
    v.accepted = true;
    std::istringstream(steps[0]) >> v.steps >> v.width;
  } else if (!refused.empty()) {
    v.reason = refused[0];
  } else {
    ADD_FAILURE() << r.out << r.err;
  }
  return v;
}

TEST(ResultSteps, ReaderTableAndPackageGiveOneVerdict) {
  const std::string good = steps_of(5, 2);
  std::string late_time = good;  // the second step's third record keeps the first step's time
  late_time.replace(7 * kRecordWidth + 1, 14, record(0.01, 0, 0).substr(1, 14));
  std::string bad_time = good;  // a later step's time that is no field, not merely another time
  bad_time.replace(7 * kRecordWidth + 1, 14, " 0.1000000E+1x");
  std::string warm_end = good;  // the second step's left end away from 0...
  warm_end.replace(5 * kRecordWidth + 31, 14, record(0, 0, 0.5).substr(31, 14));
  std::string warm_right_end = good;  // and its right end
  warm_right_end.replace(9 * kRecordWidth + 31, 14, record(0, 0, 0.5).substr(31, 14));
  std::string shifted;  // every step from 0.1 on
  for (int k = 1; k <= 2; ++k)
    for (int i = 1; i <= 5; ++i) shifted += record(0.01 * k, 0.1 * i, i == 5 ? 0.0 : 0.5);
  const std::string no_right_end = steps_of(5, 2).substr(0, 4 * kRecordWidth) +
                                   steps_of(5, 2).substr(5 * kRecordWidth, 4 * kRecordWidth);
  const std::string cut_step =
      "the last 2 records do not make a whole step of 5 records and are left out";
  const std::string no_step_end =
      "its first 53 records hold one time and no end of a step (a right end, then a left end): a "
      "step holds 3 to 52 records";
  const struct {
    const char* what;
    std::string file;
    Verdict verdict;
  } cases[] = {
      {"good", good, accepted(2, 5)},
      {"one interior node", steps_of(3, 4), accepted(4, 3)},
      {"fifty interior nodes", steps_of(52, 2), accepted(2, 52)},
      {"one time throughout", steps_of(5, 3, 0.0), accepted(3, 5)},
      {"a NaN time", steps_of(5, 3, std::nan("")), accepted(3, 5)},
      {"a run killed inside a record", good.substr(0, 7 * kRecordWidth + 20),
       accepted(1, 5,
                {"the file ends inside record 8 (20 bytes of 47); that cut record is left out",
                 cut_step})},
      {"a run killed between records", good.substr(0, 8 * kRecordWidth),
       accepted(1, 5,
                {"the last 3 records do not make a whole step of 5 records and are left out"})},
      {"steps of 2 records", steps_of(2, 3),
       refused(
           "its first step (the records of the first time) holds 2 records; a step holds 3 to 52")},
      {"steps of 53 records", steps_of(53, 2), refused(no_step_end)},
      {"steps of 60 records", steps_of(60, 2), refused(no_step_end)},
      {"steps of 60 records at one time", steps_of(60, 2, 0.0), refused(no_step_end)},
      {"a step not starting at position 0", shifted,
       refused(
           "record 1: it begins a step but is not the rod's left end, which stands at position 0 "
           "with value 0")},
      {"a step whose last position is not the rod's end", no_right_end,
       refused("record 4: it ends a step of 4 records but is not the rod's right end, whose value "
               "is 0")},
      {"a time that leaves its step", late_time,
       refused(
           "record 8: its time differs from that of record 6, the first of its step: the records "
           "do not form steps of 5")},
      {"a time field that is no number", bad_time,
       refused(
           "record 8: its time field \" 0.1000000E+1x\" is not a number in the form of the result "
           "file")},
      {"a left end whose value is not 0", warm_end,
       refused(
           "record 6: it begins a step but is not the rod's left end, which stands at position 0 "
           "with value 0")},
      {"a right end whose value is not 0", warm_right_end,
       refused("record 10: it ends a step of 5 records but is not the rod's right end, whose value "
               "is 0")},
      {"a run killed inside its first step", good.substr(0, 4 * kRecordWidth + 30),
       refused(
           "record 4: the file ends inside its first step: this record is not the rod's right end, "
           "whose value is 0")},
      {"junk after the records", good + "junk",
       refused(
           "its size is not a whole number of 47-byte records, and its last 4 bytes are not the "
           "start of a record")},
      {"no whole record", good.substr(0, 30), refused("it holds no whole record, only 30 bytes")},
  };
  // The package's column wherever it is built and runs on its own.
  const bool package = can_run_package();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("run.out", c.file);
    EXPECT_EQ(of_reader(c.file), c.verdict);
    EXPECT_EQ(of_table(dir), c.verdict);
    if (package) {
      EXPECT_EQ(of_package(dir), c.verdict);
    }
  }
}

}  // namespace
