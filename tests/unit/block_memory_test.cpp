// Large blocks for the Python package's arrays: each its own mapping on a
// huge-page boundary, given back whole and nothing beside it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "block_memory.h"

namespace {

namespace python = pevora::python;

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// The mappings of this process, as [start, end) address ranges.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> mappings() {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> out;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    fields >> std::hex >> start >> dash >> end;
    out.emplace_back(start, end);
  }
  return out;
}

bool mapped(std::uintptr_t address) {
  for (const auto& [start, end] : mappings())
    if (start <= address && address < end) return true;
  return false;
}

// Sizes about the threshold and about huge-page multiples, in doubles.
TEST(BlockAllocator, LargeBlocksAreAlignedMappingsGivenBackWhole) {
  constexpr std::size_t threshold = python::kMappedBlockBytes / sizeof(double);
  constexpr std::size_t huge = kHugePage / sizeof(double);
  const std::size_t sizes[] = {1,        threshold - 1, threshold,    threshold + 1, 3 * huge - 1,
                               3 * huge, 3 * huge + 1,  10 * huge + 7};
  python::BlockAllocator<double> allocator;
  for (const std::size_t n : sizes) {
    SCOPED_TRACE("doubles: " + std::to_string(n));
    // A neighbour on either side, to see that giving the block back leaves it.
    python::BlockVector<double> before(threshold, 1.0);
    double* block = allocator.allocate(n);
    python::BlockVector<double> after(threshold, 2.0);
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const bool own_mapping = n * sizeof(double) >= python::kMappedBlockBytes;
    if (own_mapping) {
      EXPECT_EQ(start % kHugePage, 0u);
    }
    for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<double>(i);
    EXPECT_EQ(block[n - 1], static_cast<double>(n - 1));
    allocator.deallocate(block, n);
    if (own_mapping) {  // the block up to its last huge page
      const std::uintptr_t length = (n * sizeof(double) + kHugePage - 1) / kHugePage * kHugePage;
      EXPECT_FALSE(mapped(start));
      EXPECT_FALSE(mapped(start + length - 1));
    }
    EXPECT_EQ(before.front() + before.back() + after.front() + after.back(), 6.0);
  }
}

TEST(BlockAllocator, VectorsGrowAndShrinkAcrossTheThreshold) {
  python::BlockVector<double> values;
  for (std::size_t i = 0; i < 3 * python::kMappedBlockBytes / sizeof(double); ++i)
    values.push_back(static_cast<double>(i));
  values.resize(10);
  values.shrink_to_fit();
  ASSERT_EQ(values.size(), 10u);
  EXPECT_EQ(values[9], 9.0);
}

}  // namespace

// While a BlockReuse lives, a block given back is kept (up to its bound) and
// taken for the next block that fits it; whatever is kept goes when it ends,
// and a block handed out again is unmapped whole, however little of it its
// user asked for.
TEST(BlockReuse, KeepsBlocksUpToItsBoundAndGivesThemBackWhenItEnds) {
  constexpr std::size_t big = 3 * kHugePage / sizeof(double);
  constexpr std::size_t small = python::kMappedBlockBytes / sizeof(double);
  python::BlockAllocator<double> allocator;
  std::uintptr_t first = 0, second = 0, reissued = 0;
  {
    const python::BlockReuse reuse(1);
    double* a = allocator.allocate(big);
    double* b = allocator.allocate(big);
    first = reinterpret_cast<std::uintptr_t>(a);
    second = reinterpret_cast<std::uintptr_t>(b);
    a[big - 1] = 7.0;
    allocator.deallocate(a, big);  // kept
    allocator.deallocate(b, big);  // beyond the bound
    EXPECT_TRUE(mapped(first + 3 * kHugePage - 1));
    EXPECT_FALSE(mapped(second));
    double* again = allocator.allocate(small);  // fits the kept block
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(again), first);
    EXPECT_EQ(again[big - 1], 7.0);                // not cleared: its user writes what it keeps
    double* larger = allocator.allocate(2 * big);  // fits none: a mapping of its own
    EXPECT_NE(reinterpret_cast<std::uintptr_t>(larger), first);
    allocator.deallocate(larger, 2 * big);  // kept in place of the other
    reissued = reinterpret_cast<std::uintptr_t>(again);
    allocator.deallocate(again, small);  // beyond the bound: unmapped, all three huge pages
  }
  EXPECT_FALSE(mapped(reissued));
  EXPECT_FALSE(mapped(reissued + 3 * kHugePage - 1));
}

TEST(BlockReuse, KeptBlocksGoWhenTheLastReuseEnds) {
  constexpr std::size_t big = 3 * kHugePage / sizeof(double);
  python::BlockAllocator<double> allocator;
  std::uintptr_t a = 0, b = 0;
  {
    const python::BlockReuse outer(1);
    {
      const python::BlockReuse inner(1);
      double* one = allocator.allocate(big);
      double* other = allocator.allocate(big);
      a = reinterpret_cast<std::uintptr_t>(one);
      b = reinterpret_cast<std::uintptr_t>(other);
      allocator.deallocate(one, big);
      allocator.deallocate(other, big);  // both kept: the bounds add up
      EXPECT_TRUE(mapped(a) && mapped(b));
    }
    EXPECT_NE(mapped(a), mapped(b));  // the outer one's bound keeps one of them
  }
  EXPECT_FALSE(mapped(a) || mapped(b));
}
