// The table and routine lists and the object tree of a PostgreSQL
// connection.
//
// None of them depends on the search path: the schema is a bound
// parameter or read from the catalog. The object tree costs three catalog
// queries whatever the number of tables (relations, routines, and all
// columns in one ordered query attached through a hash map), all on one
// connection; like the information_schema views it lists only the objects
// the login may use, so a restricted role sees its own tree.
#include <map>

#include "db/common/timer.hpp"
#include "db/postgres/decode.hpp"
#include "db/postgres/postgres_driver.hpp"

namespace tw::postgres {
namespace {

constexpr const char* kTableListSql =
    "SELECT t.table_name AS \"Name\", pg_stat_get_live_tuples(c.oid) AS \"Rows\",\n"
    "       obj_description(c.oid, 'pg_class') AS \"Comment\"\n"
    "FROM information_schema.tables t\n"
    "JOIN pg_catalog.pg_namespace n ON n.nspname = t.table_schema\n"
    "JOIN pg_catalog.pg_class c ON c.relname = t.table_name AND c.relnamespace = n.oid\n"
    "WHERE t.table_schema = $1 AND t.table_type = 'BASE TABLE'\n"
    "ORDER BY t.table_name";

constexpr const char* kRoutineListSql =
    "SELECT p.proname AS \"Name\",\n"
    "  CASE WHEN p.prokind = 'f' THEN 'FUNCTION' WHEN p.prokind = 'p' THEN 'PROCEDURE'\n"
    "       WHEN p.prokind = 'a' THEN 'AGGREGATE' WHEN p.prokind = 'w' THEN 'WINDOW' ELSE 'OTHER' END AS \"Type\",\n"
    "  pg_get_function_result(p.oid) AS \"Result Type\", p.proretset AS \"Returns Set\", l.lanname AS \"Language\",\n"
    "  CASE WHEN p.provolatile = 'i' THEN 'IMMUTABLE' WHEN p.provolatile = 's' THEN 'STABLE'\n"
    "       WHEN p.provolatile = 'v' THEN 'VOLATILE' END AS \"Volatility\",\n"
    "  obj_description(p.oid, 'pg_proc') AS \"Comment\"\n"
    "FROM pg_catalog.pg_proc p\n"
    "JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace\n"
    "JOIN pg_catalog.pg_language l ON l.oid = p.prolang\n"
    "WHERE n.nspname = $1\n"
    "ORDER BY p.proname";

// The relations the object tree shows: those of the user's schemas that
// the login owns or holds a privilege on (the information_schema rule).
constexpr const char* kVisibleRelations =
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
    "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f')\n"
    "  AND n.nspname NOT IN ('information_schema', 'pg_catalog') AND n.nspname NOT LIKE 'pg\\_toast%'\n"
    "  AND n.nspname NOT LIKE 'pg\\_temp\\_%'\n"
    "  AND (pg_has_role(c.relowner, 'USAGE')\n"
    "       OR has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER')\n"
    "       OR has_any_column_privilege(c.oid, 'SELECT, INSERT, UPDATE, REFERENCES'))\n";

const std::string kObjectsSql = std::string(
                                    "SELECT current_database() AS catalog, n.nspname AS schema, c.relname AS name,\n"
                                    "  CASE WHEN c.relkind IN ('r', 'p') THEN 'table' ELSE 'view' END AS object_type,\n"
                                    "  obj_description(c.oid, 'pg_class') AS description\n") +
                                kVisibleRelations;

constexpr const char* kRoutinesSql =
    "SELECT current_database() AS catalog, n.nspname AS schema, p.proname AS name,\n"
    "  CASE p.prokind WHEN 'f' THEN 'function' WHEN 'w' THEN 'function' WHEN 'p' THEN 'procedure' END AS object_type\n"
    "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace\n"
    "WHERE n.nspname NOT IN ('information_schema', 'pg_catalog') AND p.prokind <> 'a'\n"
    "  AND (pg_has_role(p.proowner, 'USAGE') OR has_function_privilege(p.oid, 'EXECUTE'))";

const std::string kColumnsSql =
    std::string(
        "SELECT n.nspname AS table_schema, c.relname AS table_name, a.attname AS column_name,\n"
        "  pg_catalog.format_type(a.atttypid, a.atttypmod) AS data_type\n"
        "FROM pg_catalog.pg_attribute a\n"
        "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid\n"
        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
        "WHERE a.attnum > 0 AND NOT a.attisdropped AND c.oid IN (SELECT c.oid ") +
    kVisibleRelations + ")\nORDER BY n.nspname, c.relname, a.attnum";

QueryResult list_of(PostgresDriver& driver, const char* sql, const OptText& schema, const OpContext& op) {
  db::OpTimer timer;
  Borrowed held = driver.borrow(op);
  Result r = held->exec(sql, {schema ? *schema : std::string("public")});
  QueryResult out;
  if (PQntuples(r.get()) > 0) {
    ResultWriter writer(r.get());
    writer.add(r.get());
    writer.finish(out, [&](Oid t) { return driver.type_name(held.conn(), t); });
  }
  out.executionTimeMs = timer.elapsed_ms();
  return out;
}

OptText cell(const Rows& r, std::size_t row, int col) {
  if (col < 0) return std::nullopt;
  return r.cells[row][static_cast<std::size_t>(col)];
}

OptText non_empty(OptText s) { return s && !s->empty() ? s : std::nullopt; }

}  // namespace

QueryResult PostgresDriver::get_table_list(OptText catalog, OptText schema, const OpContext& op) {
  return list_of(*this, kTableListSql, schema, op);
}

QueryResult PostgresDriver::get_routine_list(OptText catalog, OptText schema, const OpContext& op) {
  return list_of(*this, kRoutineListSql, schema, op);
}

std::vector<DbObject> PostgresDriver::get_objects(const OpContext& op) {
  Borrowed held = borrow(op);
  Rows objects = held->query(kObjectsSql);
  Rows routines = held->query(kRoutinesSql);
  Rows columns = held->query(kColumnsSql);

  std::map<std::pair<std::string, std::string>, std::vector<ColumnInfo>> index;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    auto& row = columns.cells[i];
    index[{row[0].value_or(""), row[1].value_or("")}].push_back(ColumnInfo{row[2].value_or(""), row[3].value_or("")});
  }

  std::vector<DbObject> out;
  out.reserve(objects.size() + routines.size());
  const int o_catalog = objects.find("catalog"), o_schema = objects.find("schema"), o_name = objects.find("name"),
            o_type = objects.find("object_type"), o_desc = objects.find("description");
  for (std::size_t i = 0; i < objects.size(); ++i) {
    DbObject o;
    o.name = cell(objects, i, o_name).value_or("");
    o.objectType = cell(objects, i, o_type).value_or("");
    o.schema = non_empty(cell(objects, i, o_schema));
    o.catalog = non_empty(cell(objects, i, o_catalog));
    o.description = cell(objects, i, o_desc);
    auto it = index.find({o.schema.value_or(""), o.name});
    if (it != index.end()) {
      o.columns = std::move(it->second);
      index.erase(it);
    }
    out.push_back(std::move(o));
  }
  const int r_catalog = routines.find("catalog"), r_schema = routines.find("schema"), r_name = routines.find("name"),
            r_type = routines.find("object_type");
  for (std::size_t i = 0; i < routines.size(); ++i) {
    DbObject o;
    o.name = cell(routines, i, r_name).value_or("");
    o.objectType = cell(routines, i, r_type).value_or("");
    o.schema = cell(routines, i, r_schema);
    o.catalog = cell(routines, i, r_catalog);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace tw::postgres
