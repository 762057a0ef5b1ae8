// The chunked answer buffer; see text_chunks.hpp.
#include "db/common/text_chunks.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace tw::db {
namespace {

constexpr std::size_t kMinChunk = 64u << 10;
constexpr std::size_t kMaxChunk = 16u << 20;

// Unmaps one chunk when the last piece that points into it goes.
class Mapping {
 public:
  Mapping(char* data, std::size_t size) : data_(data), size_(size) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() { munmap(data_, size_); }

  const char* data() const { return data_; }

 private:
  char* data_;
  std::size_t size_;
};

constexpr std::size_t kHugePage = 2u << 20;

// A chunk of `size` bytes. One of whole huge pages is mapped on a huge-page
// boundary and marked for huge pages: the first write into each 4 KiB page
// costs a fault, and a large answer would take thousands of them.
void* map_chunk(std::size_t size) {
  if (size < kHugePage || size % kHugePage) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  // The slack before and after the aligned chunk goes back at once.
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = aligned + size;
  const std::uintptr_t raw_end = start + size + kHugePage;
  if (raw_end > end) munmap(reinterpret_cast<void*>(end), raw_end - end);
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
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
      // its last reader lets it go.
      void* p = map_chunk(size);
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

json::TextPieces TextChunks::take() {
  json::TextPieces out;
  // The owners are made first, so that a failing allocation leaves every
  // chunk with exactly one owner (the buffer or a piece).
  std::vector<std::shared_ptr<const Mapping>> owners;
  owners.reserve(chunks_.size());
  for (auto& c : chunks_) {
    owners.push_back(std::make_shared<const Mapping>(c.data, c.size));
    c.data = nullptr;
  }
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    out.append(std::string_view(owners[i]->data(), chunks_[i].used), owners[i]);
  }
  chunks_.clear();
  total_ = 0;
  return out;
}

}  // namespace tw::db
