// Row edits from the result grid: `insert_row` and `update_row`.
//
// Values are bound as parameters, typed by the table column they go into: a
// JSON true/false as 1/0, numbers as numbers, and for a BLOB column a
// "0x…" text (the grid's form of a binary cell) as the bytes it names, so a
// binary key matches and an edited binary cell stays binary. A key cell
// that is NULL matches with IS NULL (= NULL is never true). The answered
// text writes the bound values as SQL literals, for display only.
#include <algorithm>
#include <limits>
#include <map>

#include "db/sql_text.hpp"
#include "db/sqlite/decode.hpp"
#include "db/sqlite/sqlite_driver.hpp"

namespace tw::sqlite {
namespace {

struct Bound {
  enum Kind { Null, Int, Real, Text, Blob } kind = Null;
  std::int64_t i = 0;
  double d = 0;
  std::string text;
  std::vector<unsigned char> blob;
  std::string display;  // the SQL literal of the value
};

Bound bound_for(const json::Value& v, CellType column_type) {
  Bound b;
  if (v.is_null()) {
    b.display = "NULL";
  } else if (v.is_boolean()) {
    b.kind = Bound::Int;
    b.i = v.get<bool>() ? 1 : 0;
    b.display = b.i ? "1" : "0";
  } else if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    // Past SQLite's integer range: the digits, which the column's affinity
    // turns into a real where it can.
    b.kind = Bound::Text;
    b.text = v.dump();
    b.display = sql::quote_literal(b.text);
  } else if (v.is_number_integer()) {
    b.kind = Bound::Int;
    b.i = v.get<std::int64_t>();
    b.display = std::to_string(b.i);
  } else if (v.is_number_float()) {
    b.kind = Bound::Real;
    b.d = v.get<double>();
    b.display.clear();
    json::append_double(b.display, b.d);
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (column_type == CellType::Blob) {
      if (auto bytes = sql::parse_hex_literal(s)) {
        b.kind = Bound::Blob;
        b.blob = std::move(*bytes);
        b.display = "X'" + sql::bytes_to_hex(b.blob) + "'";
        return b;
      }
    }
    b.kind = Bound::Text;
    b.text = s;
    b.display = sql::quote_literal(s);
  } else {
    // A JSON column's array or object: stored as its compact JSON text.
    b.kind = Bound::Text;
    b.text = v.dump();
    b.display = sql::quote_literal(b.text);
  }
  return b;
}

void bind(Statement& st, int i, const Bound& b) {
  switch (b.kind) {
    case Bound::Null: st.bind_null(i); break;
    case Bound::Int: st.bind_int(i, b.i); break;
    case Bound::Real: st.bind_double(i, b.d); break;
    case Bound::Text: st.bind_text(i, b.text); break;
    case Bound::Blob: st.bind_blob(i, b.blob); break;
  }
}

// The type names of the table's columns by name (empty when the table is
// unknown: then the statement itself reports the missing table).
std::map<std::string, CellType> column_types(sqlite3* db, std::string_view table) {
  std::map<std::string, CellType> types;
  try {
    for (auto& c : table_info(db, table)) types[c.name] = type_for_declared(c.type.c_str());
  } catch (const DbError&) {
  }
  return types;
}

CellType type_of(const std::map<std::string, CellType>& types, const std::string& column) {
  auto it = types.find(column);
  return it == types.end() ? CellType::Null : it->second;
}

}  // namespace

RowChangeResult SqliteDriver::insert_row(std::string_view table_name, const json::Value& data, OptText, OptText,
                                         const OpContext& op) {
  const CancelToken& cancel = op.cancel;
  if (!data.is_object()) throw DbError("the row data must be a JSON object keyed by column name");
  Pool::Lease lease = pool_->acquire(cancel);
  CancelScope scope(lease.conn(), cancel);
  auto types = column_types(lease.db(), table_name);

  std::vector<std::string> names, marks, literals;
  std::vector<Bound> values;
  for (auto it = data.begin(); it != data.end(); ++it) {
    names.push_back(sql::quote_identifier(it.key()));
    marks.emplace_back("?");
    values.push_back(bound_for(it.value(), type_of(types, it.key())));
    literals.push_back(values.back().display);
  }
  std::string head = "INSERT INTO " + sql::quote_identifier(table_name) + " (" + sql::join(names, ", ") + ") VALUES (";
  Statement st = Statement::prepare(lease.db(), head + sql::join(marks, ", ") + ")");
  for (std::size_t i = 0; i < values.size(); ++i) bind(st, static_cast<int>(i + 1), values[i]);
  st.run();
  return RowChangeResult{static_cast<std::uint64_t>(sqlite3_changes64(lease.db())),
                         head + sql::join(literals, ", ") + ")"};
}

RowChangeResult SqliteDriver::update_row(std::string_view table_name, const json::Value& pks,
                                         std::string_view column, const json::Value& value, OptText, OptText,
                                         const OpContext& op) {
  const CancelToken& cancel = op.cancel;
  if (!pks.is_object()) throw DbError("the key values must be a JSON object keyed by column name");
  Pool::Lease lease = pool_->acquire(cancel);
  CancelScope scope(lease.conn(), cancel);
  auto types = column_types(lease.db(), table_name);

  // Keys in byte order of their names: the same order for the conditions,
  // the bound values and the display text.
  std::vector<std::pair<std::string, const json::Value*>> keys;
  for (auto it = pks.begin(); it != pks.end(); ++it) keys.emplace_back(it.key(), &it.value());
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  Bound new_value = bound_for(value, type_of(types, std::string(column)));
  std::string head = "UPDATE " + sql::quote_identifier(table_name) + " SET " + sql::quote_identifier(column) + " = ";
  std::vector<std::string> conditions, shown;
  std::vector<Bound> key_values;
  for (auto& [name, v] : keys) {
    Bound b = bound_for(*v, type_of(types, name));
    std::string quoted = sql::quote_identifier(name);
    if (b.kind == Bound::Null) {
      conditions.push_back(quoted + " IS NULL");
      shown.push_back(quoted + " IS NULL");
    } else {
      conditions.push_back(quoted + " = ?");
      shown.push_back(quoted + " = " + b.display);
      key_values.push_back(std::move(b));
    }
  }
  Statement st = Statement::prepare(lease.db(), head + "? WHERE " + sql::join(conditions, " AND "));
  bind(st, 1, new_value);
  for (std::size_t i = 0; i < key_values.size(); ++i) bind(st, static_cast<int>(i + 2), key_values[i]);
  st.run();
  return RowChangeResult{static_cast<std::uint64_t>(sqlite3_changes64(lease.db())),
                         head + new_value.display + " WHERE " + sql::join(shown, " AND ")};
}

}  // namespace tw::sqlite
