// Module source queries and save statements; see module_text.hpp.
#include "db/sqlserver/module_text.hpp"

#include "db/driver.hpp"
#include "db/sql_text.hpp"
#include "db/sqlserver/literals.hpp"

namespace tw::sqlserver {
namespace {

// The trimmed text as a CREATE OR ALTER statement, or nullopt when it does
// not begin with CREATE. The prefixes are ASCII letters, so comparing them
// without ASCII case equals comparing the upper-cased text.
std::optional<std::string> as_create_or_alter(std::string_view trimmed) {
  if (trimmed.size() >= 15 && sql::ieq(trimmed.substr(0, 15), "CREATE OR ALTER")) return std::string(trimmed);
  if (trimmed.size() >= 6 && sql::ieq(trimmed.substr(0, 6), "CREATE"))
    return "CREATE OR ALTER" + std::string(trimmed.substr(6));
  return std::nullopt;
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
