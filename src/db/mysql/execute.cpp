// `MySqlDriver::execute_query` (the editor's statements) and the table and
// routine lists.
//
// A user statement runs on the driver's pinned session (connection.hpp),
// over the text protocol, so every statement the server accepts runs (no
// "not supported in the prepared statement protocol"); only a MariaDB
// SELECT whose result holds a FLOAT runs prepared, for the FLOAT's exact
// digits, and one that holds a DOUBLE, which the server then sends without
// writing its text (exact_floats.hpp). Whether it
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
#include "db/common/statement_run.hpp"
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

bool begins_with_use(std::string_view upper) { return upper.rfind("USE ", 0) == 0; }

// Throws `DbError` for an unknown table (the run then offers no key).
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
    throw with_prefix(e, kit::switch_failure_prefix("database", *target));
  }
  conn.entered_database();
}

// Moves to the statement's next result; false when there is none.
bool next_result(Connection& conn) {
  const int rc = mysql_next_result(conn.handle());
  if (rc > 0) throw_statement_error(conn);
  return rc == 0;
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

// Reads the result set `res` (columns, type names, rows) into `into`, or
// hands its rows to `sink`, and frees it. Rows come from the server as
// they are read; the library holds one row at a time (mysql_use_result).
// A read cut short by a cancel is not a result when it goes to a sink: the
// export must not be written from it.
void read_result_set(Connection& conn, MYSQL_RES* res, QueryResult& into, const CancelToken& cancel,
                     db::RowSink* sink = nullptr) {
  MYSQL* m = conn.handle();
  try {
    RowsBuilder writer(metas_of(res), sink);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      writer.add_row(row, mysql_fetch_lengths(res));
      if (kit::cancelled_at(cancel, writer.row_count())) break;
    }
    if (mysql_errno(m)) throw_statement_error(conn);
    if (sink && cancel.cancelled()) kit::throw_cancelled();
    writer.finish(into);
  } catch (...) {
    mysql_free_result(res);  // reads off the rows not fetched
    throw;
  }
  mysql_free_result(res);
  if (mysql_errno(m)) throw_statement_error(conn);
}

}  // namespace

// The parts of a statement run that are MySQL's (db/common/statement_run.hpp):
// the user's statements run on the pinned session, its default database
// switched to the call's first, and the key is looked up before the
// statement on the same session, so a temporary table's key is found too.
struct MySqlDriver::StatementRun : kit::SqlRun {
  MySqlDriver& driver;
  std::string_view query;
  OptText target;     // the database the statement runs in
  OptText qualifier;  // the database its key look-up names

  StatementRun(MySqlDriver& d, std::string_view q, const OptText& database, const OptText& schema)
      : driver(d),
        query(q),
        target(sql::first_non_empty(database, schema, d.database_)),
        qualifier(database ? database : schema) {
    keys_first = true;
  }

  Session::Use borrow(const OpContext& op) { return driver.session_for(op, query); }
  void enter(Session::Use& use, const sql::StatementInfo& info) {
    enter_database(use.conn(), target, query, info.upper_text);
  }
  std::vector<std::string> keys(Session::Use& use, const std::string& table) {
    return primary_key_columns(use.conn(), qualifier, table);
  }
  kit::CancelScope cancel(Session::Use& use, const CancelToken& token) {
    return kit::CancelScope(token, kill_stop(use.conn()));
  }
  // Whatever the statement left pending is read off, and a connection that
  // no longer answers is dropped (the next statement opens a new one).
  void failed(Session::Use& use) noexcept {
    // What a failed statement did to the default database is not reported.
    use.conn().forget_database();
    use.conn().recover();
  }

  // MariaDB writes a FLOAT's text with six digits, and a DOUBLE's text
  // costs it half its time: a SELECT whose result holds either is read
  // over the binary protocol (exact_floats.hpp). A
  // prepare the cancel stopped must not let the statement run.
  StatementHandle exact_statement(Connection& conn, const CancelToken& cancel) {
    StatementHandle exact(nullptr, &mysql_stmt_close);
    if (driver.version_.is_mariadb && begins_with_select(query)) {
      exact = prepare_for_exact_floats(conn, query);
      if (!exact && cancel.cancelled()) kit::throw_cancelled();
    }
    return exact;
  }

  // A CALL whose procedure selects rows answers every result set it
  // selects: the first is the result, the others its `moreResults`.
  kit::Ran statement(Session::Use& use, const sql::StatementInfo&, QueryResult& result, const CancelToken& cancel) {
    Connection& conn = use.conn();
    MYSQL* m = conn.handle();
    conn.touch();
    kit::Ran ran;
    if (StatementHandle exact = exact_statement(conn, cancel)) {
      read_exact_float_rows(conn, exact.get(), result, cancel, kit::kCancelCheckRows);
      ran.rows = true;
      return ran;
    }
    if (mysql_real_query(m, query.data(), static_cast<unsigned long>(query.size())) != 0) throw_statement_error(conn);
    for (;;) {
      if (mysql_field_count(m) > 0) {
        MYSQL_RES* res = mysql_use_result(m);
        if (!res) throw_statement_error(conn);
        QueryResult* into = &result;
        if (ran.rows) {
          if (!result.moreResults) result.moreResults.emplace();
          into = &result.moreResults->emplace_back();
        }
        read_result_set(conn, res, *into, cancel);
        ran.rows = true;
      } else if (!ran.rows) {
        auto n = mysql_affected_rows(m);
        if (n != static_cast<my_ulonglong>(-1)) ran.affected = static_cast<std::uint64_t>(n);
      }
      if (!next_result(conn)) break;
    }
    return ran;
  }

  // The statement's one result set goes to the sink; a second (a procedure
  // that selects twice) cannot go into the one result an export writes,
  // and dropped it would leave a file that looks whole. The export writes
  // FLOAT cells as exactly as the grid shows them.
  void stream(Session::Use& use, const sql::StatementInfo&, db::RowSink& sink, const CancelToken& cancel) {
    Connection& conn = use.conn();
    MYSQL* m = conn.handle();
    conn.touch();
    if (StatementHandle exact = exact_statement(conn, cancel)) {
      QueryResult done;
      read_exact_float_rows(conn, exact.get(), done, cancel, kit::kCancelCheckRows, &sink);
      return;
    }
    if (mysql_real_query(m, query.data(), static_cast<unsigned long>(query.size())) != 0) throw_statement_error(conn);
    bool streamed = false;
    for (;;) {
      if (mysql_field_count(m) > 0) {
        MYSQL_RES* res = mysql_use_result(m);
        if (!res) throw_statement_error(conn);
        if (streamed) {
          mysql_free_result(res);
          throw DbError(std::string(db::kSecondResultSet));
        }
        QueryResult done;
        read_result_set(conn, res, done, cancel, &sink);
        streamed = true;
      }
      if (!next_result(conn)) break;
    }
  }
};

void MySqlDriver::stream_query(std::string_view query, OptText, OptText database, OptText schema, db::RowSink& sink,
                               const OpContext& op) {
  StatementRun run(*this, query, database, schema);
  kit::stream_statement(run, query, std::nullopt, sink, op);
}

QueryResult MySqlDriver::execute_query(std::string_view query, OptText table_name, OptText database, OptText schema,
                                       const OpContext& op) {
  StatementRun run(*this, query, database, schema);
  return kit::execute_statement(run, query, std::move(table_name), op);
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
