// The outline of a stored CREATE TABLE; see table_text.hpp.
#include "db/sqlite/table_text.hpp"

#include <algorithm>
#include <cstddef>

#include "db/sql_text.hpp"

namespace tw::sqlite {
namespace {

using sql::ieq;

struct Token {
  enum Kind { Word, Name, String, Blob, Number, Punct } kind;
  std::size_t begin;
  std::size_t end;
};

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The characters SQLite allows in a bare word: ASCII letters and digits,
// "_", "$" and every byte of a multi-byte UTF-8 character.
bool word_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
         u >= 0x80;
}

bool word_start(char c) { return word_char(c) && c != '$' && !(c >= '0' && c <= '9'); }

// The end of a quoted run that starts at `i` with `close` as its closing
// character, a doubled one standing for itself (SQL strings and names);
// the end of the text when it is not closed.
std::size_t quoted_end(std::string_view s, std::size_t i, char close, bool doubling) {
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] != close) continue;
    if (doubling && j + 1 < s.size() && s[j + 1] == close) {
      ++j;
      continue;
    }
    return j + 1;
  }
  return s.size();
}

// SQLite's tokens of `s`, without the white space and the comments.
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      std::size_t nl = s.find('\n', i);
      i = nl == std::string_view::npos ? s.size() : nl + 1;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t close = s.find("*/", i + 2);
      i = close == std::string_view::npos ? s.size() : close + 2;
    } else if (c == '\'') {
      std::size_t e = quoted_end(s, i, '\'', true);
      out.push_back({Token::String, i, e});
      i = e;
    } else if (c == '"' || c == '`') {
      std::size_t e = quoted_end(s, i, c, true);
      out.push_back({Token::Name, i, e});
      i = e;
    } else if (c == '[') {
      std::size_t e = quoted_end(s, i, ']', false);
      out.push_back({Token::Name, i, e});
      i = e;
    } else if ((c == 'x' || c == 'X') && i + 1 < s.size() && s[i + 1] == '\'') {
      std::size_t e = quoted_end(s, i + 1, '\'', false);
      out.push_back({Token::Blob, i, e});
      i = e;
    } else if ((c >= '0' && c <= '9') || (c == '.' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9')) {
      // Digits, a point, an exponent with its sign, hex digits: whatever
      // follows up to the next character that no number holds.
      std::size_t e = i + 1;
      auto exponent_sign = [&](std::size_t k) {
        return (s[k] == '+' || s[k] == '-') && (s[k - 1] == 'e' || s[k - 1] == 'E');
      };
      while (e < s.size() && (word_char(s[e]) || s[e] == '.' || exponent_sign(e))) ++e;
      out.push_back({Token::Number, i, e});
      i = e;
    } else if (word_start(c)) {
      std::size_t e = i + 1;
      while (e < s.size() && word_char(s[e])) ++e;
      out.push_back({Token::Word, i, e});
      i = e;
    } else {
      out.push_back({Token::Punct, i, i + 1});
      ++i;
    }
  }
  return out;
}

// The name a word or a quoted name stands for.
std::string unquote(std::string_view s, const Token& t) {
  std::string_view text = s.substr(t.begin, t.end - t.begin);
  if (t.kind != Token::Name && t.kind != Token::String) return std::string(text);
  char open = text.front();
  char close = open == '[' ? ']' : open;
  std::string out;
  std::size_t last = text.size() > 1 && text.back() == close ? text.size() - 1 : text.size();
  for (std::size_t i = 1; i < last; ++i) {
    out.push_back(text[i]);
    if (open != '[' && text[i] == close && i + 1 < last && text[i + 1] == close) ++i;
  }
  return out;
}

class Outline {
 public:
  explicit Outline(std::string_view sql) : s_(sql), t_(tokenize(sql)) {}

  std::optional<IndexText> read_index() {
    std::size_t i = 0;
    if (!word(i, "CREATE")) return std::nullopt;
    ++i;
    if (word(i, "UNIQUE")) ++i;
    if (!word(i, "INDEX")) return std::nullopt;
    // The name, the table and the term list: the first bracket.
    while (i < t_.size() && !punct(i, '(')) ++i;
    std::size_t close = matching(i);
    if (close == kNone) return std::nullopt;
    IndexText out;
    for_each_item(i, close, [&](std::size_t item, std::size_t end) {
      // The term without its COLLATE name and its ASC or DESC.
      std::size_t last = end;
      while (last > item && (word(last - 1, "ASC") || word(last - 1, "DESC"))) --last;
      if (last >= item + 3 && word(last - 2, "COLLATE")) last -= 2;
      if (last > item) out.terms.push_back(cut(item, last - 1));
    });
    if (word(close + 1, "WHERE") && close + 2 < t_.size()) out.where = cut(close + 2, t_.size() - 1);
    return out;
  }

  std::optional<TableText> read() {
    std::size_t i = 0;
    if (!word(i, "CREATE")) return std::nullopt;
    ++i;
    if (word(i, "TEMP") || word(i, "TEMPORARY")) ++i;
    if (!word(i, "TABLE")) return std::nullopt;
    ++i;
    if (word(i, "IF")) i += 3;  // IF NOT EXISTS
    ++i;                        // the name
    if (punct(i, '.')) i += 2;  // schema.name
    if (!punct(i, '(')) return std::nullopt;
    std::size_t close = matching(i);
    if (close == kNone) return std::nullopt;

    TableText out;
    for_each_item(i, close, [&](std::size_t item, std::size_t end) { read_item(out, item, end); });
    for (std::size_t k = close + 1; k < t_.size(); ++k) {
      if (t_[k].kind == Token::Word) {
        if (!out.options.empty() && out.options.back() != ' ') out.options += ' ';
        out.options += text(k);
      } else if (punct(k, ',')) {
        out.options += ", ";
      }
    }
    return out;
  }

 private:
  std::string_view text(std::size_t k) const { return s_.substr(t_[k].begin, t_[k].end - t_[k].begin); }
  std::string cut(std::size_t from, std::size_t to) const {
    return std::string(s_.substr(t_[from].begin, t_[to].end - t_[from].begin));
  }
  // The constraint of tokens [from, to] whose expression is bracketed by
  // the tokens `open` and `to`.
  CheckText check(std::size_t from, std::size_t open, std::size_t to) const {
    std::size_t b = t_[open].end, e = t_[to].begin;
    return {cut(from, to), std::string(s_.substr(b, e > b ? e - b : 0))};
  }
  bool word(std::size_t k, std::string_view w) const {
    return k < t_.size() && t_[k].kind == Token::Word && ieq(text(k), w);
  }
  bool punct(std::size_t k, char c) const {
    return k < t_.size() && t_[k].kind == Token::Punct && s_[t_[k].begin] == c;
  }

  // Calls `f(begin, end)` with the tokens [begin, end) of each item of the
  // comma-separated list between the brackets at `open` and `close`;
  // commas inside nested brackets part nothing.
  template <class F>
  void for_each_item(std::size_t open, std::size_t close, F f) const {
    std::size_t item = open + 1;
    for (std::size_t k = open + 1; k <= close; ++k) {
      if (k < close && punct(k, '(')) {
        k = matching(k);
        continue;
      }
      if (k == close || punct(k, ',')) {
        f(item, k);
        item = k + 1;
      }
    }
  }

  // The ")" that closes the "(" at `open`; kNone when it is not closed.
  std::size_t matching(std::size_t open) const {
    int depth = 0;
    for (std::size_t k = open; k < t_.size(); ++k) {
      if (punct(k, '(')) ++depth;
      if (punct(k, ')') && --depth == 0) return k;
    }
    return kNone;
  }

  bool constraint_start(std::size_t k) const {
    return word(k, "CONSTRAINT") || word(k, "PRIMARY") || word(k, "UNIQUE") || word(k, "CHECK") || word(k, "FOREIGN");
  }

  // The columns of the key list between the brackets at `open` and `close`.
  std::vector<KeyColumnText> key_columns(std::size_t open, std::size_t close) const {
    std::vector<KeyColumnText> out;
    for_each_item(open, close, [&](std::size_t item, std::size_t end) {
      if (item >= end) return;
      KeyColumnText c;
      c.name = unquote(s_, t_[item]);
      for (std::size_t k = item + 1; k < end; ++k) {
        if (word(k, "COLLATE") && k + 1 < end) c.collation = unquote(s_, t_[++k]);
        if (word(k, "DESC")) c.desc = true;
      }
      out.push_back(std::move(c));
    });
    return out;
  }

  // The action after ON DELETE or ON UPDATE at `k`, upper-cased.
  std::string action(std::size_t k, std::size_t e) const {
    if (k >= e) return "";
    std::string out = sql::ascii_upper(text(k));
    if ((out == "SET" || out == "NO") && k + 1 < e) out += " " + sql::ascii_upper(text(k + 1));
    return out;
  }

  // The REFERENCES clause at `k` (a parent table follows before `e`) into
  // `key`: its parent table, the parent's columns and the actions. Answers
  // its last token: its actions, MATCH and deferral come in any order, and
  // a word of them (NULL, DEFAULT, NOT) is never a constraint of its own.
  std::size_t read_references(std::size_t k, std::size_t e, KeyText& key) const {
    key.parent = unquote(s_, t_[k + 1]);
    std::size_t last = k + 1;
    if (punct(last + 1, '(')) {
      std::size_t to = matching(last + 1);
      if (to != kNone && to < e) {
        for (const auto& c : key_columns(last + 1, to)) key.parent_columns.push_back(c.name);
        last = to;
      }
    }
    for (;;) {
      std::size_t n = last + 1;
      if (word(n, "ON") && (word(n + 1, "DELETE") || word(n + 1, "UPDATE")) && n + 2 < e) {
        std::string a = action(n + 2, e);
        (word(n + 1, "DELETE") ? key.on_delete : key.on_update) = a;
        last = n + 2 + (a.find(' ') != std::string::npos ? 1 : 0);
      } else if (((word(n, "MATCH") || word(n, "INITIALLY")) && n + 1 < e) ||
                 (word(n, "NOT") && word(n + 1, "DEFERRABLE"))) {
        last = n + 1;  // MATCH name, INITIALLY DEFERRED / IMMEDIATE, NOT DEFERRABLE
      } else if (word(n, "DEFERRABLE")) {
        last = n;
      } else {
        break;
      }
    }
    return last;
  }

  // A column's own UNIQUE or REFERENCES clause of the column `column`,
  // from `from` (its CONSTRAINT, else its first word at `k`) to its last
  // token before `e`, which is left in `end`.
  KeyText column_key(std::size_t from, std::size_t k, std::size_t e, const std::string& column,
                     std::size_t& end) const {
    KeyText key;
    if (from != k) key.name = unquote(s_, t_[from + 1]);
    key.columns.push_back({column, "", false});
    std::size_t last = k;
    if (word(k, "UNIQUE")) {
      key.kind = KeyText::Kind::Unique;
      if (word(k + 1, "ON") && word(k + 2, "CONFLICT") && k + 3 < e) last = k + 3;
    } else {
      key.kind = KeyText::Kind::ForeignKey;
      last = read_references(k, e, key);
    }
    key.text = cut(from, last);
    end = last;
    return key;
  }

  // The last token of an ON CONFLICT clause right after the token `last`
  // and before `e`; `last` without one.
  std::size_t on_conflict(std::size_t last, std::size_t e) const {
    return word(last + 1, "ON") && word(last + 2, "CONFLICT") && last + 3 < e ? last + 3 : last;
  }

  // One column definition, tokens [b, e): its name, its type (the words
  // and brackets before its first constraint), then its constraints.
  ColumnText read_column(std::size_t b, std::size_t e) const {
    using Kind = ColumnConstraintText::Kind;
    ColumnText c;
    c.name = unquote(s_, t_[b]);
    struct Span {
      Kind kind;
      std::size_t first, last;
    };
    std::vector<Span> spans;
    std::size_t named_at = kNone;  // a CONSTRAINT name names the constraint right after it
    for (std::size_t k = b + 1; k < e; ++k) {
      std::size_t first = k;
      Kind kind = Kind::Other;
      if (word(k, "CONSTRAINT") && k + 1 < e) {
        kind = Kind::Name;
        named_at = k++;
      } else if (word(k, "PRIMARY") && word(k + 1, "KEY")) {
        // PRIMARY KEY [ASC | DESC] [ON CONFLICT …] [AUTOINCREMENT], in this order.
        kind = Kind::PrimaryKey;
        ++k;
        if (word(k + 1, "ASC") || word(k + 1, "DESC")) ++k;
        k = on_conflict(k, e);
        if (word(k + 1, "AUTOINCREMENT")) {
          c.autoincrement = true;
          ++k;
        }
      } else if (word(k, "NOT") && word(k + 1, "NULL")) {
        kind = Kind::NotNull;
        k = on_conflict(k + 1, e);
      } else if (word(k, "NULL")) {
        kind = Kind::Null;
        k = on_conflict(k, e);
      } else if (word(k, "CHECK") && punct(k + 1, '(')) {
        std::size_t end = matching(k + 1);
        if (end == kNone || end >= e) break;
        c.checks.push_back(check(named_at != kNone && named_at + 2 == k ? named_at : k, k + 1, end));
        kind = Kind::Check;
        k = end;
      } else if (word(k, "UNIQUE") || (word(k, "REFERENCES") && k + 1 < e)) {
        kind = word(k, "UNIQUE") ? Kind::Unique : Kind::References;
        std::size_t from = named_at != kNone && named_at + 2 == k ? named_at : k;
        c.keys.push_back(column_key(from, k, e, c.name, k));
      } else if (word(k, "COLLATE") && k + 1 < e) {
        kind = Kind::Collate;
        c.collation = cut(k, k + 1);
        ++k;
      } else if (word(k, "AS") && punct(k + 1, '(')) {
        std::size_t end = matching(k + 1);
        if (end == kNone || end >= e) break;
        c.generated = cut(b, e - 1);
        c.generated_expression = check(k, k + 1, end).expression;
        kind = Kind::Generated;
        if (k >= b + 3 && word(k - 2, "GENERATED") && word(k - 1, "ALWAYS")) first = k - 2;
        k = end;
      } else if (word(k, "DEFAULT") && k + 1 < e) {
        // The value is one token, a signed number or a bracketed
        // expression: a word in it is never a constraint.
        kind = Kind::Default;
        if (punct(k + 1, '(')) {
          k = matching(k + 1);
          if (k == kNone || k >= e) break;
        } else {
          k += punct(k + 1, '-') || punct(k + 1, '+') ? 2 : 1;
        }
      } else if (word(k, "DEFERRABLE") || (word(k, "NOT") && word(k + 1, "DEFERRABLE"))) {
        // A deferral of its own: SQLite applies it to the REFERENCES before it.
        if (word(k, "NOT")) ++k;
        if (word(k + 1, "INITIALLY") && k + 2 < e) k += 2;
      } else {
        // A word or bracket of the type, or of a constraint this reader
        // does not know, which then keeps it.
        if (punct(k, '(')) {
          k = matching(k);
          if (k == kNone || k >= e) break;
        }
        if (!spans.empty()) spans.back().last = k;
        continue;
      }
      k = std::min(k, e - 1);
      // GENERATED ALWAYS, read as words of the constraint before it until
      // the AS after them showed what they begin.
      if (!spans.empty() && spans.back().last >= first) spans.back().last = first - 1;
      spans.push_back({kind, first, k});
    }
    for (const auto& span : spans) c.constraints.push_back({span.kind, cut(span.first, span.last)});
    return c;
  }

  // One table constraint, tokens [b, e).
  void read_constraint(TableText& out, std::size_t b, std::size_t e) const {
    std::size_t kind = b;
    KeyText key;
    if (word(b, "CONSTRAINT")) {
      if (b + 1 < e) key.name = unquote(s_, t_[b + 1]);
      kind = b + 2;
    }
    if (word(kind, "CHECK")) {
      std::size_t end = punct(kind + 1, '(') ? matching(kind + 1) : kNone;
      if (end != kNone && end < e) out.checks.push_back(check(b, kind + 1, end));
      return;
    }
    std::size_t open = kNone;
    if (word(kind, "PRIMARY") && word(kind + 1, "KEY")) {
      key.kind = KeyText::Kind::PrimaryKey;
      open = kind + 2;
    } else if (word(kind, "UNIQUE")) {
      key.kind = KeyText::Kind::Unique;
      open = kind + 1;
    } else if (word(kind, "FOREIGN") && word(kind + 1, "KEY")) {
      key.kind = KeyText::Kind::ForeignKey;
      open = kind + 2;
    }
    std::size_t close = open != kNone && punct(open, '(') ? matching(open) : kNone;
    if (close == kNone || close >= e) return;
    key.text = cut(b, e - 1);
    key.columns = key_columns(open, close);
    if (key.kind == KeyText::Kind::ForeignKey) {
      const std::size_t k = close + 1;
      if (!word(k, "REFERENCES") || k + 1 >= e) return;
      read_references(k, e, key);
    }
    out.keys.push_back(std::move(key));
  }

  // One column definition or table constraints, tokens [b, e). SQLite
  // takes table constraints one after another with or without a comma
  // between them.
  void read_item(TableText& out, std::size_t b, std::size_t e) const {
    if (b >= e) return;
    if (constraint_start(b)) {
      std::size_t from = b;
      for (std::size_t k = b + 1; k <= e; ++k) {
        if (k < e && punct(k, '(')) {
          std::size_t close = matching(k);
          k = close == kNone || close >= e ? e - 1 : close;
          continue;
        }
        bool named = word(from, "CONSTRAINT") && k <= from + 2;
        if (k == e || (constraint_start(k) && !named)) {
          read_constraint(out, from, k);
          from = k;
        }
      }
      return;
    }
    out.columns.push_back(read_column(b, e));
  }

  std::string_view s_;
  std::vector<Token> t_;
};

}  // namespace

const ColumnText* TableText::column(std::string_view name) const {
  for (const auto& c : columns) {
    if (ieq(c.name, name)) return &c;
  }
  return nullptr;
}

std::optional<TableText> read_table_text(std::string_view sql) { return Outline(sql).read(); }

std::optional<IndexText> read_index_text(std::string_view sql) { return Outline(sql).read_index(); }

std::vector<std::string> names_in_expression(std::string_view expression) {
  std::vector<Token> t = tokenize(expression);
  std::vector<std::string> out;
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (t[k].kind == Token::Name) {
      out.push_back(unquote(expression, t[k]));
    } else if (t[k].kind == Token::Word) {
      bool call = k + 1 < t.size() && t[k + 1].kind == Token::Punct && expression[t[k + 1].begin] == '(';
      if (!call) out.push_back(unquote(expression, t[k]));
    }
  }
  return out;
}

}  // namespace tw::sqlite
