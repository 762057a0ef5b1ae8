// `MySqlDriver::execute_query` (the editor's statements) and the table and
// routine lists.
//
// A user statement runs on the driver's pinned session (connection.hpp),
// over the text protocol, so every statement the server accepts runs (no
// "not supported in the prepared statement protocol"); only a MariaDB
// SELECT whose result holds a FLOAT runs prepared, for the FLOAT's exact
// digits (exact_floats.hpp). Whether it
// answers rows is what the server says, not what its first word suggests:
// a CALL whose procedure selects rows answers every result set it selects
// (the first is the result, the others its `moreResults`, each decoded by
// its own columns), and its closing status is read off, so the session
// stays in step. An export streams its statement's one result set and
// refuses a statement that answers a second, whose rows the file would
// lack. Rows are streamed from the server and written straight into the
// answer's JSON text.
//
// Before the statement the session switches to the tab's database (unless
// the statement is itself a USE, or the session is there already), and
// when the rows come from one known table its primary key is looked up on
// the same session, so a temporary table's key is found as well.
#include <cctype>

#include "db/mysql/facts.hpp"
#include "db/common/key_lookup.hpp"
#include "db/common/timer.hpp"
#include "db/mysql/decode.hpp"
#include "db/mysql/exact_floats.hpp"
#include "db/mysql/mysql_driver.hpp"
#include "db/sql_text.hpp"

namespace tw::mysql {
namespace {

constexpr std::string_view kNoDatabaseText =
    "No database selected. Please specify a database in your connection settings or run a 'USE "
    "database_name;' statement first.";

// How often, in rows, a long result looks at the cancel flag.
constexpr std::size_t kCancelCheckRows = 1024;

bool begins_with_use(std::string_view upper) { return upper.rfind("USE ", 0) == 0; }

// Throws `DbError` for an unknown table (the hook then answers no key).
std::vector<std::string> primary_key_columns(Connection& conn, const OptText& qualifier, const std::string& table) {
  std::vector<std::string> keys;
  Rows r = conn.query("SHOW KEYS FROM " + qualified_name(qualifier, table) + " WHERE Key_name = 'PRIMARY'");
  int col = r.find("Column_name");
  if (col < 0) return {};
  for (auto& row : r.cells) {
    if (!row[static_cast<std::size_t>(col)]) return {};
    keys.push_back(*row[static_cast<std::size_t>(col)]);
  }
  return keys;
}

[[noreturn]] void throw_statement_error(Connection& conn) {
  MysqlError e = conn.failure();
  if (e.code == kNoDatabaseSelected) throw MysqlError(e.code, std::string(kNoDatabaseText));
  throw e;
}

}  // namespace

namespace {

// Switches the session to `target` unless the statement is itself a USE
// or the session is known to be there already. A USE costs a round trip
// and resets what ROW_COUNT() answers, so it is sent only when the
// database changes (the user's own USE included, which the server
// reports); then `SELECT ROW_COUNT()` after an UPDATE sees the UPDATE.
void enter_database(Connection& conn, const std::optional<std::string>& target, std::string_view query,
                    std::string_view upper) {
  conn.note_user_statement(query);
  if (!target || begins_with_use(upper) || conn.in_database(*target)) return;
  try {
    conn.run("USE " + sql::quote_identifier(*target, kDialect));
  } catch (const MysqlError& e) {
    throw MysqlError(e.code, "Failed to switch database context to `" + *target + "`: " + e.what());
  }
  conn.entered_database();
}

// Moves to the statement's next result; false when there is none.
bool next_result(Connection& conn) {
  const int rc = mysql_next_result(conn.handle());
  if (rc > 0) throw_statement_error(conn);
  return rc == 0;
}

// Call only inside a catch block. Whatever the statement left pending is
// read off, and a connection that no longer answers is dropped (the next
// statement opens a new one); then the failure goes on, as "Query cancelled
// by user" when the statement was cancelled.
[[noreturn]] void rethrow_statement_failure(Session::Use& use, const CancelToken& cancel) {
  // What a failed statement did to the default database is not reported.
  use.conn().forget_database();
  use.conn().recover();
  if (cancel.cancelled()) throw DbError(std::string(kit::kCancelled));
  throw;
}

// The columns of a result set being read.
std::vector<ColumnMeta> metas_of(MYSQL_RES* res) {
  unsigned n = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  std::vector<ColumnMeta> metas;
  metas.reserve(n);
  for (unsigned i = 0; i < n; ++i) metas.push_back(column_meta(fields[i]));
  return metas;
}

// Reads the result set `res` (columns, type names, rows) into `into` and
// frees it.
void read_result_set(Connection& conn, MYSQL_RES* res, QueryResult& into, const CancelToken& cancel) {
  MYSQL* m = conn.handle();
  try {
    RowsBuilder writer(metas_of(res));
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      writer.add_row(row, mysql_fetch_lengths(res));
      if (writer.row_count() % kCancelCheckRows == 0 && cancel.cancelled()) break;
    }
    if (mysql_errno(m)) throw_statement_error(conn);
    writer.finish(into);
  } catch (...) {
    mysql_free_result(res);  // reads off the rows not fetched
    throw;
  }
  mysql_free_result(res);
  if (mysql_errno(m)) throw_statement_error(conn);
}

}  // namespace

void MySqlDriver::stream_query(std::string_view query, OptText, OptText database, OptText schema, db::RowSink& sink,
                               const OpContext& op) {
  sql::StatementInfo info = sql::analyze_statement(query, std::nullopt);
  Session::Use use = session_for(op, query);
  Connection& conn = use.conn();
  MYSQL* m = conn.handle();
  enter_database(conn, sql::first_non_empty(database, schema, database_), query, info.upper_text);
  try {
    KillScope kill(pool_, conn, op.cancel);
    conn.touch();
    // The export writes FLOAT cells as exactly as the grid shows them.
    if (version_.is_mariadb && begins_with_select(query)) {
      StatementHandle exact = prepare_for_exact_floats(conn, query);
      if (!exact && op.cancel.cancelled()) throw DbError(std::string(kit::kCancelled));
      if (exact) {
        QueryResult done;
        read_exact_float_rows(conn, exact.get(), done, op.cancel, kCancelCheckRows, &sink);
        if (op.cancel.cancelled()) throw DbError(std::string(kit::kCancelled));
        return;
      }
    }
    if (mysql_real_query(m, query.data(), static_cast<unsigned long>(query.size())) != 0) throw_statement_error(conn);
    bool streamed = false;
    for (;;) {
      if (mysql_field_count(m) > 0) {
        MYSQL_RES* res = mysql_use_result(m);
        if (!res) throw_statement_error(conn);
        // Rows go to the sink as they arrive from the server; the library
        // holds one row at a time (mysql_use_result).
        try {
          // A second set (a procedure that selects twice) cannot go into
          // the one result an export writes, and dropped it would leave a
          // file that looks whole.
          if (streamed) throw DbError(std::string(db::kSecondResultSet));
          RowsBuilder writer(metas_of(res), &sink);
          while (MYSQL_ROW row = mysql_fetch_row(res)) {
            writer.add_row(row, mysql_fetch_lengths(res));
            if (writer.row_count() % kCancelCheckRows == 0 && op.cancel.cancelled()) break;
          }
          if (mysql_errno(m)) throw_statement_error(conn);
          // Cut short by a cancel, the rows handed on are not the result:
          // the export must not be written from them.
          if (op.cancel.cancelled()) throw DbError(std::string(kit::kCancelled));
          QueryResult done;
          writer.finish(done);
        } catch (...) {
          mysql_free_result(res);  // reads off the rows not fetched
          throw;
        }
        streamed = true;
        mysql_free_result(res);
        if (mysql_errno(m)) throw_statement_error(conn);
      }
      if (!next_result(conn)) break;
    }
    // A cancel during the last batch's hand-off: the command has answered
    // that the work stopped, so the export must not be written either.
    if (op.cancel.cancelled()) throw DbError(std::string(kit::kCancelled));
  } catch (...) {
    rethrow_statement_failure(use, op.cancel);
  }
}

QueryResult MySqlDriver::execute_query(std::string_view query, OptText table_name, OptText database, OptText schema,
                                       const OpContext& op) {
  db::OpTimer timer;
  sql::StatementInfo info = sql::analyze_statement(query, std::move(table_name));

  Session::Use use = session_for(op, query);
  Connection& conn = use.conn();
  MYSQL* m = conn.handle();

  enter_database(conn, sql::first_non_empty(database, schema, database_), query, info.upper_text);

  OptText qualifier = database ? database : schema;
  std::vector<std::string> keys = db::primary_keys_of(
      info.table_name, [&](const std::string& table) { return primary_key_columns(conn, qualifier, table); });

  QueryResult result;
  bool have_rows = false;
  std::uint64_t affected = 0;
  try {
    KillScope kill(pool_, conn, op.cancel);
    conn.touch();
    // MariaDB writes a FLOAT's text with six digits: a result that holds
    // one is read over the binary protocol (exact_floats.hpp).
    StatementHandle exact(nullptr, &mysql_stmt_close);
    if (version_.is_mariadb && begins_with_select(query)) {
      exact = prepare_for_exact_floats(conn, query);
      // A prepare the cancel stopped must not let the statement run.
      if (!exact && op.cancel.cancelled()) throw DbError(std::string(kit::kCancelled));
    }
    if (exact) {
      read_exact_float_rows(conn, exact.get(), result, op.cancel, kCancelCheckRows);
      have_rows = true;
    } else {
      if (mysql_real_query(m, query.data(), static_cast<unsigned long>(query.size())) != 0) throw_statement_error(conn);
      for (;;) {
        if (mysql_field_count(m) > 0) {
          MYSQL_RES* res = mysql_use_result(m);
          if (!res) throw_statement_error(conn);
          QueryResult* into = &result;
          if (have_rows) {
            if (!result.moreResults) result.moreResults.emplace();
            into = &result.moreResults->emplace_back();
          }
          read_result_set(conn, res, *into, op.cancel);
          have_rows = true;
        } else if (!have_rows) {
          auto n = mysql_affected_rows(m);
          if (n != static_cast<my_ulonglong>(-1)) affected = static_cast<std::uint64_t>(n);
        }
        if (!next_result(conn)) break;
      }
    }
  } catch (...) {
    rethrow_statement_failure(use, op.cancel);
  }

  if (have_rows) {
    result.affectedRows = 0;
    result.primaryKeys = std::move(keys);
    result.tableName = info.table_name;
  } else {
    result = QueryResult{};
    result.affectedRows = affected;
  }
  result.executionTimeMs = timer.elapsed_ms();
  return result;
}

namespace {

constexpr const char* kTableListSql =
    "SELECT TABLE_NAME as `Name`, ENGINE as `Engine`, TABLE_ROWS as `Rows`,\n"
    "       DATA_LENGTH as `Data Length`, AUTO_INCREMENT as `Auto Increment`,\n"
    "       UPDATE_TIME as `Modified At`, TABLE_COLLATION as `Collation`, TABLE_COMMENT as `Comment`\n"
    "FROM information_schema.TABLES\n"
    "WHERE TABLE_SCHEMA = ?\n"
    "ORDER BY TABLE_NAME";

constexpr const char* kRoutineListSql =
    "SELECT ROUTINE_NAME as `Name`, ROUTINE_TYPE as `Type`, DATA_TYPE as `Return Type`,\n"
    "       CREATED as `Created At`, LAST_ALTERED as `Modified At`, ROUTINE_COMMENT as `Comment`\n"
    "FROM information_schema.ROUTINES\n"
    "WHERE ROUTINE_SCHEMA = ?\n"
    "ORDER BY ROUTINE_NAME";

QueryResult list_of(MySqlDriver& driver, const char* sql, const OptText& catalog, const OptText& schema,
                    const OpContext& op) {
  db::OpTimer timer;
  // Presence decides; these listings never fall back to the current
  // database.
  std::string name = catalog ? *catalog : schema ? *schema : std::string();
  auto lease = driver.borrow(op);
  Rows rows = lease->query(sql, {Param::of_text(name)});
  return rows_to_query_result(rows, timer.elapsed_ms(), {}, std::nullopt, {});
}

}  // namespace

QueryResult MySqlDriver::get_table_list(OptText catalog, OptText schema, const OpContext& op) {
  return list_of(*this, kTableListSql, catalog, schema, op);
}

QueryResult MySqlDriver::get_routine_list(OptText catalog, OptText schema, const OpContext& op) {
  return list_of(*this, kRoutineListSql, catalog, schema, op);
}

}  // namespace tw::mysql
