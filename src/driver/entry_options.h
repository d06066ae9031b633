// The questions pevora answers instead of running the deck, each given as
// the only argument: --help, --version and --check. With any further
// argument they are a usage error. Every other argument list is no option:
// it is ignored and the deck is run.
#pragma once

namespace pevora::driver {

// When argv[1] is --help or --version alone: prints the usage or the version
// on standard output, touches no file, and returns true with `status` 0 (1
// when standard output refused the text). When argv[1] is --check, --help or
// --version with a further argument: prints a one-line usage on standard
// error and returns true with `status` 2. Otherwise returns false and does
// nothing (--check alone is the caller's: see asks_for_check).
bool answer_entry_option(int argc, const char* const* argv, int& status);

// Whether argv is exactly {program, "--check"}.
bool asks_for_check(int argc, const char* const* argv);

}  // namespace pevora::driver
