// The shared SQL text helpers; see sql_text.hpp.
#include "db/sql_text.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "app/text.hpp"

namespace tw::sql {
namespace {

using text::decode_utf8;

// Nothing is asked of the character after the prefix; a caller that needs a word boundary tests it
// itself, as analyze_statement does for VALUES.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ieq(text.substr(0, prefix.size()), prefix);
}

// One token of the small lexer behind the table-name test.
struct Token {
  // End is the default, so a token that next() leaves untouched marks the end of the text.
  enum Kind { End, Word, Quoted, String, Punct } kind = End;
  std::string text;  // a word as written, a quoted name unquoted, a punctuation character
};

// Reads forward only and keeps a view, so the text must outlive the lexer. Once the text is used
// up, each further next() returns End again, which lets single_table_of read ahead without checks.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  Token next() {
    skip_noise();
    Token t;
    if (i_ >= s_.size()) return t;
    char c = s_[i_];
    auto uc = static_cast<unsigned char>(c);
    // Digits may start a word too, so a number arrives as a Word: 1.5 is read as Word, Punct,
    // Word.
    if (std::isalnum(uc) || c == '_' || c == '$' || uc >= 0x80) {
      std::size_t start = i_;
      while (i_ < s_.size()) {
        auto u = static_cast<unsigned char>(s_[i_]);
        if (u >= 0x80) {
          // Decoded as a whole character because a Unicode space must end the word, while any
          // other multi-byte character belongs to it. The first character cannot be such a space,
          // since skip_noise has passed those, so the word is never empty.
          auto [cp, n] = decode_utf8(s_, i_);
          if (is_unicode_space(cp)) break;
          i_ += n;
        } else if (std::isalnum(u) || u == '_' || u == '$') {
          ++i_;
        } else {
          break;
        }
      }
      t.kind = Token::Word;
      t.text = std::string(s_.substr(start, i_ - start));
      return t;
    }
    if (c == '"' || c == '`' || c == '[' || c == '\'') {
      char close = c == '[' ? ']' : c;
      ++i_;
      while (i_ < s_.size()) {
        if (s_[i_] == close) {
          // A doubled closing quote is one quote inside the name or string: "a""b" yields a"b. For
          // brackets the first "]" closes. Without a closing character the token runs to the end
          // of the text.
          if (close != ']' && i_ + 1 < s_.size() && s_[i_ + 1] == close) {
            t.text.push_back(close);
            i_ += 2;
            continue;
          }
          ++i_;
          break;
        }
        t.text.push_back(s_[i_++]);
      }
      // String is kept apart from Quoted so that a literal is not taken for a table name or an
      // alias.
      t.kind = c == '\'' ? Token::String : Token::Quoted;
      return t;
    }
    ++i_;
    t.kind = Token::Punct;
    t.text = std::string(1, c);
    return t;
  }

 private:
  // Loops because spaces and comments may alternate. A comment without an end swallows the rest of
  // the text, after which next() returns End.
  void skip_noise() {
    while (i_ < s_.size()) {
      auto [cp, n] = decode_utf8(s_, i_);
      if (is_unicode_space(cp)) {
        i_ += n;
      } else if (s_.substr(i_, 2) == "--") {
        auto nl = s_.find('\n', i_);
        i_ = nl == std::string_view::npos ? s_.size() : nl + 1;
      } else if (s_.substr(i_, 2) == "/*") {
        auto endc = s_.find("*/", i_ + 2);
        i_ = endc == std::string_view::npos ? s_.size() : endc + 2;
      } else {
        break;
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Only unquoted words can be keywords: a quoted "where" is a name and does not match.
bool is_word(const Token& t, std::string_view w) { return t.kind == Token::Word && ieq(t.text, w); }
bool is_punct(const Token& t, char c) { return t.kind == Token::Punct && t.text.size() == 1 && t.text[0] == c; }

bool any_word(const Token& t, std::initializer_list<std::string_view> words) {
  if (t.kind != Token::Word) return false;
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return ieq(t.text, w); });
}

// Words that end the FROM clause of a one-table select.
const std::initializer_list<std::string_view> kClauseWords = {"WHERE", "GROUP",  "HAVING",  "ORDER",
                                                              "LIMIT", "WINDOW", "INDEXED", "NOT"};
// Words that mean the rows do not come from the one table alone.
const std::initializer_list<std::string_view> kJoinWords = {"JOIN",  "NATURAL", "LEFT",      "RIGHT", "FULL",
                                                            "INNER", "CROSS",   "OUTER",     "ON",    "USING",
                                                            "UNION", "EXCEPT",  "INTERSECT", "AS"};

// The table of `SELECT * FROM <table> ...` when the statement reads exactly
// one plain table; nullopt otherwise.
std::optional<std::string> single_table_of(std::string_view body) {
  // Follows the grammar one token at a time and gives up at the first token that does not fit, so
  // an unfamiliar form yields no table rather than a wrong one.
  Lexer lx(body);
  if (!is_word(lx.next(), "SELECT")) return std::nullopt;
  if (!is_punct(lx.next(), '*')) return std::nullopt;
  if (!is_word(lx.next(), "FROM")) return std::nullopt;

  Token t = lx.next();
  if (t.kind != Token::Word && t.kind != Token::Quoted) return std::nullopt;
  // A keyword in the table's place means there is no plain name here. Quoted tokens pass, so a
  // table named "order" is accepted.
  if (t.kind == Token::Word && (any_word(t, kClauseWords) || any_word(t, kJoinWords) || is_word(t, "SELECT")))
    return std::nullopt;
  std::string name = t.text;
  t = lx.next();
  if (is_punct(t, '.')) {
    Token second = lx.next();
    if (second.kind != Token::Word && second.kind != Token::Quoted) return std::nullopt;
    // The parts are joined without their quotes: "main"."t" becomes main.t. A third part, as in
    // a.b.c, leaves a "." as the next token and is refused by the checks below.
    name += "." + second.text;
    t = lx.next();
  }
  // A table-valued function, or a comma list of tables.
  if (is_punct(t, '(') || is_punct(t, ',')) return std::nullopt;
  // An optional alias, with or without AS.
  if (is_word(t, "AS")) {
    t = lx.next();
    if (t.kind != Token::Word && t.kind != Token::Quoted) return std::nullopt;
    t = lx.next();
  } else if (t.kind == Token::Quoted ||
             (t.kind == Token::Word && !any_word(t, kClauseWords) && !any_word(t, kJoinWords))) {
    t = lx.next();
  }
  // Tested again because the alias has now been read: in FROM a x, b the comma shows up only here.
  if (is_punct(t, ',') || is_punct(t, '(') || any_word(t, kJoinWords)) return std::nullopt;
  // A closing parenthesis is accepted because skip_leading_noise drops the opening one: (SELECT *
  // FROM t) arrives as SELECT * FROM t).
  if (!(t.kind == Token::End || is_punct(t, ';') || is_punct(t, ')') || any_word(t, kClauseWords))) return std::nullopt;
  // The rest may hold conditions with sub-selects of their own, but no
  // compound operator that adds the rows of another select.
  int depth = 0;
  // Starts with the token already read. For (SELECT * FROM t) UNION SELECT 1 the unmatched ")"
  // takes the depth to -1, which is why the tests ask for depth <= 0 and not 0. A UNION inside a
  // sub-select sits at depth 1 or more and does no harm.
  for (; t.kind != Token::End; t = lx.next()) {
    if (is_punct(t, '('))
      ++depth;
    else if (is_punct(t, ')'))
      --depth;
    else if (depth <= 0 && any_word(t, {"UNION", "EXCEPT", "INTERSECT"}))
      return std::nullopt;
    else if (depth <= 0 && is_punct(t, ';'))
      break;
  }
  return name;
}

// The result can be longer than the input, since "ß" becomes "SS", so offsets in one do not fit
// the other.
std::string upper_case(std::string_view text) {
  // g_utf8_strup needs valid UTF-8; other text has its ASCII letters raised instead. GLib
  // allocates the raised string, so it is copied and then freed with g_free.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* up = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
    std::string out(up);
    g_free(up);
    return out;
  }
  return ascii_upper(text);
}

}  // namespace

// Opening parentheses are skipped as well, so that "((SELECT 1))" is seen to begin with SELECT;
// their closing partners stay in the result. The result is a view into `s`.
std::string_view skip_leading_noise(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto [c, n] = decode_utf8(s, i);
    if (is_unicode_space(c) || c == '(') {
      i += n;
    } else if (s.substr(i, 2) == "--") {
      auto nl = s.find('\n', i);
      i = nl == std::string_view::npos ? s.size() : nl + 1;
    } else if (s.substr(i, 2) == "/*") {
      auto e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? s.size() : e + 2;
    } else {
      break;
    }
  }
  return s.substr(i);
}

// Returns the position of the first byte that is neither white space nor comment, or the size of
// the text. Unlike skip_leading_noise it stops at "(" and lets block comments nest, as PostgreSQL
// does.
std::size_t skip_space_and_comments(std::string_view t, std::size_t at) {
  while (at < t.size()) {
    const char c = t[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      ++at;
    } else if (t.compare(at, 2, "--") == 0) {
      const std::size_t end = t.find('\n', at);
      at = end == std::string_view::npos ? t.size() : end + 1;
    } else if (t.compare(at, 2, "/*") == 0) {
      int depth = 0;
      do {
        if (t.compare(at, 2, "/*") == 0) {
          ++depth;
          at += 2;
        } else if (t.compare(at, 2, "*/") == 0) {
          --depth;
          at += 2;
        } else {
          ++at;
        }
      } while (depth > 0 && at < t.size());
    } else {
      break;
    }
  }
  return at;
}

// `upper_text` covers the whole trimmed query, with its leading comments and parentheses, while
// the other facts are read from the text after them.
StatementInfo analyze_statement(std::string_view query, std::optional<std::string> table_name) {
  StatementInfo info;
  info.upper_text = upper_case(trim_unicode_space(query));
  std::string_view body = skip_leading_noise(query);
  static constexpr std::array<std::string_view, 6> kRowPrefixes = {"SELECT",  "SHOW", "DESCRIBE",
                                                                   "EXPLAIN", "WITH", "PRAGMA"};
  // VALUES must be followed by "(" or a space, so "VALUES(1)" counts and "VALUES_LOG" does not.
  // The size test comes before body[6] is read.
  info.returns_rows = std::any_of(kRowPrefixes.begin(), kRowPrefixes.end(),
                                  [&](std::string_view p) { return starts_with_ci(body, p); }) ||
                      (starts_with_ci(body, "VALUES") && body.size() > 6 &&
                       (body[6] == '(' || is_unicode_space(static_cast<unsigned char>(body[6]))));
  // A table named by the caller wins and is not compared with the query; otherwise a name is
  // looked for only in statements that return rows.
  if (table_name) {
    info.table_name = std::move(table_name);
  } else if (info.returns_rows) {
    info.table_name = single_table_of(body);
  }
  return info;
}

// An empty string counts as absent, so the next candidate is tried.
std::optional<std::string> first_non_empty(std::optional<std::string> a, std::optional<std::string> b,
                                           std::optional<std::string> c) {
  if (a && !a->empty()) return a;
  if (b && !b->empty()) return b;
  if (c && !c->empty()) return c;
  return std::nullopt;
}

// Appends two lowercase digits for each byte, high half first: 0xAF adds "af". The old size is
// taken before the resize because writing starts there; what `out` already held stays.
void append_hex(std::string& out, std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t at = out.size();
  out.resize(at + bytes.size() * 2);
  for (unsigned char b : bytes) {
    out[at++] = kDigits[b >> 4];
    out[at++] = kDigits[b & 0x0F];
  }
}

std::string bytes_to_hex(std::span<const unsigned char> bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

// The prefix is required, in either case. "0x" alone is a valid literal of no bytes and gives an
// empty vector, not nullopt.
std::optional<std::vector<unsigned char>> parse_hex_literal(std::string_view text) {
  if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  text.remove_prefix(2);
  // An even count also keeps text[i + 1] below within range.
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<unsigned char> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "4f" this is 4 * 16 + 15 = 79.
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

// Doubles each single quote, so "it's" becomes "it''s", but adds no outer quotes; quote_literal
// does that.
std::string escape_sql_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

std::string quote_literal(std::string_view text) { return "'" + escape_sql_quotes(text) + "'"; }

// A quote character inside the name is doubled so that it cannot end the name early: a"b becomes
// "a""b". Brackets go their own way because their opening and closing characters differ.
std::string quote_identifier(std::string_view name, db::IdentifierQuote quote) {
  if (quote == db::IdentifierQuote::Bracket) return bracket_quote(name);
  char q = quote == db::IdentifierQuote::Backtick ? '`' : '"';
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(q);
  for (char c : name) {
    out.push_back(c);
    if (c == q) out.push_back(q);
  }
  out.push_back(q);
  return out;
}

std::string quote_identifier(std::string_view name, const db::Dialect& dialect) {
  return quote_identifier(name, dialect.quote);
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // The longest valid sequence at i (1 to 4 bytes), else one replacement.
    std::size_t len = 0;
    for (std::size_t k = 1; k <= 4 && i + k <= s.size(); ++k) {
      auto c = static_cast<unsigned char>(s[i]);
      // The lead byte fixes the length to try. Continuation bytes and 0xC0 or 0xC1 cannot start a
      // character, so they give 0, which matches no k.
      std::size_t want = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      if (want == k && is_valid_utf8(s.substr(i, k))) {
        len = k;
        break;
      }
    }
    if (len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // These are the UTF-8 bytes of U+FFFD. Only one input byte is passed, so valid text right
      // after a bad byte survives; a character cut off after two of its three bytes gives two
      // replacements.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Only "]" needs doubling, since "[" cannot close the name: a]b becomes [a]]b].
std::string bracket_quote(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    out.push_back(c);
    if (c == ']') out.push_back(']');
  }
  out.push_back(']');
  return out;
}

// The items keep the order of `names`, so the values have to be bound to the placeholders in that
// same order.
std::vector<std::string> backtick_set_item(std::span<const std::string> names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(quote_identifier(n, db::IdentifierQuote::Backtick) + " = ?");
  return out;
}

std::string join(std::span<const std::string> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Strips any run of these characters from each end without matching pairs, so "t"; becomes t.
// Those in the middle stay, and a text made of nothing else becomes empty. The result is a view
// into `text`.
std::string_view trim_identifier_quotes(std::string_view text) {
  auto strip = [](char c) { return c == '"' || c == ';' || c == '[' || c == ']' || c == '`'; };
  while (!text.empty() && strip(text.front())) text.remove_prefix(1);
  while (!text.empty() && strip(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace tw::sql
