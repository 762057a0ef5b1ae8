// One statement of the editor, run the way every driver runs it.
//
// A driver gives the parts that are its own, as the members of a small run
// object (`Run` below); the order of the steps, the cancel rules and the
// answer's bookkeeping are written here once:
//  1. the clock starts, so the wait for a connection counts;
//  2. the statement is analysed (`run.analyze`): which one table its rows
//     come from, if any;
//  3. the connection is borrowed (`run.borrow`) and moved into the call's
//     database or schema (`run.enter`);
//  4. when the rows come from one table, its primary key is looked up on
//     the same connection (a temporary table is only seen there), before
//     the statement when `run.keys_first`, else once it answered rows; a
//     look-up that fails with `DbError` offers no key (key_lookup.hpp);
//  5. the statement runs (`run.statement`, or `run.stream` into a sink)
//     inside the driver's cancel scope (`run.cancel`), looking at the task's
//     token every `kCancelCheckRows` rows; a failure lets the driver put the
//     connection back in step (`run.failed`) and, when the task was aborted
//     meanwhile, is answered as `kCancelled` (the server's "interrupted" is
//     what the user's cancel looks like from here);
//  6. a result with rows names its table and key and counts no changes; a
//     result without rows is its change count alone; both carry the time.
// A stream ends with one more look at the token: rows handed on after the
// command answered that the work stopped must not count as the result.
//
// What a `Run` has (`Held` is what it borrows, `Info` what it analyses):
//   Info analyze(std::string_view query, OptText table_name);  // Info::table_name
//   Held borrow(const OpContext& op);
//   void enter(Held&, const Info&);
//   CancelScope cancel(Held&, const CancelToken&);
//   Ran statement(Held&, const Info&, QueryResult& out, const CancelToken&);  // execute_statement
//   void stream(Held&, const Info&, db::RowSink& sink, const CancelToken&);   // stream_statement
//   std::vector<std::string> keys(Held&, const std::string& table);
//   bool keys_first;                                            // step 4's order
//   bool keys_hold(const Info&);   // the key looked up first is the rows' own
//   void failed(Held&) noexcept;
// `SqlRun` gives the usual ones for an SQL driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/common/cancel_scope.hpp"
#include "db/common/key_lookup.hpp"
#include "db/common/row_sink.hpp"
#include "db/common/session_texts.hpp"
#include "db/common/timer.hpp"
#include "db/common/db_error.hpp"
#include "db/common/op_context.hpp"
#include "db/sql_text.hpp"

namespace tw::kit {

//! How often, in rows, a statement reading a long result looks at the
//! task's token: a look takes a lock, a row costs far less.
inline constexpr std::size_t kCancelCheckRows = 1024;

//! Non-blocking. True when `rows` (the rows read so far) is a multiple of
//! `every` and the task was aborted: the reader stops there.
inline bool cancelled_at(const CancelToken& token, std::size_t rows, std::size_t every = kCancelCheckRows) {
  return rows % every == 0 && token.cancelled();
}

//! Throws `DbError` with `kCancelled`.
[[noreturn]] void throw_cancelled();

//! The start of the text of a failed switch of a statement's context:
//! "Failed to switch <what> context to `<name>`: ", followed by the
//! server's message (`with_prefix`, util/error.hpp).
std::string switch_failure_prefix(std::string_view what, std::string_view name);

//! What the statement of a run answered.
struct Ran {
  bool rows = false;           //!< it answered rows: `out` holds their columns and rows
  std::uint64_t affected = 0;  //!< else the rows it changed
};

//! The parts of a run most SQL drivers share: the statement analysis of
//! db/sql_text.hpp, no context switch, the key looked up once rows came,
//! nothing to put back in step after a failure.
struct SqlRun {
  bool keys_first = false;
  sql::StatementInfo analyze(std::string_view query, OptText table_name) const {
    return sql::analyze_statement(query, std::move(table_name));
  }
  template <class Held, class Info>
  void enter(Held&, const Info&) {}
  template <class Info>
  bool keys_hold(const Info&) const {
    return true;
  }
  template <class Held>
  void failed(Held&) noexcept {}
};

namespace detail {

// Step 5: runs `body` in the driver's cancel scope; see the file comment.
template <class Run, class Held, class Body>
void guarded(Run& run, Held& held, const CancelToken& token, Body&& body) {
  try {
    CancelScope scope = run.cancel(held, token);
    body();
  } catch (const DbError&) {
    run.failed(held);
    if (token.cancelled()) throw_cancelled();
    throw;
  } catch (...) {
    run.failed(held);
    throw;
  }
}

}  // namespace detail

//! Blocking. Runs `query` as the file comment says and answers its result.
//! Throws `DbError` (the driver's, or `kCancelled`).
template <class Run>
QueryResult execute_statement(Run& run, std::string_view query, OptText table_name, const OpContext& op) {
  db::OpTimer timer;
  const auto info = run.analyze(query, std::move(table_name));
  auto held = run.borrow(op);
  run.enter(held, info);
  auto key_of = [&](const std::string& table) { return run.keys(held, table); };
  std::vector<std::string> keys;
  if (run.keys_first) keys = db::primary_keys_of(info.table_name, key_of);

  QueryResult result;
  Ran ran;
  detail::guarded(run, held, op.cancel, [&] { ran = run.statement(held, info, result, op.cancel); });

  if (ran.rows) {
    if (!run.keys_first) keys = db::primary_keys_of(info.table_name, key_of);
    if (run.keys_hold(info)) result.primaryKeys = std::move(keys);
    result.tableName = info.table_name;
    result.affectedRows = 0;
  } else {
    result = QueryResult{};
    result.affectedRows = ran.affected;
  }
  result.executionTimeMs = timer.elapsed_ms();
  return result;
}

//! Blocking. Runs `query` as the file comment says, handing its one result
//! to `sink` (the contract's `stream_query`). Throws `DbError` (the
//! driver's, `db::kSecondResultSet`, or `kCancelled`) or what the sink throws.
template <class Run>
void stream_statement(Run& run, std::string_view query, OptText table_name, db::RowSink& sink, const OpContext& op) {
  const auto info = run.analyze(query, std::move(table_name));
  auto held = run.borrow(op);
  run.enter(held, info);
  detail::guarded(run, held, op.cancel, [&] { run.stream(held, info, sink, op.cancel); });
  if (op.cancel.cancelled()) throw_cancelled();
}

}  // namespace tw::kit
