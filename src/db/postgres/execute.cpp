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
#include "db/common/timer.hpp"
#include "db/postgres/decode.hpp"
#include "db/postgres/names.hpp"
#include "db/postgres/postgres_driver.hpp"
#include "db/sql_text.hpp"

namespace tw::postgres {
namespace {

// How often, in rows, a long result looks at the cancel flag.
constexpr std::size_t kCancelCheckRows = 4096;

constexpr const char* kKeySql =
    "SELECT a.attname, i.indrelid::oid::int8 FROM pg_catalog.pg_index i\n"
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey)\n"
    "WHERE i.indrelid = to_regclass($1) AND i.indisprimary\n"
    "ORDER BY array_position(i.indkey::int2[], a.attnum)";

// The primary key of one table, and the table it belongs to.
struct TableKey {
  std::vector<std::string> columns;
  Oid table = InvalidOid;
};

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
      throw DbError("Failed to switch schema context to `" + *target + "`: " + e.message());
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

TableKey primary_key_of(Connection& conn, const std::string& quoted) {
  if (conn.transaction_status() == PQTRANS_INERROR) return {};
  TableKey key;
  try {
    Rows r = conn.query(kKeySql, {quoted});
    for (auto& row : r.cells) {
      if (row[0]) key.columns.push_back(*row[0]);
      if (row[1]) key.table = static_cast<Oid>(std::stoull(*row[1]));
    }
  } catch (const std::exception&) {
    return {};  // an unreadable key: the result is simply not editable
  }
  return key;
}

}  // namespace

QueryResult PostgresDriver::execute_query(std::string_view query, OptText table_name, OptText database, OptText schema,
                                          const OpContext& op) {
  db::OpTimer timer;
  const bool named_by_caller = table_name.has_value();
  sql::StatementInfo info = sql::analyze_statement(query, std::move(table_name));
  // The saved or given database is a database, never a schema: without a
  // schema the connection's search path applies.
  OptText target = given_schema(schema);
  check_name_length_if("schema", target);
  Borrowed held = borrow(op);
  Connection& conn = held.conn();
  enter_schema(conn, target, info.upper_text, held.is_session());

  TableKey key;
  if (info.table_name) key = primary_key_of(conn, qualified(target, *info.table_name));
  // The table the rows' first column comes from, as the server says.
  std::optional<Oid> source;

  QueryResult result;
  std::optional<ResultWriter> writer;
  std::uint64_t affected = 0;
  try {
    CancelScope cancel(conn, op.cancel);
    conn.stream(query, [&](const PGresult* r) {
      ExecStatusType st = PQresultStatus(r);
      if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
        if (!writer) {
          writer.emplace(r, PQparameterStatus(conn.handle(), "DateStyle"));
          source = PQnfields(r) > 0 ? PQftable(r, 0) : InvalidOid;
        }
        writer->add(r);
        if (writer->row_count() % kCancelCheckRows == 0 && op.cancel.cancelled())
          throw DbError(std::string(kCancelled));
      } else if (st == PGRES_COMMAND_OK) {
        const char* n = PQcmdTuples(const_cast<PGresult*>(r));
        affected = n && *n ? std::stoull(n) : 0;
      }
    });
  } catch (const DbError&) {
    if (op.cancel.cancelled()) throw DbError(std::string(kCancelled));
    throw;
  }

  if (writer) {
    writer->finish(result, [&](Oid type) { return type_name(conn, type); });
    // A name the caller gave is the table a table view pages through; a
    // name taken from the statement holds only when the rows are that table's.
    if (named_by_caller || source == key.table) result.primaryKeys = std::move(key.columns);
    result.tableName = info.table_name;
  } else {
    result.affectedRows = affected;
  }
  result.executionTimeMs = timer.elapsed_ms();
  return result;
}

void PostgresDriver::stream_query(std::string_view query, OptText, OptText, OptText schema, db::RowSink& sink,
                                  const OpContext& op) {
  Borrowed held = borrow(op);
  Connection& conn = held.conn();
  enter_schema(conn, given_schema(schema), sql::analyze_statement(query, std::nullopt).upper_text, held.is_session());

  // The rows of the result go to the sink; a sink's failure stops the
  // handing on, the connection reads off what is left and the failure is
  // thrown as it was. The server runs one statement per text (the extended
  // protocol), so a second result set cannot come; were one to come, it is
  // refused rather than dropped, as every driver's stream does.
  std::optional<ResultWriter> writer;
  bool done = false;
  std::exception_ptr sink_failure;
  try {
    CancelScope cancel(conn, op.cancel);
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
      if (writer->row_count() % kCancelCheckRows == 0 && op.cancel.cancelled()) throw DbError(std::string(kCancelled));
    });
  } catch (const DbError&) {
    if (sink_failure) std::rethrow_exception(sink_failure);
    if (op.cancel.cancelled()) throw DbError(std::string(kCancelled));
    throw;
  }
  if (sink_failure) std::rethrow_exception(sink_failure);
  // Cancelled once every row had come (the server had nothing left to
  // stop): the command has answered that the work stopped, so the rows
  // must not count as the result.
  if (op.cancel.cancelled()) throw DbError(std::string(kCancelled));
}

}  // namespace tw::postgres
