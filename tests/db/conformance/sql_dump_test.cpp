// The SQL export of a table as a dump: the table's names and values are as
// hostile as the server allows (every dialect's quote characters, a
// statement break in a value, backslashes, control characters, bytes that
// hold quotes and NUL, a value of no bytes), and the dump, run on the
// server after the rows were deleted, must give back exactly the rows it
// was written from.
#include "db/conformance/conformance.hpp"
#include "io/export_run.hpp"
#include "support/test_support.hpp"

namespace tw::test::conformance {
namespace {

TEST_P(DriverConformance, SqlDumpOfHostileNamesAndValuesLoadsBackTheSameRows) {
  TW_SKIP_UNLESS_APPLIES(Case::SqlDump);
  std::optional<db::Dialect> d = driver().sql_dialect();
  ASSERT_TRUE(d) << "an SQL driver names its dialect";
  const std::string table = "we`ird \"t\" ]; --";
  const std::string id = "i`d\"]", text = "v al';--", bytes = "b[]", flag = "f";
  const std::string t = d->identifier(table);
  backend().setup("CREATE TABLE " + t + " (" + d->identifier(id) + " " + dialect().int64 + " PRIMARY KEY, " +
                  d->identifier(text) + " " + dialect().text + ", " + d->identifier(bytes) + " " + dialect().bytes_key +
                  ", " + d->identifier(flag) + " " + dialect().boolean + ")");
  // Values go in bound (insert_row), so the fixture does not lean on the
  // literal writer under test.
  const std::vector<json::Value> rows_in = {
      {{id, 1}, {text, "O'Brien');DROP TABLE x;--"}, {flag, true}},
      {{id, 2}, {text, "back\\slash \\' \"q\" ;\nline\r\x1a end é ☃"}, {flag, false}},
      {{id, 3}, {text, nullptr}, {flag, nullptr}},
  };
  for (const auto& r : rows_in) driver().insert_row(table, r, std::nullopt, std::nullopt, OpContext{});
  backend().setup("UPDATE " + t + " SET " + d->identifier(bytes) + " = " + dialect().bytes_literal("00ff275c0a22") +
                  " WHERE " + d->identifier(id) + " = 1");
  // No bytes at all, which is not NULL.
  backend().setup("UPDATE " + t + " SET " + d->identifier(bytes) + " = " + dialect().bytes_literal("") + " WHERE " +
                  d->identifier(id) + " = 2");

  const std::string read = "SELECT * FROM " + t + " ORDER BY 1";
  json::Value before = rows(read);
  ASSERT_EQ(before.size(), 3u);

  TempDir dir;
  ExportConfig cfg;
  cfg.sourceType = "table";
  cfg.sourceName = table;
  cfg.outputFormat = "sql";
  cfg.outputPath = (dir / "dump.sql").string();
  io::export_data(driver(), cfg, std::nullopt, OpContext{});
  const std::string dump = read_text_file(dir / "dump.sql");

  backend().setup("DELETE FROM " + t);
  ASSERT_EQ(rows(read).size(), 0u);
  backend().setup(dump);
  EXPECT_EQ(rows(read), before) << dump;
}

}  // namespace
}  // namespace tw::test::conformance
