// The shared row-edit builder and runner; see row_edit.hpp.
#include "db/common/row_edit.hpp"

#include <algorithm>
#include <memory>

#include "app/logging.hpp"
#include "db/common/db_error.hpp"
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
    // The value is already in `st.params`, so its size is this value's 1-based number: the first
    // column gets parameter 1, the second parameter 2. Names, placeholders and literals grow in
    // step, which keeps each value under its own column.
    marks.push_back(dialect.parameter(st.params.size()));
    shown.push_back(st.params.back().literal);
  }
  std::string head = "INSERT INTO " + std::string(table) + " (" + sql::join(names, ", ") + ") VALUES (";
  st.sql = head + sql::join(marks, ", ") + ")";
  st.display = head + sql::join(shown, ", ") + ")";
  return st;
}

namespace {

using KeyMembers = std::vector<std::pair<std::string, const json::Value*>>;

// The members of `key` in byte order of their names: the order of the
// conditions, their bound values and the display text alike.
KeyMembers sorted_key(const json::Value& key) {
  // The pairs point at the values inside `key` and copy only the names, so `key` must outlive the
  // returned list.
  KeyMembers keys;
  for (auto it = key.begin(); it != key.end(); ++it) keys.emplace_back(it.key(), &it.value());
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return keys;
}

// The conditions of `keys` joined by AND: into `where` with placeholders
// (each value bound into `st.params`) or, with `inline_values`, with the
// literals; into `shown` always with the literals.
void key_conditions(const Dialect& dialect, const KeyMembers& keys, const ValueBinder& bind, bool inline_values,
                    EditStatement& st, std::string& where, std::string& shown) {
  // Placeholder numbers continue from what `st.params` already holds. With one parameter bound
  // before the call, the key {"b":null,"a":5} gives a condition on `a` with parameter 2, then `b`
  // IS NULL.
  std::vector<std::string> conditions, literals;
  for (const auto& [name, v] : keys) {
    std::string quoted = dialect.identifier(name);
    if (v->is_null()) {
      conditions.push_back(quoted + " IS NULL");
      literals.push_back(quoted + " IS NULL");
      // A null key value never reaches `bind` and takes no parameter, so the next bound condition
      // gets the next number without a gap.
      continue;
    }
    BoundValue b = bind(*v, name);
    literals.push_back(quoted + " = " + b.literal);
    if (inline_values) {
      conditions.push_back(literals.back());
      continue;
    }
    // `b` is moved away here, so its literal has to be copied into `literals` before this point.
    st.params.push_back(std::move(b));
    conditions.push_back(quoted + " = " + dialect.parameter(st.params.size()));
  }
  where = sql::join(conditions, " AND ");
  shown = sql::join(literals, " AND ");
}

}  // namespace

EditStatement build_update(const Dialect& dialect, std::string_view table, const json::Value& key,
                           std::string_view column, const json::Value& value, const ValueBinder& bind) {
  check_update_key(key);

  EditStatement st;
  // The new value is bound before the key because SET stands before WHERE: it becomes parameter 1
  // and the key's values count from 2. Binding in another order would break the fixed
  // `parameter(1)` below.
  st.params.push_back(bind(value, std::string(column)));
  std::string head = "UPDATE " + std::string(table) + " SET " + dialect.identifier(column) + " = ";
  std::string where, shown;
  key_conditions(dialect, sorted_key(key), bind, false, st, where, shown);
  st.sql = head + dialect.parameter(1) + " WHERE " + where;
  st.display = head + st.params.front().literal + " WHERE " + shown;
  return st;
}

EditStatement build_key_select(const Dialect& dialect, std::string_view table, const json::Value& key,
                               std::string_view column, const json::Value& value, const ValueBinder& bind,
                               bool inline_values) {
  check_update_key(key);

  KeyMembers keys = sorted_key(key);
  // After the update an edited key column holds the new value.
  for (auto& member : keys) {
    // Only the pointer changes, so the sort order stays valid. Changing `id` from 1 to 7 looks for
    // `id` = 7, and a new value of null turns the condition into IS NULL. `value` must live until
    // the conditions are built.
    if (member.first == column) member.second = &value;
  }
  EditStatement st;
  std::string head = "SELECT * FROM " + std::string(table) + " WHERE ";
  std::string where, shown;
  // Nothing is bound yet, so placeholders start at 1. With `inline_values`, `st.params` stays
  // empty and `where` equals `shown`, so `sql` and `display` come out the same.
  key_conditions(dialect, keys, bind, inline_values, st, where, shown);
  st.sql = head + where;
  st.display = head + shown;
  return st;
}

std::optional<json::RawJsonObject> only_row(const json::RawJsonArray& rows) {
  // Checking the count first avoids joining the text of a result that would be refused anyway.
  if (rows.count != 1) return std::nullopt;
  std::string text = rows.joined();
  // "[{…}]": the object between the brackets.
  if (text.size() < 4 || text.front() != '[' || text[1] != '{' || text.back() != ']') return std::nullopt;
  // Dropping one character at each end leaves the object: [{"a":1}] has 9 characters, and the 7
  // from index 1 are {"a":1}.
  return json::RawJsonObject{text.substr(1, text.size() - 2)};
}

namespace {

std::shared_ptr<spdlog::logger> logger() { return log_target("app_lib::db::row_edit"); }

// The row `read_back` finds, or none; never throws.
std::optional<json::RawJsonObject> read_back_row(EditRunner& runner, const EditStatement& read_back) {
  try {
    json::RawJsonArray rows = runner.read_rows(read_back);
    std::optional<json::RawJsonObject> row = only_row(rows);
    if (!row) logger()->debug("the edited row was not read back: the key found {} rows", rows.count);
    return row;
  } catch (const std::exception& e) {
    logger()->debug("the edited row was not read back: {}", message_of(e));
  }
  return std::nullopt;
}

}  // namespace

RowChangeResult run_row_edit(EditRunner& runner, const EditStatement& st, const EditStatement* read_back) {
  // This stands outside the `try`: when `begin` itself throws, `rollback` is not called.
  runner.begin();
  std::uint64_t rows = 0;
  try {
    rows = runner.run(st);
  } catch (...) {
    runner.rollback();
    throw;
  }
  // The number of matched rows is known only after the statement ran, so the limit is enforced by
  // undoing the edit. Zero rows is no failure here: the transaction is committed and the result
  // reports 0.
  if (rows > 1) {
    runner.rollback();
    throw DbError(key_matches_many_text(rows));
  }
  RowChangeResult result{rows, st.display};
  if (read_back && rows == 1) result.row = read_back_row(runner, *read_back);
  try {
    runner.commit();
  } catch (...) {
    // A failed commit is rolled back too, so the runner isn't left with the edit pending.
    // `rollback` is noexcept, so the caller gets the commit's own exception.
    runner.rollback();
    throw;
  }
  return result;
}

}  // namespace tw::db
