#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace pevora::platform {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// The mapping's length: whole huge pages, the last one partly filled (a
// tail of small pages costs as many faults as the rest of the block).
std::size_t mapped_length(std::size_t bytes) { return round_up(bytes, kHugePage); }

}  // namespace

void* map_block(std::size_t bytes) {
  const std::size_t length = mapped_length(bytes);
  // Room for the boundary: map a huge page more and give back what lies
  // before the boundary and after the block.
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = round_up(begin, kHugePage);
  if (start > begin) munmap(raw, start - begin);
  const std::uintptr_t end = begin + length + kHugePage;
  if (end > start + length) munmap(reinterpret_cast<void*>(start + length), end - start - length);
#if defined(MADV_HUGEPAGE)
  madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(start);
}

void unmap_block(void* start, std::size_t bytes) { munmap(start, mapped_length(bytes)); }

}  // namespace pevora::platform
