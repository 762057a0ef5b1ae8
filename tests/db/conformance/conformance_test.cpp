// The cases every driver must pass (see conformance.hpp): row edits by key
// (empty, NULL, binary and 64-bit keys), result column names, 64-bit values
// both ways, cancelling on the server, editor tabs that keep their own
// sessions, and column renames that keep data while a drop-and-add does not,
// also when a new column takes the renamed column's name.
#include <chrono>
#include <future>
#include <thread>

#include "app/text_scan.hpp"
#include "db/common/session_texts.hpp"
#include "db/conformance/conformance.hpp"

namespace tw::test::conformance {
namespace {

using namespace std::chrono_literals;

// How long a case waits for what it checks before it fails. Only a fault
// makes a case wait this long: each wait ends as soon as its condition holds.
constexpr auto kPatience = 30s;

// Blocking. True once `condition` holds, polling until `kPatience` passed.
bool eventually(const std::function<bool()>& condition) {
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// One statement run on a thread of its own under its own token, so that the
// test can act while it runs. Cancels and waits for it on destruction.
class Running {
 public:
  Running(DbDriver& driver, std::string sql, OptText tab)
      : done_(std::async(std::launch::async, [&driver, sql = std::move(sql), tab = std::move(tab), token = token_] {
          return driver.execute_query(sql, std::nullopt, std::nullopt, std::nullopt, OpContext(token, tab));
        })) {}
  ~Running() {
    token_.cancel();
    if (done_.valid()) done_.wait();
  }

  void cancel() { token_.cancel(); }
  //! Blocking, at most `patience`. True once the driver call has returned.
  bool ended(std::chrono::milliseconds patience = kPatience) {
    return done_.wait_for(patience) == std::future_status::ready;
  }
  //! Non-blocking. True while the driver call has not returned.
  bool still_running() { return done_.wait_for(0s) != std::future_status::ready; }
  //! The call's answer, or its exception; only after `ended()`.
  QueryResult get() { return done_.get(); }

 private:
  CancelToken token_;
  std::future<QueryResult> done_;
};

// The text of the `DbError` that `call` threw; "(no error)" when it threw none.
std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const DbError& e) {
    return e.message();
  }
  return "(no error)";
}

// The keys of a JSON object, in order.
std::vector<std::string> keys_of(const json::Value& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// The table definition as the table editor sends back a table it loaded:
// every column carries the name it was loaded under.
TableDefinition as_loaded(TableDefinition def) {
  for (auto& c : def.columns) c.originalName = c.name;
  return def;
}

const TableColumn& column_named(const TableDefinition& def, const std::string& name) {
  for (const auto& c : def.columns) {
    if (c.name == name) return c;
  }
  throw std::runtime_error("no column " + name);
}

// --- row edits by key ---------------------------------------------------------

// Without a condition the UPDATE would change every row of the table.
TEST_P(DriverConformance, EmptyKeyIsRefusedAndChangesNothing) {
  TW_SKIP_UNLESS_APPLIES(Case::EmptyKey);
  const auto& d = dialect();
  backend().setup("CREATE TABLE ek (id " + d.int64 + " PRIMARY KEY, v " + d.text + ");\n" +
                  "INSERT INTO ek VALUES (1, 'a'), (2, 'b')");
  // Refused by the driver with a text that names the missing key, not by
  // the server choking on a WHERE without a condition.
  try {
    driver().update_row("ek", json::parse("{}"), "v", json::Value("x"), std::nullopt, std::nullopt, OpContext{});
    ADD_FAILURE() << "an update without key values ran";
  } catch (const DbError& e) {
    EXPECT_NE(text::ascii_lower(e.what()).find("key"), std::string::npos) << e.what();
  }
  EXPECT_EQ(rows("SELECT id, v FROM ek ORDER BY id").dump(), R"([{"id":1,"v":"a"},{"id":2,"v":"b"}])");
}

TEST_P(DriverConformance, NullKeyMatchesIsNullAndChangesOneRow) {
  TW_SKIP_UNLESS_APPLIES(Case::NullKey);
  const auto& d = dialect();
  backend().setup("CREATE TABLE nk (n " + d.int64 + ", k " + d.int64 + ", v " + d.text + ");\n" +
                  "INSERT INTO nk VALUES (1, NULL, 'a'), (2, 1, 'b'), (3, NULL, 'c')");
  struct KeyCase {
    const char* key;
    const char* rows_after;
  };
  const KeyCase cases[] = {
      {R"({"n":3,"k":null})", R"([{"n":1,"k":null,"v":"a"},{"n":2,"k":1,"v":"b"},{"n":3,"k":null,"v":"x"}])"},
      {R"({"k":1})", R"([{"n":1,"k":null,"v":"a"},{"n":2,"k":1,"v":"x"},{"n":3,"k":null,"v":"x"}])"},
  };
  for (const auto& c : cases) {
    RowChangeResult r =
        driver().update_row("nk", json::parse(c.key), "v", json::Value("x"), std::nullopt, std::nullopt, OpContext{});
    EXPECT_EQ(r.affectedRows, 1u) << c.key;
    EXPECT_EQ(rows("SELECT n, k, v FROM nk ORDER BY n").dump(), c.rows_after) << c.key;
  }
}

// The grid shows a byte key as "0x…" and sends that text back as the key.
TEST_P(DriverConformance, BinaryKeyGivenAsHexMatchesItsRow) {
  TW_SKIP_UNLESS_APPLIES(Case::BinaryKey);
  const auto& d = dialect();
  backend().setup("CREATE TABLE bk (k " + d.bytes_key + " PRIMARY KEY, v " + d.text + ");\n" +
                  "INSERT INTO bk VALUES (" + d.bytes_literal("00ff10") + ", 'a'), (" + d.bytes_literal("00ff11") +
                  ", 'b')");
  json::Value shown = rows("SELECT k, v FROM bk ORDER BY v");
  ASSERT_EQ(shown.dump(), R"([{"k":"0x00ff10","v":"a"},{"k":"0x00ff11","v":"b"}])");
  for (const char* key : {"0x00ff10", "0x00FF11"}) {
    json::Value pks = json::Value::object();
    pks["k"] = key;
    RowChangeResult r = driver().update_row("bk", pks, "v", json::Value(std::string("set by ") + key), std::nullopt,
                                            std::nullopt, OpContext{});
    EXPECT_EQ(r.affectedRows, 1u) << key;
  }
  EXPECT_EQ(rows("SELECT k, v FROM bk ORDER BY k").dump(),
            R"([{"k":"0x00ff10","v":"set by 0x00ff10"},{"k":"0x00ff11","v":"set by 0x00FF11"}])");
}

// --- result column names --------------------------------------------------------

// Every column keeps its own value: a repeated name is numbered, the same
// text in `columns` and in the row keys.
TEST_P(DriverConformance, DuplicateColumnNamesAreNumberedAndEachKeepsItsValue) {
  TW_SKIP_UNLESS_APPLIES(Case::DuplicateNames);
  QueryResult r = run("SELECT 1 AS a, 2 AS b, 3 AS a");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"a", "b", "a (2)"}));
  json::Value row = json::parse(r.rows.joined()).at(0);
  EXPECT_EQ(keys_of(row), (std::vector<std::string>{"a", "b", "a (2)"}));
  EXPECT_EQ(row.dump(), R"j({"a":1,"b":2,"a (2)":3})j");
}

// A name that is not UTF-8 is shown with U+FFFD for each bad sequence, and
// the same text is the row key, so the grid finds each cell by its column.
TEST_P(DriverConformance, NonUtf8ColumnNameIsTheSameTextInColumnsAndRows) {
  TW_SKIP_UNLESS_APPLIES(Case::NonUtf8Names);
  backend().setup(dialect().non_utf8_column_table);
  QueryResult r = run("SELECT * FROM odd");
  const std::string shown = "a\xEF\xBF\xBD";
  EXPECT_EQ(r.columns, (std::vector<std::string>{shown}));
  json::Value row = json::parse(r.rows.joined()).at(0);
  EXPECT_EQ(keys_of(row), (std::vector<std::string>{shown}));
}

// --- 64-bit values --------------------------------------------------------------

// 2^53 + 1 is the first integer a double cannot hold: a value that passes
// through one on the way comes back as its neighbour.
TEST_P(DriverConformance, Wide64BitValuesAreReadAndWrittenExactly) {
  TW_SKIP_UNLESS_APPLIES(Case::Wide64);
  const auto& d = dialect();
  const bool has_u = d.uint64.has_value();
  backend().setup("CREATE TABLE w (id " + d.int64 + " PRIMARY KEY, s " + d.int64 + (has_u ? ", u " + *d.uint64 : "") +
                  ");\n" + "INSERT INTO w VALUES (9007199254740992, -9223372036854775808" + (has_u ? ", 0" : "") +
                  "), (9007199254740993, 9007199254740993" + (has_u ? ", 18446744073709551615" : "") + ")");
  const std::string select = std::string("SELECT id, s") + (has_u ? ", u" : "") + " FROM w ORDER BY id";
  auto expect_rows = [&](const std::vector<std::vector<std::string>>& want, const char* when) {
    json::Value got = rows(select);
    ASSERT_EQ(got.size(), want.size()) << when;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i]["id"].dump(), want[i][0]) << when;
      EXPECT_EQ(got[i]["s"].dump(), want[i][1]) << when;
      if (has_u) {
        EXPECT_EQ(got[i]["u"].dump(), want[i][2]) << when;
      }
    }
  };
  expect_rows({{"9007199254740992", "-9223372036854775808", "0"},
               {"9007199254740993", "9007199254740993", "18446744073709551615"}},
              "as stored");

  // Written back through update_row, the 64-bit key picking one of two
  // neighbouring rows.
  auto update = [&](std::int64_t id, const char* column, json::Value value) {
    json::Value pks = json::Value::object();
    pks["id"] = id;
    EXPECT_EQ(driver().update_row("w", pks, column, value, std::nullopt, std::nullopt, OpContext{}).affectedRows, 1u)
        << id << " " << column;
  };
  update(9007199254740993, "s", json::Value(std::numeric_limits<std::int64_t>::min()));
  update(9007199254740992, "s", json::Value(std::int64_t{9007199254740993}));
  if (has_u) update(9007199254740992, "u", json::Value(std::numeric_limits<std::uint64_t>::max()));
  expect_rows({{"9007199254740992", "9007199254740993", "18446744073709551615"},
               {"9007199254740993", "-9223372036854775808", "18446744073709551615"}},
              "after update_row");

  json::Value data = json::Value::object();
  data["id"] = std::int64_t{9007199254740995};
  data["s"] = std::numeric_limits<std::int64_t>::max();
  if (has_u) data["u"] = std::uint64_t{9007199254740993};
  EXPECT_EQ(driver().insert_row("w", data, std::nullopt, std::nullopt, OpContext{}).affectedRows, 1u);
  expect_rows({{"9007199254740992", "9007199254740993", "18446744073709551615"},
               {"9007199254740993", "-9223372036854775808", "18446744073709551615"},
               {"9007199254740995", "9223372036854775807", "9007199254740993"}},
              "after insert_row");
}

// --- cancel -----------------------------------------------------------------------

// A cancel stops the statement on the server, not only the wait for it,
// and the editor answers it with the one text every driver gives.
TEST_P(DriverConformance, CancelStopsTheStatementOnTheServerAndTheNextOneRuns) {
  TW_SKIP_UNLESS_APPLIES(Case::ServerCancel);
  {
    Running slow(driver(), dialect().long_statement, std::nullopt);
    ASSERT_TRUE(eventually([&] { return backend().long_statement_running(); })) << "the long statement never ran";
    slow.cancel();
    ASSERT_TRUE(slow.ended()) << "the cancelled statement did not end";
    EXPECT_EQ(failure_of([&] { slow.get(); }), kit::kCancelled);
  }
  EXPECT_TRUE(eventually([&] { return !backend().long_statement_running(); })) << "still running on the server";
  EXPECT_EQ(rows("SELECT 1 AS one").dump(), R"([{"one":1}])");
}

// Work behind a tab waits for the tab's statement before it: cancelled
// while it waits it answers the cancelled text, and after the longest wait
// the busy text, while the statement it waited for runs on.
TEST_P(DriverConformance, WorkBehindABusyTabAnswersCancelledOrBusy) {
  TW_SKIP_UNLESS_APPLIES(Case::TabBusy);
  Running slow(driver(), dialect().long_statement, "A");
  ASSERT_TRUE(eventually([&] { return backend().long_statement_running(); })) << "the long statement never ran";
  {
    Running waiting(driver(), "SELECT 1 AS one", "A");
    EXPECT_TRUE(waiting.still_running()) << "the second statement of the tab did not wait";
    waiting.cancel();
    ASSERT_TRUE(waiting.ended());
    EXPECT_EQ(failure_of([&] { waiting.get(); }), kit::kCancelled);
  }
  {
    Running waiting(driver(), "SELECT 1 AS one", "A");
    ASSERT_TRUE(waiting.ended(kit::kSessionWait + kPatience));
    EXPECT_EQ(failure_of([&] { waiting.get(); }), kit::kSessionBusy);
  }
  EXPECT_TRUE(slow.still_running());
  slow.cancel();
  ASSERT_TRUE(slow.ended());
  EXPECT_EQ(failure_of([&] { slow.get(); }), kit::kCancelled);
  EXPECT_EQ(rows("SELECT 1 AS one", "A").dump(), R"([{"one":1}])");
  driver().release_session("A");
}

// --- editor tabs ----------------------------------------------------------------

// Each tab has a server session of its own: another tab's ROLLBACK does not
// end this tab's transaction, and its uncommitted change is its own.
TEST_P(DriverConformance, TabsKeepTheirOwnTransactions) {
  TW_SKIP_UNLESS_APPLIES(Case::TabTransactions);
  const auto& d = dialect();
  backend().setup("CREATE TABLE tt (id " + d.int64 + " PRIMARY KEY, v " + d.text + ");\n" +
                  "INSERT INTO tt VALUES (1, 'old')");
  const std::string read = "SELECT v FROM tt WHERE id = 1";
  run(d.begin, "A");
  run("UPDATE tt SET v = 'A' WHERE id = 1", "A");
  try {
    run(d.rollback, "B");
  } catch (const DbError&) {
    // B has no transaction; a server may refuse the ROLLBACK for that.
  }
  EXPECT_EQ(rows(read, "A").dump(), R"([{"v":"A"}])");
  EXPECT_EQ(rows(read, "B").dump(), R"([{"v":"old"}])");
  run(d.commit, "A");
  EXPECT_EQ(rows(read).dump(), R"([{"v":"A"}])");
  driver().release_session("A");
  driver().release_session("B");
  EXPECT_EQ(rows(read, "A").dump(), R"([{"v":"A"}])");
}

TEST_P(DriverConformance, TabDoesNotWaitForAnotherTabsLongStatement) {
  TW_SKIP_UNLESS_APPLIES(Case::TabParallel);
  Running slow(driver(), dialect().long_statement, "A");
  ASSERT_TRUE(eventually([&] { return backend().long_statement_running(); })) << "the long statement never ran";
  Running quick(driver(), "SELECT 1 AS one", "B");
  ASSERT_TRUE(quick.ended()) << "tab B waited for tab A";
  EXPECT_EQ(quick.get().rows.joined(), R"([{"one":1}])");
  EXPECT_TRUE(slow.still_running());
  slow.cancel();
  ASSERT_TRUE(slow.ended());
  EXPECT_EQ(failure_of([&] { slow.get(); }), kit::kCancelled);
  driver().release_session("A");
  driver().release_session("B");
}

// --- column rename against drop-and-add -------------------------------------------

TEST_P(DriverConformance, RenameKeepsDataWhileDropAndAddStartsEmpty) {
  TW_SKIP_UNLESS_APPLIES(Case::ColumnRename);
  const auto& d = dialect();
  backend().setup("CREATE TABLE rn (id " + d.int64 + " PRIMARY KEY, note " + d.text + ", qty " + d.int64 + ");\n" +
                  "INSERT INTO rn VALUES (1, 'n1', 10), (2, 'n2', 20)");
  const std::string all = "SELECT * FROM rn ORDER BY id";

  // Drop `note` and add `fresh` at its place: nothing of `note` goes into it.
  TableDefinition old = as_loaded(driver().get_table_definition("rn", std::nullopt, std::nullopt, OpContext{}));
  TableDefinition neu = old;
  TableColumn fresh = column_named(old, "qty");
  fresh.name = "fresh";
  fresh.originalName.reset();
  neu.columns[1] = fresh;
  driver().alter_table(old, neu, OpContext{});
  EXPECT_EQ(rows(all).dump(), R"([{"id":1,"fresh":null,"qty":10},{"id":2,"fresh":null,"qty":20}])");

  // Rename `qty` to `amount` and move it before `fresh` in one save.
  old = as_loaded(driver().get_table_definition("rn", std::nullopt, std::nullopt, OpContext{}));
  neu = old;
  TableColumn amount = column_named(old, "qty");
  amount.name = "amount";
  neu.columns = {column_named(old, "id"), amount, column_named(old, "fresh")};
  driver().alter_table(old, neu, OpContext{});
  EXPECT_EQ(rows(all).dump(), R"([{"id":1,"amount":10,"fresh":null},{"id":2,"amount":20,"fresh":null}])");
}

// The editor renames `b` to `c` and adds a new `b` in front of it in one
// save: `c` keeps `b`'s data and the new `b` starts empty, whichever of the
// two the definition lists first. The columns are read by name, so a kind
// that appends new columns at the end answers the same rows.
TEST_P(DriverConformance, RenamedColumnKeepsItsDataWhenANewColumnTakesItsName) {
  TW_SKIP_UNLESS_APPLIES(Case::RenameBesideNewColumn);
  const auto& d = dialect();
  backend().setup("CREATE TABLE rb (id " + d.int64 + " PRIMARY KEY, b " + d.text + ");\n" +
                  "INSERT INTO rb VALUES (1, 'b1'), (2, 'b2')");
  TableDefinition old = as_loaded(driver().get_table_definition("rb", std::nullopt, std::nullopt, OpContext{}));
  TableColumn renamed = column_named(old, "b");
  renamed.name = "c";
  TableColumn added = column_named(old, "b");
  added.originalName.reset();
  added.isNullable = true;
  TableDefinition neu = old;
  neu.columns = {column_named(old, "id"), added, renamed};
  driver().alter_table(old, neu, OpContext{});
  EXPECT_EQ(rows("SELECT id, b, c FROM rb ORDER BY id").dump(),
            R"([{"id":1,"b":null,"c":"b1"},{"id":2,"b":null,"c":"b2"}])");
}

// A new column placed between two others lands there when the driver reports
// that it keeps the order given, and after the existing columns when it
// reports that it does not (the table editor then offers no place for it).
TEST_P(DriverConformance, ANewColumnLandsWhereTheCapabilitiesSay) {
  TW_SKIP_UNLESS_APPLIES(Case::NewColumnPlace);
  const auto& d = dialect();
  backend().setup("CREATE TABLE np (id " + d.int64 + " PRIMARY KEY, b " + d.text + ")");
  TableDefinition old = as_loaded(driver().get_table_definition("np", std::nullopt, std::nullopt, OpContext{}));
  TableColumn added = column_named(old, "b");
  added.name = "a";
  added.originalName.reset();
  added.isNullable = true;
  TableDefinition neu = old;
  neu.columns = {column_named(old, "id"), added, column_named(old, "b")};
  driver().alter_table(old, neu, OpContext{});
  std::vector<std::string> names;
  for (const auto& c : driver().get_table_definition("np", std::nullopt, std::nullopt, OpContext{}).columns)
    names.push_back(c.name);
  const std::vector<std::string> expected = driver().capabilities().columnOrder
                                                ? std::vector<std::string>{"id", "a", "b"}
                                                : std::vector<std::string>{"id", "b", "a"};
  EXPECT_EQ(names, expected);
}

// --- what a driver can do ---------------------------------------------------------

// The record the driver reports at connect is what it does: an operation it
// says it lacks answers a text (the front end does not offer it), never a
// success that changed nothing.
TEST_P(DriverConformance, WhatTheCapabilitiesLeaveOutIsRefusedWithAText) {
  const DriverCapabilities c = driver().capabilities();
  auto refusal = [](const std::function<void()>& call) -> std::string {
    try {
      call();
    } catch (const DbError& e) {
      return e.message();
    }
    return "";
  };
  TableDefinition table;
  table.name = "tw_none";
  struct Check {
    const char* what;
    bool offered;
    std::function<void()> call;
  } checks[] = {
      {"createTable", c.createTable, [&] { driver().create_table(table, OpContext{}); }},
      {"alterTable", c.alterTable, [&] { driver().alter_table(table, table, OpContext{}); }},
      {"routines", c.routines,
       [&] { driver().get_routine_definition("tw_none", "procedure", std::nullopt, std::nullopt, OpContext{}); }},
      {"views", c.views, [&] { driver().get_view_definition("tw_none", std::nullopt, std::nullopt, OpContext{}); }},
  };
  for (const auto& check : checks) {
    if (check.offered) continue;
    EXPECT_NE(refusal(check.call), "") << check.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverConformance, ::testing::ValuesIn(entry_params()), entry_name);

}  // namespace
}  // namespace tw::test::conformance
