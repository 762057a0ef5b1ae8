// Import into the PostgreSQL test server: a CSV in batches (one COPY each)
// into a new table (a duplicate key and a value its column cannot take
// named by row, every other row of their batch kept), then into the
// existing table, a batch run inside a transaction the tab holds, values
// that COPY's format must escape, and a table with a rule.
#include <gtest/gtest.h>

#include "io/import_run.hpp"
#include "postgres_fixture.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

class PostgresImport : public PostgresTest {};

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
  for (std::size_t i = 0; i < texts.size(); ++i) {
    batch.add_row({json::Value(static_cast<int>(i + 1)), json::Value(texts[i]), json::Value("0x00ff5c0a"),
                   json::parse(R"({"big": 12345678901234567890})"), json::Value(1.5)});
  }
  batch.add_row({json::Value(100), json::Value(), json::Value(), json::Value(), json::Value()});
  db::BatchOutcome out = driver_->insert_rows("v", batch, std::nullopt, std::nullopt, OpContext{});
  EXPECT_EQ(out.inserted, batch.size());
  EXPECT_TRUE(out.failures.empty());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(scalar("SELECT t FROM v WHERE id = " + std::to_string(i + 1)), texts[i]) << i;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM v WHERE b = '\\x00ff5c0a'::bytea AND n = 1.5 AND "
                   "j = '{\"big\": 12345678901234567890}'::jsonb"),
            std::to_string(texts.size()));
  EXPECT_EQ(scalar("SELECT count(*) FROM v WHERE id = 100 AND t IS NULL AND b IS NULL AND j IS NULL AND n IS NULL"),
            "1");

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

}  // namespace
}  // namespace tw::test
