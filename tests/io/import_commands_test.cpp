// perform_import and perform_multi_import through the dispatcher on
// SQLite: the run id on every event, the batches, the checks that refuse a
// request before anything is created, and the rows that go in.
#include <gtest/gtest.h>

#include <mutex>

#include "db/sqlite/sqlite_driver.hpp"
#include "io/import_run.hpp"
#include "io/io_error.hpp"
#include "io_commands_fixture.hpp"

namespace tw::test {
namespace {

// A SQLite driver that records the size of every batch handed to it.
class BatchRecordingSqlite : public sqlite::SqliteDriver {
 public:
  using SqliteDriver::SqliteDriver;
  db::BatchOutcome insert_rows(std::string_view table_name, const db::RowBatch& batch, OptText catalog, OptText schema,
                               const OpContext& op) override {
    {
      std::lock_guard lock(mu_);
      sizes_.push_back(batch.size());
    }
    return SqliteDriver::insert_rows(table_name, batch, std::move(catalog), std::move(schema), op);
  }
  std::vector<std::size_t> sizes() {
    std::lock_guard lock(mu_);
    return sizes_;
  }

 private:
  std::mutex mu_;
  std::vector<std::size_t> sizes_;
};

// The `current` of every "Importing..." event, in order.
std::vector<std::uint64_t> progress_of(const std::vector<json::Value>& events) {
  std::vector<std::uint64_t> out;
  for (const auto& e : events) {
    if (e["message"] == "Importing...") {
      out.push_back(e["current"].get<std::uint64_t>());
      EXPECT_EQ(e["isFinished"], false);
    }
  }
  return out;
}

// The event rhythm of `n` rows: after rows 1, 101, 201, … and the last.
std::vector<std::uint64_t> rhythm(std::uint64_t n) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t k = 1; k <= n; ++k) {
    if ((k - 1) % 100 == 0 || k == n) out.push_back(k);
  }
  return out;
}

// Makes the SQLite connections that `registry` opens from now on record
// their batches; the answer holds the latest of them.
std::shared_ptr<std::shared_ptr<BatchRecordingSqlite>> record_batches(DriverRegistry& registry) {
  auto latest = std::make_shared<std::shared_ptr<BatchRecordingSqlite>>();
  registry.add(sqlite::kFacts, [latest](const ConnectionConfig& c) {
    *latest = std::make_shared<BatchRecordingSqlite>(sqlite::open_pool(c.host), c.host);
    return OpenedDriver{*latest, "Local"};
  });
  return latest;
}

json::Value csv_config(const std::string& path, const std::string& table, json::Value mappings,
                       json::Value types = json::Value::object(), bool header = true) {
  return {{"connectionId", "c1"},       {"filePath", path},     {"targetTable", table},
          {"columnMappings", mappings}, {"columnTypes", types}, {"hasHeader", header}};
}

TEST_F(IoCommandsTest, CsvIntoANewTableWithTypesAndTheRunIdOnEveryEvent) {
  auto recorder = record_batches(registry);
  open_sqlite("c1");
  std::string csv =
      "\xEF\xBB\xBF"
      "id,name,note\n";
  const std::uint64_t n = 2 * io::kImportBatchRows + 2000;
  for (std::uint64_t i = 1; i <= n; ++i) csv += std::to_string(i) + ",n" + std::to_string(i) + ",\"a,\"\"b\"\"\nc\"\n";
  auto path = write("people.csv", csv);
  auto events =
      import("perform_import", csv_config(path, "people", {{"id", "id"}, {"name", "full name"}, {"note", "note"}},
                                          {{"id", "INTEGER"}, {"name", "VARCHAR(20)"}}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["message"], "Starting import...");
  const auto& last = events.back();
  EXPECT_EQ(last["message"], "Finished");
  EXPECT_EQ(last["total"], n);
  EXPECT_EQ(last["successCount"], n);
  EXPECT_EQ(last["errorCount"], 0);
  EXPECT_EQ(last["failed"], false);
  // Progress after rows 1, 101, 201, … and the last one, never marked
  // finished, while the rows go in as full batches and the rest.
  EXPECT_EQ(progress_of(events), rhythm(n));
  EXPECT_EQ((*recorder)->sizes(), (std::vector<std::size_t>{io::kImportBatchRows, io::kImportBatchRows, 2000}));
  EXPECT_EQ(rows("c1", "SELECT count(*) AS n, typeof(id) AS t FROM people"),
            json::Value::parse(R"([{"n":)" + std::to_string(n) + R"(,"t":"integer"}])"));
  EXPECT_EQ(rows("c1", "SELECT `full name`, note FROM people WHERE id = 2"),
            json::Value::parse(R"([{"full name":"n2","note":"a,\"b\"\nc"}])"));
}

TEST_F(IoCommandsTest, LongRowsAreHandedOverInBatchesBoundedInBytes) {
  auto recorder = record_batches(registry);
  open_sqlite("c1");
  // Three rows pass the byte bound of a batch: the fourth starts the next.
  const std::string big(io::kImportBatchBytes / 3 + 1, 'x');
  std::string csv = "id,body\n";
  for (int i = 1; i <= 4; ++i) csv += std::to_string(i) + "," + big + "\n";
  auto path = write("long.csv", csv);
  auto events = import("perform_import", csv_config(path, "long_rows", {{"id", "id"}, {"body", "body"}}));
  EXPECT_EQ((*recorder)->sizes(), (std::vector<std::size_t>{3, 1}));
  EXPECT_EQ(progress_of(events), (std::vector<std::uint64_t>{1, 4}));
  EXPECT_EQ(events.back()["successCount"], 4);
  EXPECT_EQ(rows("c1", "SELECT count(*) AS n, min(length(body)) AS l FROM long_rows"),
            json::Value::parse(R"([{"n":4,"l":)" + std::to_string(big.size()) + "}]"));
}

TEST_F(IoCommandsTest, ProgressFollowsRowsOneHundredAndOneAndSoOnWithTheCountsOfThatRow) {
  auto recorder = record_batches(registry);
  open_sqlite("c1", "CREATE TABLE t (id INTEGER PRIMARY KEY)");
  for (std::uint64_t n : {0, 1, 2, 100, 101, 102, 250}) {
    SCOPED_TRACE(n);
    std::string csv = "id\n";
    for (std::uint64_t i = 1; i <= n; ++i) csv += std::to_string(i + 1000 * n) + "\n";
    auto events = import("perform_import", csv_config(write("t.csv", csv), "t", {{"id", "id"}}));
    EXPECT_EQ(progress_of(events), rhythm(n));
    EXPECT_EQ(events.back()["message"], "Finished");
    EXPECT_EQ(events.back()["current"], n);
  }
  // Each event counts the rows up to its own, although the rows went in as
  // one batch: row 150 repeats a key and fails.
  std::string csv = "id\n";
  for (int i = 1; i <= 250; ++i) csv += std::to_string(i == 150 ? 149 : i) + "\n";
  auto events = import("perform_import", csv_config(write("dup.csv", csv), "t", {{"id", "id"}}));
  // The log of each event holds the failure only once the event counts it.
  std::vector<std::vector<std::uint64_t>> seen;
  for (const auto& e : events) {
    if (e["message"] == "Importing...") {
      const bool logged = has_line(e["logs"].get<std::vector<std::string>>(), "Row 150 Error: ");
      seen.push_back({e["current"].get<std::uint64_t>(), e["total"].get<std::uint64_t>(),
                      e["successCount"].get<std::uint64_t>(), e["errorCount"].get<std::uint64_t>(), logged});
    }
  }
  EXPECT_EQ(seen, (std::vector<std::vector<std::uint64_t>>{
                      {1, 250, 1, 0, 0}, {101, 250, 101, 0, 0}, {201, 250, 200, 1, 1}, {250, 250, 249, 1, 1}}));
  EXPECT_EQ((*recorder)->sizes().back(), 250u);
}

TEST_F(IoCommandsTest, ANewTableGetsItsColumnsInTheFilesOrder) {
  open_sqlite("c1");
  auto path = write("order.csv", "zeta,alpha,mid,skipped\n1,2,3,4\n");
  auto events = import("perform_import",
                       csv_config(path, "ordered", {{"mid", "m"}, {"alpha", "a"}, {"zeta", "z"}, {"absent", "late"}}));
  EXPECT_EQ(events.back()["successCount"], 1);
  EXPECT_EQ(rows("c1", "SELECT name FROM pragma_table_info('ordered') ORDER BY cid"),
            json::Value::parse(R"([{"name":"z"},{"name":"a"},{"name":"m"},{"name":"late"}])"));
  // Without a header row, by column number.
  json::Value cfg = csv_config(write("n.csv", "1,2,3\n"), "numbered", {{"2", "c"}, {"+0", "a"}, {"1", "b"}},
                               json::Value::object(), false);
  import("perform_import", cfg);
  EXPECT_EQ(rows("c1", "SELECT name FROM pragma_table_info('numbered') ORDER BY cid"),
            json::Value::parse(R"([{"name":"a"},{"name":"b"},{"name":"c"}])"));
}

TEST_F(IoCommandsTest, WithoutHeaderKeysAreColumnNumbers) {
  open_sqlite("c1", "CREATE TABLE t (a TEXT, b TEXT)");
  auto path = write("t.CSV", "x;y;z\n1;2;3\n");
  json::Value cfg =
      csv_config(path, "t", {{"0", "a"}, {"+2", "b"}, {"-1", "a"}, {"", "b"}}, json::Value::object(), false);
  cfg["delimiter"] = ";";
  auto events = import("perform_import", cfg);
  EXPECT_EQ(events.back()["successCount"], 2);
  EXPECT_TRUE(has_line(last_logs(events), "Target table `t` already exists."));
  EXPECT_EQ(rows("c1", "SELECT a, b FROM t ORDER BY a"),
            json::Value::parse(R"([{"a":"1","b":"3"},{"a":"x","b":"z"}])"));
}

TEST_F(IoCommandsTest, FailedRowsAreCountedAndTheGoodOnesOfTheirBatchStay) {
  open_sqlite("c1", "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
  auto path = write("t.csv", "id,v\n1,a\n1,dup\n2,b\n");
  auto events = import("perform_import", csv_config(path, "t", {{"id", "id"}, {"v", "v"}}));
  const auto& last = events.back();
  EXPECT_EQ(last["successCount"], 2);
  EXPECT_EQ(last["errorCount"], 1);
  EXPECT_TRUE(has_line(last_logs(events), "Row 2 Error: "));
  EXPECT_EQ(rows("c1", "SELECT id, v FROM t ORDER BY id"),
            json::Value::parse(R"([{"id":1,"v":"a"},{"id":2,"v":"b"}])"));
}

// A CSV file writes NULL as an empty field, which no column of a type
// without texts (a number, a date, bytes, JSON) holds: such a field goes in
// as NULL, where it would fail the row (MariaDB, PostgreSQL) or store a text
// beside the column's values (SQLite). A column of texts, or without a
// declared type, keeps the empty text.
TEST_F(IoCommandsTest, AnEmptyFieldIsNullWhereTheColumnHoldsNoTexts) {
  open_sqlite("c1",
              "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, r REAL, b BLOB, d DATE, j JSON, s TEXT, u, "
              "v VARCHAR(5), k INTEGER NOT NULL)");
  auto path = write("t.csv", "id,n,r,b,d,j,s,u,v,k\n1,,,,,,,,,\n2,7,,,,,x,,,3\n");
  json::Value mappings = json::Value::object();
  for (const char* c : {"id", "n", "r", "b", "d", "j", "s", "u", "v", "k"}) mappings[c] = c;
  auto events = import("perform_import", csv_config(path, "t", mappings));
  EXPECT_EQ(events.back()["successCount"], 2);
  // A column that takes no NULL keeps the empty text the file holds.
  EXPECT_EQ(rows("c1",
                 "SELECT id, typeof(n) n, typeof(r) r, typeof(b) b, typeof(d) d, typeof(j) j, quote(s) s, quote(u) u, "
                 "quote(v) v, quote(k) k FROM t ORDER BY id"),
            json::Value::parse(
                R"([{"id":1,"n":"null","r":"null","b":"null","d":"null","j":"null","s":"''","u":"''","v":"''","k":"''"},
                    {"id":2,"n":"integer","r":"null","b":"null","d":"null","j":"null","s":"'x'","u":"''","v":"''","k":"3"}])"));
}

// What a CSV export writes for a REAL column's infinities and a BOOLEAN
// column's values comes back as those values, not as the texts.
TEST_F(IoCommandsTest, TheWordsOfARealsInfinitiesAndOfBooleansGoBackAsTheirValues) {
  open_sqlite("c1", "CREATE TABLE t (id INTEGER PRIMARY KEY, r REAL, b BOOLEAN)");
  auto path = write("t.csv", "id,r,b\n1,Infinity,true\n2,-Infinity,FALSE\n3,infinite,yes\n");
  auto events = import("perform_import", csv_config(path, "t", {{"id", "id"}, {"r", "r"}, {"b", "b"}}));
  EXPECT_EQ(events.back()["successCount"], 3);
  EXPECT_EQ(
      rows("c1", "SELECT typeof(r) || ' ' || quote(r) || ' ' || typeof(b) || ' ' || quote(b) AS v FROM t ORDER BY id"),
      json::Value::parse(R"([{"v":"real Inf integer 1"},{"v":"real -Inf integer 0"},)"
                         R"({"v":"text 'infinite' text 'yes'"}])"));
}

// The window maps an existing table's columns with the types its driver
// names them by, which the run does not use: a column without a declared
// type (""), PostgreSQL's "char", an array, a qualified name.
TEST(ImportColumnTypes, TheTypesServersNameTheirColumnsByPassAndNoOtherText) {
  for (const char* ok : {"TEXT", "VARCHAR(255)", "DECIMAL(10, 2)", "DOUBLE PRECISION", "INT UNSIGNED",
                         "timestamp(6) with time zone", "\"char\"", "integer[]", "numeric(10,2)[]", "public.mood",
                         "\"Mood\"", "character varying(20)", "int4[][]", "bit varying(5)"}) {
    EXPECT_NO_THROW(io::check_column_type(ok)) << ok;
  }
  for (const char* bad : {"TEXT); DROP TABLE x; --", "TEXT /* c */", "INT; DROP TABLE people", "\"a\\\" b\"",
                          "\"x\"; DROP", "'text'", "TEXT -- c", "\"a\nb\"", "int[1; 2]", "a..b", ""}) {
    EXPECT_THROW(io::check_column_type(bad), io::IoError) << bad;
  }
}

// The event payload, text for text: the record's members in order, then the
// run's two; every text escaped as the writer escapes it (a quote, a
// backslash, a line break, NUL and other control characters; UTF-8 as it
// is). A text of the record that is not UTF-8 fails the payload, as the
// round trip through a JSON value always made it fail.
TEST(ImportProgressPayload, TheMembersInOrderWithTheRunsTwoLast) {
  struct Case {
    ImportProgress p;
    std::string run_id;
    bool failed;
    std::string text;
  };
  ImportProgress plain{3, 1, 1, 0, false, "Importing...", {}};
  ImportProgress odd{0, 0, 0, 2, true, std::string("a \"b\" c\\d\r\ne\tf\x01g\0h", 18), {"Row 1 Error: é ☃", ""}};
  const std::vector<Case> cases = {
      {plain, "run-1", false,
       R"({"total":3,"current":1,"successCount":1,"errorCount":0,"isFinished":false,"message":"Importing...",)"
       R"("logs":[],"runId":"run-1","failed":false})"},
      {odd, "r\"2", true,
       R"({"total":0,"current":0,"successCount":0,"errorCount":2,"isFinished":true,)"
       R"("message":"a \"b\" c\\d\r\ne\tf\u0001g\u0000h","logs":["Row 1 Error: é ☃",""],"runId":"r\"2","failed":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(io::progress_payload(c.p, c.run_id, c.failed), c.text) << c.text;
  }
  ImportProgress bad = plain;
  bad.logs = {"Row 2 Error: \xff"};
  EXPECT_ANY_THROW(io::progress_payload(bad, "run-1", false));
  bad = plain;
  bad.message = "\xc3";
  EXPECT_ANY_THROW(io::progress_payload(bad, "run-1", false));
}

TEST_F(IoCommandsTest, AnExistingTablesTypesAsTheWindowMapsThemAreTaken) {
  open_sqlite("c1", "CREATE TABLE t (id INTEGER PRIMARY KEY, u, q \"char\")");
  auto path = write("t.csv", "id,u,q\n1,x,y\n");
  auto events = import("perform_import", csv_config(path, "t", {{"id", "id"}, {"u", "u"}, {"q", "q"}},
                                                    {{"id", "INTEGER"}, {"u", ""}, {"q", "\"char\""}}));
  EXPECT_EQ(events.back()["successCount"], 1);
  EXPECT_EQ(rows("c1", "SELECT u, q FROM t"), json::Value::parse(R"([{"u":"x","q":"y"}])"));
}

TEST_F(IoCommandsTest, ABadFileFailsBeforeTheTableIsCreated) {
  open_sqlite("c1");
  auto path = write("bad.csv", "a,b\n1,2\n1,2,3\n");
  auto events = import("perform_import", csv_config(path, "never", {{"a", "a"}}));
  const auto& last = events.back();
  EXPECT_EQ(last["failed"], true);
  EXPECT_EQ(last["isFinished"], true);
  EXPECT_EQ(last["message"], "Error: CSV error: record 3 has 3 fields, but the first record has 2");
  EXPECT_EQ(rows("c1", "SELECT count(*) AS n FROM sqlite_master WHERE name = 'never'"),
            json::Value::parse(R"([{"n":0}])"));
}

TEST_F(IoCommandsTest, RequestsThatMustNotStartAreRefusedWithoutAnEvent) {
  open_sqlite("c1");
  auto csv = write("ok.csv", "a\n1\n");
  auto txt = write("data.txt", "a\n1\n");
  struct Case {
    json::Value config;
    std::string error;
  } cases[] = {
      {csv_config(txt, "t", {{"a", "a"}}), "Unsupported file format"},
      {csv_config((dir / "missing.csv").string(), "t", {{"a", "a"}}),
       "File not found: " + (dir / "missing.csv").string()},
      {csv_config(dir.path().string() + "/", "t", {{"a", "a"}}), "Unsupported file format"},
      {csv_config(csv, "t", {{"a", "a"}}, {{"a", "TEXT); DROP TABLE x; --"}}),
       "Invalid column type: TEXT); DROP TABLE x; --"},
      {csv_config(csv, "t", {{"a", "a"}}, {{"a", "TEXT /* c */"}}), "Invalid column type: TEXT /* c */"},
      // One column cannot hold the values of two, whatever the file holds.
      {csv_config(csv, "t", {{"a", "x"}, {"b", "x"}}),
       "The file's columns `a` and `b` are both mapped to the column `x`: map each to a column of its own, or "
       "ignore one"},
      {csv_config(csv, "t", {{"a", "Name"}, {"b", ""}, {"c", "name"}}),
       "The file's columns `a` and `c` are both mapped to the column `name`: map each to a column of its own, or "
       "ignore one"},
      {csv_config(csv, "t", {{"0", "x"}, {"-1", "x"}, {"+3", "X"}}, json::Value::object(), false),
       "The file's columns `+3` and `0` are both mapped to the column `x`: map each to a column of its own, or "
       "ignore one"},
      {[&] {
         auto c = csv_config(csv, "t", {{"a", "a"}});
         c["delimiter"] = "\xc2\xa7";
         return c;
       }(),
       "The delimiter must be a single ASCII character"},
  };
  for (const auto& c : cases) {
    Answer a = call("perform_import", {{"config", c.config}}, "import");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.error);
  }
  std::lock_guard lock(shell->mu);
  EXPECT_TRUE(shell->events.empty());
}

// Columns left unmapped (an empty target) are ignored, never taken for
// two sources of one column.
TEST_F(IoCommandsTest, IgnoredColumnsDoNotShareATarget) {
  open_sqlite("c1");
  auto path = write("three.csv", "a,b,c\n1,2,3\n");
  auto events = import("perform_import", csv_config(path, "three", {{"a", ""}, {"b", ""}, {"c", "c"}}));
  EXPECT_EQ(events.back()["successCount"], 1);
  EXPECT_EQ(rows("c1", "SELECT * FROM three"), json::Value::parse(R"([{"c":"3"}])"));
}

TEST_F(IoCommandsTest, NotConnectedEndsInTheFatalEvent) {
  auto path = write("ok.csv", "a\n1\n");
  auto events = import("perform_import", csv_config(path, "t", {{"a", "a"}}));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["message"], "Error: Not connected");
  EXPECT_EQ(events[1]["logs"], json::Value::parse(R"(["Fatal Error: Not connected"])"));
  EXPECT_EQ(events[1]["failed"], true);
}

TEST_F(IoCommandsTest, WorkbookSheetIntoANewTableKeepsTypesAndIsoDates) {
  open_sqlite("c1");
  auto path = (workbook_fixtures() / "book.xlsx").string();
  json::Value cfg =
      csv_config(path, "people", {{"id", "id"}, {"name", "name"}, {"born", "born"}, {"ok", "ok"}}, {{"id", "INTEGER"}});
  cfg["sheetName"] = "People";
  auto events = import("perform_import", cfg);
  EXPECT_EQ(events.back()["successCount"], 3);
  EXPECT_EQ(rows("c1", "SELECT id, name, born, ok FROM people ORDER BY id"), json::Value::parse(R"([
    {"id":1,"name":"Ann","born":"2024-01-01","ok":"1"},
    {"id":2,"name":"O'Brien; DROP","born":"2024-05-06 12:00:00","ok":"0"},
    {"id":3,"name":"multi\nline","born":"","ok":"1"}])"));
}

// A number of more digits than a double keeps arrives as its digits: a
// TEXT column holds it as written, while SQLite's DECIMAL and NUMERIC
// columns make a number of it by their affinity, as they do of any text;
// numbers a double keeps arrive as numbers.
TEST_F(IoCommandsTest, WorkbookNumbersKeepTheirDigitsIntoATextColumn) {
  open_sqlite("c1", "CREATE TABLE nums (d DECIMAL(30, 10), n NUMERIC, t TEXT)");
  auto path = (workbook_fixtures() / "digits.xlsx").string();
  auto events = import("perform_import", csv_config(path, "nums", {{"d", "d"}, {"n", "n"}, {"t", "t"}}));
  EXPECT_EQ(events.back()["successCount"], 5);
  EXPECT_EQ(rows("c1", "SELECT t, typeof(t) AS tt, typeof(d) AS td, d = n AS same FROM nums ORDER BY rowid"),
            json::Value::parse(R"([
    {"t":"12345678901234567890.5","tt":"text","td":"real","same":1},
    {"t":"0.12345678901234567891","tt":"text","td":"real","same":1},
    {"t":"0.1","tt":"text","td":"real","same":1},
    {"t":"3.14","tt":"text","td":"real","same":1},
    {"t":"-0.0025","tt":"text","td":"real","same":1}])"));
  EXPECT_EQ(rows("c1", "SELECT d FROM nums WHERE rowid > 2 ORDER BY rowid"),
            json::Value::parse(R"([{"d":"0.1"},{"d":"3.14"},{"d":"-0.0025"}])"));
}

// The xls reader cannot tell formula, boolean and error cells or fractions
// of a second from other values, so an xls run says what it cannot import
// as it stands; a run of another workbook does not.
TEST_F(IoCommandsTest, AnXlsRunSaysWhichCellsItCannotReadAsTheyAre) {
  open_sqlite("c1");
  const std::string note = "Note: the .xls reader gives formula cells as empty, TRUE and FALSE as 1 and 0";
  for (const std::string ext : {"xls", "xlsx"}) {
    SCOPED_TRACE(ext);
    const std::string path = (workbook_fixtures() / ("book." + ext)).string();
    json::Value cfg = csv_config(path, "single_" + ext, {{"id", "id"}});
    cfg["sheetName"] = "People";
    auto single = import("perform_import", cfg);
    EXPECT_EQ(single.back()["successCount"], 3);
    EXPECT_EQ(has_line(last_logs(single), note), ext == "xls");
    json::Value multi = {
        {"connectionId", "c1"},
        {"filePath", path},
        {"sheetMappings", json::Value::parse(R"([{"sheetName":"People","targetTable":"multi_)" + ext + R"("}])")},
        {"hasHeader", true}};
    auto sheets = import("perform_multi_import", multi);
    EXPECT_EQ(sheets.back()["successCount"], 3);
    EXPECT_EQ(has_line(last_logs(sheets), note), ext == "xls");
  }
}

TEST_F(IoCommandsTest, MultiSheetImportCreatesTablesAndCountsSkippedRows) {
  open_sqlite("c1", "CREATE VIEW taken AS SELECT 1 AS x");
  auto path = (workbook_fixtures() / "book.xlsx").string();
  json::Value cfg = {{"connectionId", "c1"},
                     {"filePath", path},
                     {"sheetMappings", json::Value::parse(R"([{"sheetName":"People","targetTable":"people"},
                        {"sheetName":"Sales","targetTable":"sales"},{"sheetName":"Missing","targetTable":"m"}])")},
                     {"hasHeader", true}};
  auto events = import("perform_multi_import", cfg);
  EXPECT_EQ(events.front()["message"], "Starting multi-sheet import...");
  EXPECT_EQ(events.back()["total"], 253);
  EXPECT_EQ(events.back()["successCount"], 253);
  EXPECT_TRUE(has_line(last_logs(events), "Cannot read sheet 'Missing': Worksheet not found: Missing"));
  // The rhythm runs per sheet: rows 1 and 3 of People, then rows 1, 101,
  // 201 and 250 of Sales, counted on from People's.
  EXPECT_EQ(progress_of(events), (std::vector<std::uint64_t>{1, 3, 4, 104, 204, 253}));
  EXPECT_EQ(rows("c1", "SELECT count(*) AS n, CAST(sum(amount) AS INTEGER) AS s FROM sales"),
            json::Value::parse(R"([{"n":250,"s":31125}])"));

  // Without a header row the columns are col_0, col_1, …; a table that
  // cannot be created turns its rows into failures.
  cfg["hasHeader"] = false;
  cfg["sheetMappings"] = json::Value::parse(R"([{"sheetName":"People","targetTable":"raw"},
                                                {"sheetName":"People","targetTable":"bad\"name"}])");
  auto again = import("perform_multi_import", cfg);
  EXPECT_EQ(rows("c1", "SELECT col_0, col_4 FROM raw WHERE col_0 = 'id'"),
            json::Value::parse(R"([{"col_0":"id","col_4":"ok"}])"));
  EXPECT_EQ(again.back()["successCount"], 8);
  EXPECT_EQ(again.back()["errorCount"], 0);
  cfg["sheetMappings"] = json::Value::parse(R"([{"sheetName":"People","targetTable":"taken"}])");
  auto failed = import("perform_multi_import", cfg);
  EXPECT_EQ(failed.back()["errorCount"], 4);
  EXPECT_EQ(failed.back()["successCount"], 0);
}

// A header that names a column twice, or gives an empty cell a name
// already there, makes a column of each cell: no value of the sheet is
// dropped for another of the same name.
TEST_F(IoCommandsTest, MultiSheetHeadersOfOneNameKeepEveryColumn) {
  open_sqlite("c1");
  json::Value cfg = {{"connectionId", "c1"},
                     {"filePath", (workbook_fixtures() / "dupes.xlsx").string()},
                     {"sheetMappings", json::Value::parse(R"([{"sheetName":"D","targetTable":"d"}])")},
                     {"hasHeader", true}};
  auto events = import("perform_multi_import", cfg);
  EXPECT_EQ(events.back()["successCount"], 1);
  EXPECT_EQ(events.back()["errorCount"], 0);
  EXPECT_EQ(rows("c1", "SELECT * FROM d"),
            json::Value::parse(R"([{"a":"1","a_2":"2","col_2":"3","col_2_2":"4","A_3":"5"}])"));
}

// The import window keys its mapping by the preview's column names: a
// header naming a column twice, or leaving one empty, must still give each
// cell a key of its own, and each key's values must land in the column it
// is mapped to, as the preview shows them.
TEST_F(IoCommandsTest, EveryHeaderCellOfASingleTableImportIsAColumnOfItsOwn) {
  open_sqlite("c1");
  struct Case {
    std::string path;
    std::optional<std::string> sheet;
    std::vector<std::string> columns;
  };
  const std::vector<Case> cases = {
      {write("dupes.csv", "id,name,name,,city,Name\n1,Ann,Lee,x,Oslo,A\n2,Bob,,y,Rome,B\n"),
       std::nullopt,
       {"id", "name", "name_2", "col_3", "city", "Name_3"}},
      {(workbook_fixtures() / "dupes.xlsx").string(), "D", {"a", "a_2", "col_2", "col_2_2", "A_3"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    json::Value args = {{"path", c.path}};
    if (c.sheet) args["sheetName"] = *c.sheet;
    Answer a = call("get_file_preview", args, "import");
    ASSERT_TRUE(a.ok) << a.text;
    const auto preview = json::Value::parse(a.text);
    EXPECT_EQ(preview["columns"].get<std::vector<std::string>>(), c.columns);

    // Each key into a column of its own, named "t_" and its position.
    json::Value mappings = json::Value::object();
    for (std::size_t i = 0; i < c.columns.size(); ++i) mappings[c.columns[i]] = "t_" + std::to_string(i);
    const std::string table = "dup" + std::to_string(n++);
    json::Value cfg = csv_config(c.path, table, mappings);
    if (c.sheet) cfg["sheetName"] = *c.sheet;
    auto events = import("perform_import", cfg);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["successCount"], preview["rows"].size());
    EXPECT_EQ(events.back()["errorCount"], 0);

    // What is stored is what the preview showed, cell for cell.
    json::Value expected = json::Value::array();
    for (const auto& r : preview["rows"].get<std::vector<std::vector<std::string>>>()) {
      json::Value row = json::Value::object();
      for (std::size_t i = 0; i < r.size(); ++i) row["t_" + std::to_string(i)] = r[i];
      expected.push_back(std::move(row));
    }
    EXPECT_EQ(rows("c1", "SELECT * FROM " + table + " ORDER BY rowid"), expected);
  }
}

}  // namespace
}  // namespace tw::test
