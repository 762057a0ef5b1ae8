// Reading a MongoDB query text; see query_text.hpp.
#include "db/mongo/query_text.hpp"

#include <cctype>
#include <vector>

#include "db/driver.hpp"
#include "db/sql_text.hpp"
#include "util/c_text.hpp"

namespace tw::mongo {
namespace {

constexpr std::string_view kSqlHelp =
    "MongoDB reads a collection name followed by an optional JSON filter, such as "
    "users {\"age\": {\"$gt\": 30}}; of SQL only SELECT * FROM <collection> [LIMIT n [OFFSET m]] and "
    "SELECT COUNT(*) FROM <collection> are understood.";

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A cursor over the SQL forms: keywords in any case, ASCII white space
// between tokens.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : s_(text) {}

  void skip_space() {
    while (i_ < s_.size() && is_ascii_space(s_[i_])) ++i_;
  }
  bool at_end() {
    skip_space();
    return i_ == s_.size();
  }
  // The keyword `word`, standing alone (not the start of a longer word).
  bool keyword(std::string_view word) {
    skip_space();
    if (s_.size() - i_ < word.size() || !sql::ieq(s_.substr(i_, word.size()), word)) return false;
    std::size_t end = i_ + word.size();
    if (end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) || s_[end] == '_')) return false;
    i_ = end;
    return true;
  }
  bool symbol(char c) {
    skip_space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  std::optional<std::int64_t> number() {
    skip_space();
    std::size_t start = i_;
    std::int64_t n = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      int d = s_[i_] - '0';
      if (n > (INT64_MAX - d) / 10) return std::nullopt;
      n = n * 10 + d;
      ++i_;
    }
    if (i_ == start) return std::nullopt;
    return n;
  }
  // One name part: quoted by ", ` or [ ] (the closing quote doubled inside),
  // or bare up to white space, a dot or a semicolon. `quoted` tells which.
  std::optional<std::string> name_part(bool& quoted) {
    skip_space();
    if (i_ >= s_.size()) return std::nullopt;
    char open = s_[i_];
    char close = open == '[' ? ']' : open;
    if (open == '"' || open == '`' || open == '[') {
      quoted = true;
      std::string out;
      for (std::size_t j = i_ + 1; j < s_.size(); ++j) {
        if (s_[j] != close) {
          out += s_[j];
          continue;
        }
        if (j + 1 < s_.size() && s_[j + 1] == close) {
          out += close;
          ++j;
          continue;
        }
        i_ = j + 1;
        return out;
      }
      return std::nullopt;  // no closing quote
    }
    quoted = false;
    std::size_t start = i_;
    while (i_ < s_.size() && !is_ascii_space(s_[i_]) && s_[i_] != '.' && s_[i_] != ';') ++i_;
    if (i_ == start) return std::nullopt;
    return std::string(s_.substr(start, i_ - start));
  }
  // A name of one to three parts joined by dots (no space around them).
  bool dotted_name(std::vector<std::string>& parts, bool& any_quoted) {
    any_quoted = false;
    do {
      bool quoted = false;
      auto part = name_part(quoted);
      if (!part) return false;
      any_quoted = any_quoted || quoted;
      parts.push_back(std::move(*part));
    } while (i_ < s_.size() && s_[i_] == '.' && ++i_);
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

[[noreturn]] void refuse_sql() { throw DbError(std::string(kSqlHelp)); }

// The collection and database of a SELECT form's name.
void take_name(Tokens& t, CollectionRead& read) {
  std::vector<std::string> parts;
  bool quoted = false;
  if (!t.dotted_name(parts, quoted)) refuse_sql();
  if (!quoted && parts.size() > 1) {
    // A bare name: a database name cannot hold a dot, a collection name can.
    read.database = parts[0];
    read.collection = parts[1];
    for (std::size_t i = 2; i < parts.size(); ++i) read.collection += "." + parts[i];
  } else if (parts.size() == 1) {
    read.collection = parts[0];
  } else if (parts.size() <= 3) {
    // database.collection, or database.schema.collection as the views
    // qualify names: the database comes first, a schema means nothing here.
    read.database = parts.front();
    read.collection = parts.back();
  } else {
    refuse_sql();
  }
}

bool starts_with_select(std::string_view text) {
  return text.size() > 6 && sql::ieq(text.substr(0, 6), "SELECT") && is_ascii_space(text[6]);
}

CollectionRead parse_select(std::string_view text) {
  CollectionRead read;
  read.filter = new_document();
  Tokens t(text);
  t.keyword("SELECT");
  if (t.symbol('*')) {
    read.kind = CollectionRead::Kind::Find;
  } else if (t.keyword("COUNT") && t.symbol('(') && t.symbol('*') && t.symbol(')')) {
    read.kind = CollectionRead::Kind::Count;
    read.count_column = "COUNT(*)";
    if (!t.keyword("FROM")) {
      t.keyword("AS");
      bool quoted = false;
      auto alias = t.name_part(quoted);
      if (!alias) refuse_sql();
      read.count_column = *alias;
      if (!t.keyword("FROM")) refuse_sql();
    }
    take_name(t, read);
    t.symbol(';');
    if (!t.at_end()) refuse_sql();
    return read;
  } else {
    refuse_sql();
  }
  if (!t.keyword("FROM")) refuse_sql();
  take_name(t, read);
  if (t.keyword("LIMIT")) {
    read.limit = t.number();
    if (!read.limit) refuse_sql();
    if (t.keyword("OFFSET")) {
      read.skip = t.number();
      if (!read.skip) refuse_sql();
    }
  }
  t.symbol(';');
  if (!t.at_end()) refuse_sql();
  return read;
}

BsonPtr filter_of(std::string_view text) {
  json::Value v;
  try {
    v = json::parse(text);
  } catch (const json::JsonError& e) {
    throw DbError("The filter after the collection name is not valid JSON (" + e.message() +
                  "); write one JSON object, such as {\"name\": \"x\"}, and nothing after it.");
  }
  if (!v.is_object() || is_type_wrapper(v))
    throw DbError("The filter after the collection name must be a JSON object of fields, such as {\"name\": \"x\"}.");
  try {
    return object_to_document(v);
  } catch (const ConversionError& e) {
    throw DbError(e.message());
  }
}

}  // namespace

CollectionRead parse_query_text(std::string_view text) {
  std::string_view trimmed = sql::trim_unicode_space(text);
  CollectionRead read;
  if (starts_with_select(trimmed)) {
    read = parse_select(trimmed);
  } else {
    std::size_t space = trimmed.find(' ');
    read.collection = std::string(trimmed.substr(0, space));
    std::string_view filter_text =
        space == std::string_view::npos ? std::string_view{} : sql::trim_unicode_space(trimmed.substr(space));
    read.filter = filter_text.empty() ? new_document() : filter_of(filter_text);
  }
  // Names go to the client as C strings, where a NUL would cut them short.
  if (has_nul(read.collection)) throw DbError(nul_message("A collection name"));
  if (read.database && has_nul(*read.database)) throw DbError(nul_message("A database name"));
  return read;
}

CollectionRead whole_collection(std::string name) {
  if (has_nul(name)) throw DbError(nul_message("A collection name"));
  CollectionRead read;
  read.collection = std::move(name);
  read.filter = new_document();
  return read;
}

}  // namespace tw::mongo
