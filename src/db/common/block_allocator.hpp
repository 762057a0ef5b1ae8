// An allocator for the large working buffers a driver grows while it reads
// a result (a catalog's column texts and their index, say).
//
// A buffer that grows into megabytes through the heap is mapped afresh at
// each doubling, and every 4 KiB page of each mapping costs a page fault
// on its first touch, which on the machines we run on costs more than
// writing the page. A request of `kBlockAllocatorFrom` bytes or more is
// therefore served from the blocks of the shared chunk pool
// (text_chunks.hpp): 2 MiB-aligned, backed by huge pages, and kept for the
// next answer once given back. Smaller requests come from the heap.
#pragma once

#include <cstddef>
#include <new>

#include "db/common/text_chunks.hpp"

namespace tw::db {

//! The smallest request served from the chunk pool.
inline constexpr std::size_t kBlockAllocatorFrom = 256u << 10;

//! Non-blocking apart from the page faults of its memory. Takes a block of
//! the shared pool of at least `bytes` (plus a header of its own) and
//! answers the memory after the header; throws `std::bad_alloc`.
void* take_pooled(std::size_t bytes);
//! Gives back what `take_pooled` answered.
void give_back_pooled(void* p) noexcept;

//! A standard allocator over `take_pooled` for large requests and the heap
//! for small ones. Stateless: every instance is equal.
template <class T>
struct BlockAllocator {
  using value_type = T;

  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kBlockAllocatorFrom) return static_cast<T*>(take_pooled(bytes));
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) >= kBlockAllocatorFrom) {
      give_back_pooled(p);
    } else {
      ::operator delete(p);
    }
  }

  template <class U>
  bool operator==(const BlockAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace tw::db
