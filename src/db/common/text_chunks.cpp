// The chunked answer buffer and the memory its chunks are cut from; see
// text_chunks.hpp.
#include "db/common/text_chunks.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>
#include <tuple>

#include "util/check.hpp"

namespace tw::db {
namespace {

constexpr std::size_t kMinChunk = 64u << 10;
constexpr std::size_t kMaxChunk = 16u << 20;

// Maps `size` bytes (a multiple of kChunkBlockBytes) at an address that is
// a multiple of kChunkBlockBytes, advised to be backed by huge pages.
char* map_block(std::size_t size) {
  // mmap promises page alignment only: a larger mapping is trimmed to its
  // aligned part.
  const std::size_t span = size + kChunkBlockBytes;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (base + kChunkBlockBytes - 1) & ~std::uintptr_t{kChunkBlockBytes - 1};
  if (aligned > base) munmap(p, aligned - base);
  if (std::size_t tail = base + span - (aligned + size)) munmap(reinterpret_cast<void*>(aligned + size), tail);
  char* block = reinterpret_cast<char*>(aligned);
  // Advice only: without huge pages the block works a page at a time.
  madvise(block, size, MADV_HUGEPAGE);
  return block;
}

std::size_t round_to_blocks(std::size_t n) { return (n + kChunkBlockBytes - 1) & ~(kChunkBlockBytes - 1); }

// Faults in every page of a block, as its first write would.
void populate(char* block, std::size_t size) {
  if (madvise(block, size, MADV_POPULATE_WRITE) == 0) return;
  // Kernels before 5.14: one write a page.
  for (std::size_t at = 0; at < size; at += 4096) block[at] = 0;
}

}  // namespace

ChunkPool& ChunkPool::shared() {
  static auto* pool = new ChunkPool(kKeptBytes);
  return *pool;
}

ChunkPool::ChunkPool(std::size_t limit) : limit_(limit) {}

ChunkPool::~ChunkPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (readier_.joinable()) readier_.join();
  release_kept();
}

std::pair<char*, std::size_t> ChunkPool::take(std::size_t min, std::size_t ahead) {
  std::unique_lock lock(mu_);
  // The largest of at least `min`: a text that starts small may grow into it.
  auto largest = [this, min] {
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->second >= min && (best == kept_.end() || it->second > best->second)) best = it;
    }
    return best;
  };
  if (ahead != 0 && !stopping_) {
    // The next block of a large answer, readied while this one is filled,
    // unless a kept one will serve it: the pool never grows past what the
    // answers use.
    const auto taken = largest();
    const bool served = std::any_of(kept_.begin(), kept_.end(), [&](const auto& k) {
      return k.second >= ahead && &k != (taken == kept_.end() ? nullptr : &*taken);
    });
    if (!served) {
      wanted_ = std::max(wanted_, ahead);
      if (!readier_.joinable()) {
        try {
          readier_ = std::thread([this] { ready_blocks(); });
        } catch (const std::system_error&) {
          wanted_ = 0;  // no thread: every block is faulted in by its writes
        }
      }
      changed_.notify_all();
    }
  }
  for (;;) {
    if (auto best = largest(); best != kept_.end()) {
      auto block = *best;
      *best = kept_.back();
      kept_.pop_back();
      kept_bytes_ -= block.second;
      return block;
    }
    // A block being readied is further along than a new one would be.
    if (readying_ < min) break;
    changed_.wait(lock);
  }
  lock.unlock();
  return {map_block(min), min};
}

void ChunkPool::ready_blocks() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || wanted_ != 0; });
    if (stopping_) return;
    readying_ = std::exchange(wanted_, 0);
    lock.unlock();
    char* block = nullptr;
    try {
      block = map_block(readying_);
      populate(block, readying_);
    } catch (const std::bad_alloc&) {
      block = nullptr;  // the taker maps its own
    }
    lock.lock();
    if (block && kept_bytes_ + readying_ > limit_) {
      munmap(block, readying_);
    } else if (block) {
      try {
        kept_.emplace_back(block, readying_);
        kept_bytes_ += readying_;
      } catch (const std::bad_alloc&) {
        munmap(block, readying_);
      }
    }
    readying_ = 0;
    changed_.notify_all();
  }
}

void ChunkPool::give_back(char* data, std::size_t size) noexcept {
  {
    std::lock_guard lock(mu_);
    if (kept_bytes_ + size <= limit_) {
      try {
        kept_.emplace_back(data, size);
        kept_bytes_ += size;
        return;
      } catch (const std::bad_alloc&) {
        // No room to note it: it goes back to the system instead.
      }
    }
  }
  munmap(data, size);
}

std::size_t ChunkPool::kept_bytes() const {
  std::lock_guard lock(mu_);
  return kept_bytes_;
}

void ChunkPool::release_kept() noexcept {
  std::vector<std::pair<char*, std::size_t>> blocks;
  {
    std::lock_guard lock(mu_);
    blocks.swap(kept_);
    kept_bytes_ = 0;
  }
  for (auto [data, size] : blocks) munmap(data, size);
}

// One block of chunk memory, given back to its pool when the last chunk
// (piece or buffer) that points into it lets it go.
class TextChunks::Block {
 public:
  Block(ChunkPool& pool, std::size_t min, std::size_t ahead) : pool_(pool) {
    std::tie(data_, size_) = pool.take(min, ahead);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { pool_.give_back(data_, size_); }

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  ChunkPool& pool_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

std::size_t next_chunk_size(std::size_t held) { return std::clamp(std::bit_floor(held / 8), kMinChunk, kMaxChunk); }

TextChunks::TextChunks(ChunkPool& pool) : pool_(pool) {}

TextChunks::~TextChunks() = default;

void TextChunks::open_chunk() {
  const std::size_t size = next_chunk_size(total_);
  TW_ASSERT(std::has_single_bit(size) && size >= kMinChunk && size <= kMaxChunk,
            "a chunk is a power of two from 64 KiB to 16 MiB");
  if (!block_ || block_->size() - block_used_ < size) {
    // A text that has grown into blocks of several mebibytes has the block
    // after this one readied while it fills this one. Smaller ones are
    // faulted in by their writes: a block readied past the end of an answer
    // would be memory the answer never uses.
    const std::size_t bytes = round_to_blocks(size);
    const std::size_t next = round_to_blocks(next_chunk_size(total_ + bytes));
    const std::size_t ahead = block_ && next >= ChunkPool::kReadyAheadFrom ? next : 0;
    block_ = std::make_shared<const Block>(pool_, bytes, ahead);
    block_used_ = 0;
  }
  TW_ASSERT(block_used_ + size <= block_->size(), "a chunk lies within its block");
  chunks_.push_back({block_->data() + block_used_, 0, size, block_});
  block_used_ += size;
}

void TextChunks::append(std::string_view s) {
  while (!s.empty()) {
    if (chunks_.empty() || chunks_.back().used == chunks_.back().size) open_chunk();
    Chunk& c = chunks_.back();
    std::size_t n = std::min(s.size(), c.size - c.used);
    std::memcpy(c.data + c.used, s.data(), n);
    c.used += n;
    total_ += n;
    s.remove_prefix(n);
  }
}

json::TextPieces TextChunks::take() {
  // Pieces share the chunks' owners: should an append fail, every chunk
  // still has the buffer as its owner.
  json::TextPieces out;
  for (const auto& c : chunks_) out.append(std::string_view(c.data, c.used), c.owner);
  chunks_.clear();
  total_ = 0;
  return out;
}

}  // namespace tw::db
