// SQLite's allocator; see allocator.hpp.
#include "db/sqlite/allocator.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace tw::sqlite {
namespace {

// The size a name table asks for at most (64 buckets of 16 bytes).
constexpr int kCappedRequest = 1024;
constexpr std::size_t kFirstEnlarged = 2048;
constexpr std::size_t kGrowth = 4;
constexpr std::size_t kLargestEnlarged = std::size_t{8} << 20;

// Every block starts with its size: 8 bytes, which keeps what follows
// aligned for any type SQLite stores.
constexpr std::size_t kHeader = sizeof(std::int64_t);

// The load running on this thread, and the last block it enlarged (0
// before the first).
thread_local bool t_loading = false;
thread_local std::size_t t_last_enlarged = 0;

std::atomic<std::uint64_t> g_enlarged{0};
bool g_installed = false;

void* with_size(void* block, std::size_t size) {
  if (!block) return nullptr;
  const auto stored = static_cast<std::int64_t>(size);
  std::memcpy(block, &stored, kHeader);
  return static_cast<char*>(block) + kHeader;
}

char* block_of(void* p) { return static_cast<char*>(p) - kHeader; }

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

void* sqlite_malloc(int n) {
  const std::size_t size = block_size(n);
  return with_size(std::malloc(size + kHeader), size);
}

void sqlite_free(void* p) {
  if (p) std::free(block_of(p));
}

void* sqlite_realloc(void* p, int n) {
  // SQLite hands over sizes it rounded with `sqlite_roundup`.
  const auto size = static_cast<std::size_t>(n);
  return with_size(std::realloc(block_of(p), size + kHeader), size);
}

int sqlite_size(void* p) {
  if (!p) return 0;
  std::int64_t size = 0;
  std::memcpy(&size, block_of(p), kHeader);
  return static_cast<int>(size);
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

SchemaLoadScope::SchemaLoadScope() {
  t_loading = true;
  t_last_enlarged = 0;
}

SchemaLoadScope::~SchemaLoadScope() {
  t_loading = false;
  t_last_enlarged = 0;
}

}  // namespace tw::sqlite
