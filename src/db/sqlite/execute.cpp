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
#include "db/common/key_lookup.hpp"
#include "db/common/timer.hpp"
#include "db/sql_text.hpp"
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

QueryResult SqliteDriver::execute_query(std::string_view query, OptText table_name, OptText, OptText,
                                        const OpContext& op) {
  db::OpTimer timer;
  sql::StatementInfo info = sql::analyze_statement(query, std::move(table_name));

  Borrowed lease = borrow(op);
  sqlite3* db = lease.db();
  CancelScope scope(lease.conn(), op.cancel);

  QueryResult result;
  bool has_rows = false;
  std::uint64_t changes = 0;
  try {
    std::string_view rest = query;
    while (Statement st = next_statement(db, rest)) {
      if (sqlite3_column_count(st.get()) > 0) {
        // The answer tells each cell's storage class, which its JSON does
        // not always: an export of the result the grid shows needs it.
        RowsBuilder rows(st.get(), nullptr, RowsBuilder::Kinds::Told);
        while (st.step()) rows.add_row();
        QueryResult r;
        rows.finish(r);
        result = std::move(r);
        has_rows = true;
      } else {
        // sqlite3_changes keeps the count of the last INSERT, UPDATE or
        // DELETE of the connection; it is this statement's only when the
        // statement changed the total.
        auto before = sqlite3_total_changes64(db);
        st.run();
        if (sqlite3_total_changes64(db) != before) changes += static_cast<std::uint64_t>(sqlite3_changes64(db));
      }
    }
  } catch (const DbError&) {
    // An interrupted step says "interrupted"; the user asked for a cancel,
    // and the editor answers it as every driver does.
    if (op.cancel.cancelled()) throw DbError(std::string(kit::kCancelled));
    throw;
  }

  if (has_rows) {
    result.affectedRows = 0;
    result.tableName = info.table_name;
    result.primaryKeys =
        db::primary_keys_of(info.table_name, [db](const std::string& table) { return primary_key_columns(db, table); });
  } else {
    result = QueryResult{};
    result.affectedRows = changes;
  }
  result.executionTimeMs = timer.elapsed_ms();
  return result;
}

void SqliteDriver::stream_query(std::string_view query, OptText, OptText, OptText, db::RowSink& sink,
                                const OpContext& op) {
  Borrowed lease = borrow(op);
  sqlite3* db = lease.db();
  try {
    CancelScope scope(lease.conn(), op.cancel);
    // Each statement of the text runs; the rows of the one that has rows
    // go to the sink. A second statement with rows is refused before it
    // runs: the sink holds one result, and the first without it would
    // look whole.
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
  } catch (const DbError&) {
    // An interrupted step says "interrupted"; the user asked for a cancel.
    if (op.cancel.cancelled()) throw DbError(std::string(kit::kCancelled));
    throw;
  }
  // Cancelled while the last batch was handed on: the command has answered
  // that the work stopped, so the rows must not count as the result.
  if (op.cancel.cancelled()) throw DbError(std::string(kit::kCancelled));
}

}  // namespace tw::sqlite
