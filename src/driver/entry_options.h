// The two questions pevora answers instead of running, each only when it is
// the one argument: --help and --version. Any other argument, these among
// others included, is no option: it is ignored and the deck is run.
#pragma once

namespace pevora::driver {

// When argv is exactly {program, "--help"} or {program, "--version"}: prints
// the usage or the version on standard output, touches no file, and returns
// true with `status` 0 (1 when standard output refused the text). Otherwise
// returns false and does nothing.
bool answer_entry_option(int argc, const char* const* argv, int& status);

}  // namespace pevora::driver
