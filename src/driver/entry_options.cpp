/*
 * Answers the argument lists that ask for text instead of a run. Only argv[1] is compared with the
 * option names, and the argument count then separates a proper request from a usage error. main
 * puts its arguments to answer_entry_option first and to asks_for_check afterwards, so --check
 * with a further argument has already ended with status 2 when the second question comes.
 */
#include "driver/entry_options.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "build_info.h"

namespace pevora::driver {
namespace {

constexpr char kUsage[] =
    "Usage: pevora\n"
    "       pevora --check | --help | --version\n"
    "\n"
    "Runs the input deck pevora.dat of the current folder: reads it, marches the\n"
    "profile in time and writes every step's profile to the result file\n"
    "pevora.out beside it. A missing file of either name is created empty; an\n"
    "existing pevora.out is replaced from the run's first record on. A normal run\n"
    "prints nothing and exits with status 0; a failed run prints one report on\n"
    "standard error and exits with the error's number.\n"
    "\n"
    "--check reads pevora.dat and tells what a run would do: the deck's values,\n"
    "the grid, where each source and the point loss act, how many steps, records\n"
    "and bytes the result file would get and which rule ends the run, and the\n"
    "warnings; or the error a run would end with, and where in the deck. It\n"
    "creates and writes nothing and looks at neither pevora.out nor the locks.\n"
    "Exit status: 0 nothing to warn about, 1 warnings, else the error's number.\n"
    "\n"
    "--help and --version print this text or the version and touch no file.\n"
    "--check, --help and --version are understood only as the one argument;\n"
    "with any further argument they are a usage error (status 2). Any other\n"
    "argument is ignored: the deck is run.\n"
    "\n"
    "To read the result file into other tools: pevora-table; to draw it:\n"
    "pevora-plot. The manual: man pevora (doc/pevora.1 in the source tree,\n"
    "share/man/man1/pevora.1 under the installation prefix).\n";

constexpr char kUsageLine[] = "usage: pevora [--check | --help | --version]\n";

bool print(const std::string& text) {
  // fwrite may only fill the stream's buffer, so the flush is what brings out a late failure such
  // as a full disk. After a short write it is skipped.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

bool is_entry_option(const char* argument) {
  return std::strcmp(argument, "--check") == 0 || std::strcmp(argument, "--help") == 0 ||
         std::strcmp(argument, "--version") == 0;
}

}  // namespace

bool answer_entry_option(int argc, const char* const* argv, int& status) {
  // The count is tested first because argv[1] is null when the program is started without
  // arguments, and strcmp must not see that.
  if (argc < 2 || !is_entry_option(argv[1])) return false;
  // "pevora --help x" has argc 3 and ends here; "pevora x --help" already returned false above.
  if (argc > 2) {
    std::fputs(kUsageLine, stderr);
    status = 2;
    return true;
  }
  std::string text;
  if (std::strcmp(argv[1], "--help") == 0) {
    text = kUsage;
  } else if (std::strcmp(argv[1], "--version") == 0) {
    text = version_line("pevora");
  } else {
    // `status` is left unassigned on a false return, so callers may use it only after true.
    return false;  // --check
  }
  status = print(text) ? 0 : 1;
  return true;
}

bool asks_for_check(int argc, const char* const* argv) {
  return argc == 2 && std::strcmp(argv[1], "--check") == 0;
}

}  // namespace pevora::driver
