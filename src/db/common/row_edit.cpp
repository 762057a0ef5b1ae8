// The shared row-edit builder and runner; see row_edit.hpp.
#include "db/common/row_edit.hpp"

#include <algorithm>

#include "db/driver.hpp"
#include "db/sql_text.hpp"

namespace tw::db {

std::string key_matches_many_text(std::uint64_t rows) {
  return "The key matches " + std::to_string(rows) + " rows; nothing was changed.";
}

void check_insert_row(const json::Value& data) {
  if (!data.is_object()) throw DbError(std::string(kInsertNotObject));
}

void check_update_key(const json::Value& key) {
  if (!key.is_object()) throw DbError(std::string(kKeyNotObject));
  // Without a condition the statement would change every row.
  if (key.empty()) throw DbError(std::string(kEmptyEditKey));
}

EditStatement build_insert(const Dialect& dialect, std::string_view table, const json::Value& data,
                           const ValueBinder& bind) {
  check_insert_row(data);
  EditStatement st;
  std::vector<std::string> names, marks, shown;
  for (auto it = data.begin(); it != data.end(); ++it) {
    names.push_back(dialect.identifier(it.key()));
    st.params.push_back(bind(it.value(), it.key()));
    marks.push_back(dialect.parameter(st.params.size()));
    shown.push_back(st.params.back().literal);
  }
  std::string head = "INSERT INTO " + std::string(table) + " (" + sql::join(names, ", ") + ") VALUES (";
  st.sql = head + sql::join(marks, ", ") + ")";
  st.display = head + sql::join(shown, ", ") + ")";
  return st;
}

EditStatement build_update(const Dialect& dialect, std::string_view table, const json::Value& key,
                           std::string_view column, const json::Value& value, const ValueBinder& bind) {
  check_update_key(key);

  std::vector<std::pair<std::string, const json::Value*>> keys;
  for (auto it = key.begin(); it != key.end(); ++it) keys.emplace_back(it.key(), &it.value());
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  EditStatement st;
  st.params.push_back(bind(value, std::string(column)));
  std::string head = "UPDATE " + std::string(table) + " SET " + dialect.identifier(column) + " = ";
  std::vector<std::string> conditions, shown;
  for (auto& [name, v] : keys) {
    std::string quoted = dialect.identifier(name);
    if (v->is_null()) {
      conditions.push_back(quoted + " IS NULL");
      shown.push_back(quoted + " IS NULL");
      continue;
    }
    st.params.push_back(bind(*v, name));
    conditions.push_back(quoted + " = " + dialect.parameter(st.params.size()));
    shown.push_back(quoted + " = " + st.params.back().literal);
  }
  st.sql = head + dialect.parameter(1) + " WHERE " + sql::join(conditions, " AND ");
  st.display = head + st.params.front().literal + " WHERE " + sql::join(shown, " AND ");
  return st;
}

RowChangeResult run_row_edit(EditRunner& runner, const EditStatement& st) {
  runner.begin();
  std::uint64_t rows = 0;
  try {
    rows = runner.run(st);
  } catch (...) {
    runner.rollback();
    throw;
  }
  if (rows > 1) {
    runner.rollback();
    throw DbError(key_matches_many_text(rows));
  }
  try {
    runner.commit();
  } catch (...) {
    runner.rollback();
    throw;
  }
  return RowChangeResult{rows, st.display};
}

}  // namespace tw::db
