// A read-only text held as a list of pieces.
//
// A large answer's rows are written once, into chunks (db/common/
// text_chunks.hpp), and leave the process from those chunks: every
// transport writes the pieces one after the other, so nothing ever joins
// them into one string. A copy of a `TextPieces` shares the bytes; the
// memory of a piece goes back when the last copy that holds it is dropped.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw::json {

class TextPieces {
 public:
  //! The empty text.
  TextPieces() = default;
  //! `text` as one piece that owns it.
  explicit TextPieces(std::string text);
  //! A text that lives as long as the program (a string literal); holds no
  //! memory of its own.
  static TextPieces literal(std::string_view text);

  //! Appends `bytes`, which `owner` keeps alive (null: the bytes outlive
  //! every copy, as a literal does). An empty `bytes` adds nothing.
  void append(std::string_view bytes, std::shared_ptr<const void> owner);
  //! Appends every piece of `other`, sharing its memory.
  void append(const TextPieces& other);

  //! Total bytes.
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  //! The pieces in order; none is empty.
  const std::vector<std::string_view>& pieces() const { return pieces_; }

  //! Bytes [pos, pos + n) of the text (clamped to its end), sharing the
  //! memory of the pieces they lie in.
  TextPieces substr(std::size_t pos, std::size_t n = std::string_view::npos) const;

  //! The whole text in one new string. For small texts and for the few
  //! callers that need one contiguous text; a large answer is sent piece
  //! by piece instead.
  std::string joined() const;
  //! Appends the whole text to `out`, letting each piece's memory go as
  //! soon as it is copied when no other copy holds it, so the peak is the
  //! text and one piece. Empty afterwards.
  void move_to(std::string& out) &&;
  //! Appends the whole text to `out`.
  void append_to(std::string& out) const;
  //! Calls `fn(std::string_view)` for each piece in order, letting the
  //! piece's memory go right after the call when no other copy holds it
  //! (so a writer that hands the bytes on frees them as it goes). Empty
  //! afterwards, also when `fn` throws.
  template <class Fn>
  void drain(Fn&& fn) && {
    struct Clear {  // the rest goes too, should `fn` throw
      TextPieces& text;
      ~Clear() { text = TextPieces(); }
    } clear{*this};
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      fn(pieces_[i]);
      owners_[i].reset();
    }
  }

  //! True when both hold the same bytes, however they are cut.
  bool operator==(const TextPieces& other) const;
  bool operator==(std::string_view text) const;
  //! Writes the whole text (test failure messages).
  friend std::ostream& operator<<(std::ostream& os, const TextPieces& t);

 private:
  std::vector<std::string_view> pieces_;
  std::vector<std::shared_ptr<const void>> owners_;  // one per piece, null for a literal
  std::size_t size_ = 0;
};

}  // namespace tw::json
