// The chunked answer buffer; see text_chunks.hpp.
#include "db/common/text_chunks.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace tw::db {
namespace {

constexpr std::size_t kMinChunk = 64u << 10;
constexpr std::size_t kMaxChunk = 16u << 20;

// Asks for huge pages on the inner, 2 MiB-aligned part of a large joined
// text: fewer faults and TLB misses while it is written. Every byte of that
// part is written, so no page is held beyond the text.
void prefer_huge_pages(char* p, std::size_t n) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

std::size_t next_chunk_size(std::size_t held) { return std::clamp(std::bit_floor(held / 8), kMinChunk, kMaxChunk); }

TextChunks::~TextChunks() {
  for (auto& c : chunks_) release(c);
}

void TextChunks::release(Chunk& c) {
  if (c.data) munmap(c.data, c.size);
  c.data = nullptr;
}

void TextChunks::append(std::string_view s) {
  while (!s.empty()) {
    if (chunks_.empty() || chunks_.back().used == chunks_.back().size) {
      std::size_t size = next_chunk_size(total_);
      // Anonymous mappings: each chunk goes back to the system the moment
      // it is copied out.
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      chunks_.push_back({static_cast<char*>(p), 0, size});
    }
    Chunk& c = chunks_.back();
    std::size_t n = std::min(s.size(), c.size - c.used);
    std::memcpy(c.data + c.used, s.data(), n);
    c.used += n;
    total_ += n;
    s.remove_prefix(n);
  }
}

std::string TextChunks::take() {
  std::string out;
  // A large reservation is mapped but untouched, so it grows resident only
  // as fast as the chunks shrink.
  out.reserve(total_ + kAnswerHeadroom);
  prefer_huge_pages(out.data(), total_);
  for (auto& c : chunks_) {
    out.append(c.data, c.used);
    release(c);
  }
  chunks_.clear();
  total_ = 0;
  return out;
}

}  // namespace tw::db
