// The table and routine lists and the object tree of a PostgreSQL
// connection.
//
// None of them depends on the search path: the schema is a bound
// parameter or read from the catalog. The object tree costs one catalog
// statement whatever the number of tables (relations, their columns,
// routines and schemas together), read row by row as it streams in; like the
// information_schema views it lists only the objects the login may use, so
// a restricted role sees its own tree. An empty schema the login may use is
// listed too, as an object of type "schema". Overloaded routines are listed
// each under a name of its own (routine_names.hpp).
#include <string>
#include <unordered_set>

#include "db/common/timer.hpp"
#include "db/postgres/decode.hpp"
#include "db/postgres/postgres_driver.hpp"
#include "db/postgres/routine_names.hpp"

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

// A routine that shares its name is listed under its signature name
// (routine_names.hpp), so each row opens its own routine.
const std::string kRoutineListSql =
    "WITH " + routine_names_cte("n.nspname = $1") +
    "\n"
    "SELECT rn.name AS \"Name\",\n"
    "  CASE WHEN p.prokind = 'f' THEN 'FUNCTION' WHEN p.prokind = 'p' THEN 'PROCEDURE'\n"
    "       WHEN p.prokind = 'a' THEN 'AGGREGATE' WHEN p.prokind = 'w' THEN 'WINDOW' ELSE 'OTHER' END AS \"Type\",\n"
    "  pg_get_function_result(p.oid) AS \"Result Type\", p.proretset AS \"Returns Set\", l.lanname AS \"Language\",\n"
    "  CASE WHEN p.provolatile = 'i' THEN 'IMMUTABLE' WHEN p.provolatile = 's' THEN 'STABLE'\n"
    "       WHEN p.provolatile = 'v' THEN 'VOLATILE' END AS \"Volatility\",\n"
    "  obj_description(p.oid, 'pg_proc') AS \"Comment\"\n"
    "FROM pg_catalog.pg_proc p\n"
    "JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace\n"
    "JOIN pg_catalog.pg_language l ON l.oid = p.prolang\n"
    "JOIN routine_name rn ON rn.oid = p.oid\n"
    "WHERE n.nspname = $1\n"
    "ORDER BY p.proname, 1";

// The object tree in one statement: the relations of the user's schemas
// that the login owns or holds a privilege on (the information_schema
// rule), each with its columns, the routines the login may run, and the
// schemas it may use (the ones without objects still show in the tree).
// One row per column (one with no column for a relation without any), then
// one per routine and schema, told apart by `part`; every row names the
// database. The relations are read once, each joined to its own columns
// by the (attrelid, attnum) index: a relation's rows come together, its
// columns in order, so the rows are written to the answer as they arrive,
// and the server neither hashes every attribute of the catalog nor sorts.
const std::string kObjectTreeSql =
    "WITH rel AS MATERIALIZED (\n"
    "  SELECT c.oid, n.nspname, c.relname, c.relkind, current_database() AS db,\n"
    "    (SELECT d.description FROM pg_catalog.pg_description d\n"
    "     WHERE d.objoid = c.oid AND d.classoid = 'pg_catalog.pg_class'::regclass AND d.objsubid = 0) AS description\n"
    "  FROM pg_catalog.pg_class c\n"
    "  JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
    "  WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f')\n"
    "    AND n.nspname NOT IN ('information_schema', 'pg_catalog') AND n.nspname NOT LIKE 'pg\\_toast%'\n"
    "    AND n.nspname NOT LIKE 'pg\\_temp\\_%'\n"
    "    AND (pg_has_role(c.relowner, 'USAGE')\n"
    "         OR has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER')\n"
    "         OR has_any_column_privilege(c.oid, 'SELECT, INSERT, UPDATE, REFERENCES'))),\n" +
    routine_names_cte("n.nspname NOT IN ('information_schema', 'pg_catalog')") +
    "\n"
    "SELECT 'r' AS part, r.db, r.nspname, r.relname, CASE WHEN r.relkind IN ('r', 'p') THEN 'table' ELSE 'view' END,\n"
    "  r.description, r.oid, a.attname, a.type\n"
    "FROM rel r LEFT JOIN LATERAL (\n"
    "  SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod) AS type FROM pg_catalog.pg_attribute a\n"
    "  WHERE a.attrelid = r.oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum) a ON true\n"
    "UNION ALL\n"
    "SELECT 'f', current_database(), n.nspname, rn.name,\n"
    "  CASE p.prokind WHEN 'f' THEN 'function' WHEN 'w' THEN 'function' WHEN 'p' THEN 'procedure' END, NULL, p.oid,\n"
    "  NULL, NULL\n"
    "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace\n"
    "JOIN routine_name rn ON rn.oid = p.oid\n"
    "WHERE n.nspname NOT IN ('information_schema', 'pg_catalog') AND p.prokind <> 'a'\n"
    "  AND (pg_has_role(p.proowner, 'USAGE') OR has_function_privilege(p.oid, 'EXECUTE'))\n"
    "UNION ALL\n"
    "SELECT 's', current_database(), n.nspname, n.nspname, 'schema', NULL, n.oid, NULL, NULL\n"
    "FROM pg_catalog.pg_namespace n\n"
    "WHERE n.nspname NOT IN ('information_schema', 'pg_catalog') AND n.nspname NOT LIKE 'pg\\_toast%'\n"
    "  AND n.nspname NOT LIKE 'pg\\_temp\\_%' AND has_schema_privilege(n.oid, 'USAGE')";

QueryResult list_of(PostgresDriver& driver, std::string_view sql, const OptText& schema, const OpContext& op) {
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

// The object tree's rows as they stream in, one at a time (libpq's whole
// result would hold tens of thousands of rows in small blocks, and take as
// long again to free them). A relation's rows are written as they come;
// the routines and schemas (a few rows) wait for the end, since a schema
// is listed only when no object named it.
class TreeRows {
 public:
  explicit TreeRows(db::ObjectWriter& out) : out_(out) {}

  void add(const PGresult* r) {
    const char part = *PQgetvalue(r, 0, 0);
    if (part == 'r') {
      const std::string_view oid = view_at(r, 6).value_or("");
      if (!open_ || oid != relation_) {
        const db::OptView schema = non_empty(view_at(r, 2));
        out_.begin_object(view_at(r, 3).value_or(""), view_at(r, 4).value_or(""), schema, non_empty(view_at(r, 1)),
                          view_at(r, 5));
        if (schema) used_.emplace(*schema);
        relation_.assign(oid);
        open_ = true;
      }
      if (auto column = view_at(r, 7)) out_.column(*column, view_at(r, 8).value_or(""));
      return;
    }
    if (part == 'f' || part == 's') {
      Later& l = (part == 'f' ? routines_ : schemas_).emplace_back();
      l.database = text_at(r, 1);
      l.schema = text_at(r, 2);
      l.name = text_at(r, 3);
      l.type = text_at(r, 4);
    }
  }

  // Ends the last relation and writes the routines, then the schemas that
  // hold no listed object.
  void finish() {
    out_.end_object();
    auto view = [](const OptText& t) { return t ? db::OptView(*t) : db::OptView(); };
    for (const Later& f : routines_) {
      out_.begin_object(f.name.value_or(""), f.type.value_or(""), view(f.schema), view(f.database));
      out_.end_object();
      if (f.schema) used_.insert(*f.schema);
    }
    // A schema without objects comes as one record of its own, so the tree
    // shows it, empty.
    for (const Later& s : schemas_) {
      if (!s.schema || used_.count(*s.schema)) continue;
      out_.begin_object(*s.schema, "schema", view(s.schema), non_empty(view(s.database)));
      out_.end_object();
    }
  }

 private:
  struct Later {
    OptText database, schema, name, type;
  };
  static db::OptView view_at(const PGresult* r, int col) {
    if (PQgetisnull(r, 0, col)) return std::nullopt;
    return std::string_view(PQgetvalue(r, 0, col), static_cast<std::size_t>(PQgetlength(r, 0, col)));
  }
  static OptText text_at(const PGresult* r, int col) {
    auto v = view_at(r, col);
    return v ? OptText(std::string(*v)) : std::nullopt;
  }
  static db::OptView non_empty(db::OptView s) { return s && !s->empty() ? s : std::nullopt; }

  db::ObjectWriter& out_;
  std::string relation_;  // the oid of the relation being written
  bool open_ = false;
  std::vector<Later> routines_, schemas_;
  std::unordered_set<std::string> used_;  // the schemas that hold a listed object
};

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
  TreeRows rows(out);
  held->stream(kObjectTreeSql, [&](const PGresult* r) {
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) rows.add(r);
  });
  rows.finish();
}

}  // namespace tw::postgres
