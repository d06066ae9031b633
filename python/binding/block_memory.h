// Large blocks of memory, as the operating system hands them out.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace pevora::python {

// Blocks from this size up are mappings of their own (see map_block); below
// it they come from the C++ heap.
inline constexpr std::size_t kMappedBlockBytes = std::size_t{4} << 20;

// A mapping of `bytes` that starts on a huge-page boundary and is advised
// into huge pages, so that filling it front to back takes one page fault per
// 2 MiB and giving it back frees a few huge pages rather than hundreds of
// small ones. nullptr when the system has no room.
void* map_block(std::size_t bytes);
void unmap_block(void* start, std::size_t bytes);

// A block of at least `bytes` for a BlockVector: one given back while a
// BlockReuse lives where one fits (its contents are whatever it held),
// else a fresh mapping. nullptr when the system has no room.
void* take_block(std::size_t bytes);
// Gives back a block from take_block: kept for reuse while a BlockReuse lives
// and the kept blocks are fewer than its bound, else unmapped.
void give_block(void* start, std::size_t bytes);

// While one lives, blocks given back are kept, up to `bound` of them (the
// bounds of the ones alive add up), for the next blocks taken: a block the
// march fills anew then costs no page faults and no clearing by the kernel.
// The last one to end unmaps every block still kept, so that the process's
// resident size falls back once the blocks handed out are given back.
class BlockReuse {
 public:
  explicit BlockReuse(std::size_t bound);
  ~BlockReuse();
  BlockReuse(const BlockReuse&) = delete;
  BlockReuse& operator=(const BlockReuse&) = delete;

 private:
  std::size_t bound_;
};

// A standard allocator over map_block for large blocks: for vectors that
// hold a run's or a file's values and are handed over whole.
template <class T>
struct BlockAllocator {
  using value_type = T;

  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMappedBlockBytes) return static_cast<T*>(::operator new(bytes));
    void* block = take_block(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMappedBlockBytes) ::operator delete(p);
    else give_block(p, bytes);
  }

  template <class U>
  bool operator==(const BlockAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using BlockVector = std::vector<T, BlockAllocator<T>>;

}  // namespace pevora::python
