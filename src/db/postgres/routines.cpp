// Routine and view texts for the editors, and saving them.
//
// A save runs the user's text as written (one statement, extended
// protocol); the definition's schema decides only the search path it runs
// under, so unqualified names in it resolve in, and new objects land in,
// that schema. The switch and the text run on one connection, and the
// switch is reset before a pooled connection is lent again. A text that
// declares a name longer than the server keeps is refused before it runs
// (names.hpp).
#include "db/postgres/names.hpp"
#include "db/postgres/postgres_driver.hpp"

namespace tw::postgres {
namespace {

constexpr const char* kRoutineSql =
    "SELECT pg_catalog.pg_get_functiondef(p.oid), n.nspname\n"
    "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace\n"
    "WHERE p.proname = $1 AND n.nspname = COALESCE($2, current_schema())\n"
    "ORDER BY p.oid";

constexpr const char* kViewSql =
    "SELECT pg_catalog.pg_get_viewdef(c.oid, true), n.nspname\n"
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
    "WHERE c.oid = to_regclass($1) AND c.relkind IN ('v', 'm')";

void save_text(PostgresDriver& driver, const OptText& schema, const std::string& text, const char* failure,
               const OpContext& op) {
  OptText target = given_schema(schema);
  check_name_length_if("schema", target);
  if (std::optional<std::string> name = long_identifier_in(text)) check_name_length("", *name);
  std::optional<Borrowed> held;
  try {
    held.emplace(driver.borrow(op));
    if (target) {
      (*held)->execute("SET search_path TO " + quote_ident(*target));
      (*held)->search_path_changed = true;
    }
  } catch (const DbError& e) {
    throw DbError("Failed to set schema context: " + e.message());
  }
  try {
    CancelScope cancel(held->conn(), op.cancel);
    (*held)->execute(text);
  } catch (const DbError& e) {
    if (op.cancel.cancelled()) throw DbError(std::string(kCancelled));
    throw DbError(failure + e.message());
  }
}

}  // namespace

RoutineDefinition PostgresDriver::get_routine_definition(std::string_view name, std::string_view routine_type,
                                                         OptText catalog, OptText schema, const OpContext& op) {
  Borrowed held = borrow(op);
  OptText s = given_schema(schema);
  Rows r = held->query(kRoutineSql, {std::string(name), s});
  if (r.size() == 0) {
    throw DbError("Routine \"" + std::string(name) + "\" was not found" +
                  (s ? " in schema \"" + *s + "\"" : std::string()));
  }
  RoutineDefinition out;
  out.name = std::string(name);
  out.routineType = std::string(routine_type);
  out.definition = r.cells[0][0].value_or("");
  out.catalog = catalog;
  out.schema = s ? s : r.cells[0][1];
  return out;
}

void PostgresDriver::save_routine(const RoutineDefinition& definition, const OpContext& op) {
  save_text(*this, definition.schema, definition.definition, "Failed to save routine: ", op);
}

ViewDefinition PostgresDriver::get_view_definition(std::string_view name, OptText catalog, OptText schema,
                                                   const OpContext& op) {
  Borrowed held = borrow(op);
  Rows r = held->query(kViewSql, {qualified(schema, name)});
  if (r.size() == 0) throw DbError("View \"" + std::string(name) + "\" does not exist");
  ViewDefinition out;
  out.name = std::string(name);
  std::string nsp = r.cells[0][1].value_or("public");
  out.definition =
      "CREATE OR REPLACE VIEW " + quote_ident(nsp) + "." + quote_ident(name) + " AS\n" + r.cells[0][0].value_or("");
  out.catalog = catalog;
  out.schema = nsp;
  return out;
}

void PostgresDriver::save_view(const ViewDefinition& definition, const OpContext& op) {
  save_text(*this, definition.schema, definition.definition, "Failed to save view: ", op);
}

}  // namespace tw::postgres
