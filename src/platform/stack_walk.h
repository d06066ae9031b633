// Walking and symbolising the call stack for the table of a severe report.
#pragma once

#include <cstdint>

namespace pevora::platform {

struct Frame {
  std::uintptr_t pc = 0;
  const char* image = nullptr;     // file name without directory, or nullptr if unknown
  const char* function = nullptr;  // symbol, or nullptr
  const char* file = nullptr;      // source file as the line tables name it, or nullptr
  int line = 0;                    // 0 if unknown
};

// Calls visit for every frame of the caller's stack, innermost first, inlined
// calls as frames of their own; stops when visit returns false. Returns false
// when the stack cannot be walked at all.
bool walk_stack(bool (*visit)(const Frame& frame, void* context), void* context);

// From here on a walk that faults (out of stack, damaged debug information)
// ends there instead of taking the process down: it takes SIGSEGV and SIGBUS
// for the walk's duration, on a stack of its own, so it is for a
// single-threaded program that owns its signals, not for a library in
// another's process.
void guard_stack_walks();

}  // namespace pevora::platform
