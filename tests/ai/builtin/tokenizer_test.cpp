// The byte-level BPE tokenizer: merges applied by rank, added tokens matched
// whole, round trips of mixed scripts and emoji, the running byte decoding,
// and the error texts of a broken tokenizer.json.
#include "ai/builtin/tokenizer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/builtin/nfc.hpp"

namespace tw::builtin {
namespace {

// Splits text into the pieces within which merges apply. A word takes one leading space or symbol
// with it, and digits stand alone. The lookahead makes a run of spaces give up its last one to the
// next word: "a  b" becomes "a", " " and " b".
const char* kPattern =
    "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|"
    "\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";

// Gives the character that stands for byte b in a byte-level vocabulary, as UTF-8. Printable bytes
// stand for themselves; the others take code points from 256 up, in byte order. The space, byte
// 32, is the 33rd of those and gets 256 + 32 = 288, which is Ġ.
std::string byte_char(int b) {
  int next = 256;
  // The loop starts at 0 for any b, because next must count the remapped bytes that come before
  // it.
  for (int k = 0; k < 256; ++k) {
    bool self = (k >= 33 && k <= 126) || (k >= 161 && k <= 172) || k >= 174;
    int cp = self ? k : next++;
    if (k == b) {
      std::string s;
      if (cp < 0x80)
        s += static_cast<char>(cp);
      else {
        // Two bytes are enough, as the highest code point is 323, below 0x800. Ġ (288) becomes C4
        // A0.
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
      }
      return s;
    }
  }
  return "";
}

// Bytes 0–255 are ids 0–255; merges h+e=256, l+l=257, Ġ+t=258, he+ll=259;
// specials 260–262.
nlohmann::json tokenizer_json(bool pair_merges) {
  nlohmann::json vocab = nlohmann::json::object();
  for (int b = 0; b < 256; ++b) vocab[byte_char(b)] = b;
  vocab["he"] = 256;
  vocab["ll"] = 257;
  vocab["Ġt"] = 258;
  vocab["hell"] = 259;
  // Both spellings of the merge list are built, pairs and strings joined by a space; a merge's
  // place in the list is its rank. json::array is needed for the pairs: a plain list of two-string
  // lists would turn into an object with "h", "l" and so on as keys.
  nlohmann::json merges = pair_merges ? nlohmann::json::array({{"h", "e"}, {"l", "l"}, {"Ġ", "t"}, {"he", "ll"}})
                                      : nlohmann::json::array({"h e", "l l", "Ġ t", "he ll"});
  nlohmann::json added = nlohmann::json::array();
  const char* specials[] = {"<|endoftext|>", "<|im_start|>", "<|im_end|>"};
  // The specials take the ids after the last merge and are not in the vocab, so the tokenizer can
  // know them only from this list.
  for (int i = 0; i < 3; ++i) added.push_back({{"id", 260 + i}, {"content", specials[i]}, {"special", true}});
  return {{"added_tokens", added},
          {"normalizer", {{"type", "NFC"}}},
          {"pre_tokenizer",
           {{"type", "Sequence"},
            {"pretokenizers",
             nlohmann::json::array({{{"type", "Split"}, {"pattern", {{"Regex", kPattern}}}, {"behavior", "Isolated"}},
                                    {{"type", "ByteLevel"}, {"use_regex", false}}})}}},
          {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}};
}

std::unique_ptr<Tokenizer> tiny(bool pair_merges = false) {
  return Tokenizer::from_json_text(tokenizer_json(pair_merges).dump());
}

// An empty result means the text was accepted.
std::string error_of(const std::string& json) {
  try {
    Tokenizer::from_json_text(json);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(Tokenizer, AppliesMergesByRank) {
  struct Row {
    const char* text;
    std::vector<uint32_t> ids;
  } rows[] = {
      {"hello", {259, 'o'}},           // he (0), ll (1), then he+ll (3)
      {" the", {258, 256}},            // Ġt (2) and he (0) in one piece
      {"hell hell", {259, ' ', 259}},  // " hell" is one piece: Ġ stays alone (no Ġ+h merge)
      {"tell", {'t', 'e', 257}},       // no t+e merge
      {"12", {'1', '2'}},              // digits are single pieces
  };
  for (bool pairs : {false, true}) {
    auto tok = tiny(pairs);
    for (const Row& r : rows) EXPECT_EQ(tok->encode(r.text), r.ids) << r.text << " pairs=" << pairs;
  }
}

TEST(Tokenizer, MatchesAddedTokensWholeAndSkipsSpecialOnDecode) {
  auto tok = tiny();
  // The markers must come out as single ids although their characters are also in the vocab, and
  // the text between them is encoded on its own.
  std::vector<uint32_t> ids = tok->encode("<|im_start|>user\nhi<|im_end|>\n<|im_start|>");
  std::vector<uint32_t> want = {261, 'u', 's', 'e', 'r', '\n', 'h', 'i', 262, '\n', 261};
  EXPECT_EQ(ids, want);
  EXPECT_EQ(tok->decode_bytes(ids, true), "user\nhi\n");
  EXPECT_EQ(tok->decode_bytes(ids, false), "<|im_start|>user\nhi<|im_end|>\n<|im_start|>");
  EXPECT_EQ(tok->token_id("<|im_end|>"), 262u);
  EXPECT_EQ(tok->token_id("hell"), 259u);
  EXPECT_FALSE(tok->token_id("<|nope|>"));
  // A broken special-token marker is plain text.
  EXPECT_EQ(tok->encode("<|im_e"), (std::vector<uint32_t>{'<', '|', 'i', 'm', '_', 'e'}));
}

TEST(Tokenizer, RoundTripsMixedScriptsAndEmoji) {
  auto tok = tiny();
  const char* texts[] = {
      "Grüße aus Köln, 日本語のテキスト, русский текст, العربية",
      "emoji 🙂👍🏽 family 👨‍👩‍👧 flags 🇩🇪🇯🇵",
      "  spaces\t\ttabs\r\nlines\n\n  end ",
      "SELECT * FROM \"t\" WHERE x = 'it''s' -- 1.5e3;",
      "cafe\xCC\x81",  // e + combining acute: NFC makes it é
  };
  // encode normalizes to NFC first, so the round trip gives back the normalized text: e followed
  // by CC 81 returns as C3 A9. Spaces, tabs and line ends must survive unchanged.
  for (const char* t : texts) EXPECT_EQ(tok->decode_bytes(tok->encode(t), true), nfc_normalize(t)) << t;
  EXPECT_EQ(nfc_normalize("cafe\xCC\x81"), "caf\xC3\xA9");
}

TEST(Tokenizer, StreamsCharactersSplitOverTokens) {
  auto tok = tiny();
  std::string text = "a日🙂";
  std::vector<uint32_t> ids = tok->encode(text);
  ASSERT_EQ(ids.size(), 8u);  // one id per byte: no merges among them
  TokenTextStream stream(*tok);
  std::vector<std::string> pieces;
  // push returns the text that became complete with this token, or nothing while a character is
  // still open. The three bytes of 日 give two empty pieces and then the character.
  for (uint32_t id : ids) pieces.push_back(stream.push(id));
  std::vector<std::string> want = {"a", "", "", "日", "", "", "", "🙂"};
  EXPECT_EQ(pieces, want);
  EXPECT_EQ(stream.finish(), "");
  // An unfinished character at the end becomes one replacement character.
  stream.push(0xE6);
  // Id 0xE6 is the byte of that value, which opens a three-byte character. finish replaces the
  // pending byte with U+FFFD, and the stream had already been finished once before this push.
  EXPECT_EQ(stream.finish(), "\xEF\xBF\xBD");
}

TEST(Tokenizer, CompletesUtf8Prefixes) {
  struct Row {
    std::string in, out, rest;
  } rows[] = {
      {"abc", "abc", ""},
      {"a\xE6\x97", "a", "\xE6\x97"},                                // waits for the third byte
      {"\xC0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBDx", ""},                // overlong: never a character
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""},  // surrogate
      {"\xF0\x9F", "", "\xF0\x9F"},
      {"\xFF", "\xEF\xBF\xBD", ""},
  };
  for (Row r : rows) {
    // take_complete_utf8 returns the finished text and leaves in its argument only a tail that
    // more bytes could still complete. Bytes that can never form a character are replaced at once,
    // one U+FFFD per byte here: ED A0 80 gives three.
    std::string bytes = r.in;
    EXPECT_EQ(take_complete_utf8(bytes), r.out);
    EXPECT_EQ(bytes, r.rest);
  }
}

TEST(Tokenizer, RejectsInvalidInputText) {
  auto tok = tiny();
  try {
    // C3 opens a two-byte character that never ends. encode throws here, while the streaming side
    // would put in a replacement character.
    tok->encode("ab\xC3");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "input is not valid UTF-8");
  }
  // The highest id is 262, so 9999 names no token; decoding throws and does not skip it.
  EXPECT_THROW(tok->decode_bytes({9999}, true), std::runtime_error);
}

TEST(Tokenizer, ReportsBrokenFiles) {
  nlohmann::json bad_type = tokenizer_json(false);
  bad_type["model"]["type"] = "WordPiece";
  nlohmann::json bad_merge = tokenizer_json(false);
  // Becomes an array with the one string "abc", which has no space to split it into two tokens.
  bad_merge["model"]["merges"] = {"abc"};
  nlohmann::json bad_regex = tokenizer_json(false);
  // Entry 0 is the Split step, the one that carries the regex.
  bad_regex["pre_tokenizer"]["pretokenizers"][0]["pattern"]["Regex"] = "(unclosed";
  nlohmann::json bad_id = tokenizer_json(false);
  bad_id["model"]["vocab"]["x"] = -1;
  struct Row {
    std::string json, starts;
  } rows[] = {
      {"{", "invalid JSON: "},
      {"[]", "no \"model\" object"},
      {bad_type.dump(), "model type 'WordPiece' is not BPE"},
      {bad_merge.dump(), "merge 'abc' is not two tokens"},
      {bad_regex.dump(), "pre-tokenizer regex does not compile: "},
      {bad_id.dump(), "vocab id of 'x' is not an unsigned number"},
  };
  // rfind from position 0 can match only at the start, so this tests a prefix. Messages that end
  // in ": " go on with details this test leaves open.
  for (const Row& r : rows) EXPECT_EQ(error_of(r.json).rfind(r.starts, 0), 0u) << error_of(r.json);
}

}  // namespace
}  // namespace tw::builtin
