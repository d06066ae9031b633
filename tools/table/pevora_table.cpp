// pevora-table: writes pevora result files as one CSV table that numpy,
// pandas, R, gnuplot, awk and spreadsheets all read to the same values.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "build_info.h"
#include "result_table.h"
#include "table_output.h"
#include "textio/exponent_formatter.h"
#include "textio/result_steps.h"
#include "textio/shown_text.h"

namespace {

using pevora::table::fail;

constexpr char kUsage[] =
    "Usage: pevora-table [--wide] [--skip-failed] [--skip-stale] [-o FILE] RESULT-FILE...\n"
    "       pevora-table --help | --version\n"
    "\n"
    "Writes pevora result files (pevora.out) as one CSV table: a header line, then\n"
    "one row per record (time,x,u), or with --wide one row per step (time and one\n"
    "column per node position). With several files a first column, case, names\n"
    "each file's folder. Numbers keep the seven digits of the result file and\n"
    "always carry the exponent letter (0.3497479E-100); non-finite values are\n"
    "nan, inf and -inf.\n"
    "\n"
    "  -o, --output FILE  write the table to FILE instead of standard output; FILE\n"
    "                     changes only once the whole table is written\n"
    "      --wide         one row per step instead of one per record\n"
    "      --skip-failed  leave out, with a warning, each file that holds no whole\n"
    "                     record (a run that failed before its first record); warn\n"
    "                     of each file older than its folder's pevora.dat (the\n"
    "                     result of an earlier deck, whose re-run failed) and keep it\n"
    "      --skip-stale   leave out, with a warning, each file older than its\n"
    "                     folder's pevora.dat\n"
    "  -h, --help         print this text\n"
    "      --version      print the version\n"
    "\n"
    "Every record is checked; a file that is not a result file is refused with\n"
    "its record number and the reason. A last record cut short (a killed run) is\n"
    "left out with a warning. The table never goes over an input file or under\n"
    "the name pevora.dat or pevora.out.\n"
    "\n"
    "Exit status: 0 when the table is written, 1 when a file is not a result file\n"
    "or cannot be read or written, 2 for a usage error. The manual: man pevora-table.\n";

struct Options {
  bool wide = false;
  bool skip_failed = false;
  bool skip_stale = false;
  std::string output;
  std::vector<std::string> files;
};

[[noreturn]] void usage_error(const std::string& message) {
  fail(2, message + "\nTry 'pevora-table --help' for more information.");
}

void print_and_exit(const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                       std::fflush(stdout) == 0;
  std::exit(written ? 0 : 1);
}

Options parse_options(int argc, char** argv) {
  Options options;
  bool output_given = false;
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (only_files || arg.size() < 2 || arg[0] != '-') {
      options.files.push_back(arg);
    } else if (arg == "--") {
      only_files = true;
    } else if (arg == "-h" || arg == "--help") {
      print_and_exit(kUsage);
    } else if (arg == "--version") {
      print_and_exit(pevora::version_line("pevora-table"));
    } else if (arg == "--wide") {
      options.wide = true;
    } else if (arg == "--skip-failed") {
      options.skip_failed = true;
    } else if (arg == "--skip-stale") {
      options.skip_stale = true;
    } else if (arg == "-o" || arg == "--output" || arg.rfind("--output=", 0) == 0 ||
               arg.rfind("-o", 0) == 0) {
      if (output_given) usage_error("-o is given twice");
      output_given = true;
      if (arg == "-o" || arg == "--output") {
        if (i + 1 == argc) usage_error(arg + " needs a file name");
        options.output = argv[++i];
      } else {
        options.output = arg.substr(arg[1] == 'o' ? 2 : 9);
      }
      if (options.output.empty()) usage_error("-o needs a file name");
    } else {
      usage_error("unknown option " + arg);
    }
  }
  if (options.files.empty()) usage_error("no result file given");
  return options;
}

// A CSV field: quoted, with its quotes doubled, when it holds a comma, a
// quote, a line end, or blanks at an end.
std::string csv_field(const std::string& text) {
  const bool plain = text.find_first_of(",\"\r\n") == std::string::npos &&
                     (text.empty() || (text.front() != ' ' && text.back() != ' '));
  if (plain) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The case of each file: its folder as given ("study/case-001", "." for a
// bare name), or its whole path as given when two files share a folder.
std::vector<std::string> case_names(const std::vector<std::string>& files) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  bool unique = true;
  for (const auto& file : files) {
    std::string folder = std::filesystem::path(file).parent_path().string();
    if (folder.empty()) folder = ".";
    unique = seen.insert(folder).second && unique;
    names.push_back(folder);
  }
  if (!unique) names = files;
  for (auto& name : names) name = csv_field(name);
  return names;
}

// The files given that are regular files of fewer bytes than one record: the
// empty pevora.out of a run that failed before its first record, or a few
// bytes of one. Other files (pipes) are judged as they are read.
std::vector<std::size_t> files_without_records(const std::vector<std::string>& files) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat s {};
    if (stat(files[i].c_str(), &s) == 0 && S_ISREG(s.st_mode) &&
        static_cast<std::size_t>(s.st_size) < pevora::textio::kRecordWidth)
      found.push_back(i);
  }
  return found;
}

bool older(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Whether `file` is a regular file last written before the pevora.dat of its
// folder was: the result of an earlier deck. A run that writes records
// rewrites the file, so only one that fails before its first record (the
// deck edited, now with a mistake) leaves the earlier result in place. A
// copy, a checkout or a clock that differs between nodes can make a good
// result look older too, which is why leaving such files out is an option.
// Times as fine as the file system keeps them; equal times are not older.
bool older_than_its_deck(const std::string& file) {
  struct stat result {
  }, deck{};
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  const std::string deck_path =
      (folder.empty() ? std::filesystem::path("pevora.dat") : folder / "pevora.dat").string();
  return stat(file.c_str(), &result) == 0 && S_ISREG(result.st_mode) &&
         stat(deck_path.c_str(), &deck) == 0 && S_ISREG(deck.st_mode) &&
         older(result.st_mtim, deck.st_mtim);
}

// With --skip-failed or --skip-stale, each file to be read that is older
// than its folder's deck is named: kept with --skip-failed alone, left out
// with --skip-stale. Returns whether one was left out.
bool judge_stale_files(const Options& options, std::vector<bool>& read) {
  if (!options.skip_failed && !options.skip_stale) return false;
  bool left_out = false;
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    if (!read[i] || !older_than_its_deck(options.files[i])) continue;
    const std::string shown = pevora::textio::shown_text(options.files[i]);
    const std::string why = "older than its folder's pevora.dat: the result of an earlier deck";
    if (options.skip_stale) {
      read[i] = false;
      left_out = true;
      pevora::table::warn(shown + ": left out: " + why);
    } else {
      pevora::table::warn(shown + ": " + why + ", kept (--skip-stale leaves it out)");
    }
  }
  return left_out;
}

// Without --skip-failed, every file that holds no whole record is named
// before the tool ends; with it, each is left out with a warning, and only
// a list of nothing but such files is refused. Whether each file is read.
std::vector<bool> files_holding_records(const Options& options) {
  std::vector<bool> read(options.files.size(), true);
  const std::vector<std::size_t> empty = files_without_records(options.files);
  if (empty.empty()) return read;
  std::vector<std::string> refusals;
  for (const std::size_t i : empty) {
    read[i] = false;
    const auto bytes = static_cast<std::size_t>(std::filesystem::file_size(options.files[i]));
    const std::string reason = pevora::textio::no_whole_record_reason(bytes);
    const std::string shown = pevora::textio::shown_text(options.files[i]);
    if (options.skip_failed) pevora::table::warn(shown + ": left out: " + reason);
    else refusals.push_back(shown + ": not a pevora result file: " + reason);
  }
  const bool others = empty.size() < options.files.size();
  if (!options.skip_failed) {
    if (others)
      refusals.push_back((empty.size() == 1 ? std::string("this file holds")
                                            : std::to_string(empty.size()) + " files hold") +
                         " no whole record (what a run that fails before its first record leaves); "
                         "--skip-failed leaves such files out of the table");
    std::string message = refusals[0];
    for (std::size_t k = 1; k < refusals.size(); ++k)
      message += "\n" + std::string(pevora::table::kProgram) + ": " + refusals[k];
    fail(1, message);
  }
  if (!others) fail(1, "no file given holds a whole record: there is no table to write");
  return read;
}

// The files that go into the table: those holding records, less the stale
// ones with --skip-stale. Whether each file is read.
std::vector<bool> files_to_read(const Options& options) {
  std::vector<bool> read = files_holding_records(options);
  if (judge_stale_files(options, read) && std::find(read.begin(), read.end(), true) == read.end())
    fail(1, "every file given was left out: there is no table to write");
  return read;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  pevora::table::TableOutput out(options.output, options.files);
  const bool with_case = options.files.size() > 1;
  const std::vector<std::string> cases = case_names(options.files);
  const std::vector<bool> read = files_to_read(options);
  pevora::table::ResultTable table(out, options.wide, with_case, options.skip_failed);
  bool rows = false;
  for (std::size_t i = 0; i < options.files.size(); ++i)
    if (read[i]) rows = table.add_file(options.files[i], cases[i]) || rows;
  if (!rows) fail(1, "no file given holds a whole record: there is no table to write");
  table.finish();
  out.finish();
  return 0;
}
