// Test seam: replaces the final step of every report, ending the process.
#pragma once

#include <string_view>

namespace pevora::runtime {

// The hook receives the exit status and the complete report text (empty for a
// normal end) and must not return: a test or fuzzer throws. With a hook set,
// nothing is written to the standard error stream and no connection is closed.
using EndHook = void (*)(int exit_status, std::string_view report);
void set_end_hook(EndHook hook);

}  // namespace pevora::runtime
