// The table and routine lists and the object tree of a PostgreSQL
// connection.
//
// None of them depends on the search path: the schema is a bound
// parameter or read from the catalog. The object tree costs one catalog
// statement whatever the number of tables (relations, their columns,
// routines and schemas together), read straight from the result; like the
// information_schema views it lists only the objects the login may use, so
// a restricted role sees its own tree. An empty schema the login may use is
// listed too, as an object of type "schema".
#include <algorithm>
#include <charconv>
#include <unordered_set>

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

// The object tree in one statement: the relations of the user's schemas
// that the login owns or holds a privilege on (the information_schema
// rule), every column of those, the routines the login may run, and the
// schemas it may use (the ones without objects still show in the tree).
// One row per item, told apart by `part`; columns come unordered and are
// put in order here, which spares the server a sort of the widest rows.
constexpr const char* kObjectTreeSql =
    "WITH rel AS (\n"
    "  SELECT c.oid, c.relnamespace, c.relname, c.relkind FROM pg_catalog.pg_class c\n"
    "  JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
    "  WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f')\n"
    "    AND n.nspname NOT IN ('information_schema', 'pg_catalog') AND n.nspname NOT LIKE 'pg\\_toast%'\n"
    "    AND n.nspname NOT LIKE 'pg\\_temp\\_%'\n"
    "    AND (pg_has_role(c.relowner, 'USAGE')\n"
    "         OR has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER')\n"
    "         OR has_any_column_privilege(c.oid, 'SELECT, INSERT, UPDATE, REFERENCES')))\n"
    "SELECT 'r' AS part, r.oid, n.nspname, r.relname, CASE WHEN r.relkind IN ('r', 'p') THEN 'table' ELSE 'view' END,\n"
    "  d.description\n"
    "FROM rel r JOIN pg_catalog.pg_namespace n ON n.oid = r.relnamespace\n"
    "LEFT JOIN pg_catalog.pg_description d\n"
    "  ON d.objoid = r.oid AND d.classoid = 'pg_catalog.pg_class'::regclass AND d.objsubid = 0\n"
    "UNION ALL\n"
    "SELECT 'c', a.attrelid, a.attnum::text, a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), NULL\n"
    "FROM pg_catalog.pg_attribute a JOIN rel r ON r.oid = a.attrelid WHERE a.attnum > 0 AND NOT a.attisdropped\n"
    "UNION ALL\n"
    "SELECT 'f', p.oid, n.nspname, p.proname,\n"
    "  CASE p.prokind WHEN 'f' THEN 'function' WHEN 'w' THEN 'function' WHEN 'p' THEN 'procedure' END, NULL\n"
    "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace\n"
    "WHERE n.nspname NOT IN ('information_schema', 'pg_catalog') AND p.prokind <> 'a'\n"
    "  AND (pg_has_role(p.proowner, 'USAGE') OR has_function_privilege(p.oid, 'EXECUTE'))\n"
    "UNION ALL\n"
    "SELECT 's', n.oid, n.nspname, n.nspname, 'schema', NULL FROM pg_catalog.pg_namespace n\n"
    "WHERE n.nspname NOT IN ('information_schema', 'pg_catalog') AND n.nspname NOT LIKE 'pg\\_toast%'\n"
    "  AND n.nspname NOT LIKE 'pg\\_temp\\_%' AND has_schema_privilege(n.oid, 'USAGE')\n"
    "UNION ALL\n"
    "SELECT 'd', 0::oid, current_database(), NULL, NULL, NULL";

QueryResult list_of(PostgresDriver& driver, const char* sql, const OptText& schema, const OpContext& op) {
  db::OpTimer timer;
  Borrowed held = driver.borrow(op);
  Result r = held->exec(sql, {schema ? *schema : std::string("public")});
  QueryResult out;
  if (PQntuples(r.get()) > 0) {
    ResultWriter writer(r.get(), PQparameterStatus(held->handle(), "DateStyle"));
    writer.add(r.get());
    writer.finish(out, [&](Oid t) { return driver.type_name(held.conn(), t); });
  }
  out.executionTimeMs = timer.elapsed_ms();
  return out;
}

// The text of a cell of `r` as a view of the result; none for NULL.
db::OptView view_at(const PGresult* r, int row, int col) {
  if (PQgetisnull(r, row, col)) return std::nullopt;
  return std::string_view(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)));
}

db::OptView non_empty(db::OptView s) { return s && !s->empty() ? s : std::nullopt; }

std::uint32_t number_at(const PGresult* r, int row, int col) {
  std::uint32_t n = 0;
  const char* p = PQgetvalue(r, row, col);
  std::from_chars(p, p + PQgetlength(r, row, col), n);
  return n;
}

}  // namespace

QueryResult PostgresDriver::get_table_list(OptText catalog, OptText schema, const OpContext& op) {
  return list_of(*this, kTableListSql, schema, op);
}

QueryResult PostgresDriver::get_routine_list(OptText catalog, OptText schema, const OpContext& op) {
  return list_of(*this, kRoutineListSql, schema, op);
}

std::vector<DbObject> PostgresDriver::get_objects(const OpContext& op) {
  db::ObjectWriter out;
  write_objects(out, op);
  return db::objects_of(out.finish());
}

void PostgresDriver::write_objects(db::ObjectWriter& out, const OpContext& op) {
  Borrowed held = borrow(op);
  Result res = held->exec(kObjectTreeSql);
  const PGresult* r = res.get();
  const int rows = PQntuples(r);

  struct Column {
    std::uint32_t relation;
    std::uint32_t number;
    int row;
  };
  std::vector<Column> columns;
  std::vector<int> relations, routines, schemas;
  db::OptView database;
  for (int i = 0; i < rows; ++i) {
    switch (*PQgetvalue(r, i, 0)) {
      case 'r':
        relations.push_back(i);
        break;
      case 'c':
        columns.push_back({number_at(r, i, 1), number_at(r, i, 2), i});
        break;
      case 'f':
        routines.push_back(i);
        break;
      case 's':
        schemas.push_back(i);
        break;
      case 'd':
        database = view_at(r, i, 2);
        break;
      default:
        break;
    }
  }
  std::sort(columns.begin(), columns.end(), [](const Column& a, const Column& b) {
    return a.relation != b.relation ? a.relation < b.relation : a.number < b.number;
  });

  // Every text is written from the result as it stands: no record is built.
  std::unordered_set<std::string_view> used;  // the schemas that hold a listed object
  for (int i : relations) {
    const db::OptView schema = non_empty(view_at(r, i, 2));
    out.begin_object(view_at(r, i, 3).value_or(""), view_at(r, i, 4).value_or(""), schema, non_empty(database),
                     view_at(r, i, 5));
    const std::uint32_t oid = number_at(r, i, 1);
    auto first = std::lower_bound(columns.begin(), columns.end(), oid,
                                  [](const Column& c, std::uint32_t v) { return c.relation < v; });
    for (auto c = first; c != columns.end() && c->relation == oid; ++c)
      out.column(view_at(r, c->row, 3).value_or(""), view_at(r, c->row, 4).value_or(""));
    out.end_object();
    if (schema) used.insert(*schema);
  }
  for (int i : routines) {
    const db::OptView schema = view_at(r, i, 2);
    out.begin_object(view_at(r, i, 3).value_or(""), view_at(r, i, 4).value_or(""), schema, database);
    out.end_object();
    if (schema) used.insert(*schema);
  }
  // A schema without objects comes as one record of its own, so the tree
  // shows it, empty.
  for (int i : schemas) {
    const db::OptView name = view_at(r, i, 2);
    if (!name || used.count(*name)) continue;
    out.begin_object(*name, "schema", name, non_empty(database));
    out.end_object();
  }
}

}  // namespace tw::postgres
