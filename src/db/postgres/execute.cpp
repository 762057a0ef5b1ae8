// `PostgresDriver::execute_query`: one statement of the editor.
//
// The statement runs on the call's one connection, after the switch to the
// call's schema; its rows are streamed (single-row mode) straight into the
// answer's JSON text. Whether it answers rows is what the server's result
// says, not its first word: `INSERT … RETURNING`, `VALUES`, `TABLE t` and a
// statement behind a comment keep their rows.
//
// When the rows come from one known table, its primary key is looked up on
// the same connection before the statement (a second acquire could starve
// a busy pool, and a temporary table is only seen there). The look-up uses
// `to_regclass`, which answers NULL for an unknown name instead of failing,
// and is given only the quoted name, which always parses: inside a tab's
// transaction a failing look-up would abort the user's transaction (the
// name as the statement wrote it, "My Schema.t" once its quotes are gone,
// is no name to it). The key is the one of the table that the row edits
// will name, the quoted name, and only kept when the statement's rows come
// from that very table: `SELECT * FROM Users` reads users, not "Users".
#include "db/common/statement_run.hpp"
#include "db/postgres/binary_cells.hpp"
#include "db/postgres/decode.hpp"
#include "db/postgres/names.hpp"
#include "db/postgres/postgres_driver.hpp"

namespace tw::postgres {
namespace {

constexpr const char* kKeySql =
    "SELECT a.attname, i.indrelid::oid::int8 FROM pg_catalog.pg_index i\n"
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey)\n"
    "WHERE i.indrelid = to_regclass($1) AND i.indisprimary\n"
    "ORDER BY array_position(i.indkey::int2[], a.attnum)";

bool sets_search_path(std::string_view upper) {
  for (std::string_view head : {"SET SEARCH_PATH", "SET SESSION SEARCH_PATH", "RESET SEARCH_PATH"}) {
    if (upper.rfind(head, 0) == 0) return true;
  }
  return false;
}

// Switches the search path of `conn` to `target` for the statement whose
// upper-cased text is `upper`, or back to the default when the call names no
// schema. A statement that sets the path itself is left to do so.
void enter_schema(Connection& conn, const OptText& target, std::string_view upper, bool is_session) {
  if (sets_search_path(upper)) {
    // The user's own setting: on a tab it is the tab's to keep; on a pooled
    // connection it is reset before the next user.
    conn.search_path_changed = !is_session;
  } else if (target) {
    try {
      conn.execute("SET search_path TO " + quote_ident(*target));
    } catch (const DbError& e) {
      throw with_prefix(e, kit::switch_failure_prefix("schema", *target));
    }
    conn.search_path_changed = true;
  } else if (conn.search_path_changed) {
    // A tab's earlier call switched; this one names no schema.
    try {
      conn.execute("RESET search_path");
      conn.search_path_changed = false;
    } catch (const DbError&) {
    }
  }
}

// What the statement analysis tells a PostgreSQL run.
struct Info : sql::StatementInfo {
  bool named_by_caller = false;  // the table name is the caller's, not read from the statement
};

}  // namespace

// The parts of a statement run that are PostgreSQL's
// (db/common/statement_run.hpp).
struct PostgresDriver::StatementRun : kit::SqlRun {
  PostgresDriver& driver;
  // The saved or given database is a database, never a schema: without a
  // schema the connection's search path applies.
  OptText target;
  // The table the key looked up belongs to, and the one the rows' first
  // column comes from, as the server says.
  Oid key_table = InvalidOid;
  std::optional<Oid> source;

  std::string_view query;
  // The statement is an export's own SELECT of a table (the table's name
  // given), so it may be read as a COPY of it.
  bool table_select = false;

  StatementRun(PostgresDriver& d, std::string_view q, const OptText& schema)
      : driver(d), target(given_schema(schema)), query(q) {
    keys_first = true;
  }

  Info analyze(std::string_view text, OptText table_name) const {
    Info info;
    info.named_by_caller = table_name.has_value();
    static_cast<sql::StatementInfo&>(info) = sql::analyze_statement(text, std::move(table_name));
    return info;
  }

  Borrowed borrow(const OpContext& op) {
    check_name_length_if("schema", target);
    return driver.borrow(op);
  }
  void enter(Borrowed& held, const Info& info) {
    enter_schema(held.conn(), target, info.upper_text, held.is_session());
  }
  kit::CancelScope cancel(Borrowed& held, const CancelToken& token) { return cancel_scope(held.conn(), token); }

  // The key of the quoted name, which always parses: inside a failed
  // transaction of the tab the look-up is not even tried.
  std::vector<std::string> keys(Borrowed& held, const std::string& table) {
    Connection& conn = held.conn();
    if (conn.transaction_status() == PQTRANS_INERROR) return {};
    std::vector<std::string> columns;
    Rows r = conn.query(kKeySql, {qualified(target, table)});
    for (auto& row : r.cells) {
      if (row[0]) columns.push_back(*row[0]);
      if (row[1]) key_table = static_cast<Oid>(std::stoull(*row[1]));
    }
    return columns;
  }
  // A name the caller gave is the table a table view pages through; a name
  // taken from the statement holds only when the rows are that table's.
  bool keys_hold(const Info& info) const { return info.named_by_caller || source == key_table; }

  kit::Ran statement(Borrowed& held, const Info&, QueryResult& out, const CancelToken& token) {
    Connection& conn = held.conn();
    std::optional<ResultWriter> writer;
    kit::Ran ran;
    conn.stream(query, [&](const PGresult* r) {
      ExecStatusType st = PQresultStatus(r);
      if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
        if (!writer) {
          writer.emplace(r, PQparameterStatus(conn.handle(), "DateStyle"));
          source = PQnfields(r) > 0 ? PQftable(r, 0) : InvalidOid;
        }
        writer->add(r);
        if (kit::cancelled_at(token, writer->row_count())) kit::throw_cancelled();
      } else if (st == PGRES_COMMAND_OK) {
        const char* n = PQcmdTuples(const_cast<PGresult*>(r));
        ran.affected = n && *n ? std::stoull(n) : 0;
      }
    });
    if (writer) {
      writer->finish(out, [&](Oid type) { return driver.type_name(conn, type); });
      ran.rows = true;
    }
    return ran;
  }

  // The rows of the result go to the sink; a sink's failure stops the
  // handing on, the connection reads off what is left and the failure is
  // thrown as it was. The server runs one statement per text (the extended
  // protocol), so a second result set cannot come; were one to come, it is
  // refused rather than dropped, as every driver's stream does.
  void stream(Borrowed& held, const Info&, db::RowSink& sink, const CancelToken& token) {
    Connection& conn = held.conn();
    if (table_select && copies_binary(conn, sink, token)) return;
    std::optional<ResultWriter> writer;
    bool done = false;
    std::exception_ptr sink_failure;
    try {
      conn.stream(query, [&](const PGresult* r) {
        ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK) return;
        if (done) throw DbError(std::string(db::kSecondResultSet));
        try {
          if (!writer) writer.emplace(r, PQparameterStatus(conn.handle(), "DateStyle"), &sink);
          writer->add(r);
          if (st == PGRES_TUPLES_OK) {
            QueryResult rest;
            writer->finish(rest, nullptr);
            done = true;
          }
        } catch (...) {
          sink_failure = std::current_exception();
          throw DbError("The rows were not taken");
        }
        if (kit::cancelled_at(token, writer->row_count())) kit::throw_cancelled();
      });
    } catch (const DbError&) {
      if (sink_failure) std::rethrow_exception(sink_failure);
      throw;
    }
    if (sink_failure) std::rethrow_exception(sink_failure);
  }

  // A table's rows as a binary COPY of the export's own SELECT of it, when
  // every column has a binary form read exactly (binary_cells.hpp) and the
  // server writes floats in their shortest text (12 on); false, having read
  // nothing, otherwise. The description checks the SELECT is one statement
  // the server takes before it goes inside the COPY.
  bool copies_binary(Connection& conn, db::RowSink& sink, const CancelToken& token) {
    if (PQserverVersion(conn.handle()) < 120000) return false;
    Result described = conn.describe(query);
    if (!reads_binary(described.get())) return false;
    ResultWriter writer(described.get(), PQparameterStatus(conn.handle(), "DateStyle"), &sink);
    BinaryCopyRows rows(static_cast<std::size_t>(PQnfields(described.get())));
    std::exception_ptr sink_failure;
    try {
      conn.copy_out("COPY (" + std::string(query) + "\n) TO STDOUT (FORMAT binary)", [&](std::string_view data) {
        try {
          rows.read(data, [&](CopyFields fields) { writer.add_binary(fields); });
        } catch (...) {
          sink_failure = std::current_exception();
          throw DbError("The rows were not taken");
        }
        if (kit::cancelled_at(token, writer.row_count())) kit::throw_cancelled();
      });
    } catch (const DbError&) {
      if (sink_failure) std::rethrow_exception(sink_failure);
      throw;
    }
    if (!rows.ended()) throw DbError("The server ended the COPY data before its end mark");
    QueryResult rest;
    writer.finish(rest, nullptr);
    return true;
  }
};

QueryResult PostgresDriver::execute_query(std::string_view query, OptText table_name, OptText, OptText schema,
                                          const OpContext& op) {
  StatementRun run(*this, query, schema);
  return kit::execute_statement(run, query, std::move(table_name), op);
}

void PostgresDriver::stream_query(std::string_view query, OptText table_name, OptText, OptText schema,
                                  db::RowSink& sink, const OpContext& op) {
  StatementRun run(*this, query, schema);
  run.table_select = table_name.has_value();
  kit::stream_statement(run, query, std::nullopt, sink, op);
}

}  // namespace tw::postgres
