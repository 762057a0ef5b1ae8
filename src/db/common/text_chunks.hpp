// The buffer a driver writes a result's rows into.
//
// A large answer (tens of megabytes of JSON) must never be held twice, nor
// with a doubling string's slack: rows are appended to page-backed chunks
// that grow with the text, and the chunks are joined into one string at the
// end, each chunk going back to the system as soon as it is copied out, so
// the peak is the text and one chunk of at most an eighth of it. Nothing is faulted in ahead of use:
// a page is touched first by the bytes written into it. The joined string
// is reserved with room for the answer's closing fields, so the command
// that answers can append them without moving the rows; the answer's head
// is sent as a piece of its own in front of the rows
// (commands/query_answer.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw::db {

//! Bytes reserved past the text by `TextChunks::take` for the answer's
//! closing fields.
inline constexpr std::size_t kAnswerHeadroom = 64 * 1024;

//! The size of the chunk that follows `held` bytes of text: an eighth of
//! them, as a power of two from 64 KiB to 16 MiB. A small result costs
//! little, a large one few mappings, and the chunk alive beside the joined
//! text while it is copied out is at most an eighth of that text.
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

  //! The whole text as one string with at least `kAnswerHeadroom` bytes of
  //! spare capacity; the buffer is empty afterwards.
  std::string take();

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
