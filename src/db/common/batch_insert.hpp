// Inserting many rows at once (the file import), shared by the drivers.
//
// Rows go in batches: one transaction per batch and multi-row INSERT
// statements with every value bound, so a million rows cost a few thousand
// statements instead of a million autocommitted ones. A batch whose fast
// path fails (one bad value, one duplicate key) is rolled back whole and run
// again row by row, each row in a transaction of its own, so the caller
// still learns which rows failed and why, and every good row goes in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/common/dialect.hpp"
#include "db/common/row_edit.hpp"
#include "json/json.hpp"

namespace tw::db {

//! One failed row of a batch: its 0-based position and the driver's text.
struct RowFailure {
  std::size_t index = 0;
  std::string message;

  bool operator==(const RowFailure&) const = default;
};

//! The outcome of one batch.
struct BatchOutcome {
  std::uint64_t inserted = 0;
  std::vector<RowFailure> failures;  //!< in row order
};

//! What one cell of a batch holds.
enum class CellKind : std::uint8_t {
  Null,   //!< SQL NULL: a value the row lacks
  Text,   //!< a text (a JSON string), its bytes in the batch's buffer
  Value,  //!< any other JSON value: a number, a boolean, a document
};

//! One cell as a driver reads it; valid while its batch is not changed.
struct CellView {
  CellKind kind = CellKind::Null;
  std::string_view text;               //!< the bytes of a `Text` cell
  const json::Value* value = nullptr;  //!< the value of a `Value` cell
};

//! The rows of one batch: every row holds one cell per column, in column
//! order. The texts of all cells lie in one buffer, each cell a place in
//! it and a kind (NULL, text or another JSON value), so a batch of a
//! million cells costs a few allocations instead of one per cell, and a
//! driver writes each text straight into its wire form. `clear` keeps the
//! memory for the next batch.
//!
//! Building: set `columns`, then per row one `add_*` call per column and
//! `end_row` (or `add_row`). Not thread-safe.
class RowBatch {
 public:
  //! The target columns; set before the first row is added.
  std::vector<std::string> columns;

  //! The number of rows.
  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }

  //! Adds the next cell of the row being built: a text.
  void add_text(std::string_view text);
  //! Adds the next cell: NULL.
  void add_null();
  //! Adds the next cell: `v`, a string as a text and null as NULL.
  void add_value(const json::Value& v);
  //! Ends the row being built; the cells it lacks are NULL.
  void end_row();
  //! Adds one row of values in column order: a value the row lacks is
  //! NULL, values past the last column are left out.
  void add_row(const std::vector<json::Value>& values);
  //! `add_row` for each of `rows`.
  void add_rows(const std::vector<std::vector<json::Value>>& rows);

  //! The cell of `row` in `column` (both below their counts).
  CellView cell(std::size_t row, std::size_t column) const {
    const Slot& s = slots_[row * columns.size() + column];
    switch (s.kind) {
      case CellKind::Text:
        return {CellKind::Text, std::string_view(text_.data() + s.begin, s.size), nullptr};
      case CellKind::Value:
        return {CellKind::Value, {}, &values_[s.begin]};
      case CellKind::Null:
        break;
    }
    return {};
  }
  //! The cell as a JSON value (a string for a text, null for NULL): a
  //! copy, for the paths that bind JSON values.
  json::Value value(std::size_t row, std::size_t column) const;

  //! The bytes of the texts held, for bounding a batch's memory.
  std::size_t text_bytes() const { return text_.size(); }

  //! Drops the rows, keeping the columns and the memory.
  void clear();

 private:
  struct Slot {
    std::size_t begin = 0;  // in text_ (Text) or values_ (Value)
    std::size_t size = 0;
    CellKind kind = CellKind::Null;
  };
  std::string text_;
  std::vector<Slot> slots_;
  std::vector<json::Value> values_;
  std::size_t rows_ = 0;
  std::size_t in_row_ = 0;  // cells added to the row being built
};

//! A connection able to run the statements of one batch.
class BatchRunner {
 public:
  virtual ~BatchRunner() = default;
  //! Blocking. Opens a transaction (a savepoint inside an open one).
  virtual void begin() = 0;
  //! Blocking. Runs `st` with its values bound. Throws `DbError`.
  virtual void run(const EditStatement& st) = 0;
  //! Blocking. Commits (or releases the savepoint).
  virtual void commit() = 0;
  //! Blocking. Undoes what ran since `begin`; never throws.
  virtual void rollback() noexcept = 0;
  //! Whether the statements given to `run` after the last `begin` carry
  //! their values as literals (`BoundValue::literal`) instead of bound: for
  //! a server that parses a long literal statement much faster than it
  //! prepares one with thousands of parameters. The literals are the
  //! binder's, written by the driver's dialect.
  virtual bool inline_values() const { return false; }
  //! The words every INSERT it runs has between its column list and
  //! VALUES (none by default): PostgreSQL's "OVERRIDING SYSTEM VALUE", so
  //! that an INSERT stores the values a file gives an identity column the
  //! server fills itself, as its bulk load does.
  virtual std::string_view insert_override() const { return {}; }
  //! Whether `run_rows` binds the values of a batch itself, straight from
  //! the rows (no `BoundValue` made of each): for a client library that
  //! binds a text where it lies.
  virtual bool binds_rows() const { return false; }
  //! Blocking. Only called when `binds_rows`: runs `sql` (the placeholders
  //! of `count` rows) with the values of rows [first, first + count) of
  //! `batch` bound by the driver's own rule, the same as its binder's.
  //! Throws `DbError`.
  virtual void run_rows(const std::string& sql, const RowBatch& batch, std::size_t first, std::size_t count) {}
  //! Whether `run_array` takes the whole batch at once: for a server with a
  //! bulk protocol, where one statement of one row runs with the values of
  //! many rows bound as arrays. Asked after `begin`; wins over the above.
  virtual bool binds_arrays() const { return false; }
  //! Blocking. Only called when `binds_arrays`: runs `sql` (the
  //! placeholders of one row) for every row of `batch`, the values bound by
  //! the driver's own rule, the same as its binder's. Throws `DbError`.
  virtual void run_array(const std::string& sql, const RowBatch& batch) {}
};

//! Never runs anything. One INSERT of `count` rows of `batch` starting at
//! `first`, into `table` (already quoted and qualified), every value bound,
//! or with `inline_values` every value written as its literal (no params).
EditStatement build_multi_insert(const Dialect& dialect, std::string_view table, const RowBatch& batch,
                                 std::size_t first, std::size_t count, const ValueBinder& bind,
                                 bool inline_values = false, std::string_view insert_override = {});

//! The text of a statement with inline values ends after the row that
//! takes it past this many bytes (far below the 4 MB packet limit that the
//! oldest MySQL servers default to).
inline constexpr std::size_t kMaxStatementBytes = 1u << 20;

//! The rows of one statement when the server sets no limit of its own.
inline constexpr std::size_t kDefaultRowsPerStatement = 500;

//! How many rows one statement carries for `columns` columns, keeping the
//! bound values of a statement at most `max_params` and its rows at most
//! `max_rows`; at least one.
std::size_t rows_per_statement(std::size_t columns, std::size_t max_params,
                               std::size_t max_rows = kDefaultRowsPerStatement);

//! Blocking. Inserts `batch` into `table` on `runner` as the header says.
//! `max_params` is the server's limit of bound values per statement and
//! `max_rows` its limit of rows in one VALUES list. A
//! batch without columns inserts nothing and fails every row with
//! `kNoColumnsText`. Never throws for a row's failure; a failure to open or
//! commit the row-by-row transactions is that row's failure too.
BatchOutcome run_batch_insert(BatchRunner& runner, const Dialect& dialect, std::string_view table,
                              const RowBatch& batch, const ValueBinder& bind, std::size_t max_params,
                              std::size_t max_rows = kDefaultRowsPerStatement);

//! Batches handed one after another to one table, settled in order. A
//! driver with a bulk path keeps one statement open over many batches (a
//! server pays for each bulk statement it starts, far more than for its
//! rows), so a batch is only settled, its rows known inserted or failed,
//! once that statement has ended; a driver without one settles each batch
//! as it comes. Each batch settles exactly once, whole: its outcome names
//! every failed row by its place in that batch, as `run_batch_insert` does.
//! Not thread-safe; one connection is held for the stream's life.
class BatchStream {
 public:
  virtual ~BatchStream() = default;
  //! Blocking. Takes the rows of `batch` (the caller may clear and refill
  //! it on return) and answers the outcomes of the batches settled by now,
  //! oldest first: none, or this one and any held before it. Never throws
  //! for a row's failure.
  virtual std::vector<BatchOutcome> add(const RowBatch& batch) = 0;
  //! Blocking. Settles every batch still held and answers their outcomes,
  //! oldest first; nothing is held after it.
  virtual std::vector<BatchOutcome> finish() = 0;
};

//! A stream that settles each batch as it comes, by `insert` (a driver's
//! `insert_rows`, say).
class EachBatchStream : public BatchStream {
 public:
  using InsertFn = std::function<BatchOutcome(const RowBatch&)>;
  explicit EachBatchStream(InsertFn insert) : insert_(std::move(insert)) {}
  std::vector<BatchOutcome> add(const RowBatch& batch) override {
    std::vector<BatchOutcome> out;
    out.push_back(insert_(batch));
    return out;
  }
  std::vector<BatchOutcome> finish() override { return {}; }

 private:
  InsertFn insert_;
};

//! Blocking. Inserts rows [first, end) of `batch` one by one, each in a
//! transaction of its own (`begin`, `run`, `commit`), adding to `out` the
//! rows that went in and, in row order, the failure of each that did not.
//! Never throws for a row's failure.
void insert_singly(BatchRunner& runner, const Dialect& dialect, std::string_view table, const RowBatch& batch,
                   std::size_t first, std::size_t end, const ValueBinder& bind, BatchOutcome& out);

//! The failure of a row that has no column to insert.
inline constexpr std::string_view kNoColumnsText = "The row has no column to insert";

}  // namespace tw::db
