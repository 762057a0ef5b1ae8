// The text work of the AI assistant; see prompt.hpp.
#include "ai/prompt.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>

#include "app/text.hpp"
#include "app/text_scan.hpp"
#include "db/driver_registry.hpp"

namespace tw::ai {
namespace {

// Both views point at string literals, so the table needs no allocation and its rows stay valid
// for the whole run.
struct DialectRules {
  std::string_view kind;
  std::string_view rules;
};

constexpr std::string_view kMySqlRules =
    "- Use LIMIT N for row limits (not TOP)\n"
    "- Use backtick quotes for reserved word identifiers\n"
    "- Use NOW() for current timestamp";
constexpr std::string_view kPostgresRules =
    "- Use LIMIT N OFFSET M for pagination\n"
    "- Use double-quote identifiers when needed\n"
    "- Use NOW() or CURRENT_TIMESTAMP";
constexpr std::string_view kSqlServerRules =
    "- Use TOP N or OFFSET M ROWS FETCH NEXT N ROWS ONLY\n"
    "- Use square-bracket identifiers [col] for reserved words\n"
    "- Use GETDATE() for current timestamp";
constexpr std::string_view kSqliteRules =
    "- Use LIMIT N OFFSET M\n"
    "- No BOOLEAN type; use INTEGER 0/1\n"
    "- Use datetime('now') for current timestamp";
constexpr std::string_view kOracleRules =
    "- Use FETCH FIRST N ROWS ONLY or ROWNUM <= N\n"
    "- Use single quotes only; no double-quote string literals\n"
    "- Use SYSDATE for current date";

// `build_prompts` compares `kind` exactly, case included, which is why SQL Server appears under
// several spellings. A new spelling needs its own row, or its prompt carries no dialect rules.
constexpr std::array kDialects = {
    DialectRules{"MySQL", kMySqlRules},         DialectRules{"MariaDB", kMySqlRules},
    DialectRules{"PostgreSQL", kPostgresRules}, DialectRules{"SQLServer", kSqlServerRules},
    DialectRules{"SqlServer", kSqlServerRules}, DialectRules{"SQL Server", kSqlServerRules},
    DialectRules{"MSSQL", kSqlServerRules},     DialectRules{"SQLite", kSqliteRules},
    DialectRules{"Oracle", kOracleRules},
};

constexpr std::string_view kFence = "```";

// A fenced block found in an answer: where its body starts and ends, and
// the language word of its opener line.
struct Fence {
  // Byte offsets into the answer, with the end exclusive, so the body's length is `body_end -
  // body_begin`.
  std::size_t body_begin = 0;
  std::size_t body_end = 0;
  std::string language;
};

// The language word of an opener: one run of letters, digits and + - _ .
// right after the backticks, up to the end of the line.
bool is_language_char(char c) {
  // The cast is needed because `isalnum` is undefined for negative values, which the bytes of
  // non-ASCII text become where char is signed.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '_' || c == '.';
}

// The fenced block whose opener starts at `open` (the backticks), or none
// when the opener line holds more than a language word (an inline fence
// such as "```SELECT 1```" keeps all its text).
std::optional<Fence> fence_at(std::string_view answer, std::size_t open) {
  // Each path below ends in a filled `Fence`, and `clean_sql_response` relies on that when it
  // dereferences the result without a test.
  Fence f;
  std::size_t p = open + kFence.size();
  std::size_t word_end = p;
  while (word_end < answer.size() && is_language_char(answer[word_end])) ++word_end;
  // Blanks and a carriage return after the language word are passed over, so an opener line with a
  // Windows line ending still counts as one.
  std::size_t line_end = word_end;
  while (line_end < answer.size() && (answer[line_end] == ' ' || answer[line_end] == '\t' || answer[line_end] == '\r'))
    ++line_end;
  if (line_end < answer.size() && answer[line_end] == '\n') {
    // For an answer of "```sql", a newline, "SELECT 1", a newline and "```", `p` is 3, `word_end`
    // is 6, the body starts at 7 and the closing fence is found at 16.
    f.language = std::string(answer.substr(p, word_end - p));
    f.body_begin = line_end + 1;
  } else if (line_end == answer.size()) {
    // The answer stops on its opener line, so the body is empty.
    f.language = std::string(answer.substr(p, word_end - p));
    f.body_begin = answer.size();
  } else {
    // Text follows on the opener line: the body starts right after the
    // backticks.
    f.body_begin = p;
  }
  std::size_t close = answer.find(kFence, f.body_begin);
  // An answer cut off before its closing fence keeps everything up to its end.
  f.body_end = close == std::string_view::npos ? answer.size() : close;
  return f;
}

// A substring test, so "postgresql", "MySQL" and "plsql" count as well as "sql".
bool names_sql(const std::string& language) { return text::ascii_lower(language).find("sql") != std::string::npos; }

}  // namespace

std::string lower_text(std::string_view text) {
  // `g_utf8_strdown` requires valid UTF-8. Other text gets ASCII lowering only, so a name with
  // broken bytes can still be compared.
  if (!is_valid_utf8(text)) return tw::text::ascii_lower(text);
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  // GLib allocated the buffer and the caller owns it; `out` already holds a copy.
  g_free(lowered);
  return out;
}

std::string_view kind_name(DbType type) {
  const EngineFacts* facts = DriverRegistry::global().facts(type);
  // A type without registered facts gives an empty name, for which `build_prompts` finds no
  // dialect rules.
  return facts ? facts->prompt_name : std::string_view();
}

void filter_objects_by_catalog(std::vector<DbObject>& objects, std::string_view database) {
  // Objects that carry no catalog are dropped too. The comparison is exact, case included.
  std::erase_if(objects, [&](const DbObject& o) { return !o.catalog || *o.catalog != database; });
}

void filter_objects_by_schema(std::vector<DbObject>& objects, std::string_view schema) {
  // As with catalogs, an object without a schema never matches and is removed.
  std::erase_if(objects, [&](const DbObject& o) { return !o.schema || *o.schema != schema; });
}

std::vector<std::string> split_exclude_patterns(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The index runs one past the last character, so the end of the text closes the final item like
  // a separator. "tmp_*, ,log" gives "tmp_*" and "log"; the blank item between the commas is
  // dropped.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',' || text[i] == '\n') {
      std::string item = trim_unicode_space(text.substr(start, i - start));
      if (!item.empty()) out.push_back(std::move(item));
      start = i + 1;
    }
  }
  return out;
}

// One matching pattern is enough. Name and pattern are both lowered, so case does not matter, and
// blank patterns are ignored, since an empty one would otherwise be found in every name.
bool matches_exclude_pattern(std::string_view name, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return false;
  const std::string lowered = lower_text(name);
  for (const auto& raw : patterns) {
    const std::string p = lower_text(trim_unicode_space(raw));
    if (p.empty()) continue;
    if (p.back() == '*') {
      // "tmp_*" excludes names that start with "tmp_". A lone "*" leaves an empty prefix and so
      // excludes every name.
      if (lowered.starts_with(std::string_view(p).substr(0, p.size() - 1))) return true;
    } else if (p.front() == '*') {
      // "*_bak" excludes names that end with "_bak".
      if (lowered.ends_with(std::string_view(p).substr(1))) return true;
    } else if (lowered.find(p) != std::string::npos) {
      // Without a star at either end the pattern may match anywhere: "audit" excludes
      // "user_audit_log".
      return true;
    }
  }
  return false;
}

std::vector<DbObject> filter_objects_for_ai(std::vector<DbObject> objects, const std::vector<std::string>& patterns) {
  // Anything other than a table or view is removed before the patterns are tried.
  std::erase_if(objects, [&](const DbObject& o) {
    return (o.objectType != "table" && o.objectType != "view") || matches_exclude_pattern(o.name, patterns);
  });
  return objects;
}

// The key markers are inferred from column names alone; no constraint data is read. `object_lower`
// must already be lower-case, because it is compared with lowered column names.
std::vector<std::string> describe_columns(const std::vector<ColumnInfo>& columns, std::string_view object_lower) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  const std::string own_key = std::string(object_lower) + "_id";
  for (const auto& c : columns) {
    const std::string lowered = lower_text(c.name);
    std::string_view marker;
    // The object's own key also ends in "_id", so it has to be tested before the foreign-key
    // suffix. For object "user", "user_id" becomes [PK] and "order_id" becomes [FK].
    if (lowered == "id" || lowered == own_key) {
      marker = " [PK]";
    } else if (lowered.ends_with("_id")) {
      marker = " [FK]";
    }
    out.push_back(c.name + ":" + c.dataType + std::string(marker));
  }
  return out;
}

// Writes one line per object, for example "orders: (id:int [PK], user_id:int [FK]) -- Open
// orders".
std::string build_schema_context(const std::vector<DbObject>& objects) {
  std::string out;
  for (const auto& o : objects) {
    out += o.name;
    out += ": (";
    // An object whose columns are not set still gets its line, with empty brackets.
    if (o.columns) {
      auto cols = describe_columns(*o.columns, lower_text(o.name));
      for (std::size_t i = 0; i < cols.size(); ++i) {
        if (i) out += ", ";
        out += cols[i];
      }
    }
    out += ")";
    if (o.description && !o.description->empty()) {
      std::string d = *o.description;
      // A line break inside a description would split the object's entry over two lines.
      std::replace(d.begin(), d.end(), '\n', ' ');
      out += " -- " + d;
    }
    out += "\n";
  }
  return out;
}

Prompts build_prompts(std::string_view kind, std::string_view schema_context, std::string_view question) {
  // Stays empty for a kind missing from the table; the system prompt then simply ends after its
  // output instructions.
  std::string block;
  for (const auto& d : kDialects) {
    if (d.kind == kind) {
      block = "\n\nDialect rules:\n" + std::string(d.rules);
      break;
    }
  }
  Prompts p;
  p.system = "You are a " + std::string(kind) +
             " SQL expert. Convert the user's natural language question into a correct, executable " +
             std::string(kind) +
             " SQL query.\nOutput ONLY the SQL query \u2014 no explanation, no markdown fences, no comments." + block;
  p.user = "Database schema:\n" + std::string(schema_context) + "\nQuestion: " + std::string(question);
  return p;
}

// Picks the first block whose language names SQL, else the first block of any kind, else the whole
// answer. An example in another language placed ahead of the query is thus passed over.
std::string clean_sql_response(std::string_view answer) {
  std::optional<Fence> first;
  std::optional<Fence> sql;
  for (std::size_t pos = answer.find(kFence); pos != std::string_view::npos;) {
    std::optional<Fence> f = fence_at(answer, pos);
    if (!first) first = f;
    if (names_sql(f->language)) {
      sql = f;
      break;
    }
    // The next block opens after this one's closing fence.
    if (f->body_end >= answer.size()) break;
    // A closing fence was found at `body_end`, so adding its length stays within the answer.
    // Searching from `body_end` itself would take that closer for a new opener.
    pos = answer.find(kFence, f->body_end + kFence.size());
  }
  const std::optional<Fence>& chosen = sql ? sql : first;
  if (!chosen) return trim_unicode_space(answer);
  return trim_unicode_space(answer.substr(chosen->body_begin, chosen->body_end - chosen->body_begin));
}

// Judges only the first word after leading blanks, opening brackets and comments. It does not
// parse the statement, so a sentence that begins with "show" passes too.
bool looks_like_sql(std::string_view sql) {
  static constexpr std::array kStarts = {
      "select",   "with",    "insert",  "update",  "delete",  "merge",    "create",   "alter",  "drop",
      "truncate", "replace", "explain", "pragma",  "show",    "describe", "desc",     "call",   "exec",
      "execute",  "values",  "table",   "grant",   "revoke",  "begin",    "declare",  "set",    "use",
      "comment",  "rename",  "analyze", "vacuum",  "reindex", "lock",     "upsert",   "commit", "rollback",
      "start",    "do",      "copy",    "refresh", "attach",  "detach",   "optimize", "load",   "handler"};
  std::size_t i = 0;
  while (i < sql.size()) {
    unsigned char c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c) || c == '(') {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      std::size_t nl = sql.find('\n', i);
      // A comment that never ends consumes the rest of the text, which leaves an empty word and
      // the answer false.
      i = nl == std::string_view::npos ? sql.size() : nl + 1;
    } else if (sql.substr(i, 2) == "/*") {
      std::size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  std::size_t j = i;
  while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
  // The word ends at the first non-letter: "(SELECT* FROM t)" gives "select". Text that starts
  // with a digit or a quote gives an empty word, which is not in the list.
  const std::string word = tw::text::ascii_lower(sql.substr(i, j - i));
  return std::find(kStarts.begin(), kStarts.end(), word) != kStarts.end();
}

std::uint32_t estimate_tokens(std::string_view text) {
  std::uint64_t chars = 0;
  for (char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so skipping them counts code points rather
    // than bytes.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  }
  // Four characters are taken as one token, rounded up: 5 characters give 1.25 and so 2, while
  // empty text gives 0.
  const float quarter = static_cast<float>(chars) * 0.25f;
  const double up = std::ceil(static_cast<double>(quarter));
  // Converting a double beyond the range of the target integer is undefined, so huge values are
  // capped first.
  if (up >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(up);
}

}  // namespace tw::ai
