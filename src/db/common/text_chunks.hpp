// The buffer a driver writes a result's rows into.
//
// A large answer (tens of megabytes of JSON) must never be held twice, nor
// with a doubling string's slack: rows are appended to page-backed chunks,
// and the chunks are joined into one string at the end, each chunk going
// back to the system as soon as it is copied out. The joined string is
// reserved with headroom for the answer's head and tail, so the command
// that answers can build the whole answer inside it instead of copying the
// rows once more (commands/query_answer.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw::db {

//! Bytes reserved past the text by `TextChunks::take` for the answer's
//! columns, types and closing fields.
inline constexpr std::size_t kAnswerHeadroom = 64 * 1024;

//! An append-only text buffer in page-backed chunks (64 KiB growing to
//! 16 MiB). Used by one thread at a time.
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
