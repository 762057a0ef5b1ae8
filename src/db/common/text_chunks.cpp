// The chunked answer buffer; see text_chunks.hpp.
#include "db/common/text_chunks.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace tw::db {
namespace {

// Chunks grow from 64 KiB to 16 MiB, so a small result costs little and a
// large one few mappings.
constexpr std::size_t kFirstChunk = 64u << 10;
constexpr std::size_t kMaxChunk = 16u << 20;

// Page-aligned inner part of [p, p + n); empty for less than 1 MiB.
std::pair<void*, std::size_t> inner_pages(char* p, std::size_t n) {
  constexpr std::size_t kPage = 4096;
  if (n < (1u << 20)) return {nullptr, 0};
  auto begin = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kPage - 1);
  if (end <= begin) return {nullptr, 0};
  return {reinterpret_cast<void*>(begin), end - begin};
}

// Asks for huge pages on a large fresh buffer: fewer faults, fewer TLB misses.
void prefer_huge_pages(char* p, std::size_t n) {
  auto [at, len] = inner_pages(p, n);
  if (len) madvise(at, len, MADV_HUGEPAGE);
}

// Faults in the pages of a large fresh buffer in one call instead of one
// page fault per 4 KiB during the copy; a kernel without the call just
// takes the faults.
void prefault(char* p, std::size_t n) {
#ifdef MADV_POPULATE_WRITE
  auto [at, len] = inner_pages(p, n);
  if (len) madvise(at, len, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace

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
      std::size_t size = chunks_.empty() ? kFirstChunk : std::min(chunks_.back().size * 2, kMaxChunk);
      // Anonymous mappings: each chunk goes back to the system the moment
      // it is copied out. Faulted in at once: far cheaper than one page
      // fault per 4 KiB while rows are written.
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      prefer_huge_pages(static_cast<char*>(p), size);
      prefault(static_cast<char*>(p), size);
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
    prefault(out.data() + out.size(), c.used);
    out.append(c.data, c.used);
    release(c);
  }
  chunks_.clear();
  total_ = 0;
  return out;
}

}  // namespace tw::db
