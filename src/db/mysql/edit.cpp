// Row edits of the result grid: `insert_row` and `update_row`, built and
// run by the shared row-edit kit (db/common/row_edit.hpp) on a pooled
// connection; the import's batches are import.cpp's.
//
// Every value binds by the rule of binding.hpp, on each path alike.
//
// The connections are opened with CLIENT_FOUND_ROWS, so the count of an
// UPDATE is the rows its condition matched, even those whose value was
// already the new one: the check for a key that matches several rows sees
// them all.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "db/mysql/facts.hpp"
#include "db/common/row_edit.hpp"
#include "db/mysql/binding.hpp"
#include "db/mysql/decode.hpp"
#include "db/mysql/edit.hpp"
#include "db/mysql/exact_floats.hpp"
#include "db/mysql/mysql_driver.hpp"
#include "db/sql_text.hpp"

namespace tw::mysql {
namespace {

ColumnKinds column_kinds(Connection& conn, const std::optional<std::string>& database, std::string_view table) {
  return table_rules(conn, database, table).kinds;
}

db::BoundValue bound_for(const json::Value& v, ColumnKind kind, const std::string& column) {
  BoundCell c = bind_cell(v, kind, column);
  db::BoundValue b;
  switch (c.kind) {
    case BoundCell::Null:
      return db::BoundValue::null();
    case BoundCell::Integer:
      b.kind = db::BoundValue::Integer;
      b.integer = c.integer;
      b.literal = std::to_string(c.integer);
      return b;
    case BoundCell::Bytes: {
      if (kind == ColumnKind::Bit) {
        b.literal = v.is_string() ? v.get<std::string>() : json::write_compact(v);  // the number as typed
        // Bound as its number: compared with bytes, as the key of the row
        // to change is, the server reads them as a decimal text and
        // refuses them ("Truncated incorrect DECIMAL value"). A BIT(64)
        // value past the signed range is bound as an unsigned number.
        std::uint64_t n = 0;
        for (unsigned char byte : c.made) n = (n << 8) | byte;
        if (c.made.size() <= 8) {
          b.kind = db::BoundValue::Integer;
          b.integer = static_cast<std::int64_t>(n);
          b.is_unsigned = n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
          return b;
        }
        b.kind = db::BoundValue::Bytes;
        b.text = std::move(c.made);
        return b;
      }
      b.kind = db::BoundValue::Bytes;
      b.text = std::move(c.made);
      // The grid's own hex text, as the user saw it; X'…' where that is no
      // literal: no digits ("0x" alone reads as a column name) or an
      // upper-case "0X".
      const auto& s = v.get_ref<const std::string&>();
      b.literal = s.size() > 2 && s[1] == 'x' ? s : "X'" + s.substr(2) + "'";
      return b;
    }
    case BoundCell::Text:
      break;
  }
  b.kind = db::BoundValue::Text;
  b.text = std::string(c.text());
  b.literal = kDialect.string_literal(b.text);
  return b;
}

db::ValueBinder binder_for(Connection& conn, const std::optional<std::string>& database, std::string_view table) {
  return binder_of(column_kinds(conn, database, table));
}

}  // namespace

TableRules table_rules(Connection& conn, const std::optional<std::string>& database, std::string_view table,
                       bool for_import) {
  TableRules out;
  try {
    const std::string schema = database ? "?" : "DATABASE()";
    std::vector<Param> params;
    auto where = [&](const std::string& schema_column, const std::string& table_column) {
      if (database) params.push_back(Param::of_text(*database));
      params.push_back(Param::of_text(std::string(table)));
      return " WHERE " + schema_column + " = " + schema + " AND " + table_column + " = ?";
    };
    std::string sql = "SELECT COLUMN_NAME, DATA_TYPE, COLUMN_TYPE, @@local_infile";
    if (for_import) {
      // Uncorrelated, so each runs once, not per column.
      sql +=
          ", (SELECT e.TRANSACTIONS FROM information_schema.TABLES t JOIN information_schema.ENGINES e ON "
          "e.ENGINE = t.ENGINE";
      sql += where("t.TABLE_SCHEMA", "t.TABLE_NAME");
      sql += "), (SELECT COUNT(*) FROM information_schema.TRIGGERS";
      sql += where("EVENT_OBJECT_SCHEMA", "EVENT_OBJECT_TABLE");
      sql += " AND EVENT_MANIPULATION = 'INSERT'), @@max_allowed_packet";
    }
    sql += " FROM information_schema.COLUMNS";
    sql += where("TABLE_SCHEMA", "TABLE_NAME");
    Rows r = conn.query(sql, params);
    for (auto& row : r.cells) {
      if (row.size() < 4 || !row[0] || !row[1]) continue;
      out.loads = row[3] == "1";
      if (for_import && row.size() >= 7) {
        out.undoable = row[4] == "YES";
        out.triggers = row[5] != "0";
        out.max_packet = row[6] ? std::strtoull(row[6]->c_str(), nullptr, 10) : 0;
      }
      ColumnKind k = column_kind(*row[1], row[2].value_or(""));
      if (k != ColumnKind::Plain) out.kinds.emplace(*row[0], k);
    }
  } catch (const DbError&) {
    if (conn.broken()) throw;
  }
  if (out.max_packet > 0) {
    // The client library refuses a packet past its own limit as well.
    unsigned long client = 0;
    if (mysql_get_optionv(conn.handle(), MYSQL_OPT_MAX_ALLOWED_PACKET, &client) == 0 && client > 0) {
      out.max_packet = std::min<std::uint64_t>(out.max_packet, client);
    }
  }
  return out;
}

ColumnKind kind_of_column(const ColumnKinds& kinds, const std::string& column) {
  auto it = kinds.find(column);
  return it == kinds.end() ? ColumnKind::Plain : it->second;
}

db::ValueBinder binder_of(ColumnKinds kinds) {
  return [kinds = std::move(kinds)](const json::Value& v, const std::string& column) {
    return bound_for(v, kind_of_column(kinds, column), column);
  };
}

Param param_of(const db::BoundValue& b) {
  switch (b.kind) {
    case db::BoundValue::Null:
      return Param::null();
    case db::BoundValue::Integer:
      return b.is_unsigned ? Param::of_uint(static_cast<std::uint64_t>(b.integer)) : Param::of_int(b.integer);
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

namespace {

// One edit on a connection in a transaction of its own, or in a savepoint
// when the connection already has a transaction open (a START TRANSACTION
// there would commit it).
class MysqlEditRunner : public db::EditRunner {
 public:
  //! With `exact_floats` (a MariaDB server) the row is read as
  //! `execute_query` reads a result holding a FLOAT (exact_floats.hpp).
  MysqlEditRunner(Connection& conn, bool exact_floats) : conn_(conn), exact_floats_(exact_floats) {}
  void begin() override {
    unsigned status = 0;
    mariadb_get_infov(conn_.handle(), MARIADB_CONNECTION_SERVER_STATUS, &status);
    nested_ = (status & SERVER_STATUS_IN_TRANS) != 0;
    conn_.run(nested_ ? "SAVEPOINT tarnwick_row_edit" : "START TRANSACTION");
  }
  std::uint64_t run(const db::EditStatement& e) override { return conn_.execute(e.sql, params_of(e)); }
  // In the text protocol, through the decoder of `execute_query`: a
  // prepared statement would answer in the binary one, whose FLOAT and
  // DOUBLE cells the library writes in other digits than the server's text.
  // The values are still bound: a prepared SET puts them into user
  // variables, and the SELECT, prepared on the server from a variable too,
  // runs as EXECUTE … USING them, whose parameters compare as bound ones
  // do (not with a variable's collation). Nothing of it stays in the
  // session.
  json::RawJsonArray read_rows(const db::EditStatement& e) override {
    if (exact_floats_) {
      // MariaDB writes a FLOAT's text with six digits, so `execute_query`
      // reads such a result over the binary protocol, every other cell as
      // the text protocol has it; the row is read the same way.
      const std::vector<Param> params = params_of(e);
      auto st = conn_.prepare_bound(e.sql, params);
      QueryResult out;
      read_exact_float_rows(conn_, st.get(), out, CancelToken{}, kReadBackCheckRows);
      return std::move(out.rows);
    }
    std::string set = "SET @tarnwick_read_back = ?", reset = "SET @tarnwick_read_back = NULL", vars;
    std::vector<Param> params{Param::of_text(e.sql)};
    for (std::size_t i = 0; i < e.params.size(); ++i) {
      const std::string var = "@tarnwick_read_back_" + std::to_string(i + 1);
      set += ", " + var + " = ?";
      reset += ", " + var + " = NULL";
      vars += (i == 0 ? " USING " : ", ") + var;
      params.push_back(param_of(e.params[i]));
    }
    bool prepared = false;
    auto forget = [&]() noexcept {
      try {
        if (prepared) conn_.run("DEALLOCATE PREPARE tarnwick_read_back");
        conn_.run(reset);
      } catch (const DbError&) {
        // A connection that no longer answers fails the commit next.
      }
    };
    Rows got;
    try {
      conn_.execute(set, params);
      conn_.run("PREPARE tarnwick_read_back FROM @tarnwick_read_back");
      prepared = true;
      got = conn_.query("EXECUTE tarnwick_read_back" + vars);
    } catch (...) {
      forget();
      throw;
    }
    forget();
    RowsBuilder rows(got.columns);
    for (const auto& cells : got.cells) rows.add_row(cells);
    QueryResult out;
    rows.finish(out);
    return std::move(out.rows);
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
  static std::vector<Param> params_of(const db::EditStatement& e) {
    std::vector<Param> params;
    params.reserve(e.params.size());
    for (const auto& b : e.params) params.push_back(param_of(b));
    return params;
  }

  // A key matches at most a few rows: a cancel is never looked for.
  static constexpr std::size_t kReadBackCheckRows = 1024;

  Connection& conn_;
  bool exact_floats_;
  bool nested_ = false;
};

}  // namespace

RowChangeResult run_row_edit(Connection& conn, const db::EditStatement& st, const db::EditStatement* read_back,
                             bool exact_floats) {
  MysqlEditRunner runner(conn, exact_floats);
  return db::run_row_edit(runner, st, read_back);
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
  const std::string table = kDialect.qualified(db, std::nullopt, table_name);
  const db::ValueBinder bind = binder_for(lease.conn(), db, table_name);
  db::EditStatement st = db::build_update(kDialect, table, pks, column, value, bind);
  db::EditStatement read = db::build_key_select(kDialect, table, pks, column, value, bind);
  return run_row_edit(lease.conn(), st, &read, version_.is_mariadb);
}

}  // namespace tw::mysql
