// The buffer a driver writes a result's rows into.
//
// A large answer (tens of megabytes of JSON) must never be held twice, nor
// with a doubling string's slack: rows are appended to chunks that grow
// with the text, and the chunks themselves become the answer's pieces
// (json/text_pieces.hpp), sent one after the other by the transports, so
// every byte of the rows is written into memory once.
//
// Where the chunks live matters as much as how often a byte is copied: on
// the machines we run on the first touch of a fresh 4 KiB page costs tens
// of microseconds, more than writing the page. The chunks are therefore
// cut from blocks of 2 MiB-aligned memory advised to be backed by huge
// pages (one fault for 2 MiB), and a block whose last piece is dropped is
// kept (up to a limit) for the next answer instead of going back to the
// system, so the long-lived program writes its answers into memory that is
// already mapped. The untouched tail of the last block costs nothing.
// Once an answer outgrows its first block, the pool readies the next block
// on a thread of its own, its pages faulted in while the driver fills the
// block before it, so a fresh process pays the first touch beside its work
// instead of inside it; an answer that fits one block (most of them) has
// nothing readied.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "json/text_pieces.hpp"

namespace tw::db {

//! The size of the chunk that follows `held` bytes of text: an eighth of
//! them, as a power of two from 64 KiB to 16 MiB. A small result costs
//! little, a large one few pieces, and a joined copy (for the callers that
//! need one) holds at most an eighth of the text beside it.
std::size_t next_chunk_size(std::size_t held);

//! The alignment and the smallest size of a block of chunk memory: the
//! size of a huge page.
inline constexpr std::size_t kChunkBlockBytes = 2u << 20;

//! The memory the chunks are cut from: blocks of a multiple of
//! `kChunkBlockBytes`, aligned to it and advised to be backed by huge
//! pages, and the blocks released by finished answers, kept for the next
//! ones while they add up to at most `limit` bytes (the rest is unmapped).
//! Thread-safe.
class ChunkPool {
 public:
  //! The program's pool; keeps up to `kKeptBytes`. Never destroyed, so a
  //! block may come back during exit.
  static ChunkPool& shared();
  //! What the program's pool keeps at most: enough for the next large
  //! answer to be written without a page fault, little beside the memory
  //! the front end spends on showing such an answer.
  static constexpr std::size_t kKeptBytes = 256u << 20;
  //! The smallest block whose taking has the next one readied ahead.
  static constexpr std::size_t kReadyAheadFrom = 8u << 20;

  //! A pool keeping up to `limit` bytes of released blocks. It must outlive
  //! every block taken from it (every buffer and piece using it).
  explicit ChunkPool(std::size_t limit);
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;
  //! Waits for a block being readied, then unmaps the kept blocks.
  ~ChunkPool();

  //! The largest kept block of at least `min` bytes (a multiple of
  //! `kChunkBlockBytes`), once one being readied that is large enough is
  //! ready, else a new mapping of `min` bytes. With `ahead` (a multiple of
  //! `kChunkBlockBytes`) a block of that size is readied on the pool's
  //! thread (one at a time), unless the pool already keeps one that large
  //! besides the block taken. Throws `std::bad_alloc` when no memory is
  //! left.
  std::pair<char*, std::size_t> take(std::size_t min, std::size_t ahead);
  //! As above, readying a block of `min` bytes ahead when `min` is
  //! `kReadyAheadFrom` or more.
  std::pair<char*, std::size_t> take(std::size_t min) { return take(min, min >= kReadyAheadFrom ? min : 0); }
  //! Keeps a block taken from this pool, or unmaps it when the kept blocks
  //! would pass the limit.
  void give_back(char* data, std::size_t size) noexcept;
  //! Bytes of released blocks kept now.
  std::size_t kept_bytes() const;
  //! Unmaps every kept block.
  void release_kept() noexcept;

 private:
  // The pool's thread: readies the blocks asked for in `wanted_`.
  void ready_blocks();

  const std::size_t limit_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::pair<char*, std::size_t>> kept_;
  std::size_t kept_bytes_ = 0;
  std::size_t wanted_ = 0;    // the size of the block to ready next, or 0
  std::size_t readying_ = 0;  // the size of the block being readied, or 0
  bool stopping_ = false;
  std::thread readier_;  // started by the first block readied ahead
};

//! An append-only text buffer in chunks. Used by one thread at a time.
class TextChunks {
 public:
  //! A buffer whose chunks come from `pool`, which must outlive it and the
  //! pieces taken from it.
  explicit TextChunks(ChunkPool& pool = ChunkPool::shared());
  TextChunks(const TextChunks&) = delete;
  TextChunks& operator=(const TextChunks&) = delete;
  ~TextChunks();

  //! Copies `s` to the end. Throws `std::bad_alloc` when no memory is left.
  void append(std::string_view s);
  //! Bytes appended since the last `take`.
  std::size_t size() const { return total_; }
  //! Chunks held now.
  std::size_t chunk_count() const { return chunks_.size(); }

  //! The whole text as pieces that share the chunks, without copying it;
  //! the buffer is empty afterwards. A block of chunks goes back to the
  //! pool when the last copy of the pieces that holds a chunk of it (and
  //! the buffer, while it fills the block's rest) is dropped.
  json::TextPieces take();

 private:
  class Block;
  struct Chunk {
    char* data;
    std::size_t used;
    std::size_t size;
    std::shared_ptr<const Block> owner;
  };
  // Starts the next chunk, in the current block or a new one.
  void open_chunk();

  ChunkPool& pool_;
  std::vector<Chunk> chunks_;
  std::shared_ptr<const Block> block_;  // the block chunks are cut from now
  std::size_t block_used_ = 0;          // bytes of it given to chunks
  std::size_t total_ = 0;
};

}  // namespace tw::db
