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
// - An update answers the row as the database then holds it (a numeric
//   column rounds, a char column pads, a trigger sets another column), so
//   the grid shows what is stored and not what was typed. The kit builds
//   the key SELECT and runs it inside the edit's transaction, after the
//   UPDATE and before the commit; the driver only runs it and decodes its
//   rows with the decoder of its `execute_query`. The read is no part of
//   the edit: when it fails or finds other than one row (a key whose stored
//   form no longer equals the typed one), the edit is committed all the
//   same and answers no row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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
  //! Integer: `integer` holds the bits of an unsigned 64-bit value (one past
  //! the signed range).
  bool is_unsigned = false;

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

//! Never runs anything. The SELECT that reads back the row `build_update`
//! (given the same arguments) changes: `SELECT * FROM <table> WHERE <key>`,
//! the key conditions written as the update writes them (byte order of the
//! names, NULL as IS NULL, every value through `bind`), except that an
//! edited key column is matched with its new value. With `inline_values`
//! the values are written in as their literals and nothing is bound, for a
//! driver that binds no values. Throws as `build_update`.
EditStatement build_key_select(const Dialect& dialect, std::string_view table, const json::Value& key,
                               std::string_view column, const json::Value& value, const ValueBinder& bind,
                               bool inline_values = false);

//! The one row of `rows` when they are exactly one JSON object; none for
//! no row, several rows or a row of another shape.
std::optional<json::RawJsonObject> only_row(const json::RawJsonArray& rows);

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
  //! Blocking. Runs the key SELECT `st` (`build_key_select`) inside the
  //! open transaction and answers its rows exactly as the driver's
  //! `execute_query` writes them (the same decoder, the same JSON). Throws
  //! on a failure, which must leave the transaction able to commit (a
  //! server that aborts a transaction on a failed statement reads inside a
  //! savepoint). The default reads nothing.
  virtual json::RawJsonArray read_rows(const EditStatement& st) { return {}; }
  //! Blocking. Makes the edit permanent (or releases the savepoint).
  virtual void commit() = 0;
  //! Blocking. Undoes the edit; never throws.
  virtual void rollback() noexcept = 0;
};

//! Blocking. Runs `st` on `runner` inside a transaction: commits when it
//! matched at most one row, else rolls back and throws
//! `DbError(key_matches_many_text(n))`. Any failure of the statement rolls
//! back and is rethrown. Answers the rows changed and the display text.
//! With `read_back` (the key SELECT of an update), after an edit that
//! changed one row and before the commit, runs it through
//! `EditRunner::read_rows` and answers its one row as `row`; a read that
//! fails or finds other than one row is logged at debug level and leaves
//! `row` out, the edit being committed all the same.
RowChangeResult run_row_edit(EditRunner& runner, const EditStatement& st, const EditStatement* read_back = nullptr);

}  // namespace tw::db
