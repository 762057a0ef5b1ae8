// The object tree, the table definition and the module texts of SQL
// Server; see sqlserver_driver.hpp.
#include <unordered_map>

#include "db/sql_text.hpp"
#include "db/sqlserver/catalog_sql.hpp"
#include "db/sqlserver/literals.hpp"
#include "db/sqlserver/module_text.hpp"
#include "db/sqlserver/sqlserver_driver.hpp"

namespace tw::sqlserver {
namespace {

// Reads the catalog through queries whose rows arrive as JSON and turns them into the driver's
// object list, table definitions and module texts; saving a routine or view goes the other way, as
// one statement run on an entered connection. Each reader parses its result with `rows_of` or
// `module_text` and takes fields out through the cell helpers, which answer nothing for a missing
// key or an unexpected type, so the caller picks the default. Definition lookups and
// `get_table_definition` settle the schema first with `effective_schema` and report that schema
// back in their result.
json::Value rows_of(const QueryResult& r) { return json::parse(r.rows.joined()); }

std::optional<std::string> text_cell(const json::Value& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only JSON integers count: a number sent as a string or a fraction gives none, as does null.
std::optional<std::int64_t> int_cell(const json::Value& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end()) return std::nullopt;
  if (it->is_number_integer()) {
    // An unsigned value above INT64_MAX would turn negative in the conversion below, so it counts
    // as absent.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    return it->get<std::int64_t>();
  }
  return std::nullopt;
}

// Takes a flag sent as true/false or as a number, where anything but 0 is true. None is kept apart
// from false, because callers default some flags to true.
std::optional<bool> flag_cell(const json::Value& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_integer()) return it->get<std::int64_t>() != 0;
  return std::nullopt;
}

// The standard library has no hash for `std::pair`. Multiplying the first hash by 31 makes the
// order count, so ("a", "b") and ("b", "a") normally hash apart.
struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const {
    return std::hash<std::string>{}(p.first) * 31 + std::hash<std::string>{}(p.second);
  }
};

// Only an absent schema becomes "dbo"; an empty string is passed on as it is.
std::string effective_schema(const OptText& schema) { return schema ? *schema : std::string("dbo"); }

}  // namespace

std::vector<DbObject> SqlServerDriver::get_objects(const OpContext& op) {
  QueryResult tables = execute_query(kObjectTablesQuery, std::nullopt, std::nullopt, std::nullopt, op);
  QueryResult routines = execute_query(kObjectRoutinesQuery, std::nullopt, std::nullopt, std::nullopt, op);
  QueryResult columns = execute_query(kObjectColumnsQuery, std::nullopt, std::nullopt, std::nullopt, op);

  // Columns grouped by (schema, table), so that each table finds its own with one lookup instead
  // of a scan over all column rows.
  std::unordered_map<std::pair<std::string, std::string>, std::vector<ColumnInfo>, PairHash> by_table;
  for (const auto& row : rows_of(columns)) {
    if (!row.is_object()) continue;
    auto key = std::make_pair(text_cell(row, "table_schema").value_or(""), text_cell(row, "table_name").value_or(""));
    // Columns keep the order in which the query returned them.
    by_table[key].push_back(
        ColumnInfo{text_cell(row, "column_name").value_or(""), text_cell(row, "data_type").value_or("")});
  }
  std::vector<DbObject> out;
  for (const auto& row : rows_of(tables)) {
    if (!row.is_object()) continue;
    DbObject o;
    o.name = text_cell(row, "name").value_or("");
    o.objectType = text_cell(row, "object_type").value_or("");
    // An empty schema or catalog is stored as absent here; the routines below keep an empty string
    // as it came.
    if (auto s = text_cell(row, "schema"); s && !s->empty()) o.schema = s;
    if (auto c = text_cell(row, "catalog"); c && !c->empty()) o.catalog = c;
    o.description = text_cell(row, "description");
    // An absent schema is looked up as "", the same key the column rows get when theirs is
    // missing, so the two still meet.
    auto it = by_table.find({o.schema.value_or(""), o.name});
    if (it != by_table.end()) {
      o.columns = std::move(it->second);
      // The list has been moved out, so its entry goes too; a second row with the same schema and
      // name would get no columns.
      by_table.erase(it);
    }
    out.push_back(std::move(o));
  }
  for (const auto& row : rows_of(routines)) {
    if (!row.is_object()) continue;
    DbObject o;
    o.name = text_cell(row, "name").value_or("");
    o.objectType = text_cell(row, "object_type").value_or("");
    o.schema = text_cell(row, "schema");
    o.catalog = text_cell(row, "catalog");
    o.description = text_cell(row, "description");
    out.push_back(std::move(o));
  }
  return out;
}

// `catalog` is only copied into the result; both queries find the table by its quoted schema and
// name.
TableDefinition SqlServerDriver::get_table_definition(std::string_view table_name, OptText catalog, OptText schema,
                                                      const OpContext& op) {
  const std::string s = effective_schema(schema);
  const std::string qualified = quote_ident(s) + "." + quote_ident(table_name);
  QueryResult cols = execute_query(definition_columns_query(qualified), std::nullopt, std::nullopt, std::nullopt, op);
  QueryResult keys = execute_query(definition_keys_query(qualified), std::nullopt, std::nullopt, std::nullopt, op);
  // Used as a set of key column names. The match with `column_name` below is exact, case included.
  std::unordered_map<std::string, bool> key_set;
  for (const auto& row : rows_of(keys)) {
    if (!row.is_object()) continue;
    if (auto n = text_cell(row, "name")) key_set[*n] = true;
  }
  TableDefinition def;
  def.name = std::string(table_name);
  def.catalog = catalog;
  def.schema = s;
  for (const auto& row : rows_of(cols)) {
    if (!row.is_object()) continue;
    TableColumn c;
    c.name = text_cell(row, "column_name").value_or("");
    c.dataType = text_cell(row, "data_type").value_or("");
    // Without a readable flag a column counts as nullable.
    c.isNullable = flag_cell(row, "is_nullable").value_or(true);
    c.isAutoIncrement = flag_cell(row, "is_identity").value_or(false);
    c.defaultValue = text_cell(row, "default_value");
    c.isPrimaryKey = key_set.count(c.name) > 0;
    const std::string t = sql::ascii_lower(c.dataType);
    if (t == "char" || t == "nchar" || t == "binary" || t == "varchar" || t == "nvarchar" || t == "varbinary") {
      // A length of -1 stands for MAX, so nvarchar with -1 gives "MAX" and with 50 gives "50".
      if (auto n = int_cell(row, "char_length")) c.length = *n == -1 ? std::string("MAX") : std::to_string(*n);
    } else if (t == "decimal" || t == "numeric") {
      if (auto p = int_cell(row, "precision")) {
        auto sc = int_cell(row, "scale");
        // Precision 10 with scale 2 gives "10,2"; a scale of 0 or none leaves just "10".
        c.length = sc && *sc > 0 ? std::to_string(*p) + "," + std::to_string(*sc) : std::to_string(*p);
      }
    }
    def.columns.push_back(std::move(c));
  }
  return def;
}

namespace {

// The source text in the first row. No row and a NULL definition both give "", so callers cannot
// tell the two apart.
std::string module_text(const QueryResult& r) {
  json::Value rows = json::parse(r.rows.joined());
  if (rows.empty() || !rows[0].is_object()) return "";
  return text_cell(rows[0], "Definition").value_or("");
}

}  // namespace

RoutineDefinition SqlServerDriver::get_routine_definition(std::string_view name, std::string_view routine_type, OptText,
                                                          OptText schema, const OpContext& op) {
  const std::string s = effective_schema(schema);
  QueryResult r = execute_query(module_source_query(s, name), std::nullopt, std::nullopt, std::nullopt, op);
  return RoutineDefinition{std::string(name), std::string(routine_type), module_text(r), std::nullopt, s};
}

ViewDefinition SqlServerDriver::get_view_definition(std::string_view name, OptText, OptText schema,
                                                    const OpContext& op) {
  const std::string s = effective_schema(schema);
  QueryResult r = execute_query(module_source_query(s, name), std::nullopt, std::nullopt, std::nullopt, op);
  return ViewDefinition{std::string(name), module_text(r), std::nullopt, s};
}

void SqlServerDriver::save_routine(const RoutineDefinition& definition, const OpContext& op) {
  // Built before `enter`, so a failure here leaves the connection untouched; `use` then lives
  // until the statement has run.
  const std::string statement = routine_save_statement(definition);
  auto use = enter(op);
  run_statement(use, statement, op);
}

void SqlServerDriver::save_view(const ViewDefinition& definition, const OpContext& op) {
  const std::string statement = view_save_statement(definition);
  auto use = enter(op);
  run_statement(use, statement, op);
}

}  // namespace tw::sqlserver
