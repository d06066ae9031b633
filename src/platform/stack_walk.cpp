// The call stack through the compiler's libbacktrace (unwinding and DWARF line
// tables) and the dynamic linker's module lookup for the image names.
#include "platform/stack_walk.h"

#include <dlfcn.h>
#include <link.h>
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
// one /proc/self/exe leads to.
const char* executable_name() {
  static char path[4096];
  static const char* name = nullptr;
  if (name == nullptr) {
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return nullptr;
    path[n] = '\0';
    name = base_name(path);
  }
  return name;
}

const char* image_of(std::uintptr_t pc) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(pc), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) == 0 ||
      map == nullptr)
    return nullptr;
  if (map->l_name == nullptr || map->l_name[0] == '\0') return executable_name();
  return base_name(map->l_name);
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

}  // namespace

bool walk_stack(bool (*visit)(const Frame& frame, void* context), void* context) {
  // Created once; single-threaded, since only the driver's thread reports.
  static backtrace_state* state = backtrace_create_state(nullptr, 0, on_error, nullptr);
  if (state == nullptr) return false;
  Walk walk{visit, context, 0};
  backtrace_full(state, 0, on_frame, on_error, &walk);
  return walk.frames > 0;
}

}  // namespace pevora::platform
