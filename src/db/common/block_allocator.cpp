// The pooled side of the block allocator; see block_allocator.hpp.
#include "db/common/block_allocator.hpp"

#include <cstdint>

namespace tw::db {
namespace {

// What `take_pooled` keeps before the memory it answers: the block's own
// address and size, at an offset that keeps the memory aligned for any type.
struct PooledHeader {
  char* block;
  std::size_t size;
};
constexpr std::size_t kPooledHeaderBytes = 64;
static_assert(sizeof(PooledHeader) <= kPooledHeaderBytes && kPooledHeaderBytes % alignof(std::max_align_t) == 0);

}  // namespace

void* take_pooled(std::size_t bytes) {
  if (bytes > SIZE_MAX - kPooledHeaderBytes - kChunkBlockBytes) throw std::bad_alloc();
  const std::size_t blocks = (bytes + kPooledHeaderBytes + kChunkBlockBytes - 1) / kChunkBlockBytes;
  auto [block, size] = ChunkPool::shared().take(blocks * kChunkBlockBytes, 0);
  new (block) PooledHeader{block, size};
  return block + kPooledHeaderBytes;
}

void give_back_pooled(void* p) noexcept {
  if (!p) return;
  const auto* header = reinterpret_cast<const PooledHeader*>(static_cast<char*>(p) - kPooledHeaderBytes);
  ChunkPool::shared().give_back(header->block, header->size);
}

}  // namespace tw::db
