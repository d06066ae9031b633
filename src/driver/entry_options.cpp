#include "driver/entry_options.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "build_info.h"

namespace pevora::driver {
namespace {

constexpr char kUsage[] =
    "Usage: pevora\n"
    "       pevora --help | --version\n"
    "\n"
    "Runs the input deck pevora.dat of the current folder: reads it, marches the\n"
    "profile in time and writes every step's profile to the result file\n"
    "pevora.out beside it. A missing file of either name is created empty; an\n"
    "existing pevora.out is replaced from the run's first record on. A normal run\n"
    "prints nothing and exits with status 0; a failed run prints one report on\n"
    "standard error and exits with the error's number.\n"
    "\n"
    "--help and --version, each given as the only argument, print this text or\n"
    "the version and touch no file. Any other argument is ignored: the deck is run.\n"
    "\n"
    "To read the result file into other tools: pevora-table; to draw it:\n"
    "pevora-plot. The manual: man pevora (doc/pevora.1 in the source tree,\n"
    "share/man/man1/pevora.1 under the installation prefix).\n";

bool print(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

}  // namespace

bool answer_entry_option(int argc, const char* const* argv, int& status) {
  if (argc != 2) return false;
  std::string text;
  if (std::strcmp(argv[1], "--help") == 0) {
    text = kUsage;
  } else if (std::strcmp(argv[1], "--version") == 0) {
    text = version_line("pevora");
  } else {
    return false;
  }
  status = print(text) ? 0 : 1;
  return true;
}

}  // namespace pevora::driver
