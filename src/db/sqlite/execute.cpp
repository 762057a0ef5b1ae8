// `SqliteDriver::execute_query`: one statement of the editor.
//
// Whether a statement answers rows is decided by the prepared statement
// (its column count), not by its first word: INSERT … RETURNING, VALUES,
// and a SELECT behind a comment keep their rows, while PRAGMA x = y answers
// a change count of 0. Rows are decoded while they are stepped and written
// straight into the answer's JSON text (decode.hpp).
//
// A text with several statements runs them in order; the answer is the rows
// of the last statement that returns rows, else the changes of them all.
// An export's stream takes the text's one result and refuses a text that
// answers two, which one file cannot hold.
#include "db/common/statement_run.hpp"
#include "db/sqlite/decode.hpp"
#include "db/sqlite/sqlite_driver.hpp"

namespace tw::sqlite {

namespace {

// The next statement of `rest`, whose text it takes off `rest`; an empty
// handle when none is left (only white space or comments remain).
Statement next_statement(sqlite3* db, std::string_view& rest) {
  while (!rest.empty()) {
    std::size_t tail = 0;
    Statement st = Statement::prepare(db, rest, &tail);
    rest.remove_prefix(tail);
    if (st || tail == 0) return st;
  }
  return Statement();
}

}  // namespace

// The parts of a statement run that are SQLite's (db/common/statement_run.hpp).
// An interrupted step says "interrupted"; the run answers the user's cancel.
struct SqliteDriver::StatementRun : kit::SqlRun {
  SqliteDriver& driver;
  std::string_view query;

  Borrowed borrow(const OpContext& op) { return driver.borrow(op); }
  kit::CancelScope cancel(Borrowed& held, const CancelToken& token) { return cancel_scope(held.conn(), token); }
  std::vector<std::string> keys(Borrowed& held, const std::string& table) {
    return primary_key_columns(held->db(), table);
  }

  kit::Ran statement(Borrowed& held, const sql::StatementInfo&, QueryResult& out, const CancelToken&) {
    sqlite3* db = held->db();
    kit::Ran ran;
    std::string_view rest = query;
    while (Statement st = next_statement(db, rest)) {
      if (sqlite3_column_count(st.get()) > 0) {
        // The answer tells each cell's storage class, which its JSON does
        // not always: an export of the result the grid shows needs it.
        RowsBuilder rows(st.get(), nullptr, RowsBuilder::Kinds::Told);
        while (st.step()) rows.add_row();
        QueryResult r;
        rows.finish(r);
        out = std::move(r);
        ran.rows = true;
      } else {
        // sqlite3_changes keeps the count of the last INSERT, UPDATE or
        // DELETE of the connection; it is this statement's only when the
        // statement changed the total.
        auto before = sqlite3_total_changes64(db);
        st.run();
        if (sqlite3_total_changes64(db) != before) ran.affected += static_cast<std::uint64_t>(sqlite3_changes64(db));
      }
    }
    return ran;
  }

  // Each statement of the text runs; the rows of the one that has rows go
  // to the sink. A second statement with rows is refused before it runs:
  // the sink holds one result, and the first without it would look whole.
  void stream(Borrowed& held, const sql::StatementInfo&, db::RowSink& sink, const CancelToken&) {
    sqlite3* db = held->db();
    bool streamed = false;
    std::string_view rest = query;
    while (Statement st = next_statement(db, rest)) {
      if (sqlite3_column_count(st.get()) > 0) {
        if (streamed) throw DbError(std::string(db::kSecondResultSet));
        RowsBuilder rows(st.get(), &sink);
        while (st.step()) rows.add_row();
        QueryResult done;
        rows.finish(done);
        streamed = true;
      } else {
        st.run();
      }
    }
  }
};

QueryResult SqliteDriver::execute_query(std::string_view query, OptText table_name, OptText, OptText,
                                        const OpContext& op) {
  StatementRun run{{}, *this, query};
  return kit::execute_statement(run, query, std::move(table_name), op);
}

void SqliteDriver::stream_query(std::string_view query, OptText, OptText, OptText, db::RowSink& sink,
                                const OpContext& op) {
  StatementRun run{{}, *this, query};
  kit::stream_statement(run, query, std::nullopt, sink, op);
}

}  // namespace tw::sqlite
