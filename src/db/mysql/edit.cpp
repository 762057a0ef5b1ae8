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
        b.literal = s;  // the grid's own hex text, as the user saw it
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

db::ValueBinder binder_for(Connection& conn, const std::optional<std::string>& database, std::string_view table) {
  return [bytes = byte_columns(conn, database, table)](const json::Value& v, const std::string& column) {
    return bound_for(v, bytes.count(column) > 0);
  };
}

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
class MysqlBatchRunner : public db::BatchRunner {
 public:
  explicit MysqlBatchRunner(Connection& conn) : conn_(conn) {}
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

RowChangeResult run_row_edit(Connection& conn, const db::EditStatement& st) {
  MysqlEditRunner runner(conn);
  return db::run_row_edit(runner, st);
}

db::BatchOutcome MySqlDriver::insert_rows(std::string_view table_name, const db::RowBatch& batch, OptText catalog,
                                          OptText schema, const OpContext& op) {
  std::optional<std::string> db = object_database(catalog, schema);
  auto lease = borrow(op);
  MysqlBatchRunner runner(lease.conn());
  return db::run_batch_insert(runner, kDialect, kDialect.qualified(db, std::nullopt, table_name), batch,
                              binder_for(lease.conn(), db, table_name), kMysqlMaxParams, kMysqlMaxRows);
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
