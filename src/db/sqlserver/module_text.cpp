// Module source queries and save statements; see module_text.hpp.
#include "db/sqlserver/module_text.hpp"

#include "db/driver.hpp"
#include "db/sql_text.hpp"
#include "db/sqlserver/literals.hpp"

namespace tw::sqlserver {
namespace {

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
         c == '#' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Whether the word `word` (ASCII letters) stands at `at`, whole.
bool word_at(std::string_view t, std::size_t at, std::string_view word) {
  return t.size() - at >= word.size() && sql::ieq(t.substr(at, word.size()), word) &&
         (t.size() == at + word.size() || !word_char(t[at + word.size()]));
}

// The text as a CREATE OR ALTER statement, or nullopt when its first word
// (after white space and comments, which are kept) is not CREATE. A text
// whose CREATE is already followed by OR ALTER stays as it is; else "OR
// ALTER" goes in right after the CREATE, whatever space follows it.
std::optional<std::string> as_create_or_alter(std::string_view text) {
  const std::size_t create = sql::skip_space_and_comments(text, 0);
  if (!word_at(text, create, "CREATE")) return std::nullopt;
  const std::size_t after = create + 6;
  const std::size_t next = sql::skip_space_and_comments(text, after);
  if (word_at(text, next, "OR")) {
    const std::size_t alter = sql::skip_space_and_comments(text, next + 2);
    if (word_at(text, alter, "ALTER")) return std::string(text);
  }
  return std::string(text.substr(0, after)) + " OR ALTER" + std::string(text.substr(after));
}

std::string two_part(const std::optional<std::string>& schema, std::string_view name) {
  return quote_ident(schema ? *schema : std::string("dbo")) + "." + quote_ident(name);
}

}  // namespace

std::string module_source_query(std::string_view schema, std::string_view name) {
  return "SELECT OBJECT_DEFINITION(OBJECT_ID(N'" + escape_quotes(quote_ident(schema) + "." + quote_ident(name)) +
         "')) as Definition";
}

std::string routine_save_statement(const RoutineDefinition& d) {
  std::string_view trimmed = sql::trim_unicode_space(d.definition);
  if (auto s = as_create_or_alter(trimmed)) return *s;
  // The type is written into the statement, so only the two kinds of
  // routine pass; any other text could change what the statement does.
  const std::string type = sql::ascii_upper(d.routineType);
  if (type != "PROCEDURE" && type != "FUNCTION")
    throw DbError("Unknown routine type \"" + d.routineType + "\": expected procedure or function");
  return "CREATE OR ALTER " + type + " " + two_part(d.schema, d.name) + " AS\n" + std::string(trimmed);
}

std::string view_save_statement(const ViewDefinition& d) {
  std::string_view trimmed = sql::trim_unicode_space(d.definition);
  if (auto s = as_create_or_alter(trimmed)) return *s;
  return "CREATE OR ALTER VIEW " + two_part(d.schema, d.name) + " AS\n" + std::string(trimmed);
}

}  // namespace tw::sqlserver
