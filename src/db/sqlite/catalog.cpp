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
#include "db/sqlite/table_text.hpp"

namespace tw::sqlite {
namespace {

constexpr const char* kUserObjectFilter = "name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";

// Each object with its columns: the rows of one object come together (the
// listing is the outer loop of the join), its columns in declaration order;
// an object without columns has one row with a NULL column.
constexpr const char* kObjectsWithColumns =
    "SELECT m.name, m.type, c.name, c.type FROM sqlite_master AS m LEFT JOIN pragma_table_info(m.name) AS c "
    "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";

// A text cell as a view of the statement's own buffer (valid until the next
// step); none for NULL.
db::OptView text_view(sqlite3_stmt* st, int i) {
  if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  if (!p) return std::string_view();
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
}

void write_objects_with_columns(sqlite3* db, db::ObjectWriter& out) {
  Statement st = Statement::prepare(db, kObjectsWithColumns);
  sqlite3_stmt* s = st.get();
  std::string last;  // the name of the object being written
  bool any = false;
  while (st.step()) {
    std::string_view name = text_view(s, 0).value_or("");
    if (!any || name != last) {
      out.begin_object(name, text_view(s, 1).value_or(""));
      out.begin_columns();
      last.assign(name);
      any = true;
    }
    if (auto column = text_view(s, 2)) {
      const std::string_view col = *column;
      out.column(col, text_view(s, 3).value_or(""));
    }
  }
  out.end_object();
}

}  // namespace

QueryResult SqliteDriver::get_table_list(OptText, OptText, const OpContext& op) {
  db::OpTimer timer;
  Borrowed lease = borrow(op);
  kit::CancelScope scope = cancel_scope(lease.conn(), op.cancel);
  Statement st = Statement::prepare(
      lease->db(),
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
  db::ObjectWriter out;
  write_objects(out, op);
  return db::objects_of(out.finish());
}

void SqliteDriver::write_objects(db::ObjectWriter& out, const OpContext& op) {
  Borrowed lease = borrow(op);
  kit::CancelScope scope = cancel_scope(lease.conn(), op.cancel);
  try {
    write_objects_with_columns(lease->db(), out);
    return;
  } catch (const DbError&) {
    if (op.cancel.cancelled()) throw;
  }
  out.discard();
  std::vector<std::pair<std::string, std::string>> objects;  // name and type
  {
    Statement st = Statement::prepare(
        lease->db(),
        std::string("SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') AND ") + kUserObjectFilter);
    while (st.step()) objects.emplace_back(st.text(0).value_or(""), st.text(1).value_or(""));
  }
  for (const auto& [name, type] : objects) {
    if (op.cancel.cancelled()) throw DbError(std::string(kit::kCancelled));
    std::optional<std::vector<PragmaColumn>> columns;
    try {
      columns = table_info(lease->db(), name);
    } catch (const DbError&) {
      // An object whose columns cannot be read (a view over a table that is
      // gone, say) is listed without them.
    }
    out.begin_object(name, type);
    if (columns) {
      out.begin_columns();
      for (const auto& c : *columns) out.column(c.name, c.type);
    }
    out.end_object();
  }
}

TableDefinition SqliteDriver::get_table_definition(std::string_view table_name, OptText catalog, OptText schema,
                                                   const OpContext& op) {
  Borrowed lease = borrow(op);
  kit::CancelScope scope = cancel_scope(lease.conn(), op.cancel);
  TableDefinition def;
  def.name = std::string(table_name);
  def.catalog = std::move(catalog);
  def.schema = std::move(schema);
  std::vector<std::string> generated;  // the generated columns' names
  for (auto& c : table_xinfo(lease->db(), table_name)) {
    // A virtual table's hidden columns are no columns of its rows.
    if (c.hidden == 1) continue;
    if (c.hidden >= 2) generated.push_back(c.name);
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
  // A generated column's values are the server's: it has an expression
  // (the text's, empty when the text cannot be read) and no default.
  for (auto& c : def.columns) {
    if (std::find(generated.begin(), generated.end(), c.name) == generated.end()) continue;
    c.generationExpression = "";
    c.defaultValue.reset();
  }
  // Only the table's statement says which column numbers itself: the
  // keyword in that column's own definition, not the word anywhere in the
  // text (a default or a CHECK may hold it, and a table flagged by mistake
  // would gain AUTOINCREMENT at its next rebuild).
  Statement st = Statement::prepare(lease->db(), "SELECT sql FROM sqlite_master WHERE type='table' AND name=?");
  st.bind_text(1, table_name);
  if (st.step()) {
    if (auto text = read_table_text(st.text(0).value_or(""))) {
      for (auto& c : def.columns) {
        const ColumnText* t = text->column(c.name);
        c.isAutoIncrement = t && t->autoincrement && c.isPrimaryKey;
        if (t && c.generationExpression) c.generationExpression = t->generated_expression;
      }
    }
  }
  return def;
}

ViewDefinition SqliteDriver::get_view_definition(std::string_view name, OptText catalog, OptText schema,
                                                 const OpContext& op) {
  Borrowed lease = borrow(op);
  kit::CancelScope scope = cancel_scope(lease.conn(), op.cancel);
  Statement st = Statement::prepare(lease->db(), "SELECT sql FROM sqlite_master WHERE type='view' AND name=?");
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
  kit::CancelScope scope = cancel_scope(lease.conn(), op.cancel);
  sqlite3* db = lease->db();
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
