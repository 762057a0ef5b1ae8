// Import into the PostgreSQL test server: a CSV in batches (one COPY each)
// into a new table (a duplicate key and a value its column cannot take
// named by row, every other row of their batch kept), then into the
// existing table, workbook numbers to their last digit, a table exported
// to a workbook back into its columns, the file's values of an identity
// column, a batch run inside a transaction the tab holds, values that
// COPY's format must escape, and a table with a rule; one COPY held over
// many batches, where a bad row in any batch is named and every other row
// stays.
#include <gtest/gtest.h>

#include <algorithm>

#include "io/export_run.hpp"
#include "io/import_run.hpp"
#include "io/io_fixture.hpp"
#include "postgres_fixture.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

class PostgresImport : public PostgresTest {
 protected:
  // Rows 1..n of table v (id, t text, b bytea, j jsonb, n numeric), row i
  // with text `texts[i - 1]`, the same bytes, document and number, then
  // row 100 all NULL.
  static void add_every_kind(db::RowBatch& batch, const std::vector<std::string>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      batch.add_row({json::Value(static_cast<int>(i + 1)), json::Value(texts[i]), json::Value("0x00ff5c0a"),
                     json::parse(R"({"big": 12345678901234567890})"), json::Value(1.5)});
    }
    batch.add_row({json::Value(100), json::Value(), json::Value(), json::Value(), json::Value()});
  }
  // Checks that the rows `add_every_kind` wrote are stored as they stand.
  void expect_every_kind_stored(const std::vector<std::string>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(scalar("SELECT t FROM v WHERE id = " + std::to_string(i + 1)), texts[i]) << i;
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM v WHERE b = '\\x00ff5c0a'::bytea AND n = 1.5 AND "
                     "j = '{\"big\": 12345678901234567890}'::jsonb"),
              std::to_string(texts.size()));
    EXPECT_EQ(scalar("SELECT count(*) FROM v WHERE id = 100 AND t IS NULL AND b IS NULL AND j IS NULL AND n IS NULL"),
              "1");
  }
};

TEST_F(PostgresImport, CsvIntoNewAndExistingTablesInBatches) {
  TempDir dir;
  std::string csv = "id,name,score\n";
  for (int i = 1; i <= 6000; ++i) csv += std::to_string(i) + ",\"O'n\\" + std::to_string(i) + "\"," + "1.5\n";
  csv += "7,duplicate,2\n";
  csv += "9000,bad score,abc\n";
  write_text_file(dir / "p.csv", csv);
  ImportConfig cfg;
  cfg.connectionId = "c";
  cfg.filePath = (dir / "p.csv").string();
  cfg.targetTable = "pe\"ople";
  cfg.schema = "public";
  cfg.columnMappings = {{"id", "id"}, {"name", "na\"me"}, {"score", "score"}};
  cfg.columnTypes = {{"id", "INTEGER PRIMARY KEY"}, {"name", "TEXT"}, {"score", "NUMERIC(6, 2)"}};
  cfg.hasHeader = true;
  std::vector<json::Value> events;
  io::import_data(*driver_, cfg, "r1", [&](const std::string& p) { events.push_back(json::parse(p)); });
  const json::Value& last = events.back();
  EXPECT_EQ(last["successCount"], 6000);
  EXPECT_EQ(last["errorCount"], 2);
  std::string logs = last["logs"].dump();
  EXPECT_NE(logs.find("Row 6001 Error: "), std::string::npos) << logs;
  EXPECT_NE(logs.find("Row 6002 Error: "), std::string::npos) << logs;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM \"pe\"\"ople\""), "6000");
  EXPECT_EQ(scalar("SELECT \"na\"\"me\" FROM \"pe\"\"ople\" WHERE id = 5"), "O'n\\5");
  EXPECT_EQ(scalar("SELECT SUM(score) FROM \"pe\"\"ople\""), "9000.00");

  write_text_file(dir / "more.csv", "id,name,score\n7000,x,3\n");
  cfg.filePath = (dir / "more.csv").string();
  events.clear();
  io::import_data(*driver_, cfg, "r2", [&](const std::string& p) { events.push_back(json::parse(p)); });
  EXPECT_EQ(events.back()["successCount"], 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM \"pe\"\"ople\""), "6001");
}

// A number of more digits than a double keeps lands in a numeric and a
// text column as the file writes it; one a double keeps, as that number.
TEST_F(PostgresImport, WorkbookNumbersKeepEveryDigit) {
  exec("CREATE TABLE nums (k SERIAL PRIMARY KEY, d NUMERIC, n NUMERIC(40, 20), t TEXT)");
  ImportConfig cfg;
  cfg.connectionId = "c";
  cfg.filePath = (workbook_fixtures() / "digits.xlsx").string();
  cfg.targetTable = "nums";
  cfg.schema = "public";
  cfg.columnMappings = {{"d", "d"}, {"n", "n"}, {"t", "t"}};
  cfg.hasHeader = true;
  std::vector<json::Value> events;
  io::import_data(*driver_, cfg, "r1", [&](const std::string& p) { events.push_back(json::parse(p)); });
  EXPECT_EQ(events.back()["successCount"], 5);
  EXPECT_EQ(rows("SELECT d::text AS d, n::text AS n, t FROM nums ORDER BY k"), json::parse(R"([
    {"d":"12345678901234567890.5","n":"12345678901234567890.50000000000000000000","t":"12345678901234567890.5"},
    {"d":"0.12345678901234567891","n":"0.12345678901234567891","t":"0.12345678901234567891"},
    {"d":"0.1","n":"0.10000000000000000000","t":"0.1"},
    {"d":"3.14","n":"3.14000000000000000000","t":"3.14"},
    {"d":"-0.0025","n":"-0.00250000000000000000","t":"-0.0025"}])"));
}

// A table exported to a workbook goes back into a table of its columns as
// it was, by COPY and (a table with a rule) by INSERTs: a BIGINT past 2^53
// that a double holds is a number cell written with an exponent
// ("-9.223372036854776E+18"), which an integer column takes as the whole
// number it is; one a double does not hold is a text cell.
TEST_F(PostgresImport, AnExportedWorkbookGoesBackIntoItsTable) {
  exec(
      "CREATE TABLE src (id int PRIMARY KEY, i8 bigint, n numeric, f8 float8, t text);"
      "INSERT INTO src VALUES (1, -9223372036854775808, -9223372036854775808, 1e16, '1e16'),"
      "(2, 1152921504606846976, 1152921504606846976, 1e22, 'x'), (3, 10000000000000000, 1e16, -0.5, 'w'),"
      "(4, 9007199254740993, 12345678901234567890, 1.5, 'y'), (5, 15, 15, 15, '15'), (6, NULL, NULL, NULL, 'z');"
      "CREATE TABLE copied (LIKE src INCLUDING ALL); CREATE TABLE ruled (LIKE src INCLUDING ALL);"
      "CREATE TABLE seen (id int); CREATE RULE log AS ON INSERT TO ruled DO ALSO INSERT INTO seen VALUES (NEW.id)");
  TempDir dir;
  ExportConfig out;
  out.connectionId = "c";
  out.sourceType = "table";
  out.sourceName = "src";
  out.outputFormat = "excel";
  out.outputPath = (dir / "src.xlsx").string();
  io::export_data(*driver_, out, std::nullopt, OpContext{});
  for (const char* table : {"copied", "ruled"}) {
    ImportConfig cfg;
    cfg.connectionId = "c";
    cfg.filePath = out.outputPath;
    cfg.targetTable = table;
    cfg.schema = "public";
    cfg.columnMappings = {{"id", "id"}, {"i8", "i8"}, {"n", "n"}, {"f8", "f8"}, {"t", "t"}};
    cfg.hasHeader = true;
    std::vector<json::Value> events;
    io::import_data(*driver_, cfg, table, [&](const std::string& p) { events.push_back(json::parse(p)); });
    EXPECT_EQ(events.back()["successCount"], 6) << table << ": " << events.back()["logs"].dump();
    EXPECT_EQ(scalar(std::string("SELECT count(*) FROM (SELECT * FROM src EXCEPT SELECT * FROM ") + table + ") d"), "0")
        << table;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM seen"), "6");
}

// A file that gives an identity column GENERATED ALWAYS its values (the
// CSV export of such a table) goes in with them, by COPY and (a table with
// a rule) by INSERTs alike; a bad row among them is named by its own fault.
TEST_F(PostgresImport, AnIdentityColumnTakesTheFilesValuesAndABadRowItsOwnFault) {
  TempDir dir;
  write_text_file(dir / "ids.csv", "id,a\n7,1\n8,x\n9,3\n");
  exec(
      "CREATE TABLE copied (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, a int);"
      "CREATE TABLE ruled (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, a int); CREATE TABLE seen (id int);"
      "CREATE RULE log AS ON INSERT TO ruled DO ALSO INSERT INTO seen VALUES (NEW.id)");
  for (const char* table : {"copied", "ruled"}) {
    ImportConfig cfg;
    cfg.connectionId = "c";
    cfg.filePath = (dir / "ids.csv").string();
    cfg.targetTable = table;
    cfg.schema = "public";
    cfg.columnMappings = {{"id", "id"}, {"a", "a"}};
    cfg.hasHeader = true;
    std::vector<json::Value> events;
    io::import_data(*driver_, cfg, table, [&](const std::string& p) { events.push_back(json::parse(p)); });
    const std::string logs = events.back()["logs"].dump();
    EXPECT_EQ(events.back()["successCount"], 2) << table << ": " << logs;
    EXPECT_NE(logs.find("Row 2 Error: error returned from database: invalid input syntax for type integer"),
              std::string::npos)
        << table << ": " << logs;
    EXPECT_EQ(scalar(std::string("SELECT string_agg(id || ':' || a, ',' ORDER BY id) FROM ") + table), "7:1,9:3")
        << table;
  }
  EXPECT_EQ(scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM seen"), "7,9");
}

TEST_F(PostgresImport, ABatchInsideTheTabsTransactionLeavesItOpen) {
  exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  const OptText tab = std::string("tab-1");
  run("BEGIN", std::nullopt, std::nullopt, tab);
  run("INSERT INTO t VALUES (1, 'mine')", std::nullopt, std::nullopt, tab);
  db::RowBatch batch;
  batch.columns = {"id", "v"};
  batch.add_rows({{2, "a"}, {1, "dup"}, {3, json::Value()}});
  db::BatchOutcome out = driver_->insert_rows("t", batch, std::nullopt, std::nullopt, OpContext(CancelToken(), tab));
  EXPECT_EQ(out.inserted, 2u);
  ASSERT_EQ(out.failures.size(), 1u);
  EXPECT_EQ(out.failures[0].index, 1u);
  EXPECT_NE(out.failures[0].message.find("duplicate key"), std::string::npos) << out.failures[0].message;
  // Nothing is visible outside the tab's transaction until it commits.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t"), "0");
  run("COMMIT", std::nullopt, std::nullopt, tab);
  EXPECT_EQ(rows("SELECT id, v FROM t ORDER BY id"),
            json::parse(R"([{"id":1,"v":"mine"},{"id":2,"v":"a"},{"id":3,"v":null}])"));
}

// The bulk path carries every value as it stands: the characters that
// delimit its fields and rows, a backslash before a letter, the text
// "\N", NULL, bytes typed as hex, a document; a bad row in a batch still
// fails alone, by name, after the batch is rerun row by row.
TEST_F(PostgresImport, EveryValueArrivesAsItStandsAndABadRowIsNamed) {
  exec("CREATE TABLE v (id int PRIMARY KEY, t text, b bytea, j jsonb, n numeric)");
  db::RowBatch batch;
  batch.columns = {"id", "t", "b", "j", "n"};
  const std::vector<std::string> texts = {"tab\there", "line\nfeed", "cr\rlf\r\n", "back\\slash \\n \\N", "\\N",
                                          "\\.",       "",           "ünï ☃",      "'quoted' \"twice\""};
  add_every_kind(batch, texts);
  db::BatchOutcome out = driver_->insert_rows("v", batch, std::nullopt, std::nullopt, OpContext{});
  EXPECT_EQ(out.inserted, batch.size());
  EXPECT_TRUE(out.failures.empty());
  expect_every_kind_stored(texts);

  db::RowBatch more;
  more.columns = {"id", "n"};
  more.add_rows({{200, "1"}, {201, "not a number"}, {202, std::string("nul\0byte", 8)}, {203, "3"}});
  out = driver_->insert_rows("v", more, std::nullopt, std::nullopt, OpContext{});
  EXPECT_EQ(out.inserted, 2u);
  ASSERT_EQ(out.failures.size(), 2u);
  EXPECT_EQ(out.failures[0].index, 1u);
  EXPECT_NE(out.failures[0].message.find("invalid input syntax for type numeric"), std::string::npos)
      << out.failures[0].message;
  EXPECT_EQ(out.failures[1].index, 2u);
  EXPECT_EQ(scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM v WHERE id >= 200"), "200,203");
}

// A table with a rule takes its rows as INSERTs, so the rule applies to
// imported rows as to typed ones (a COPY would pass it by).
TEST_F(PostgresImport, ATableWithARuleSeesItsRuleApplied) {
  exec(
      "CREATE TABLE target (id int, v text); CREATE TABLE audit (id int);"
      "CREATE RULE log AS ON INSERT TO target DO ALSO INSERT INTO audit VALUES (NEW.id)");
  db::RowBatch batch;
  batch.columns = {"id", "v"};
  batch.add_rows({{1, "a"}, {2, "b"}});
  EXPECT_EQ(driver_->insert_rows("target", batch, std::nullopt, std::nullopt, OpContext{}).inserted, 2u);
  EXPECT_EQ(scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM audit"), "1,2");
}

// A stream of batches of two rows each into a keyed table: one COPY holds
// them all, so a bad row anywhere voids it, and every held batch is rerun
// (by COPYs around the rows the server names, those rows alone). Each case
// puts bad rows in some batches: a key already in the table, or the key of
// the row before in the same stream; each batch's outcome names exactly
// its bad rows, and every good row is stored once.
TEST_F(PostgresImport, AStreamedCopyNamesEachBadRowAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::size_t batches;
    std::vector<std::size_t> bad_rows;  // 0-based over the whole stream
    bool repeat_previous = false;       // a bad row takes the key of the row before it
  };
  const std::vector<Case> cases = {
      {"none bad", 6, {}},
      {"first row of the first batch", 6, {0}},
      {"one in the middle", 6, {7}},
      {"last row of the last batch", 6, {11}},
      {"first and last batch", 6, {1, 10}},
      {"several batches, two in a row", 8, {3, 4, 9, 14}},
      {"keys repeated within the stream", 6, {3, 5, 8}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DROP TABLE IF EXISTS s; CREATE TABLE s (id int PRIMARY KEY, v text)");
    exec("INSERT INTO s VALUES (-1, 'taken')");
    auto stream = driver_->open_batch_stream("s", {"id", "v"}, std::nullopt, std::nullopt, OpContext{});
    std::vector<db::BatchOutcome> outcomes;
    db::RowBatch batch;
    batch.columns = {"id", "v"};
    for (std::size_t b = 0; b < c.batches; ++b) {
      batch.clear();
      for (std::size_t r = 2 * b; r < 2 * b + 2; ++r) {
        const bool bad = std::find(c.bad_rows.begin(), c.bad_rows.end(), r) != c.bad_rows.end();
        const int id = !bad ? static_cast<int>(r) : c.repeat_previous ? static_cast<int>(r) - 1 : -1;
        batch.add_row({json::Value(id), json::Value("row\t" + std::to_string(id))});
      }
      for (auto& o : stream->add(batch)) outcomes.push_back(std::move(o));
    }
    for (auto& o : stream->finish()) outcomes.push_back(std::move(o));
    ASSERT_EQ(outcomes.size(), c.batches);
    std::size_t stored = 0;
    for (std::size_t b = 0; b < c.batches; ++b) {
      std::vector<std::size_t> failed;
      for (const auto& f : outcomes[b].failures) {
        failed.push_back(2 * b + f.index);
        EXPECT_NE(f.message.find("duplicate key"), std::string::npos) << f.message;
      }
      std::vector<std::size_t> expected;
      for (std::size_t r : c.bad_rows) {
        if (r / 2 == b) expected.push_back(r);
      }
      EXPECT_EQ(failed, expected) << "batch " << b;
      EXPECT_EQ(outcomes[b].inserted, 2 - expected.size()) << "batch " << b;
      stored += outcomes[b].inserted;
    }
    EXPECT_EQ(stored, 2 * c.batches - c.bad_rows.size());
    EXPECT_EQ(scalar("SELECT count(*) FROM s WHERE id >= 0"), std::to_string(stored));
    EXPECT_EQ(scalar("SELECT count(*) FROM s WHERE id >= 0 AND v = 'row\t' || id"), std::to_string(stored));
  }
}

// A batch rerun after a later batch of its COPY failed goes in again from
// the COPY text held for it: every value arrives as it stands, as on the
// first try.
TEST_F(PostgresImport, ABatchRerunFromItsHeldCopyKeepsEveryValue) {
  exec("CREATE TABLE v (id int PRIMARY KEY, t text, b bytea, j jsonb, n numeric)");
  const std::vector<std::string> texts = {
      "tab\there", "line\nfeed", "cr\rlf\r\n", "back\\slash \\n \\N", "\\N", "\\.", "", "ünï ☃", "N", "\\"};
  auto stream = driver_->open_batch_stream("v", {"id", "t", "b", "j", "n"}, std::nullopt, std::nullopt, OpContext{});
  db::RowBatch batch;
  batch.columns = {"id", "t", "b", "j", "n"};
  add_every_kind(batch, texts);
  EXPECT_TRUE(stream->add(batch).empty());  // held by the open COPY
  db::RowBatch bad;
  bad.columns = batch.columns;
  bad.add_rows({{200, "x", json::Value(), json::Value(), "not a number"}});
  EXPECT_TRUE(stream->add(bad).empty());
  std::vector<db::BatchOutcome> out = stream->finish();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].inserted, batch.size());
  EXPECT_TRUE(out[0].failures.empty());
  ASSERT_EQ(out[1].failures.size(), 1u);
  EXPECT_NE(out[1].failures[0].message.find("invalid input syntax for type numeric"), std::string::npos)
      << out[1].failures[0].message;
  expect_every_kind_stored(texts);
}

// Batches of more than a megabyte each are held over several blocks of
// memory, one batch across the seam of two; when the last batch fails,
// each earlier one is rerun from what was held and arrives whole.
TEST_F(PostgresImport, HeldBatchesOverSeveralBlocksAreRerunWhole) {
  exec("CREATE TABLE big (id int PRIMARY KEY, t text)");
  auto text_of = [](int id) {
    std::string t;
    for (int k = 0; k < 100; ++k) t += std::to_string(id) + "\t\\";
    return t;
  };
  auto stream = driver_->open_batch_stream("big", {"id", "t"}, std::nullopt, std::nullopt, OpContext{});
  db::RowBatch batch;
  batch.columns = {"id", "t"};
  std::vector<db::BatchOutcome> out;
  for (int b = 0; b < 2; ++b) {
    batch.clear();
    for (int id = b * 1500 + 1; id <= (b + 1) * 1500; ++id) batch.add_row({id, text_of(id)});
    for (auto& o : stream->add(batch)) out.push_back(std::move(o));
  }
  batch.clear();
  batch.add_rows({{5000, "fine"}, {1, "a duplicate key"}});
  for (auto& o : stream->add(batch)) out.push_back(std::move(o));
  for (auto& o : stream->finish()) out.push_back(std::move(o));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].inserted, 1500u);
  EXPECT_EQ(out[1].inserted, 1500u);
  EXPECT_EQ(out[2].inserted, 1u);
  ASSERT_EQ(out[2].failures.size(), 1u);
  EXPECT_EQ(out[2].failures[0].index, 1u);
  EXPECT_EQ(scalar("SELECT count(*) FROM big WHERE id <= 3000 AND t = repeat(id::text || E'\\t\\\\', 100)"), "3000");
  EXPECT_EQ(scalar("SELECT t FROM big WHERE id = 5000"), "fine");
}

// A CSV of three batches (25,000, 25,000 and 10,001 rows) goes in through
// one COPY; bad rows in the first, the middle and the last batch are each
// named with their row number and the server's text, every other row is
// stored, the counts are exact and the progress events keep their order.
TEST_F(PostgresImport, ALongCsvRunNamesBadRowsInAnyBatch) {
  TempDir dir;
  const std::size_t rows = 2 * io::kImportBatchRows + 10001;
  const std::vector<std::size_t> bad = {1, 30000, rows};  // 1-based rows
  std::string csv = "id,score\n";
  for (std::size_t i = 1; i <= rows; ++i) {
    const bool is_bad = std::find(bad.begin(), bad.end(), i) != bad.end();
    csv += std::to_string(i) + (is_bad ? ",bad\n" : ",1\n");
  }
  write_text_file(dir / "long.csv", csv);
  exec("CREATE TABLE long_run (id integer PRIMARY KEY, score integer)");
  ImportConfig cfg;
  cfg.connectionId = "c";
  cfg.filePath = (dir / "long.csv").string();
  cfg.targetTable = "long_run";
  cfg.columnMappings = {{"id", "id"}, {"score", "score"}};
  cfg.hasHeader = true;
  std::vector<json::Value> events;
  io::import_data(*driver_, cfg, "r1", [&](const std::string& p) { events.push_back(json::parse(p)); });
  const json::Value& last = events.back();
  EXPECT_EQ(last["message"], "Finished");
  EXPECT_EQ(last["successCount"], rows - bad.size());
  EXPECT_EQ(last["errorCount"], bad.size());
  std::vector<std::string> failures;
  for (const auto& line : last["logs"]) {
    const std::string text = line.get<std::string>();
    if (text.find(" Error: ") != std::string::npos) failures.push_back(text);
  }
  ASSERT_EQ(failures.size(), bad.size());
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(failures[i].rfind("Row " + std::to_string(bad[i]) + " Error: ", 0), 0u) << failures[i];
    EXPECT_NE(failures[i].find("invalid input syntax for type integer"), std::string::npos) << failures[i];
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM long_run WHERE score = 1"), std::to_string(rows - bad.size()));
  EXPECT_EQ(scalar("SELECT count(*) FROM long_run"), std::to_string(rows - bad.size()));
  // Every 100th row's event, in order, with counts that add up.
  std::uint64_t seen = 0, importing = 0;
  for (const auto& e : events) {
    if (e["message"] != "Importing...") continue;
    ++importing;
    const std::uint64_t current = e["current"].get<std::uint64_t>();
    EXPECT_GT(current, seen);
    EXPECT_EQ(e["successCount"].get<std::uint64_t>() + e["errorCount"].get<std::uint64_t>(), current);
    seen = current;
  }
  EXPECT_EQ(importing, (rows - 1) / 100 + 1 + ((rows - 1) % 100 != 0));
  EXPECT_EQ(seen, rows);
}

}  // namespace
}  // namespace tw::test
