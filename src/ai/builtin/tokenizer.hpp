// Tokenizer: the byte-level BPE tokenizer of a `tokenizer.json` file (as Qwen2
// ships it): NFC normalisation, added tokens matched whole, the pre-tokenizer's
// Split regex, the byte-to-character table, merges by rank.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tw::builtin {

class SplitRegex;

class Tokenizer {
 public:
  //! Blocking. Reads and parses the file; throws std::runtime_error with the reason.
  static std::unique_ptr<Tokenizer> from_file(const std::filesystem::path& path);
  //! Parses the JSON text of a tokenizer.json; throws std::runtime_error with the reason.
  static std::unique_ptr<Tokenizer> from_json_text(const std::string& text);

  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  //! The ids of `text` (UTF-8). Throws std::runtime_error on invalid UTF-8 or a
  //! piece the vocabulary cannot spell. Safe to call from one thread at a time.
  std::vector<uint32_t> encode(std::string_view text) const;
  //! The bytes the ids stand for, concatenated; special tokens are left out
  //! when `skip_special`. The result may end inside a UTF-8 character. Throws
  //! on an unknown id.
  std::string decode_bytes(const std::vector<uint32_t>& ids, bool skip_special) const;
  //! The id of a token text, added tokens included.
  std::optional<uint32_t> token_id(const std::string& text) const;
  //! Ids from 0 to this bound (exclusive) may exist.
  size_t id_bound() const { return id_text_.size(); }

 private:
  struct Added {
    std::string content;
    uint32_t id;
    bool special;
  };

  Tokenizer() = default;
  void load_json(const std::string& text);
  void encode_piece(std::string_view piece, std::vector<uint32_t>& out) const;
  void encode_plain(std::string_view text, std::vector<uint32_t>& out) const;

  std::unordered_map<std::string, uint32_t> vocab_;  // token text (byte-level chars) → id
  std::vector<std::string> id_text_;                 // id → token text
  std::vector<uint8_t> id_kind_;                     // 0 none, 1 model token, 2 added, 3 added special
  std::unordered_map<std::string, uint32_t> ranks_;  // "a\0b" → merge rank
  std::vector<Added> added_;                         // longest content first
  bool nfc_ = false;
  std::unique_ptr<SplitRegex> regex_;  // the Split step's regex, or null (one piece)
};

//! Turns a stream of token ids into text as one running byte sequence: a
//! character whose bytes are spread over several tokens comes out whole with
//! the token that completes it, never as replacement characters.
class TokenTextStream {
 public:
  //! Borrows `tokenizer`, which must outlive the stream.
  explicit TokenTextStream(const Tokenizer& tokenizer) : tok_(tokenizer) {}
  //! The text completed by token `id` (special tokens skipped); may be empty.
  //! Throws on an unknown id.
  std::string push(uint32_t id);
  //! The bytes still held (an unfinished character at the end) as U+FFFD.
  std::string finish();

 private:
  const Tokenizer& tok_;
  std::string pending_;
};

//! The longest prefix of `bytes` that ends on a character boundary, moved
//! out as valid UTF-8 (bytes that can never form a character become U+FFFD);
//! an unfinished character at the end stays in `bytes`.
std::string take_complete_utf8(std::string& bytes);

}  // namespace tw::builtin
