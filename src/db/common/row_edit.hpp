// The row edits of the result grid (`insert_row`, `update_row`), shared by
// every driver.
//
// The builder turns the grid's JSON into one statement with every value
// bound as a parameter, and a display text with the values written in as
// literals (shown to the user, never run). The driver supplies only how a
// JSON value binds for a given column (its own type rules), the table's
// quoted name and the means to run a statement in a transaction.
//
// Rules every driver keeps:
// - An update needs a key: an empty key object would change every row, so
//   it is refused before anything runs.
// - A key cell holding NULL matches with IS NULL (an equality with NULL is
//   never true, so the row could not be found otherwise).
// - Keys are written in byte order of their names: the same order for the
//   conditions, the bound values and the display text.
// - An edit changes at most one row. It runs in a transaction; when its key
//   matches more than one row (a table without a real key, a nullable key
//   column holding NULL twice), it is rolled back and fails with a text
//   that says how many rows the key matches.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/common/dialect.hpp"
#include "json/json.hpp"
#include "models/query_result.hpp"

namespace tw::db {

//! "The row to update has no primary key values; nothing was changed."
inline constexpr std::string_view kEmptyEditKey = "The row to update has no primary key values; nothing was changed.";
//! The failure of an insert whose row is not a JSON object.
inline constexpr std::string_view kInsertNotObject = "The row to insert must be an object of column values";
//! The failure of an update whose key is not a JSON object.
inline constexpr std::string_view kKeyNotObject = "The key of the row to update must be an object of column values";

//! "The key matches <n> rows; nothing was changed."
std::string key_matches_many_text(std::uint64_t rows);

//! One value as a driver binds it.
struct BoundValue {
  enum Kind { Null, Integer, Real, Text, Bytes } kind = Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;     //!< the text (Text) or the bytes (Bytes)
  std::string literal;  //!< the value as an SQL literal, for the display text

  //! SQL NULL.
  static BoundValue null() { return {Null, 0, 0, {}, "NULL"}; }
};

//! The driver's binding rule: how `value` binds for the column `column`.
//! May throw `DbError` for a value the column cannot take.
using ValueBinder = std::function<BoundValue(const json::Value& value, const std::string& column)>;

//! A built row edit.
struct EditStatement {
  std::string sql;                 //!< the statement, with placeholders
  std::vector<BoundValue> params;  //!< its values, in placeholder order
  std::string display;             //!< the statement with the values as literals
};

//! Throws `DbError(kInsertNotObject)` unless `data` is a JSON object. A
//! driver calls it before it borrows a connection.
void check_insert_row(const json::Value& data);

//! Throws `DbError` (`kKeyNotObject`, `kEmptyEditKey`) unless `key` is a
//! JSON object with at least one member. A driver calls it before it
//! borrows a connection.
void check_update_key(const json::Value& key);

//! Never runs anything. `table` is the table's quoted (and qualified)
//! name. Throws `DbError(kInsertNotObject)` when `data` is no object.
EditStatement build_insert(const Dialect& dialect, std::string_view table, const json::Value& data,
                           const ValueBinder& bind);

//! Never runs anything. Sets `column` to `value` in the row whose key
//! columns hold `key`. Throws `DbError` (`kKeyNotObject`, `kEmptyEditKey`).
EditStatement build_update(const Dialect& dialect, std::string_view table, const json::Value& key,
                           std::string_view column, const json::Value& value, const ValueBinder& bind);

//! A connection able to run one row edit in a transaction of its own.
class EditRunner {
 public:
  virtual ~EditRunner() = default;
  //! Blocking. Opens the transaction (a savepoint when one is already
  //! open, so a user's transaction is neither committed nor lost).
  virtual void begin() = 0;
  //! Blocking. Runs `st` with its values bound; answers the rows its
  //! condition matched.
  virtual std::uint64_t run(const EditStatement& st) = 0;
  //! Blocking. Makes the edit permanent (or releases the savepoint).
  virtual void commit() = 0;
  //! Blocking. Undoes the edit; never throws.
  virtual void rollback() noexcept = 0;
};

//! Blocking. Runs `st` on `runner` inside a transaction: commits when it
//! matched at most one row, else rolls back and throws
//! `DbError(key_matches_many_text(n))`. Any failure of the statement rolls
//! back and is rethrown. Answers the rows changed and the display text.
RowChangeResult run_row_edit(EditRunner& runner, const EditStatement& st);

}  // namespace tw::db
