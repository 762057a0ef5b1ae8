// Row edits of the result grid: `insert_row` and `update_row`, built and
// run by the shared row-edit kit (db/common/row_edit.hpp) on the call's one
// connection.
//
// Every value binds as a text parameter of unspecified type, so the server
// converts it to the type of the column it is assigned to or compared
// with: numbers and booleans as their JSON text, arrays and objects as
// compact JSON (a jsonb or array column reads them), strings unchanged.
// A "0x…" text bound to a bytea column is the hex form the grid shows for
// bytes, so it binds as those bytes ("\x…", bytea's own hex input).
//
// The table is named with the call's schema when it gives one; without
// one the name resolves by the connection's search path.
#include <set>

#include "db/common/batch_insert.hpp"
#include "db/common/row_edit.hpp"
#include "db/postgres/names.hpp"
#include "db/postgres/postgres_driver.hpp"
#include "db/sql_text.hpp"

namespace tw::postgres {
namespace {

constexpr Oid kByteaOid = 17;

// The wire protocol counts the bound values of a statement in 16 bits.
constexpr std::size_t kPostgresMaxParams = 65535;

std::set<std::string> bytea_columns(Connection& conn, const std::string& table) {
  std::set<std::string> out;
  if (conn.transaction_status() == PQTRANS_INERROR) return out;
  try {
    Rows r = conn.query(
        "SELECT attname FROM pg_catalog.pg_attribute WHERE attrelid = to_regclass($1) AND attnum > 0 "
        "AND NOT attisdropped AND atttypid = $2::oid",
        {table, std::to_string(kByteaOid)});
    for (auto& row : r.cells) {
      if (row[0]) out.insert(*row[0]);
    }
  } catch (const DbError&) {
  }
  return out;
}

db::ValueBinder binder_for(Connection& conn, const std::string& table) {
  return [bytes = bytea_columns(conn, table)](const json::Value& v, const std::string& column) {
    if (v.is_null()) return db::BoundValue::null();
    db::BoundValue b;
    b.kind = db::BoundValue::Text;
    if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      if (bytes.count(column)) {
        if (auto raw = sql::parse_hex_literal(s)) {
          b.text = "\\x" + sql::bytes_to_hex(*raw);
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
  };
}

// The statement's values as libpq parameters: NULL, else the text.
void bind_params(const db::EditStatement& e, std::vector<Param>& params) {
  params.clear();
  params.reserve(e.params.size());
  for (const auto& b : e.params) {
    if (b.kind == db::BoundValue::Null) {
      params.emplace_back();
    } else {
      params.emplace_back(b.text);
    }
  }
}

// A transaction of our own, or a savepoint named `savepoint` when the
// connection already has one open (a BEGIN there would only warn, and the
// COMMIT would end the user's transaction).
class OwnTransaction {
 public:
  OwnTransaction(Connection& conn, const char* savepoint) : conn_(conn), savepoint_(savepoint) {}
  void begin() {
    nested_ = conn_.transaction_status() != PQTRANS_IDLE;
    conn_.execute(nested_ ? std::string("SAVEPOINT ") + savepoint_ : std::string("BEGIN"));
  }
  void commit() { conn_.execute(nested_ ? std::string("RELEASE SAVEPOINT ") + savepoint_ : std::string("COMMIT")); }
  void rollback() noexcept {
    try {
      if (nested_) {
        conn_.execute(std::string("ROLLBACK TO SAVEPOINT ") + savepoint_);
        conn_.execute(std::string("RELEASE SAVEPOINT ") + savepoint_);
      } else {
        conn_.execute("ROLLBACK");
      }
    } catch (const DbError&) {
      // A pooled connection still in a transaction is closed on release.
    }
  }
  Connection& conn() { return conn_; }

 private:
  Connection& conn_;
  const char* savepoint_;
  bool nested_ = false;
};

// One edit in a transaction of its own (or a savepoint).
class PgEditRunner : public db::EditRunner {
 public:
  explicit PgEditRunner(Connection& conn) : tx_(conn, "tarnwick_row_edit") {}
  void begin() override { tx_.begin(); }
  std::uint64_t run(const db::EditStatement& e) override {
    std::vector<Param> params;
    bind_params(e, params);
    return tx_.conn().execute(e.sql, params);
  }
  void commit() override { tx_.commit(); }
  void rollback() noexcept override { tx_.rollback(); }

 private:
  OwnTransaction tx_;
};

// One batch of the import: a transaction per batch (or per row on the
// rerun), a savepoint when the connection already has one open. Values
// bind as text, as for a row edit: the multi-row VALUES of an INSERT takes
// its column types from the target table, so the server converts each one.
class PgBatchRunner : public db::BatchRunner {
 public:
  explicit PgBatchRunner(Connection& conn) : tx_(conn, "tarnwick_batch") {}
  void begin() override { tx_.begin(); }
  void run(const db::EditStatement& e) override {
    bind_params(e, params_);
    tx_.conn().execute(e.sql, params_);
  }
  void commit() override { tx_.commit(); }
  void rollback() noexcept override { tx_.rollback(); }

 private:
  OwnTransaction tx_;
  std::vector<Param> params_;
};

// Refuses a table, schema or column name the server would cut short: the
// statement would reach another table or column than the one named.
void check_target(std::string_view table, const OptText& schema) {
  check_name_length_if("schema", given_schema(schema));
  check_name_length("table", table);
}

void check_columns(const json::Value& values) {
  if (!values.is_object()) return;
  for (const auto& [name, value] : values.items()) check_name_length("column", name);
}

}  // namespace

db::BatchOutcome PostgresDriver::insert_rows(std::string_view table_name, const db::RowBatch& batch, OptText,
                                             OptText schema, const OpContext& op) {
  check_target(table_name, schema);
  for (const auto& c : batch.columns) check_name_length("column", c);
  std::string table = qualified(schema, table_name);
  Borrowed held = borrow(op);
  CancelScope cancel(held.conn(), op.cancel);
  PgBatchRunner runner(held.conn());
  return db::run_batch_insert(runner, kDialect, table, batch, binder_for(held.conn(), table), kPostgresMaxParams);
}

RowChangeResult PostgresDriver::insert_row(std::string_view table_name, const json::Value& data, OptText catalog,
                                           OptText schema, const OpContext& op) {
  db::check_insert_row(data);
  check_target(table_name, schema);
  check_columns(data);
  std::string table = qualified(schema, table_name);
  Borrowed held = borrow(op);
  CancelScope cancel(held.conn(), op.cancel);
  db::EditStatement st = db::build_insert(kDialect, table, data, binder_for(held.conn(), table));
  PgEditRunner runner(held.conn());
  return db::run_row_edit(runner, st);
}

RowChangeResult PostgresDriver::update_row(std::string_view table_name, const json::Value& pks, std::string_view column,
                                           const json::Value& value, OptText catalog, OptText schema,
                                           const OpContext& op) {
  db::check_update_key(pks);
  check_target(table_name, schema);
  check_columns(pks);
  check_name_length("column", column);
  std::string table = qualified(schema, table_name);
  Borrowed held = borrow(op);
  CancelScope cancel(held.conn(), op.cancel);
  db::EditStatement st = db::build_update(kDialect, table, pks, column, value, binder_for(held.conn(), table));
  PgEditRunner runner(held.conn());
  return db::run_row_edit(runner, st);
}

}  // namespace tw::postgres
