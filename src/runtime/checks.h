// The capacity check: all that the computing code sees of the run's reports.
#pragma once

#include <cstdint>
#include <source_location>

namespace pevora::runtime {

// Where a check stands in the source. Compilers whose standard library lacks
// std::source_location (clang 14 with libstdc++ 12, which builds the fuzzer)
// get the same two members from the compiler's own builtins.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          std::uint_least32_t line = __builtin_LINE()) noexcept {
    return SourceLocation{file, line};
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  const char* file_ = "";
  std::uint_least32_t line_ = 0;
};
#endif

// Ends the run with error 161. `where` is the statement that failed its
// check: the innermost line of the call-stack table names it even where the
// optimiser has merged the calls of several checks into one.
[[noreturn]] void report_capacity_error(SourceLocation where = SourceLocation::current());

// Ends the run with error 161 unless low <= index <= high. Call it before the
// access it guards, so that a failing statement changes nothing.
inline void check_index(long long index, long long low, long long high,
                        SourceLocation where = SourceLocation::current()) {
  if (index < low || index > high) [[unlikely]]
    report_capacity_error(where);
}

}  // namespace pevora::runtime
