// Import and export against the MariaDB test server: a CSV in batches into
// a new and an existing table, workbook numbers to their last digit, a dump
// of hostile names and values (quotes, backslashes, NUL, bytes) that loads
// back as the same rows, edge values that go back as they were, and exports
// that must not be written from part of a result.
#include <gtest/gtest.h>

#include "io/export_run.hpp"
#include "io/import_run.hpp"
#include "io/io_fixture.hpp"
#include "mariadb_fixture.hpp"
#include "support/row_log.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

class MariaDbImportExport : public MariaDbTest {
 protected:
  //! Exports every row of the table `name` of the test's database to
  //! `path` in `format` ("csv", "sql", "excel").
  void export_table(const std::string& name, const std::string& format, const std::string& path) {
    ExportConfig cfg;
    cfg.connectionId = "c";
    cfg.sourceType = "table";
    cfg.sourceName = name;
    cfg.catalog = db_;
    cfg.outputFormat = format;
    cfg.outputPath = path;
    io::export_data(*driver_, cfg, std::nullopt, OpContext{});
  }

  //! Runs a dump's statements one by one on the admin connection.
  void load_dump(const std::string& dump) {
    std::size_t start = 0;
    while (start < dump.size()) {
      std::size_t end = dump.find(";\n", start);
      ASSERT_NE(end, std::string::npos);
      exec(dump.substr(start, end - start));
      start = end + 2;
    }
  }
};

TEST_F(MariaDbImportExport, CsvIntoNewAndExistingTablesInBatches) {
  TempDir dir;
  std::string csv = "id,name\n";
  for (int i = 1; i <= 1234; ++i) csv += std::to_string(i) + ",\"n\\" + std::to_string(i) + "\"\n";
  csv += "7,duplicate\n";
  write_text_file(dir / "p.csv", csv);
  ImportConfig cfg;
  cfg.connectionId = "c";
  cfg.filePath = (dir / "p.csv").string();
  cfg.targetTable = "pe`ople";
  cfg.catalog = db_;
  cfg.columnMappings = {{"id", "id"}, {"name", "na`me"}};
  cfg.columnTypes = {{"id", "INT PRIMARY KEY"}, {"name", "VARCHAR(40)"}};
  cfg.hasHeader = true;
  std::vector<json::Value> events;
  io::import_data(*driver_, cfg, "r1", [&](const std::string& p) { events.push_back(json::parse(p)); });
  EXPECT_EQ(events.back()["successCount"], 1234);
  EXPECT_EQ(events.back()["errorCount"], 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM `pe``ople`"), "1234");
  EXPECT_EQ(scalar("SELECT `na``me` FROM `pe``ople` WHERE id = 5"), "n\\5");

  // Into the existing table: the types are not used again.
  write_text_file(dir / "more.csv", "id,name\n5000,x\n");
  cfg.filePath = (dir / "more.csv").string();
  events.clear();
  io::import_data(*driver_, cfg, "r2", [&](const std::string& p) { events.push_back(json::parse(p)); });
  EXPECT_EQ(events.back()["successCount"], 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM `pe``ople`"), "1235");
}

// A number of more digits than a double keeps lands in a DECIMAL and a
// TEXT column as the file writes it; one a double keeps, as that number.
TEST_F(MariaDbImportExport, WorkbookNumbersKeepEveryDigit) {
  exec("CREATE TABLE nums (k INT AUTO_INCREMENT PRIMARY KEY, d DECIMAL(40, 20), n NUMERIC(40, 20), t TEXT)");
  ImportConfig cfg;
  cfg.connectionId = "c";
  cfg.filePath = (workbook_fixtures() / "digits.xlsx").string();
  cfg.targetTable = "nums";
  cfg.catalog = db_;
  cfg.columnMappings = {{"d", "d"}, {"n", "n"}, {"t", "t"}};
  cfg.hasHeader = true;
  std::vector<json::Value> events;
  io::import_data(*driver_, cfg, "r1", [&](const std::string& p) { events.push_back(json::parse(p)); });
  EXPECT_EQ(events.back()["successCount"], 5);
  EXPECT_EQ(rows("SELECT CAST(d AS CHAR) AS d, CAST(n AS CHAR) AS n, t FROM nums ORDER BY k"), json::parse(R"([
    {"d":"12345678901234567890.50000000000000000000","n":"12345678901234567890.50000000000000000000",
     "t":"12345678901234567890.5"},
    {"d":"0.12345678901234567891","n":"0.12345678901234567891","t":"0.12345678901234567891"},
    {"d":"0.10000000000000000000","n":"0.10000000000000000000","t":"0.1"},
    {"d":"3.14000000000000000000","n":"3.14000000000000000000","t":"3.14"},
    {"d":"-0.00250000000000000000","n":"-0.00250000000000000000","t":"-0.0025"}])"));
}

// A procedure that selects twice answers two result sets; an export writes
// one, so it is refused and the file it would replace stays as it was.
TEST_F(MariaDbImportExport, AnExportOfTwoResultSetsIsRefusedAndWritesNothing) {
  exec("CREATE PROCEDURE two() BEGIN SELECT 1 AS a; SELECT 2 AS b; END");
  exec("CREATE PROCEDURE one() BEGIN SELECT 1 AS a; END");
  TempDir dir;
  write_text_file(dir / "out.csv", "kept\n");
  ExportConfig cfg;
  cfg.connectionId = "c";
  cfg.sourceType = "query";
  cfg.query = "CALL two()";
  cfg.catalog = db_;
  cfg.outputFormat = "csv";
  cfg.outputPath = (dir / "out.csv").string();
  try {
    io::export_data(*driver_, cfg, std::nullopt, OpContext{});
    ADD_FAILURE() << "exported";
  } catch (const DbError& e) {
    EXPECT_EQ(e.message(),
              "The statement answers more than one result set, and an export writes one: export each result on its "
              "own");
  }
  EXPECT_EQ(read_text_file(dir / "out.csv"), "kept\n");
  // The session is in step again: one result set, and its closing status.
  cfg.query = "CALL one()";
  io::export_data(*driver_, cfg, std::nullopt, OpContext{});
  EXPECT_EQ(read_text_file(dir / "out.csv"), "a\n1\n");
}

// A stream cut short by a cancel ends in the cancel, never as though the
// rows handed on were the whole result (an export would write them). The
// result is small enough to have reached the client whole before the
// cancel, so the server's kill finds nothing to stop.
TEST_F(MariaDbImportExport, ACancelledStreamFailsAsCancelled) {
  struct CancellingSink : RowLog {
    CancelToken token;
    CancellingSink() {
      on_row = [this](std::size_t) { token.cancel(); };
    }
  } sink;
  try {
    driver_->stream_query("SELECT seq FROM seq_1_to_4000", std::nullopt, std::nullopt, std::nullopt, sink,
                          OpContext(sink.token));
    ADD_FAILURE() << "streamed " << sink.rows << " rows";
  } catch (const DbError& e) {
    EXPECT_EQ(e.message(), "Query cancelled by user");
  }
  EXPECT_LT(sink.rows, 4000u);
  EXPECT_EQ(scalar("SELECT 1"), "1");
  EXPECT_EQ(rows("SELECT 2 AS x"), json::parse(R"([{"x":2}])"));
}

TEST_F(MariaDbImportExport, ADumpOfHostileNamesAndValuesLoadsBackTheSameRows) {
  exec("CREATE TABLE `we``ird ; --` (`i``d` INT, `v al` TEXT, b VARBINARY(8))");
  exec(
      "INSERT INTO `we``ird ; --` VALUES (1, 'O\\'Brien\\\\\\'); DROP TABLE x; --', 0x00FF275C),"
      " (2, CONCAT('nul', CHAR(0), 'end\\n\\r', CHAR(26)), NULL)");
  TempDir dir;
  export_table("we`ird ; --", "sql", (dir / "dump.sql").string());
  std::string dump = read_text_file(dir / "dump.sql");
  const std::string q = "SELECT `i``d`, `v al`, HEX(`v al`) AS h, HEX(b) AS hb FROM `we``ird ; --` ORDER BY 1";
  json::Value before = rows(q);

  exec("CREATE TABLE copy_target LIKE `we``ird ; --`");
  exec("DROP TABLE `we``ird ; --`");
  exec("RENAME TABLE copy_target TO `we``ird ; --`");
  load_dump(dump);
  EXPECT_EQ(rows(q), before);
  EXPECT_EQ(before.size(), 2u);
}

// A 0 in an AUTO_INCREMENT column (stored under NO_AUTO_VALUE_ON_ZERO) goes
// back as 0 from a dump of a table with no other column that needs the
// script's settings: without them the server numbered the row anew.
TEST_F(MariaDbImportExport, ADumpKeepsAZeroInAnAutoIncrementColumn) {
  exec("CREATE TABLE numbered (id INT AUTO_INCREMENT PRIMARY KEY, d DOUBLE)");
  exec("SET @kept_mode = @@SESSION.sql_mode");
  exec("SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO'");
  exec("INSERT INTO numbered VALUES (0, 1.5), (5, 2.5)");
  exec("SET SESSION sql_mode = @kept_mode");
  TempDir dir;
  export_table("numbered", "sql", (dir / "dump.sql").string());
  exec("DELETE FROM numbered");
  load_dump(read_text_file(dir / "dump.sql"));
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(id, ':', d ORDER BY id) FROM numbered"), "0:1.5,5:2.5");
  EXPECT_EQ(scalar("SELECT @@SESSION.sql_mode = @kept_mode"), "1") << "the script's settings undone";
}

// Values whose cells the server once read back as another value or not at
// all: the largest floats (their shortest text is past them, out of range
// for a strict server) and the zero year (the grid's 0, which the server
// reads as the year 2000 from a text). A dump, a CSV import of the export
// and each cell written back as the grid shows it keep every row as it was.
TEST_F(MariaDbImportExport, EdgeFloatsAndTheZeroYearGoBackAsTheyWere) {
  exec("CREATE TABLE edge (id INT PRIMARY KEY, f FLOAT, y YEAR)");
  exec("INSERT INTO edge VALUES (1, 3.4028234e38, 0), (2, -3.4028234e38, 2024), (3, 1.5, 1901), (4, NULL, NULL)");
  const std::string q = "SELECT id, HEX(CAST(f AS DOUBLE)) AS f, CAST(y AS CHAR) AS y FROM edge ORDER BY id";
  const json::Value before = rows(q);
  ASSERT_EQ(before[0]["y"], "0000");
  TempDir dir;
  for (const char* format : {"sql", "csv"})
    export_table("edge", format, (dir / (std::string("edge.") + format)).string());

  exec("DELETE FROM edge");
  load_dump(read_text_file(dir / "edge.sql"));
  EXPECT_EQ(rows(q), before) << "the dump";

  exec("DELETE FROM edge");
  ImportConfig in;
  in.connectionId = "c";
  in.filePath = (dir / "edge.csv").string();
  in.targetTable = "edge";
  in.catalog = db_;
  in.columnMappings = {{"id", "id"}, {"f", "f"}, {"y", "y"}};
  in.hasHeader = true;
  std::vector<json::Value> events;
  io::import_data(*driver_, in, "r1", [&](const std::string& p) { events.push_back(json::parse(p)); });
  EXPECT_EQ(events.back()["errorCount"], 0) << json::write_compact(events.back()["logs"]);
  EXPECT_EQ(rows(q), before) << "the CSV import";

  const json::Value shown = rows("SELECT id, f, y FROM edge ORDER BY id");
  for (const auto& row : shown) {
    for (const char* column : {"f", "y"}) {
      driver_->update_row("edge", {{"id", row["id"]}}, column, row[column], db_, {}, none_);
    }
  }
  EXPECT_EQ(rows(q), before) << "the row edits";
}

}  // namespace
}  // namespace tw::test
