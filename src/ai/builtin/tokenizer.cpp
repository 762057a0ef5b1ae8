// Byte-level BPE from tokenizer.json (see tokenizer.hpp).
#include "ai/builtin/tokenizer.hpp"

#include "ai/builtin/builtin_error.hpp"

#include "ai/builtin/nfc.hpp"
#include "util/utf8.hpp"
#include "ai/builtin/split_regex.hpp"
#include "app/text.hpp"
#include "util/error.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace tw::builtin {

namespace {

// The pre-tokenizer of GPT-2 style ByteLevel steps that bring their own regex.
constexpr const char* kByteLevelPattern =
    "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";

// The fixed byte ↔ character table of byte-level BPE: printable bytes stand
// for themselves, the other 68 take the code points 256, 257, … in order.
struct ByteTable {
  // `byte_char` turns a byte into its character for `encode_piece`, and `char_byte` is its inverse
  // for `decode_bytes`. Both are filled in one loop, so each byte survives the round trip.
  std::string byte_char[256];
  std::unordered_map<uint32_t, uint8_t> char_byte;
  ByteTable() {
    uint32_t next = 256;
    for (uint32_t b = 0; b < 256; ++b) {
      // A space (32) is the 33rd byte that does not stand for itself, so it becomes code point 256
      // + 32 = 288, while 'A' (65) stays 65. Counting `b` upwards fixes this assignment.
      bool self = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174);
      uint32_t cp = self ? b : next++;
      append_utf8(byte_char[b], cp);
      char_byte[cp] = static_cast<uint8_t>(b);
    }
  }
};

const ByteTable& byte_table() {
  // Built on the first call and only read after that; C++ makes the initialisation of a local
  // static thread-safe.
  static const ByteTable table;
  return table;
}

// Length of the UTF-8 sequence at s[i] when it is well formed and complete;
// 0 when it is malformed; −1 when it is a valid but unfinished prefix.
int utf8_sequence(const std::string& s, size_t i) {
  auto b = static_cast<uint8_t>(s[i]);
  int len;
  // These bounds apply to the second byte only. They narrow after E0 and F0 to exclude overlong
  // forms, after ED to exclude surrogates, and after F4 to stay at or below U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF)
    len = 2;
  else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    // The end is tested only after the earlier bytes have passed, so E2 82 gives −1 but E2 41
    // gives 0: waiting for more bytes could not repair the latter.
    if (i + static_cast<size_t>(k) >= s.size()) return -1;
    auto c = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
    uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) return 0;
  }
  return len;
}

// Finds the regex of the pre-tokenizer: a Split step's pattern, else a
// ByteLevel step's own (GPT-2) pattern; empty when the text is one piece.
std::optional<std::string> split_pattern(const nlohmann::json& pre) {
  if (!pre.is_object()) return std::nullopt;
  std::string type = pre.value("type", "");
  if (type == "Sequence") {
    const auto& steps = pre.value("pretokenizers", nlohmann::json::array());
    std::optional<std::string> found;
    for (const auto& step : steps) {
      // The loop goes on after the first pattern is found, so an unsupported later step still
      // throws instead of being ignored. The first pattern is the one returned.
      auto p = split_pattern(step);
      if (p && !found) found = p;
    }
    return found;
  }
  if (type == "Split") {
    const auto& pat = pre.value("pattern", nlohmann::json::object());
    if (pat.contains("Regex") && pat["Regex"].is_string()) return pat["Regex"].get<std::string>();
    fail("unsupported Split pattern in pre_tokenizer");
  }
  if (type == "ByteLevel") {
    // A ByteLevel step without `use_regex` counts as true. With false it adds no split and leaves
    // the choice to another step of the Sequence.
    if (pre.value("use_regex", true)) return std::string(kByteLevelPattern);
    return std::nullopt;
  }
  fail("unsupported pre_tokenizer type '" + type + "'");
}

}  // namespace

std::string take_complete_utf8(std::string& bytes) {
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    int n = utf8_sequence(bytes, i);
    if (n < 0) break;  // unfinished character: keep it for the next bytes
    if (n == 0) {
      // One U+FFFD stands for one bad byte, and the scan resumes at the very next byte, so a valid
      // character right after it is kept.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(bytes, i, static_cast<size_t>(n));
    i += static_cast<size_t>(n);
  }
  // Only the consumed bytes go. With "a" E2 82 the result is "a" and E2 82 stays; once AC is
  // appended, the next call returns the whole three-byte character.
  bytes.erase(0, i);
  return out;
}

std::unique_ptr<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) fail("cannot read " + path.string());
  return from_json_text(ss.str());
}

std::unique_ptr<Tokenizer> Tokenizer::from_json_text(const std::string& text) {
  // The constructor is private, so `std::make_unique` could not call it. If `load_json` throws,
  // the pointer frees the half-filled object.
  std::unique_ptr<Tokenizer> t(new Tokenizer());
  t->load_json(text);
  return t;
}

// Defined here because the header only forward-declares `SplitRegex`, and destroying `regex_`
// needs the complete type.
Tokenizer::~Tokenizer() = default;

void Tokenizer::load_json(const std::string& text) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    fail(std::string("invalid JSON: ") + message_of(e));
  }
  if (!j.is_object() || !j.contains("model") || !j["model"].is_object()) fail("no \"model\" object");
  const auto& model = j["model"];
  if (model.value("type", "BPE") != "BPE") fail("model type '" + model.value("type", "") + "' is not BPE");
  if (!model.contains("vocab") || !model["vocab"].is_object()) fail("model has no \"vocab\" object");
  auto set_id = [&](uint64_t id, const std::string& token, uint8_t kind) {
    // The id tables are dense, so the largest id sets their size. The check comes before the
    // resize, and it also makes the later casts to 32 bits lossless.
    if (id >= (1u << 24)) fail("token id " + std::to_string(id) + " is too large");
    if (id >= id_text_.size()) {
      id_text_.resize(id + 1);
      // Ids skipped by the file keep kind 0, which `decode_bytes` reports as unknown.
      id_kind_.resize(id + 1, 0);
    }
    id_text_[id] = token;
    id_kind_[id] = kind;
  };
  for (const auto& [token, id] : model["vocab"].items()) {
    if (!id.is_number_unsigned()) fail("vocab id of '" + token + "' is not an unsigned number");
    set_id(id.get<uint64_t>(), token, 1);
    vocab_[token] = static_cast<uint32_t>(id.get<uint64_t>());
  }
  // Without a merge list, each byte character stays a token of its own.
  const auto& merges = model.value("merges", nlohmann::json::array());
  if (!merges.is_array()) fail("model \"merges\" is not a list");
  uint32_t rank = 0;
  for (const auto& m : merges) {
    std::string a, b;
    if (m.is_string()) {
      const std::string& s = m.get_ref<const std::string&>();
      size_t sp = s.find(' ');
      if (sp == std::string::npos || s.find(' ', sp + 1) != std::string::npos)
        fail("merge '" + s + "' is not two tokens");
      a = s.substr(0, sp);
      b = s.substr(sp + 1);
    } else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
      a = m[0].get<std::string>();
      b = m[1].get<std::string>();
    } else {
      fail("merge " + std::to_string(rank) + " is neither \"a b\" nor [\"a\", \"b\"]");
    }
    // The zero byte keeps ("ab", "c") apart from ("a", "bc"); byte-level spelling maps byte 0 to
    // another character, so it cannot occur inside a symbol. `rank` advances for a duplicate too,
    // so ranks remain list positions.
    ranks_.emplace(a + std::string(1, '\0') + b, rank++);  // the first listing of a pair wins
  }
  if (j.contains("added_tokens") && !j["added_tokens"].is_null()) {
    if (!j["added_tokens"].is_array()) fail("\"added_tokens\" is not a list");
    for (const auto& a : j["added_tokens"]) {
      if (!a.is_object() || !a.contains("id") || !a["id"].is_number_unsigned() || !a.contains("content") ||
          !a["content"].is_string())
        fail("an added token lacks its id or content");
      std::string content = a["content"].get<std::string>();
      // Empty content would match at every position in `encode` without moving `i` forward, and
      // the loop would never end.
      if (content.empty()) fail("an added token has empty content");
      bool special = a.value("special", false);
      auto id = a["id"].get<uint64_t>();
      // Added tokens come after the vocabulary so that they replace a model token with the same id
      // or text. Their kind makes `decode_bytes` copy the text unchanged.
      set_id(id, content, special ? 3 : 2);
      vocab_[content] = static_cast<uint32_t>(id);
      added_.push_back({content, static_cast<uint32_t>(id), special});
    }
  }
  // `encode` takes the first entry that matches, so this order is what makes it the longest.
  // Entries of equal length keep their file order.
  std::stable_sort(added_.begin(), added_.end(),
                   [](const Added& x, const Added& y) { return x.content.size() > y.content.size(); });
  // A missing or null normalizer leaves `nfc_` false. A type other than NFC is refused, since
  // skipping it would silently change the ids.
  if (j.contains("normalizer") && j["normalizer"].is_object()) {
    std::string type = j["normalizer"].value("type", "");
    if (type == "NFC")
      nfc_ = true;
    else if (type == "Sequence") {
      for (const auto& n : j["normalizer"].value("normalizers", nlohmann::json::array()))
        if (n.is_object() && n.value("type", "") == "NFC")
          nfc_ = true;
        else
          fail("unsupported normalizer in Sequence");
    } else
      fail("unsupported normalizer type '" + type + "'");
  }
  // A missing or null pre_tokenizer gives no pattern, so `regex_` stays null and `encode_plain`
  // treats its text as one piece.
  auto pattern = split_pattern(j.value("pre_tokenizer", nlohmann::json()));
  if (pattern) regex_ = std::make_unique<SplitRegex>(*pattern);
}

std::optional<uint32_t> Tokenizer::token_id(const std::string& text) const {
  auto it = vocab_.find(text);
  if (it == vocab_.end()) return std::nullopt;
  return it->second;
}

void Tokenizer::encode_piece(std::string_view piece, std::vector<uint32_t>& out) const {
  const ByteTable& table = byte_table();
  std::vector<std::string> symbols;
  symbols.reserve(piece.size());
  for (char ch : piece) symbols.push_back(table.byte_char[static_cast<uint8_t>(ch)]);
  // Merge the adjacent pair of lowest rank until no listed pair is left.
  std::string key;
  while (symbols.size() > 1) {
    uint32_t best = std::numeric_limits<uint32_t>::max();
    size_t at = 0;
    for (size_t i = 0; i + 1 < symbols.size(); ++i) {
      key.assign(symbols[i]).push_back('\0');
      key += symbols[i + 1];
      auto it = ranks_.find(key);
      // The strict comparison lets the leftmost of equal pairs win: "aaa" with a merge for ("a",
      // "a") becomes "aa", "a".
      if (it != ranks_.end() && it->second < best) {
        best = it->second;
        at = i;
      }
    }
    if (best == std::numeric_limits<uint32_t>::max()) break;
    // With ranks 5 for ("a", "b") and 2 for ("b", "c"), "abc" first becomes "a", "bc"; the next
    // round then looks for ("a", "bc") and no longer sees ("a", "b").
    symbols[at] += symbols[at + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
  for (const std::string& s : symbols) {
    auto it = vocab_.find(s);
    if (it == vocab_.end()) fail("the vocabulary has no token for '" + s + "'");
    out.push_back(it->second);
  }
}

void Tokenizer::encode_plain(std::string_view text, std::vector<uint32_t>& out) const {
  if (text.empty()) return;
  if (regex_ == nullptr) {
    encode_piece(text, out);
    return;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t b = 0, e = 0;
    if (!regex_->search(text, pos, b, e)) break;
    if (b > pos) encode_piece(text.substr(pos, b - pos), out);  // "Isolated": text between matches is a piece too
    if (e == b) {
      // An empty match would repeat forever: take one character on its own.
      std::string rest(text.substr(b));
      // At the very end of the text `rest` is empty and its terminating zero counts as one byte.
      // The piece is then empty, adds no id, and `pos` passes the end, which stops the loop.
      int n = utf8_sequence(rest, 0);
      e = b + static_cast<size_t>(n > 0 ? n : 1);
    }
    encode_piece(text.substr(b, e - b), out);
    pos = e;
  }
  // Text after the last match is still encoded, so no input byte is dropped.
  if (pos < text.size()) encode_piece(text.substr(pos), out);
}

std::vector<uint32_t> Tokenizer::encode(std::string_view input) const {
  if (!is_valid_utf8(input)) fail("input is not valid UTF-8");
  // Normalising comes first, so added tokens and the regex both see the normalised text.
  std::string text = nfc_ ? nfc_normalize(input) : std::string(input);
  std::vector<uint32_t> out;
  // Added tokens are matched whole, longest first, before any BPE.
  size_t plain_from = 0, i = 0;
  while (i < text.size()) {
    const Added* hit = nullptr;
    for (const Added& a : added_)
      if (text.compare(i, a.content.size(), a.content) == 0) {
        hit = &a;
        break;
      }
    if (hit == nullptr) {
      // Stepping by bytes can land inside a character, but added contents are valid UTF-8 and so
      // cannot match from a continuation byte.
      ++i;
      continue;
    }
    // The plain text before the hit is encoded first to keep the ids in text order; an empty run
    // adds nothing.
    encode_plain(std::string_view(text).substr(plain_from, i - plain_from), out);
    out.push_back(hit->id);
    i += hit->content.size();
    plain_from = i;
  }
  encode_plain(std::string_view(text).substr(plain_from), out);
  return out;
}

std::string Tokenizer::decode_bytes(const std::vector<uint32_t>& ids, bool skip_special) const {
  const ByteTable& table = byte_table();
  std::string out;
  for (uint32_t id : ids) {
    if (id >= id_kind_.size() || id_kind_[id] == 0)
      fail("token id " + std::to_string(id) + " is not in the vocabulary");
    uint8_t kind = id_kind_[id];
    if (kind == 3 && skip_special) continue;
    const std::string& s = id_text_[id];
    if (kind >= 2) {
      out += s;
      continue;
    }
    // Model tokens are spelt in byte-level characters: map each back to its byte.
    for (size_t i = 0; i < s.size();) {
      int n = utf8_sequence(s, i);
      // Rejecting unfinished sequences as well as malformed ones keeps the continuation bytes read
      // below inside `s`.
      if (n <= 0) fail("token " + std::to_string(id) + " is not valid UTF-8");
      uint32_t cp;
      auto c0 = static_cast<uint8_t>(s[i]);
      // For C4 A0 the two-byte case gives (4 << 6) | 32 = 288, which the table maps back to byte
      // 32, a space.
      if (n == 1)
        cp = c0;
      else if (n == 2)
        cp = ((c0 & 0x1Fu) << 6) | (static_cast<uint8_t>(s[i + 1]) & 0x3Fu);
      else if (n == 3)
        cp = ((c0 & 0x0Fu) << 12) | ((static_cast<uint8_t>(s[i + 1]) & 0x3Fu) << 6) |
             (static_cast<uint8_t>(s[i + 2]) & 0x3Fu);
      else
        cp = ((c0 & 0x07u) << 18) | ((static_cast<uint8_t>(s[i + 1]) & 0x3Fu) << 12) |
             ((static_cast<uint8_t>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<uint8_t>(s[i + 3]) & 0x3Fu);
      auto it = table.char_byte.find(cp);
      if (it == table.char_byte.end())
        out.append(s, i, static_cast<size_t>(n));  // not a byte character: keep as is
      else
        out += static_cast<char>(it->second);
      i += static_cast<size_t>(n);
    }
  }
  return out;
}

std::string TokenTextStream::push(uint32_t id) {
  // An unknown id throws before anything is appended, so the held bytes are unchanged.
  pending_ += tok_.decode_bytes({id}, true);
  return take_complete_utf8(pending_);
}

std::string TokenTextStream::finish() {
  std::string out = take_complete_utf8(pending_);
  // After the call above, at most the first three bytes of one character can remain, hence a
  // single U+FFFD.
  if (!pending_.empty()) out += "\xEF\xBF\xBD";  // one unfinished character
  pending_.clear();
  return out;
}

}  // namespace tw::builtin
