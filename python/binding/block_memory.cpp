#include "block_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace pevora::python {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// The mapping's length: whole huge pages, the last one partly filled (a
// tail of small pages costs as many faults as the rest of the block).
std::size_t mapped_length(std::size_t bytes) { return round_up(bytes, kHugePage); }

// The blocks kept for reuse, and the length of every block handed out again
// (whose user may ask for less than it holds).
struct KeptBlocks {
  std::mutex mutex;
  std::size_t bound = 0;
  std::vector<std::pair<void*, std::size_t>> kept;  // start, mapped length
  std::unordered_map<void*, std::size_t> reissued;  // start, mapped length
};

KeptBlocks& kept_blocks() {
  static KeptBlocks* blocks = new KeptBlocks;  // never destroyed: blocks outlive static ends
  return *blocks;
}

}  // namespace

void* take_block(std::size_t bytes) {
  const std::size_t length = mapped_length(bytes);
  KeptBlocks& k = kept_blocks();
  {
    const std::lock_guard<std::mutex> locked(k.mutex);
    auto best = k.kept.end();
    for (auto it = k.kept.begin(); it != k.kept.end(); ++it)
      if (it->second >= length && (best == k.kept.end() || it->second < best->second)) best = it;
    if (best != k.kept.end()) {
      const std::pair<void*, std::size_t> block = *best;
      k.kept.erase(best);
      if (block.second != length) k.reissued.emplace(block.first, block.second);
      return block.first;
    }
  }
  return map_block(bytes);
}

void give_block(void* start, std::size_t bytes) {
  std::size_t length = mapped_length(bytes);
  KeptBlocks& k = kept_blocks();
  {
    const std::lock_guard<std::mutex> locked(k.mutex);
    if (!k.reissued.empty()) {
      const auto it = k.reissued.find(start);
      if (it != k.reissued.end()) {
        length = it->second;
        k.reissued.erase(it);
      }
    }
    if (k.kept.size() < k.bound) {
      k.kept.emplace_back(start, length);
      return;
    }
  }
  munmap(start, length);
}

BlockReuse::BlockReuse(std::size_t bound) : bound_(bound) {
  KeptBlocks& k = kept_blocks();
  const std::lock_guard<std::mutex> locked(k.mutex);
  k.bound += bound_;
}

BlockReuse::~BlockReuse() {
  KeptBlocks& k = kept_blocks();
  std::vector<std::pair<void*, std::size_t>> freed;
  {
    const std::lock_guard<std::mutex> locked(k.mutex);
    k.bound -= bound_;
    const std::size_t keep = std::min(k.bound, k.kept.size());
    freed.assign(k.kept.begin() + static_cast<std::ptrdiff_t>(keep), k.kept.end());
    k.kept.resize(keep);
  }
  for (const auto& [start, length] : freed) munmap(start, length);
}

void* map_block(std::size_t bytes) {
  const std::size_t length = mapped_length(bytes);
  // The system starts a mapping of whole huge pages on a huge-page boundary
  // where it can: then the mapping is the block. Each change of the
  // process's mappings waits for the page faults of all its threads, and
  // theirs for it, so the block takes as few as it can.
  void* raw = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
  if (start % kHugePage != 0) {
    // Else room for the boundary: a huge page more, and what lies before the
    // boundary and after the block given back.
    munmap(raw, length);
    raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
               0);
    if (raw == MAP_FAILED) return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    start = round_up(begin, kHugePage);
    if (start > begin) munmap(raw, start - begin);
    const std::uintptr_t end = begin + length + kHugePage;
    if (end > start + length) munmap(reinterpret_cast<void*>(start + length), end - start - length);
  }
#if defined(MADV_HUGEPAGE)
  madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(start);
}

void unmap_block(void* start, std::size_t bytes) { munmap(start, mapped_length(bytes)); }

}  // namespace pevora::python
