// SQLite's catalog: the table and routine lists, the object tree, a table's
// definition, and the texts of views.
//
// SQLite's own objects are named "sqlite_…"; they are left out with the
// underscore escaped in the LIKE pattern, since a bare "_" matches any
// character and would hide a user table such as "sqliteData".
//
// The object tree reads every table's and view's columns in one statement,
// a join of the listing with pragma_table_info: a file of thousands of
// tables costs one prepared statement, not one pragma per table. The join
// fails as a whole when one object's columns cannot be read (a view over a
// table that is gone); the tree is then read object by object, and only
// that object is listed without columns.
#include <algorithm>
#include "db/common/timer.hpp"
#include "db/sql_text.hpp"
#include "db/sqlite/decode.hpp"
#include "db/sqlite/sqlite_driver.hpp"

namespace tw::sqlite {
namespace {

constexpr const char* kUserObjectFilter = "name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";

// Each object with its columns: the rows of one object come together (the
// listing is the outer loop of the join), its columns in declaration order;
// an object without columns has one row with a NULL column.
constexpr const char* kObjectsWithColumns =
    "SELECT m.name, m.type, c.name, c.type FROM sqlite_master AS m LEFT JOIN pragma_table_info(m.name) AS c "
    "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";

std::vector<DbObject> objects_with_columns(sqlite3* db) {
  std::vector<DbObject> objects;
  Statement st = Statement::prepare(db, kObjectsWithColumns);
  while (st.step()) {
    std::string name = st.text(0).value_or("");
    if (objects.empty() || objects.back().name != name) {
      DbObject& o = objects.emplace_back();
      o.name = std::move(name);
      o.objectType = st.text(1).value_or("");
      o.columns.emplace();
    }
    if (auto column = st.text(2)) objects.back().columns->push_back({std::move(*column), st.text(3).value_or("")});
  }
  return objects;
}

}  // namespace

QueryResult SqliteDriver::get_table_list(OptText, OptText, const OpContext& op) {
  db::OpTimer timer;
  Borrowed lease = borrow(op);
  CancelScope scope(lease.conn(), op.cancel);
  Statement st = Statement::prepare(
      lease.db(),
      std::string("SELECT name as \"Name\", 'table' as \"Type\" FROM sqlite_master WHERE type='table' AND ") +
          kUserObjectFilter);
  RowsBuilder rows(st.get());
  while (st.step()) rows.add_row();
  QueryResult r;
  rows.finish(r);
  r.executionTimeMs = timer.elapsed_ms();
  return r;
}

QueryResult SqliteDriver::get_routine_list(OptText, OptText, const OpContext&) {
  QueryResult r;
  r.columns = {"Name", "Type"};
  r.columnTypes = {"TEXT", "TEXT"};
  return r;
}

std::vector<DbObject> SqliteDriver::get_objects(const OpContext& op) {
  Borrowed lease = borrow(op);
  CancelScope scope(lease.conn(), op.cancel);
  try {
    return objects_with_columns(lease.db());
  } catch (const DbError&) {
    if (op.cancel.cancelled()) throw;
  }
  std::vector<DbObject> objects;
  {
    Statement st = Statement::prepare(
        lease.db(),
        std::string("SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') AND ") + kUserObjectFilter);
    while (st.step()) {
      DbObject o;
      o.name = st.text(0).value_or("");
      o.objectType = st.text(1).value_or("");
      objects.push_back(std::move(o));
    }
  }
  for (auto& o : objects) {
    if (op.cancel.cancelled()) throw DbError(std::string(kit::kCancelled));
    try {
      std::vector<ColumnInfo> cols;
      for (auto& c : table_info(lease.db(), o.name)) cols.push_back({c.name, c.type});
      o.columns = std::move(cols);
    } catch (const DbError&) {
      // An object whose columns cannot be read (a view over a table that is
      // gone, say) is listed without them.
    }
  }
  return objects;
}

TableDefinition SqliteDriver::get_table_definition(std::string_view table_name, OptText catalog, OptText schema,
                                                   const OpContext& op) {
  Borrowed lease = borrow(op);
  CancelScope scope(lease.conn(), op.cancel);
  TableDefinition def;
  def.name = std::string(table_name);
  def.catalog = std::move(catalog);
  def.schema = std::move(schema);
  for (auto& c : table_info(lease.db(), table_name)) {
    TableColumn& col = def.columns.emplace_back();
    col.name = c.name;
    const std::string& t = c.type;
    auto open = t.find('(');
    auto close = t.find(')');
    if (open != std::string::npos && close != std::string::npos && close > open) {
      col.dataType = std::string(sql::trim_unicode_space(std::string_view(t).substr(0, open)));
      col.length = t.substr(open + 1, close - open - 1);
    } else {
      col.dataType = t;
    }
    col.isNullable = !c.not_null;
    col.isPrimaryKey = c.pk > 0;
    col.defaultValue = c.default_value;
  }
  // AUTOINCREMENT is only allowed on a lone INTEGER PRIMARY KEY, so the
  // keyword in the table's statement names that column.
  Statement st = Statement::prepare(lease.db(), "SELECT sql FROM sqlite_master WHERE type='table' AND name=?");
  st.bind_text(1, table_name);
  if (st.step()) {
    if (sql::ascii_upper(st.text(0).value_or("")).find("AUTOINCREMENT") != std::string::npos) {
      auto keys =
          std::count_if(def.columns.begin(), def.columns.end(), [](const TableColumn& c) { return c.isPrimaryKey; });
      for (auto& c : def.columns) c.isAutoIncrement = keys == 1 && c.isPrimaryKey;
    }
  }
  return def;
}

ViewDefinition SqliteDriver::get_view_definition(std::string_view name, OptText catalog, OptText schema,
                                                 const OpContext& op) {
  Borrowed lease = borrow(op);
  CancelScope scope(lease.conn(), op.cancel);
  Statement st = Statement::prepare(lease.db(), "SELECT sql FROM sqlite_master WHERE type='view' AND name=?");
  st.bind_text(1, name);
  if (!st.step()) throw DbError("no rows returned by a query that expected to return at least one row");
  ViewDefinition v;
  v.name = std::string(name);
  v.definition = st.text(0).value_or("");
  v.catalog = std::move(catalog);
  v.schema = std::move(schema);
  return v;
}

void SqliteDriver::save_view(const ViewDefinition& definition, const OpContext& op) {
  std::string drop = "DROP VIEW IF EXISTS " + sql::quote_identifier(definition.name, db::IdentifierQuote::DoubleQuote);
  Borrowed lease = borrow(op);
  CancelScope scope(lease.conn(), op.cancel);
  sqlite3* db = lease.db();
  exec(db, "BEGIN");
  try {
    exec(db, drop);
    exec(db, definition.definition);
    exec(db, "COMMIT");
  } catch (...) {
    // A definition that SQLite rejects leaves the old view as it was.
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace tw::sqlite
