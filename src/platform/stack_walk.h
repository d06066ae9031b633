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

// Makes walks guardable: a walk that faults (out of stack, damaged debug
// information) ends there instead of taking the process down, once the
// guard is armed. Sets up the stack the faults are taken on, and nothing
// else: the run's faults keep their default action. For a single-threaded
// program that owns its signals, not for a library in another's process.
void guard_stack_walks();

// Arms the guard, for a report that is about to walk the stack and end the
// process: from here on SIGSEGV and SIGBUS end a walk under way and take
// their default course anywhere else. Called before the report goes deep,
// so that arming takes little of a small stack. Does nothing without
// guard_stack_walks().
void arm_stack_walk_guard();

}  // namespace pevora::platform
