// The pieced read-only text; see text_pieces.hpp.
#include "json/text_pieces.hpp"

#include <algorithm>
#include <ostream>
#include <utility>

namespace tw::json {

// The string moves into shared storage before a view of it is taken, because a view of the
// parameter would dangle once the constructor returns.
TextPieces::TextPieces(std::string text) {
  if (text.empty()) return;
  auto owned = std::make_shared<const std::string>(std::move(text));
  append(*owned, owned);
}

TextPieces TextPieces::literal(std::string_view text) {
  TextPieces out;
  out.append(text, nullptr);
  return out;
}

// The one place where a piece is added, so pieces_, owners_ and size_ stay in step; the other
// methods index the two lists together.
void TextPieces::append(std::string_view bytes, std::shared_ptr<const void> owner) {
  if (bytes.empty()) return;
  pieces_.push_back(bytes);
  owners_.push_back(std::move(owner));
  size_ += bytes.size();
}

void TextPieces::append(const TextPieces& other) {
  for (std::size_t i = 0; i < other.pieces_.size(); ++i) append(other.pieces_[i], other.owners_[i]);
}

// With pieces "abc" and "defg", substr(2, 3) takes "c" from the first, leaving n at 2, then "de"
// from the second. A pos at or past the end gives an empty text.
TextPieces TextPieces::substr(std::size_t pos, std::size_t n) const {
  TextPieces out;
  std::size_t at = 0;  // offset of piece i in the text
  for (std::size_t i = 0; i < pieces_.size() && n; ++i) {
    std::string_view p = pieces_[i];
    if (pos < at + p.size()) {
      std::size_t from = pos > at ? pos - at : 0;
      std::string_view part = p.substr(from, n);
      out.append(part, owners_[i]);
      n -= std::min(n, part.size());
    }
    at += p.size();
  }
  return out;
}

std::string TextPieces::joined() const {
  std::string out;
  append_to(out);
  return out;
}

void TextPieces::move_to(std::string& out) && {
  // A large reservation is mapped but untouched, so it grows resident only
  // as fast as the pieces go.
  out.reserve(out.size() + size_);
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    out.append(pieces_[i]);
    owners_[i].reset();
  }
  // The views may point to freed memory once their owners are reset, so they are dropped before
  // the object can be read again.
  pieces_.clear();
  owners_.clear();
  size_ = 0;
}

void TextPieces::append_to(std::string& out) const {
  out.reserve(out.size() + size_);
  for (auto p : pieces_) out.append(p);
}

bool TextPieces::operator==(std::string_view text) const {
  // Equal sizes guarantee that each piece has enough text left to compare with and to remove.
  if (text.size() != size_) return false;
  for (auto p : pieces_) {
    if (text.substr(0, p.size()) != p) return false;
    text.remove_prefix(p.size());
  }
  return true;
}

bool TextPieces::operator==(const TextPieces& other) const {
  if (size_ != other.size_) return false;
  // Walk both cuts at once.
  std::size_t i = 0, j = 0, a = 0, b = 0;
  // Each round compares the longest run that lies within one piece on both sides. For "ab","c"
  // against "a","bc" the runs are "a", "b" and "c". As the sizes are equal, both sides end
  // together.
  while (i < pieces_.size() && j < other.pieces_.size()) {
    std::string_view x = pieces_[i].substr(a), y = other.pieces_[j].substr(b);
    std::size_t n = std::min(x.size(), y.size());
    if (x.substr(0, n) != y.substr(0, n)) return false;
    a += n;
    b += n;
    if (a == pieces_[i].size()) ++i, a = 0;
    if (b == other.pieces_[j].size()) ++j, b = 0;
  }
  return true;
}

std::ostream& operator<<(std::ostream& os, const TextPieces& t) {
  for (auto p : t.pieces_) os << p;
  return os;
}

}  // namespace tw::json
