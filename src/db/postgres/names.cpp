// The length limit of PostgreSQL names; see names.hpp.
#include "db/postgres/names.hpp"

#include "db/driver.hpp"

namespace tw::postgres {
namespace {

// Bytes from 0x80 up count as letters, so every byte of a multi-byte UTF-8 character belongs to
// the name. The parameter is unsigned for that test: a plain `char` may be negative there, hence
// the casts at the calls.
bool starts_identifier(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool continues_identifier(unsigned char c) { return starts_identifier(c) || (c >= '0' && c <= '9') || c == '$'; }

// The end of the dollar quote opening at `i` ("$tag$"), or npos when the
// `$` there opens none.
std::size_t dollar_tag_end(std::string_view sql, std::size_t i) {
  // For "$$" the loop stops at once and the result is `i + 2`; for "$fn$" it is `i + 4`, one past
  // the second `$`.
  std::size_t j = i + 1;
  if (j < sql.size() && sql[j] >= '0' && sql[j] <= '9') return std::string_view::npos;  // $1, a parameter
  while (j < sql.size() && sql[j] != '$') {
    if (!continues_identifier(static_cast<unsigned char>(sql[j]))) return std::string_view::npos;
    ++j;
  }
  return j < sql.size() ? j + 1 : std::string_view::npos;
}

}  // namespace

void check_name_length(std::string_view what, std::string_view name) {
  // Bytes count, not characters: 63 pass, while 32 two-byte letters make 64 and throw.
  if (name.size() <= kMaxNameBytes) return;
  std::string subject = what.empty() ? std::string("The name") : "The " + std::string(what) + " name";
  throw DbError(subject + " \"" + std::string(name) + "\" is " + std::to_string(name.size()) +
                " bytes long; PostgreSQL keeps at most " + std::to_string(kMaxNameBytes) +
                " bytes of a name and would cut it short");
}

void check_name_length_if(std::string_view what, const std::optional<std::string>& name) {
  if (name) check_name_length(what, *name);
}

// One pass from left to right. A branch either leaves `i` on the last byte it consumed, for the
// `++i` at the bottom to step over, or moves `i` past its token and continues. Unclosed comments,
// literals and dollar quotes run to the end and give nullopt.
std::optional<std::string> long_identifier_in(std::string_view sql) {
  std::size_t i = 0;
  const std::size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      i = sql.find('\n', i);
      if (i == std::string_view::npos) return std::nullopt;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      int depth = 1;  // block comments nest
      for (i += 2; i < n && depth > 0; ++i) {
        if (sql[i] == '/' && i + 1 < n && sql[i + 1] == '*') {
          ++depth;
          ++i;
        } else if (sql[i] == '*' && i + 1 < n && sql[i + 1] == '/') {
          --depth;
          ++i;
        }
      }
      continue;
    } else if (c == '\'') {
      // A literal; E'…' lets a backslash escape the quote.
      const bool escapes = i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e');
      for (++i; i < n; ++i) {
        // The escaped byte is skipped unread, so the quote in `\'` does not end the literal.
        if (escapes && sql[i] == '\\') {
          ++i;
        } else if (sql[i] == '\'') {
          if (i + 1 < n && sql[i + 1] == '\'') {
            ++i;
          } else {
            break;
          }
        }
      }
    } else if (c == '"') {
      const std::size_t open = i;
      std::string name;
      for (++i; i < n; ++i) {
        if (sql[i] == '"') {
          if (i + 1 < n && sql[i + 1] == '"') {
            ++i;
          } else {
            break;
          }
        }
        // After a doubled quote `i` is on the second one, so `"a""b"` is measured as the three
        // bytes `a"b`.
        name += sql[i];
      }
      // U&"…" spells characters with escapes: its length is not its text's.
      const bool unicode = open >= 2 && sql[open - 1] == '&' && (sql[open - 2] == 'U' || sql[open - 2] == 'u');
      if (!unicode && name.size() > kMaxNameBytes) return name;
    } else if (c == '$') {
      std::size_t tag_end = dollar_tag_end(sql, i);
      if (tag_end != std::string_view::npos) {
        std::string_view tag = sql.substr(i, tag_end - i);
        // Only the identical tag closes the body: a "$$" inside "$fn$ … $fn$" is plain text.
        std::size_t close = sql.find(tag, tag_end);
        if (close == std::string_view::npos) return std::nullopt;
        i = close + tag.size();
        continue;
      }
    } else if (starts_identifier(static_cast<unsigned char>(c)) &&
               (i == 0 || !continues_identifier(static_cast<unsigned char>(sql[i - 1])))) {
      // The whole run is taken at once, so the `$` in `a$b` never reaches the dollar-quote branch.
      // Letters right after a digit, as in `1abc`, start no name.
      std::size_t end = i;
      while (end < n && continues_identifier(static_cast<unsigned char>(sql[end]))) ++end;
      if (end - i > kMaxNameBytes) return std::string(sql.substr(i, end - i));
      i = end;
      continue;
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace tw::postgres
