// The statement run every driver goes through: the order of its steps,
// what a cancel makes of a failure, and the answer's bookkeeping, on a
// driver made of plain functions.
#include "db/common/statement_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw::test {
namespace {

// A run whose every step writes its name into `steps`; the statement
// answers what `rows` says, or throws `fail` (and cancels the task first
// when `cancel_first`).
struct FakeRun : kit::SqlRun {
  // Refers to the caller's vector, which has to outlive the run; each test reads it back to check
  // what ran and in what order.
  std::vector<std::string>& steps;
  bool rows = true;
  std::uint64_t affected = 0;
  std::optional<std::string> fail;
  // Cancels from inside the statement, while the cancel scope is still open, so the cancel reaches
  // a running statement instead of being noticed before the start.
  bool cancel_first = false;
  bool key_fails = false;
  bool key_breaks = false;  // fails otherwise than by DbError
  // Raised only by the stop callback given to the cancel scope, so it counts the cancels that
  // arrived while a statement could be stopped.
  int stops = 0;

  explicit FakeRun(std::vector<std::string>& s) : steps(s) {}

  // Any int will do as the connection: the later steps take it by reference, but none reads it.
  int borrow(const OpContext&) {
    steps.push_back("borrow");
    return 7;
  }
  void enter(int&, const sql::StatementInfo&) { steps.push_back("enter"); }
  // The two callbacks are recorded apart: a stop raises the counter, while the end goes into
  // `steps`, where its place relative to the key look-up and to "failed" can be checked.
  kit::CancelScope cancel(int&, const CancelToken& token) {
    steps.push_back("scope");
    return kit::CancelScope(
        token, [this] { ++stops; }, [this] { steps.push_back("scope end"); });
  }
  // The step is noted before either throw, so a failed look-up still shows in `steps`. The two
  // exception types differ on purpose: a DbError is answered with no keys, anything else has to
  // reach the caller.
  std::vector<std::string> keys(int&, const std::string& table) {
    steps.push_back("keys " + table);
    if (key_fails) throw DbError("no such table");
    if (key_breaks) throw std::invalid_argument("stoull");
    return {"id"};
  }
  void failed(int&) noexcept { steps.push_back("failed"); }
  // The cancel precedes the throw, so the failure surfaces with the token already cancelled. The
  // column is filled in even when `rows` is false, which lets a test see that the run clears it.
  kit::Ran statement(int&, const sql::StatementInfo&, QueryResult& out, const CancelToken& token) {
    steps.push_back("statement");
    if (cancel_first) token.cancel();
    if (fail) throw DbError(*fail);
    out.columns = {"id"};
    return kit::Ran{rows, affected};
  }
  // Hands no row to the sink. With `cancel_first` set and no `fail` it returns normally on a
  // cancelled token, as a stream does when the cancel comes at its very end.
  void stream(int&, const sql::StatementInfo&, db::RowSink&, const CancelToken& token) {
    steps.push_back("stream");
    if (cancel_first) token.cancel();
    if (fail) throw DbError(*fail);
  }
};

struct NoSink : db::RowSink {
  void columns(const std::vector<std::string>&, const std::vector<std::string>&) override {}
  void row(const db::CellRow&) override {}
};

// An empty answer means nothing was thrown, which can't match the non-empty texts expected here.
// Exceptions other than DbError pass through and fail the test.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const DbError& e) {
    return e.message();
  }
  return "";
}

TEST(StatementRun, StepsComeInOrderAndTheKeyIsAskedWhereTheDriverSays) {
  struct Case {
    bool keys_first;
    std::vector<std::string> steps;
  };
  // `keys_first` moves only the look-up: from after "scope end" to between "enter" and "scope". In
  // both orders it stays outside the cancel scope.
  for (const Case& c : {
           Case{false, {"borrow", "enter", "scope", "statement", "scope end", "keys t"}},
           Case{true, {"borrow", "enter", "keys t", "scope", "statement", "scope end"}},
       }) {
    std::vector<std::string> steps;
    FakeRun run(steps);
    run.keys_first = c.keys_first;
    QueryResult r = kit::execute_statement(run, "SELECT * FROM t", std::nullopt, OpContext(CancelToken{}));
    EXPECT_EQ(steps, c.steps) << c.keys_first;
    EXPECT_EQ(r.tableName, std::optional<std::string>("t"));
    EXPECT_EQ(r.primaryKeys, std::vector<std::string>{"id"});
    EXPECT_EQ(r.affectedRows, 0u);
  }
}

TEST(StatementRun, AResultWithoutRowsIsItsChangeCountAlone) {
  std::vector<std::string> steps;
  FakeRun run(steps);
  run.rows = false;
  run.affected = 3;
  // The text names a table, so the missing table name and key look-up come from `rows` being
  // false, not from the statement.
  QueryResult r = kit::execute_statement(run, "SELECT * FROM t", std::nullopt, OpContext(CancelToken{}));
  EXPECT_EQ(r.affectedRows, 3u);
  EXPECT_TRUE(r.columns.empty());
  EXPECT_FALSE(r.tableName);
  EXPECT_TRUE(r.primaryKeys.empty());
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "keys t"), 0);
}

TEST(StatementRun, AKeyThatCannotBeReadOffersNoneAndTheRowsStillCome) {
  std::vector<std::string> steps;
  FakeRun run(steps);
  run.key_fails = true;
  QueryResult r = kit::execute_statement(run, "SELECT * FROM gone", std::nullopt, OpContext(CancelToken{}));
  EXPECT_EQ(r.columns, std::vector<std::string>{"id"});
  EXPECT_TRUE(r.primaryKeys.empty());
}

TEST(StatementRun, AKeyLookUpThatBreaksFailsTheStatementRatherThanPassingAsNoKey) {
  // Both places of the look-up are tried, since an exception before the statement takes another
  // path than one after it.
  for (bool first : {false, true}) {
    std::vector<std::string> steps;
    FakeRun run(steps);
    run.keys_first = first;
    run.key_breaks = true;
    EXPECT_THROW(kit::execute_statement(run, "SELECT * FROM t", std::nullopt, OpContext(CancelToken{})),
                 std::invalid_argument)
        << first;
  }
}

TEST(StatementRun, AFailureIsTheDriversUnlessTheTaskWasCancelled) {
  struct Case {
    bool cancel;
    std::string answer;
  };
  // The driver fails with the same "interrupted" both times; only the state of the token decides
  // whether the caller reads that text or the cancelled one.
  for (const Case& c : {Case{false, "interrupted"}, Case{true, std::string(kit::kCancelled)}}) {
    for (bool streamed : {false, true}) {
      std::vector<std::string> steps;
      FakeRun run(steps);
      run.fail = "interrupted";
      run.cancel_first = c.cancel;
      CancelToken token;
      NoSink sink;
      EXPECT_EQ(error_of([&] {
                  if (streamed) {
                    kit::stream_statement(run, "SELECT 1", std::nullopt, sink, OpContext(token));
                  } else {
                    kit::execute_statement(run, "SELECT 1", std::nullopt, OpContext(token));
                  }
                }),
                c.answer)
          << streamed;
      // The driver put its connection back in step, after the scope ended.
      EXPECT_EQ(steps.back(), "failed");
      // The cancel inside the statement finds the scope open and runs the stop callback once;
      // without a cancel it must not run at all.
      EXPECT_EQ(run.stops, c.cancel ? 1 : 0);
    }
  }
}

TEST(StatementRun, ACancelledTaskStartsNoStatementAndAStreamCancelledAtItsEndFails) {
  std::vector<std::string> steps;
  FakeRun run(steps);
  CancelToken token;
  // Cancelled before the run begins, unlike `cancel_first`, which cancels from within the
  // statement.
  token.cancel();
  EXPECT_EQ(error_of([&] { kit::execute_statement(run, "SELECT 1", std::nullopt, OpContext(token)); }),
            kit::kCancelled);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "statement"), 0);
  EXPECT_EQ(run.stops, 0);  // nothing was running to stop

  // Every row had been handed on when the cancel came: the export must not
  // be written from them, the user was told the work stopped.
  std::vector<std::string> more;
  FakeRun late(more);
  late.cancel_first = true;
  NoSink sink;
  CancelToken live;
  EXPECT_EQ(error_of([&] { kit::stream_statement(late, "SELECT 1", std::nullopt, sink, OpContext(live)); }),
            kit::kCancelled);
}

TEST(CancelScope, StopsOnlyWhileItLives) {
  CancelToken token;
  int stops = 0, ends = 0;
  {
    // The first callback answers a cancel, the second runs when the scope is destroyed, so `ends`
    // is still 0 inside the block and 1 after it.
    kit::CancelScope scope(
        token, [&] { ++stops; }, [&] { ++ends; });
    EXPECT_EQ(ends, 0);
  }
  EXPECT_EQ(ends, 1);
  token.cancel();
  EXPECT_EQ(stops, 0);  // a late cancel never reaches the next statement
}

}  // namespace
}  // namespace tw::test
