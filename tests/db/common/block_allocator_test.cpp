// The block allocator: large buffers live in blocks of the shared chunk
// pool and go back to it, small ones in the heap, and a buffer keeps what
// it holds as it grows from one kind of memory into the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/common/block_allocator.hpp"

namespace tw::test {
namespace {

TEST(BlockAllocatorTest, GrowingBuffersKeepTheirContentAndLargeOnesGoBackToThePool) {
  db::ChunkPool& pool = db::ChunkPool::shared();
  std::vector<std::uint32_t, db::BlockAllocator<std::uint32_t>> numbers;
  std::basic_string<char, std::char_traits<char>, db::BlockAllocator<char>> text;
  for (std::uint32_t i = 0; i < 1'000'000; ++i) {  // 4 MB and 6 MB: past the heap's share
    numbers.push_back(i * 7);
    text += static_cast<char>('a' + i % 26);
    text += "\"x";
  }
  std::size_t wrong = 0;
  for (std::uint32_t i = 0; i < numbers.size(); ++i) wrong += numbers[i] != i * 7;
  for (std::size_t i = 0; i < text.size(); i += 3)
    wrong += text.compare(i, 3, std::string{static_cast<char>('a' + i / 3 % 26), '"', 'x'}) != 0;
  EXPECT_EQ(wrong, 0u);
  // Pool memory: just past the block's header, at a block boundary.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(numbers.data()) % db::kChunkBlockBytes, 64u);
  const std::size_t kept = pool.kept_bytes();
  decltype(numbers)().swap(numbers);
  EXPECT_GT(pool.kept_bytes(), kept);

  // A small buffer never takes a block.
  const std::size_t before = pool.kept_bytes();
  {
    std::vector<int, db::BlockAllocator<int>> small(1000, 5);
    EXPECT_EQ(pool.kept_bytes(), before);
    EXPECT_EQ(small[999], 5);
  }
  EXPECT_EQ(pool.kept_bytes(), before);
}

}  // namespace
}  // namespace tw::test
