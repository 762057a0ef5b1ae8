// The SQL export of a table as a dump: the table's names and values are as
// hostile as the server allows (every dialect's quote characters, a
// statement break in a value, backslashes, control characters, bytes that
// hold quotes and NUL, a value of no bytes), and the dump, run on the
// server after the rows were deleted, must give back exactly the rows it
// was written from.
#include <cctype>

#include "db/conformance/conformance.hpp"
#include "io/export_run.hpp"
#include "support/test_support.hpp"

namespace tw::test::conformance {
namespace {

// Exports `table` as an SQL dump into `dir` and answers the file's path.
std::string dump_table(DbDriver& driver, const std::string& table, const TempDir& dir) {
  ExportConfig cfg;
  cfg.sourceType = "table";
  cfg.sourceName = table;
  cfg.outputFormat = "sql";
  cfg.outputPath = (dir / "dump.sql").string();
  io::export_data(driver, cfg, std::nullopt, OpContext{});
  return cfg.outputPath;
}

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
  const std::string dump = read_text_file(dump_table(driver(), table, dir));

  backend().setup("DELETE FROM " + t);
  ASSERT_EQ(rows(read).size(), 0u);
  backend().setup(dump);
  EXPECT_EQ(rows(read), before) << dump;
}

// Each awkward value of the kind sits in a column of its own, in a row of
// its own (the other columns NULL or the server's), so a value that breaks
// the script also shows in the rows after it. The dump of the table is
// restored by the kind's own client into the emptied table, and every
// cell is compared by the server's own reading of it.
TEST_P(DriverConformance, SqlDumpOfAwkwardValuesRestoresWithTheKindsOwnClient) {
  TW_SKIP_UNLESS_APPLIES(Case::SqlDumpValues);
  const std::vector<DumpValue>& values = dialect().dump_values;
  ASSERT_FALSE(values.empty()) << "an entry to which the case applies names its awkward values";
  std::optional<db::Dialect> d = driver().sql_dialect();
  ASSERT_TRUE(d);
  const std::string table = "awkward";
  const std::string t = d->identifier(table);
  auto column = [&](std::size_t i) { return d->identifier("c" + std::to_string(i)); };
  std::string create = "CREATE TABLE " + t + " (" + d->identifier("id") + " " + dialect().int64 + " PRIMARY KEY";
  for (std::size_t i = 0; i < values.size(); ++i) create += ", " + column(i) + " " + values[i].column;
  backend().setup(create + ")");
  for (std::size_t i = 0; i < values.size(); ++i) {
    const DumpValue& v = values[i];
    if (!v.before.empty()) backend().setup(v.before);
    std::string id = std::to_string(i + 1);
    backend().setup(v.value.empty() ? "INSERT INTO " + t + " (" + d->identifier("id") + ") VALUES (" + id + ")"
                                    : "INSERT INTO " + t + " (" + d->identifier("id") + ", " + column(i) +
                                          ") VALUES (" + id + ", " + v.value + ")");
    if (!v.after.empty()) backend().setup(v.after);
  }
  auto native = [&](std::size_t i) {
    std::string item = values[i].native;
    for (std::size_t at = item.find("c"); at != std::string::npos; at = item.find("c", at + 1)) {
      bool word = (at == 0 || !std::isalnum(static_cast<unsigned char>(item[at - 1]))) &&
                  (at + 1 == item.size() || !std::isalnum(static_cast<unsigned char>(item[at + 1])));
      if (!word) continue;
      item.replace(at, 1, column(i));
      at += column(i).size() - 1;
    }
    return backend().texts("SELECT " + item + " FROM " + t + " ORDER BY " + d->identifier("id"));
  };
  std::vector<std::vector<std::optional<std::string>>> before;
  for (std::size_t i = 0; i < values.size(); ++i) {
    before.push_back(native(i));
    ASSERT_EQ(before.back().size(), values.size()) << values[i].what;
  }

  TempDir dir;
  const std::string path = dump_table(driver(), table, dir);
  const std::string dump = read_text_file(path);

  backend().setup("DELETE FROM " + t);
  auto failed = backend().restore_with_client(path);
  EXPECT_FALSE(failed) << *failed << "\n" << dump;
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(native(i), before[i]) << values[i].what << " (column " << column(i) << ")\n" << dump;
  }
}

}  // namespace
}  // namespace tw::test::conformance
