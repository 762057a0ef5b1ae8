// The buffer a driver writes a result's rows into.
//
// A large answer (tens of megabytes of JSON) must never be held twice, nor
// with a doubling string's slack: rows are appended to page-backed chunks
// that grow with the text, and the chunks themselves become the answer's
// pieces (json/text_pieces.hpp), sent one after the other by the
// transports, so every byte of the rows is written into memory once.
// Nothing is faulted in ahead of use: a page is touched first by the bytes
// written into it, and the untouched tail of the last chunk costs nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/text_pieces.hpp"

namespace tw::db {

//! The size of the chunk that follows `held` bytes of text: an eighth of
//! them, as a power of two from 64 KiB to 16 MiB. A small result costs
//! little, a large one few mappings, and a joined copy (for the callers
//! that need one) holds at most an eighth of the text beside it.
std::size_t next_chunk_size(std::size_t held);

//! An append-only text buffer in page-backed chunks. Used by one thread at
//! a time.
class TextChunks {
 public:
  TextChunks() = default;
  TextChunks(const TextChunks&) = delete;
  TextChunks& operator=(const TextChunks&) = delete;
  ~TextChunks();

  //! Copies `s` to the end. Throws `std::bad_alloc` when no memory is left.
  void append(std::string_view s);
  //! Bytes appended since the last `take`.
  std::size_t size() const { return total_; }
  //! Chunks held now.
  std::size_t chunk_count() const { return chunks_.size(); }

  //! The whole text as pieces that own the chunks, without copying it; the
  //! buffer is empty afterwards. Each chunk is unmapped when the last copy
  //! of the pieces that holds it is dropped.
  json::TextPieces take();

 private:
  struct Chunk {
    char* data;
    std::size_t used;
    std::size_t size;
  };
  static void release(Chunk& c);
  std::vector<Chunk> chunks_;
  std::size_t total_ = 0;
};

}  // namespace tw::db
