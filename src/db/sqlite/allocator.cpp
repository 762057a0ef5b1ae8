// SQLite's allocator; see allocator.hpp.
#include "db/sqlite/allocator.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "db/common/text_chunks.hpp"

namespace tw::sqlite {
namespace {

// The size a name table asks for at most (64 buckets of 16 bytes).
constexpr int kCappedRequest = 1024;
constexpr std::size_t kFirstEnlarged = 2048;
constexpr std::size_t kGrowth = 4;
constexpr std::size_t kLargestEnlarged = std::size_t{8} << 20;

// Every block starts with its size: 8 bytes, which keeps what follows
// aligned for any type SQLite stores. A block cut from a region has the
// flag bit set and, above the size, its distance from the region's start.
constexpr std::size_t kHeader = sizeof(std::uint64_t);
constexpr std::uint64_t kInRegion = std::uint64_t{1} << 63;
constexpr std::uint64_t kSizeBits = 0xffff'ffffu;
constexpr int kOffsetShift = 32;

// A load's first bytes come from the heap, so a small schema costs no
// region; past them, blocks of up to a quarter of a region are cut from
// regions.
constexpr std::size_t kHeapFirst = 1024u << 10;
constexpr std::size_t kRegionBytes = db::kChunkBlockBytes;
constexpr std::size_t kLargestCut = kRegionBytes / 4;
// Region blocks the load frees, up to this size, are kept for its next
// blocks of the same size: the structures of one CREATE statement's parse
// come back in the same sizes for the next one.
constexpr std::size_t kLargestReused = 4096;

// A region of huge-page memory from the chunk pool, kRegionBytes long;
// this record is its first bytes.
struct Region {
  // Blocks cut and not yet freed, plus one while a load still cuts from it.
  std::atomic<std::size_t> blocks;
  // Touched by the loading thread only.
  std::size_t used;  // the bytes cut so far, this record's included
  std::size_t last;  // where the last block cut starts (its header), or 0
};
constexpr std::size_t kRecord = (sizeof(Region) + 7) & ~std::size_t{7};

// The load running on this thread, the last block it enlarged (0 before
// the first), the bytes it asked for and the region it cuts from.
thread_local bool t_loading = false;
thread_local std::size_t t_last_enlarged = 0;
thread_local std::size_t t_loaded = 0;
thread_local Region* t_region = nullptr;
// The load's freed region blocks of each size (8 bytes apart), linked
// through their first bytes. Still counted as their regions' blocks.
thread_local void* t_freed[kLargestReused / 8 + 1] = {};

std::atomic<std::uint64_t> g_enlarged{0};
std::atomic<std::uint64_t> g_cut{0};
bool g_installed = false;

std::uint64_t header_of(void* p) {
  std::uint64_t h = 0;
  std::memcpy(&h, static_cast<char*>(p) - kHeader, kHeader);
  return h;
}

void set_header(char* block, std::uint64_t h) { std::memcpy(block, &h, kHeader); }

void* with_size(void* block, std::size_t size) {
  if (!block) return nullptr;
  set_header(static_cast<char*>(block), size);
  return static_cast<char*>(block) + kHeader;
}

char* block_of(void* p) { return static_cast<char*>(p) - kHeader; }

Region* region_of(void* p, std::uint64_t h) {
  return reinterpret_cast<Region*>(block_of(p) - ((h & ~kInRegion) >> kOffsetShift));
}

void drop_block(Region* r) noexcept {
  if (r->blocks.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    db::ChunkPool::shared().give_back(reinterpret_cast<char*>(r), kRegionBytes);
  }
}

// Ends this thread's cutting from its region and lets its freed blocks go.
void leave_region() noexcept {
  for (void*& head : t_freed) {
    while (void* p = head) {
      std::memcpy(&head, p, sizeof head);
      drop_block(region_of(p, header_of(p)));
    }
  }
  if (Region* r = std::exchange(t_region, nullptr)) drop_block(r);
}

// A block of `size` bytes (a multiple of 8) cut from this thread's region
// (a new one when it is full), or null when the block belongs on the heap.
void* cut(std::size_t size) {
  if (!t_loading) return nullptr;
  t_loaded += size;
  if (t_loaded <= kHeapFirst || size > kLargestCut) return nullptr;
  if (size <= kLargestReused && size != 0) {
    if (void*& head = t_freed[size / 8]) {
      void* p = head;
      std::memcpy(&head, p, sizeof head);
      return p;
    }
  }
  if (!t_region || t_region->used + kHeader + size > kRegionBytes) {
    leave_region();
    db::ChunkPool& pool = db::ChunkPool::shared();
    std::pair<char*, std::size_t> memory;
    try {
      memory = pool.take(kRegionBytes, 0);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    // A larger kept block leaves its rest to the answers: the region lives
    // as long as its schema.
    if (memory.second > kRegionBytes) pool.give_back(memory.first + kRegionBytes, memory.second - kRegionBytes);
    t_region = new (memory.first) Region{{1}, kRecord, 0};
  }
  Region* r = t_region;
  char* block = reinterpret_cast<char*>(r) + r->used;
  r->last = r->used;
  r->used += kHeader + size;
  r->blocks.fetch_add(1, std::memory_order_relaxed);
  g_cut.fetch_add(1, std::memory_order_relaxed);
  set_header(block, kInRegion | (std::uint64_t{r->last} << kOffsetShift) | size);
  return block + kHeader;
}

// Whether `p`, of region `r` with header `h`, is the last block this
// thread's load cut: the one that can grow or give its bytes back in place.
bool is_last_cut(const Region* r, std::uint64_t h) {
  return r == t_region && r->last != 0 && r->last == ((h & ~kInRegion) >> kOffsetShift);
}

// The block size for a request of `n` bytes (rounded to 8).
std::size_t block_size(int n) {
  const std::size_t asked = (static_cast<std::size_t>(n) + 7) & ~std::size_t{7};
  if (!t_loading || n != kCappedRequest) return asked;
  const std::size_t next = t_last_enlarged == 0 ? kFirstEnlarged : t_last_enlarged * kGrowth;
  if (next > kLargestEnlarged) return asked;
  t_last_enlarged = next;
  g_enlarged.fetch_add(1, std::memory_order_relaxed);
  return next;
}

void* heap_block(std::size_t size) { return with_size(std::malloc(size + kHeader), size); }

void* sqlite_malloc(int n) {
  const std::size_t size = block_size(n);
  if (void* p = cut(size)) return p;
  return heap_block(size);
}

void sqlite_free(void* p) {
  if (!p) return;
  const std::uint64_t h = header_of(p);
  if (!(h & kInRegion)) {
    std::free(block_of(p));
    return;
  }
  Region* r = region_of(p, h);
  // A block freed right after it was cut gives its bytes back to the
  // region; another one the load frees waits for its next block of that
  // size.
  if (is_last_cut(r, h)) {
    r->used = r->last;
    r->last = 0;
  } else if (const std::size_t size = h & kSizeBits; t_loading && size <= kLargestReused && size != 0) {
    std::memcpy(p, &t_freed[size / 8], sizeof(void*));
    t_freed[size / 8] = p;
    return;
  }
  drop_block(r);
}

void* sqlite_realloc(void* p, int n) {
  // SQLite hands over sizes it rounded with `sqlite_roundup`.
  const auto size = static_cast<std::size_t>(n);
  const std::uint64_t h = header_of(p);
  if (!(h & kInRegion)) return with_size(std::realloc(block_of(p), size + kHeader), size);
  Region* r = region_of(p, h);
  if (is_last_cut(r, h) && r->last + kHeader + size <= kRegionBytes) {
    // A list that grows one entry at a time (a table's columns) grows in
    // place.
    r->used = r->last + kHeader + size;
    set_header(block_of(p), (h & ~kSizeBits) | size);
    return p;
  }
  void* q = cut(size);
  if (!q) q = heap_block(size);
  if (!q) return nullptr;
  std::memcpy(q, p, std::min<std::size_t>(size, h & kSizeBits));
  sqlite_free(p);
  return q;
}

int sqlite_size(void* p) {
  if (!p) return 0;
  return static_cast<int>(header_of(p) & kSizeBits);
}

int sqlite_roundup(int n) { return (n + 7) & ~7; }
int sqlite_init(void*) { return SQLITE_OK; }
void sqlite_shutdown(void*) {}

// SQLite takes its configuration before its first use only, which may come
// from any part of the program (the schema cache opens its store during
// start-up), hence a static initialiser; should SQLite be in use already,
// it refuses and nothing changes.
[[maybe_unused]] const bool kInstalled = install_allocator();

}  // namespace

bool install_allocator() {
  static const bool installed = [] {
    // The library keeps allocation statistics under one process-wide
    // mutex, taken twice for every allocation of every connection; nothing
    // in this program reads them, and on a catalog of thousands of tables
    // the locking is a tenth of the listing.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    static const sqlite3_mem_methods methods = {sqlite_malloc,  sqlite_free, sqlite_realloc,  sqlite_size,
                                                sqlite_roundup, sqlite_init, sqlite_shutdown, nullptr};
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
  }();
  g_installed = installed;
  return installed;
}

bool allocator_installed() { return g_installed; }

std::uint64_t enlarged_blocks() { return g_enlarged.load(std::memory_order_relaxed); }

std::uint64_t region_blocks() { return g_cut.load(std::memory_order_relaxed); }

SchemaLoadScope::SchemaLoadScope() {
  t_loading = true;
  t_last_enlarged = 0;
  t_loaded = 0;
}

SchemaLoadScope::~SchemaLoadScope() {
  t_loading = false;
  t_last_enlarged = 0;
  leave_region();
}

}  // namespace tw::sqlite
