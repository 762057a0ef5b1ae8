// Row edits of the result grid: `insert_row` and `update_row`, built and
// run by the shared row-edit kit (db/common/row_edit.hpp) on a pooled
// connection.
//
// MySQL's binding rule follows the cells as the grid shows them
// (decode.hpp):
// - JSON true/false bind as the integers 1/0. Bound as the text "true", a
//   numeric column of a non-strict server would silently store 0.
// - A "0x…" text bound to a byte-string column (BINARY, VARBINARY, BLOBs)
//   is the hex form the grid shows for bytes that are no UTF-8, so it binds
//   as those bytes; in any other column it is just text.
// - Other values bind as their text (numbers as their JSON text, arrays and
//   objects as compact JSON); the server converts them to the column type.
//
// The connections are opened with CLIENT_FOUND_ROWS, so the count of an
// UPDATE is the rows its condition matched, even those whose value was
// already the new one: the check for a key that matches several rows sees
// them all.
#include <algorithm>
#include <atomic>
#include <deque>
#include <set>

#include "db/common/dialect.hpp"
#include "db/common/batch_insert.hpp"
#include "db/common/row_edit.hpp"
#include "db/mysql/edit.hpp"
#include "db/mysql/mysql_driver.hpp"
#include "db/sql_text.hpp"

namespace tw::mysql {
namespace {

const db::Dialect& kDialect = db::kMySqlDialect;

bool is_bytes_type(std::string_view type) {
  std::string t = sql::ascii_lower(type);
  return t == "binary" || t == "varbinary" || t == "tinyblob" || t == "blob" || t == "mediumblob" || t == "longblob";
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

db::BoundValue bound_for(const json::Value& v, bool bytes_column) {
  db::BoundValue b;
  if (v.is_null()) return db::BoundValue::null();
  if (v.is_boolean()) {
    b.kind = db::BoundValue::Integer;
    b.integer = v.get<bool>() ? 1 : 0;
    b.literal = b.integer ? "1" : "0";
    return b;
  }
  b.kind = db::BoundValue::Text;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (bytes_column) {
      if (auto bytes = sql::parse_hex_literal(s)) {
        b.kind = db::BoundValue::Bytes;
        b.text.assign(bytes->begin(), bytes->end());
        // The grid's own hex text, as the user saw it; X'…' where that is
        // no literal: no digits ("0x" alone reads as a column name) or an
        // upper-case "0X".
        b.literal = s.size() > 2 && s[1] == 'x' ? s : "X'" + s.substr(2) + "'";
        return b;
      }
    }
    b.text = s;
  } else {
    b.text = json::write_compact(v);
  }
  b.literal = kDialect.string_literal(b.text);
  return b;
}

db::ValueBinder binder_of(std::set<std::string> bytes) {
  return [bytes = std::move(bytes)](const json::Value& v, const std::string& column) {
    return bound_for(v, bytes.count(column) > 0);
  };
}

db::ValueBinder binder_for(Connection& conn, const std::optional<std::string>& database, std::string_view table) {
  return binder_of(byte_columns(conn, database, table));
}

std::atomic<bool> array_insert_disabled{false};
std::atomic<std::uint64_t> array_runs{0};

// The arrays of one run of an array-bound insert, filled row by row. A
// column's buffer type is one for the whole run, so a value of another
// kind than the column's earlier ones in the run (a boolean among texts)
// ends the run before its row. The rule is `bound_for`'s, sent the same
// way: NULL as NULL, booleans as the integers 1/0, "0x…" texts of a
// byte-string column as their bytes, other texts where they lie, other
// values as their JSON text.
class ArrayRun {
 public:
  ArrayRun(const db::RowBatch& batch, const std::set<std::string>& bytes)
      : batch_(batch), params_(batch.columns.size()), kinds_(batch.columns.size(), kUnset) {
    for (const auto& c : batch.columns) bytes_.push_back(bytes.count(c) > 0);
  }

  std::size_t rows() const { return rows_; }
  std::size_t bytes() const { return bytes_held_; }

  void clear() {
    for (auto& p : params_) {
      p.clear();
      p.type = MYSQL_TYPE_STRING;
    }
    std::fill(kinds_.begin(), kinds_.end(), kUnset);
    made_.clear();
    rows_ = 0;
    bytes_held_ = 0;
  }

  //! Adds row `r` of the batch; false (nothing added) when one of its
  //! values needs another buffer type than its column has in this run.
  bool add(std::size_t r) {
    static const json::Value kNull;
    const auto& row = batch_.rows[r];
    const std::size_t n = params_.size();
    row_kinds_.resize(n);
    row_hex_.resize(n);
    for (std::size_t c = 0; c < n; ++c) {
      int kind = kind_of(c < row.size() ? row[c] : kNull, bytes_[c], row_hex_[c]);
      if (kind != kNullKind && kinds_[c] != kUnset && kinds_[c] != kind) return false;
      row_kinds_[c] = kind;
    }
    for (std::size_t c = 0; c < n; ++c) put(c, c < row.size() ? row[c] : kNull, row_kinds_[c], row_hex_[c]);
    ++rows_;
    return true;
  }

  //! The arrays, every one holding a value per row of the run.
  const std::vector<ParamArray>& params() {
    for (std::size_t c = 0; c < params_.size(); ++c) {
      if (kinds_[c] == kInteger) params_[c].integers.resize(rows_);
    }
    return params_;
  }

 private:
  static constexpr int kUnset = -1, kNullKind = 0, kText = 1, kBytes = 2, kInteger = 3;

  // The kind of `v`; for bytes, their decoded value goes to `hex`.
  static int kind_of(const json::Value& v, bool bytes_column, std::optional<std::vector<unsigned char>>& hex) {
    hex.reset();
    if (v.is_null()) return kNullKind;
    if (v.is_boolean()) return kInteger;
    if (bytes_column && v.is_string() && (hex = sql::parse_hex_literal(v.get_ref<const std::string&>()))) return kBytes;
    return kText;
  }

  void put(std::size_t c, const json::Value& v, int kind, const std::optional<std::vector<unsigned char>>& hex) {
    ParamArray& p = params_[c];
    if (kind != kNullKind && kinds_[c] == kUnset) {
      kinds_[c] = kind;
      p.type = kind == kInteger ? MYSQL_TYPE_LONGLONG : kind == kBytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
    }
    p.indicators.push_back(kind == kNullKind ? STMT_INDICATOR_NULL : STMT_INDICATOR_NONE);
    if (kind == kInteger) {
      // Only a column of integers has integers (its texts go unread).
      p.integers.resize(rows_ + 1);
      p.integers.back() = v.get<bool>() ? 1 : 0;
      bytes_held_ += 9;
      return;
    }
    const char* data = "";
    unsigned long length = 0;
    if (kind == kBytes) {
      const std::string& held = made_.emplace_back(hex->begin(), hex->end());
      data = held.data();
      length = static_cast<unsigned long>(held.size());
    } else if (kind == kText) {
      const std::string* text = nullptr;
      if (v.is_string()) {
        text = &v.get_ref<const std::string&>();
      } else {
        text = &made_.emplace_back(json::write_compact(v));
      }
      data = text->data();
      length = static_cast<unsigned long>(text->size());
    }
    p.data.push_back(data);
    p.lengths.push_back(length);
    bytes_held_ += length + 2;  // the value, its indicator and (mostly) its length
  }

  const db::RowBatch& batch_;
  std::vector<bool> bytes_;
  std::vector<ParamArray> params_;
  std::vector<int> kinds_;        // the kind of each column in this run
  std::vector<int> row_kinds_;    // the kinds of the row being added
  std::deque<std::string> made_;  // texts made for values held as something else
  std::size_t rows_ = 0;
  std::size_t bytes_held_ = 0;
  // The decoded bytes of the row being added, for its byte-string columns.
  std::vector<std::optional<std::vector<unsigned char>>> row_hex_;
};

Param param_of(const db::BoundValue& b) {
  switch (b.kind) {
    case db::BoundValue::Null:
      return Param::null();
    case db::BoundValue::Integer:
      return Param::of_int(b.integer);
    case db::BoundValue::Bytes:
      return Param::of_bytes(b.text);
    case db::BoundValue::Real: {
      std::string text;
      json::append_double(text, b.real);
      return Param::of_text(std::move(text));
    }
    case db::BoundValue::Text:
      break;
  }
  return Param::of_text(b.text);
}

// One edit on a connection in a transaction of its own, or in a savepoint
// when the connection already has a transaction open (a START TRANSACTION
// there would commit it).
class MysqlEditRunner : public db::EditRunner {
 public:
  explicit MysqlEditRunner(Connection& conn) : conn_(conn) {}
  void begin() override {
    unsigned status = 0;
    mariadb_get_infov(conn_.handle(), MARIADB_CONNECTION_SERVER_STATUS, &status);
    nested_ = (status & SERVER_STATUS_IN_TRANS) != 0;
    conn_.run(nested_ ? "SAVEPOINT tarnwick_row_edit" : "START TRANSACTION");
  }
  std::uint64_t run(const db::EditStatement& e) override {
    std::vector<Param> params;
    params.reserve(e.params.size());
    for (const auto& b : e.params) params.push_back(param_of(b));
    return conn_.execute(e.sql, params);
  }
  void commit() override { conn_.run(nested_ ? "RELEASE SAVEPOINT tarnwick_row_edit" : "COMMIT"); }
  void rollback() noexcept override {
    try {
      conn_.run(nested_ ? "ROLLBACK TO SAVEPOINT tarnwick_row_edit" : "ROLLBACK");
      if (nested_) conn_.run("RELEASE SAVEPOINT tarnwick_row_edit");
    } catch (const DbError&) {
      // A connection that cannot roll back is lost, and the server rolls
      // back an open transaction of a lost session itself.
      conn_.mark_broken();
    }
  }

 private:
  Connection& conn_;
  bool nested_ = false;
};

// One batch of the import: a transaction per batch (or per row on the
// rerun), a savepoint when the connection already has one open.
//
// On a server with bulk operations (MariaDB) the batch runs as one INSERT
// of one row prepared once and run with the values of many rows bound as
// arrays: the server parses no value text at all, and no value enters the
// statement. Elsewhere the rows go as multi-row INSERT statements.
class MysqlBatchRunner : public db::BatchRunner {
 public:
  MysqlBatchRunner(Connection& conn, const std::set<std::string>& bytes)
      : conn_(conn), bytes_(bytes), arrays_(!array_insert_disabled.load() && conn.bulk_capable()) {}
  bool binds_arrays() const override { return arrays_; }
  void run_array(const std::string& sql, const db::RowBatch& batch) override {
    ArrayStatement st(conn_, sql);
    ArrayRun run(batch, bytes_);
    auto send = [&] {
      array_runs.fetch_add(1, std::memory_order_relaxed);
      st.run(run.params(), run.rows());
      run.clear();
    };
    for (std::size_t r = 0; r < batch.rows.size(); ++r) {
      if (!run.add(r)) {
        send();
        run.add(r);  // an empty run takes any row
      }
      if (run.bytes() >= kArrayRunBytes) send();
    }
    if (run.rows() > 0) send();
  }
  void begin() override {
    unsigned status = 0;
    mariadb_get_infov(conn_.handle(), MARIADB_CONNECTION_SERVER_STATUS, &status);
    nested_ = (status & SERVER_STATUS_IN_TRANS) != 0;
    // The literals escape backslashes, which a session in
    // NO_BACKSLASH_ESCAPES mode would read as text: it gets bound values.
    literals_ = (status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
    conn_.run(nested_ ? "SAVEPOINT tarnwick_batch" : "START TRANSACTION");
  }
  bool inline_values() const override { return literals_; }
  void run(const db::EditStatement& e) override {
    if (e.params.empty()) {
      conn_.run(e.sql);
      return;
    }
    std::vector<Param> params;
    params.reserve(e.params.size());
    for (const auto& b : e.params) params.push_back(param_of(b));
    conn_.execute(e.sql, params);
  }
  void commit() override { conn_.run(nested_ ? "RELEASE SAVEPOINT tarnwick_batch" : "COMMIT"); }
  void rollback() noexcept override {
    try {
      conn_.run(nested_ ? "ROLLBACK TO SAVEPOINT tarnwick_batch" : "ROLLBACK");
      if (nested_) conn_.run("RELEASE SAVEPOINT tarnwick_batch");
    } catch (const DbError&) {
      conn_.mark_broken();
    }
  }

 private:
  Connection& conn_;
  const std::set<std::string>& bytes_;
  bool arrays_ = false;
  bool nested_ = false;
  bool literals_ = false;
};

// The prepared-statement protocol counts bound values in 16 bits.
constexpr std::size_t kMysqlMaxParams = 65535;
// Rows of one INSERT: a server parses one long statement of literals much
// faster than many short ones (the text is also bounded in bytes by the
// shared batch code, below any packet limit).
constexpr std::size_t kMysqlMaxRows = 5000;

}  // namespace

void set_array_insert_disabled(bool disabled) { array_insert_disabled.store(disabled); }

std::uint64_t array_insert_runs() { return array_runs.load(); }

RowChangeResult run_row_edit(Connection& conn, const db::EditStatement& st) {
  MysqlEditRunner runner(conn);
  return db::run_row_edit(runner, st);
}

db::BatchOutcome MySqlDriver::insert_rows(std::string_view table_name, const db::RowBatch& batch, OptText catalog,
                                          OptText schema, const OpContext& op) {
  std::optional<std::string> db = object_database(catalog, schema);
  auto lease = borrow(op);
  const std::set<std::string> bytes = byte_columns(lease.conn(), db, table_name);
  MysqlBatchRunner runner(lease.conn(), bytes);
  return db::run_batch_insert(runner, kDialect, kDialect.qualified(db, std::nullopt, table_name), batch,
                              binder_of(bytes), kMysqlMaxParams, kMysqlMaxRows);
}

RowChangeResult MySqlDriver::insert_row(std::string_view table_name, const json::Value& data, OptText catalog,
                                        OptText schema, const OpContext& op) {
  db::check_insert_row(data);
  std::optional<std::string> db = object_database(catalog, schema);

  auto lease = borrow(op);
  db::EditStatement st = db::build_insert(kDialect, kDialect.qualified(db, std::nullopt, table_name), data,
                                          binder_for(lease.conn(), db, table_name));
  return run_row_edit(lease.conn(), st);
}

RowChangeResult MySqlDriver::update_row(std::string_view table_name, const json::Value& pks, std::string_view column,
                                        const json::Value& value, OptText catalog, OptText schema,
                                        const OpContext& op) {
  db::check_update_key(pks);
  std::optional<std::string> db = object_database(catalog, schema);

  auto lease = borrow(op);
  db::EditStatement st = db::build_update(kDialect, kDialect.qualified(db, std::nullopt, table_name), pks, column,
                                          value, binder_for(lease.conn(), db, table_name));
  return run_row_edit(lease.conn(), st);
}

}  // namespace tw::mysql
