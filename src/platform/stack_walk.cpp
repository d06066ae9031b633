// The call stack through the compiler's libbacktrace (unwinding and DWARF line
// tables) and the list of loaded objects for the image names, which a static
// executable has too.
#include "platform/stack_walk.h"

#include <link.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <backtrace.h>

#include <cstring>

namespace pevora::platform {

namespace {

struct Walk {
  bool (*visit)(const Frame& frame, void* context);
  void* context;
  int frames;
};

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// The main executable's link-map entry has an empty name; its file is the
// one /proc/self/exe leads to. Looked up once, by whichever thread reports
// first.
const char* executable_name() {
  static char path[4096];
  static const char* const name = [] {
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return static_cast<const char*>(nullptr);
    path[n] = '\0';
    return base_name(path);
  }();
  return name;
}

struct ImageSearch {
  std::uintptr_t pc;
  const char* name = nullptr;
  bool found = false;
};

int find_image(dl_phdr_info* info, std::size_t, void* data) {
  ImageSearch& search = *static_cast<ImageSearch*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (search.pc >= start && search.pc - start < segment.p_memsz) {
      search.found = true;
      search.name = info->dlpi_name;
      return 1;
    }
  }
  return 0;
}

// The loaded object whose segments hold `pc`: the executable itself (an
// empty name; in a static build that is also where the C library's code
// lives) or a shared library by its file name.
const char* image_of(std::uintptr_t pc) {
  ImageSearch search{pc};
  dl_iterate_phdr(&find_image, &search);
  if (!search.found) return nullptr;
  if (search.name == nullptr || search.name[0] == '\0') return executable_name();
  return base_name(search.name);
}

// Missing debug information still leaves the frames with their addresses;
// only a walk that yields no frame at all counts as failed.
void on_error(void*, const char*, int) {}

int on_frame(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
  Walk& walk = *static_cast<Walk*>(data);
  if (pc == 0 || pc == static_cast<std::uintptr_t>(-1)) return 0;
  Frame frame;
  frame.pc = pc;
  frame.image = image_of(pc);
  frame.function = function;
  frame.file = file;
  frame.line = line;
  ++walk.frames;
  return walk.visit(frame, walk.context) ? 0 : 1;
}

// A walk that runs out of stack (a small stack limit: reading the line
// tables takes far more than the run itself) or meets damaged debug
// information faults; the fault, taken on a stack of its own, ends the walk
// there, and the frames visited so far stand. The run leaves the faults at
// their default action; only a report takes them, and only a walk ends
// early by them.
sigjmp_buf walk_fault;
alignas(16) char fault_stack[64 * 1024];
volatile sig_atomic_t walking = 0;

// A fault outside a walk takes its default course: the signal, sent again
// at its default action, ends the process once the handler returns.
extern "C" void on_walk_fault(int signal_number) {
  if (walking != 0) siglongjmp(walk_fault, 1);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

bool guard_faults = false;
bool guard_armed = false;

}  // namespace

void guard_stack_walks() {
  stack_t alternate{};
  alternate.ss_sp = fault_stack;
  alternate.ss_size = sizeof fault_stack;
  guard_faults = sigaltstack(&alternate, nullptr) == 0;
}

void arm_stack_walk_guard() {
  if (!guard_faults || guard_armed) return;
  // Static, so that arming takes as little of a small stack as it can.
  static struct sigaction on_fault;
  on_fault = {};
  on_fault.sa_handler = on_walk_fault;
  sigemptyset(&on_fault.sa_mask);
  on_fault.sa_flags = SA_ONSTACK;
  sigaction(SIGSEGV, &on_fault, nullptr);
  sigaction(SIGBUS, &on_fault, nullptr);
  guard_armed = true;
}

bool walk_stack(bool (*visit)(const Frame& frame, void* context), void* context) {
  // Created once, for use by any thread: runs on several threads of one
  // process (the Python package's) may report at the same time.
  static backtrace_state* const state = backtrace_create_state(nullptr, 1, on_error, nullptr);
  if (state == nullptr) return false;
  if (!guard_armed) {
    Walk walk{visit, context, 0};
    backtrace_full(state, 0, on_frame, on_error, &walk);
    return walk.frames > 0;
  }
  // The program's single thread: a fault while walking ends the walk.
  // Static, so that what the walk counted survives the jump back.
  static Walk walk;
  walk = Walk{visit, context, 0};
  if (sigsetjmp(walk_fault, 1) == 0) {
    walking = 1;
    backtrace_full(state, 0, on_frame, on_error, &walk);
  }
  walking = 0;
  return walk.frames > 0;
}

}  // namespace pevora::platform
