// Row edits of the result grid: `insert_row` and `update_row`.
//
// Each runs one prepared statement on a pooled connection with every value
// bound as a parameter; the answer's `query` is a display text with the
// values written in as literals, shown to the user and never run.
//
// Binding follows the cells as the grid shows them (decode.hpp):
// - JSON true/false bind as the integers 1/0. Bound as the text "true", a
//   numeric column of a non-strict server would silently store 0.
// - A "0x…" text bound to a byte-string column (BINARY, VARBINARY, BLOBs)
//   is the hex form the grid shows for bytes that are no UTF-8, so it binds
//   as those bytes; in any other column it is just text.
// - A key cell holding NULL matches with IS NULL (an equality with NULL is
//   never true, so the row could not be found otherwise).
// - Other values bind as their text (numbers as their JSON text, arrays and
//   objects as compact JSON); the server converts them to the column type.
#include <algorithm>
#include <set>

#include "db/mysql/mysql_driver.hpp"
#include "db/sql_text.hpp"

namespace tw::mysql {
namespace {

struct Bound {
  Param param;
  std::string display;  // the literal shown in the display text
};

bool is_bytes_type(std::string_view type) {
  std::string t = sql::ascii_lower(type);
  return t == "binary" || t == "varbinary" || t == "tinyblob" || t == "blob" || t == "mediumblob" ||
         t == "longblob";
}

// The byte-string columns of a table; empty when it cannot be told.
std::set<std::string> byte_columns(Connection& conn, const std::optional<std::string>& database,
                                   std::string_view table) {
  std::set<std::string> out;
  try {
    Rows r = database ? conn.query(
                            "SELECT COLUMN_NAME, DATA_TYPE FROM information_schema.COLUMNS "
                            "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?",
                            {Param::of_text(*database), Param::of_text(std::string(table))})
                      : conn.query(
                            "SELECT COLUMN_NAME, DATA_TYPE FROM information_schema.COLUMNS "
                            "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?",
                            {Param::of_text(std::string(table))});
    for (auto& row : r.cells) {
      if (row.size() >= 2 && row[0] && row[1] && is_bytes_type(*row[1])) out.insert(*row[0]);
    }
  } catch (const DbError&) {
  }
  return out;
}

Bound bind(const json::Value& v, bool bytes_column) {
  if (v.is_null()) return {Param::null(), "NULL"};
  if (v.is_boolean()) {
    bool b = v.get<bool>();
    return {Param::of_int(b ? 1 : 0), b ? "1" : "0"};
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (bytes_column) {
      if (auto bytes = sql::parse_hex_literal(s)) {
        return {Param::of_bytes(std::string(bytes->begin(), bytes->end())), s};
      }
    }
    return {Param::of_text(s), sql::quote_literal(s)};
  }
  std::string text = json::write_compact(v);
  return {Param::of_text(text), sql::quote_literal(text)};
}

}  // namespace

RowChangeResult MySqlDriver::insert_row(std::string_view table_name, const json::Value& data, OptText catalog,
                                        OptText schema, const OpContext& op) {
  if (!data.is_object()) throw DbError("The row to insert must be an object of column values");
  std::optional<std::string> db = object_database(catalog, schema);
  std::string table = qualified_name(db, table_name);

  auto lease = borrow(op);
  std::set<std::string> bytes = byte_columns(lease.conn(), db, table_name);

  std::vector<std::string> names, marks, shown;
  std::vector<Param> params;
  for (auto it = data.begin(); it != data.end(); ++it) {
    names.push_back(sql::quote_identifier(it.key()));
    Bound b = bind(it.value(), bytes.count(it.key()) > 0);
    marks.emplace_back("?");
    params.push_back(std::move(b.param));
    shown.push_back(std::move(b.display));
  }
  std::string cols = sql::join(names, ", ");
  std::string statement = "INSERT INTO " + table + " (" + cols + ") VALUES (" + sql::join(marks, ", ") + ")";
  RowChangeResult r;
  r.affectedRows = lease->execute(statement, params);
  r.query = "INSERT INTO " + table + " (" + cols + ") VALUES (" + sql::join(shown, ", ") + ")";
  return r;
}

RowChangeResult MySqlDriver::update_row(std::string_view table_name, const json::Value& pks, std::string_view column,
                                        const json::Value& value, OptText catalog, OptText schema,
                                        const OpContext& op) {
  if (!pks.is_object()) throw DbError("The key of the row to update must be an object of column values");
  if (pks.empty()) {
    // Without a condition the statement would change every row.
    throw DbError("The row to update has no primary key values; nothing was changed.");
  }
  std::optional<std::string> db = object_database(catalog, schema);
  std::string table = qualified_name(db, table_name);

  std::vector<std::pair<std::string, const json::Value*>> keys;
  for (auto it = pks.begin(); it != pks.end(); ++it) keys.emplace_back(it.key(), &it.value());
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  auto lease = borrow(op);
  std::set<std::string> bytes = byte_columns(lease.conn(), db, table_name);

  std::string col = sql::quote_identifier(column);
  Bound set = bind(value, bytes.count(std::string(column)) > 0);
  std::vector<Param> params{set.param};
  std::vector<std::string> conds, shown_conds;
  for (auto& [name, v] : keys) {
    std::string q = sql::quote_identifier(name);
    if (v->is_null()) {
      conds.push_back(q + " IS NULL");
      shown_conds.push_back(q + " IS NULL");
      continue;
    }
    Bound b = bind(*v, bytes.count(name) > 0);
    conds.push_back(q + " = ?");
    shown_conds.push_back(q + " = " + b.display);
    params.push_back(std::move(b.param));
  }
  std::string statement = "UPDATE " + table + " SET " + col + " = ? WHERE " + sql::join(conds, " AND ");
  RowChangeResult r;
  r.affectedRows = lease->execute(statement, params);
  r.query = "UPDATE " + table + " SET " + col + " = " + set.display + " WHERE " + sql::join(shown_conds, " AND ");
  return r;
}

}  // namespace tw::mysql
