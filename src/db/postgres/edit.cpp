// Row edits of the result grid (`insert_row` and `update_row`, built and
// run by the shared row-edit kit, db/common/row_edit.hpp), each on the
// call's one connection; the import's batches are import.cpp's.
//
// Every value binds as a text parameter of unspecified type, so the server
// converts it to the type of the column it is assigned to or compared
// with: numbers and booleans as their JSON text (a whole double as its
// digits, number_text.hpp), arrays and objects as compact JSON (a jsonb
// or array column reads them), strings unchanged.
// A "0x…" text bound to a bytea column is the hex form the grid shows for
// bytes, so it binds as those bytes ("\x…", bytea's own hex input).
//
// The table is named with the call's schema when it gives one; without
// one the name resolves by the connection's search path.
#include "db/postgres/edit.hpp"

#include <algorithm>
#include <utility>

#include "db/common/number_text.hpp"
#include "db/postgres/decode.hpp"
#include "db/postgres/names.hpp"
#include "db/postgres/postgres_driver.hpp"
#include "db/sql_text.hpp"

namespace tw::postgres {

std::set<std::string> bytea_columns(Connection& conn, const std::string& table) {
  std::set<std::string> out;
  if (conn.transaction_status() == PQTRANS_INERROR) return out;
  try {
    Rows r = conn.query(
        "WITH RECURSIVE col(name, typid) AS ("
        "SELECT attname, atttypid FROM pg_catalog.pg_attribute WHERE attrelid = to_regclass($1) AND attnum > 0 "
        "AND NOT attisdropped "
        "UNION ALL SELECT col.name, t.typbasetype FROM col JOIN pg_catalog.pg_type t ON t.oid = col.typid "
        "WHERE t.typbasetype <> 0) "
        "SELECT name FROM col WHERE typid = $2::oid",
        {table, std::to_string(kByteaOid)});
    for (auto& row : r.cells) {
      if (row[0]) out.insert(*row[0]);
    }
  } catch (const DbError&) {
  }
  return out;
}

db::ValueBinder binder_for(std::set<std::string> bytes) {
  return [bytes = std::move(bytes)](const json::Value& v, const std::string& column) {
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
      b.text = db::number_param_text(v);
    }
    b.literal = kDialect.string_literal(b.text);
    return b;
  };
}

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

void check_target(std::string_view table, const OptText& schema) {
  check_name_length_if("schema", given_schema(schema));
  check_name_length("table", table);
}

namespace {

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
  // In text format and through the writer of `execute_query`. A failed
  // statement aborts the whole transaction, whose COMMIT would then roll
  // the edit back and still answer success: the read has a savepoint.
  json::RawJsonArray read_rows(const db::EditStatement& e) override {
    Connection& conn = tx_.conn();
    conn.execute("SAVEPOINT tarnwick_read_back");
    try {
      std::vector<Param> params;
      bind_params(e, params);
      Result res = conn.exec(e.sql, params);
      ResultWriter writer(res.get(), PQparameterStatus(conn.handle(), "DateStyle"));
      writer.add(res.get());
      QueryResult out;
      writer.finish(out, nullptr);  // the rows only: no type name is looked up
      conn.execute("RELEASE SAVEPOINT tarnwick_read_back");
      return std::move(out.rows);
    } catch (...) {
      conn.execute("ROLLBACK TO SAVEPOINT tarnwick_read_back");
      conn.execute("RELEASE SAVEPOINT tarnwick_read_back");
      throw;
    }
  }
  void commit() override { tx_.commit(); }
  void rollback() noexcept override { tx_.rollback(); }

 private:
  OwnTransaction tx_;
};

void check_columns(const json::Value& values) {
  if (!values.is_object()) return;
  for (const auto& [name, value] : values.items()) check_name_length("column", name);
}

}  // namespace

RowChangeResult PostgresDriver::insert_row(std::string_view table_name, const json::Value& data, OptText catalog,
                                           OptText schema, const OpContext& op) {
  db::check_insert_row(data);
  check_target(table_name, schema);
  check_columns(data);
  std::string table = qualified(schema, table_name);
  Borrowed held = borrow(op);
  kit::CancelScope cancel = cancel_scope(held.conn(), op.cancel);
  db::EditStatement st = db::build_insert(kDialect, table, data, binder_for(bytea_columns(held.conn(), table)));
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
  kit::CancelScope cancel = cancel_scope(held.conn(), op.cancel);
  const db::ValueBinder bind = binder_for(bytea_columns(held.conn(), table));
  db::EditStatement st = db::build_update(kDialect, table, pks, column, value, bind);
  db::EditStatement read = db::build_key_select(kDialect, table, pks, column, value, bind);
  PgEditRunner runner(held.conn());
  return db::run_row_edit(runner, st, &read);
}

}  // namespace tw::postgres
