// An export reads its rows as typed cells straight from the driver's
// decoder (`stream_query`), never as the grid's JSON; the files it writes
// must be, byte for byte, the files the same export writes from the grid's
// answer of the same statement (the result on show, stashed). A driver
// that tells each value's storage kind (SQLite) has its SQL written in
// those kinds both ways, as it always was streamed (pinned here). Each kind's
// table holds the values its decoder reads in a way of its own: every
// width of integer, the floating-point edges, decimals at their scale,
// bytes (none too), texts that need quotes in every format, dates, times,
// zones and documents, and NULL in every column.
#include <map>

#include "db/conformance/conformance.hpp"
#include "support/export_pair.hpp"

namespace tw::test::conformance {
namespace {

struct Column {
  std::string type;
  std::string value;  //!< an SQL literal or expression of the type
};

const std::string kText = R"('it''s "q", a;b')";

// Each kind's columns: a column type and a value its server takes.
const std::map<std::string, std::vector<Column>>& columns_by_kind() {
  static const std::map<std::string, std::vector<Column>> kinds = {
      {"sqlite",
       {{"INTEGER", "-9223372036854775808"},
        {"INTEGER", "'12abc'"},
        {"REAL", "0.1 + 0.2"},
        {"REAL", "9e999"},
        {"REAL", "-3.0"},
        {"", "1.0e15"},
        {"", "'plain'"},
        {"NUMERIC", "'12.50'"},
        {"TEXT", kText + " || char(10) || 'é ☃ 😀 _x0041_'"},
        {"TEXT", "CAST(X'610062' AS TEXT)"},
        {"TEXT", "CAST(X'ff61' AS TEXT)"},
        {"TEXT", "X'00ff'"},
        {"BLOB", "X'00ff275c0a22'"},
        {"BLOB", "X''"},
        {"BLOB", "'0x00ff'"},
        {"BLOB", "42"},
        {"BOOLEAN", "1"},
        {"BOOLEAN", "2"},
        {"DATE", "'2025-01-02'"},
        {"DATETIME", "'2025-01-02T03:04:05Z'"},
        {"JSON", R"('{"k": [1, 2.5, null]}')"}}},
      {"mariadb",
       {{"TINYINT(1)", "1"},
        {"TINYINT(1)", "-128"},
        {"INT ZEROFILL", "42"},
        {"BIGINT UNSIGNED", "18446744073709551615"},
        {"BIGINT", "-9223372036854775808"},
        {"BIT(12)", "b'101100000001'"},
        {"DOUBLE", "0.1 + 0.2"},
        {"DOUBLE", "1e300"},
        {"FLOAT", "0.1"},
        {"DECIMAL(30,10)", "-12345678901234567890.5"},
        {"YEAR", "2024"},
        {"DATE", "'2025-01-02'"},
        {"TIME(3)", "'-838:59:58.5'"},
        {"DATETIME(6)", "'2025-01-02 03:04:05.678901'"},
        {"TIMESTAMP(6) NULL", "'2025-01-02 03:04:05.678901'"},
        {"VARCHAR(60)", "CONCAT(" + kText + ", CHAR(10), 'é ☃ 😀 _x0041_ \\\\ back')"},
        {"VARBINARY(16)", "X'00ff275c0a22'"},
        {"BLOB", "X''"},
        {"JSON", R"('{"k": [1, 2.5, null], "s": "it''s"}')"},
        {"ENUM('x','y')", "'y'"},
        {"SET('a','b')", "'a,b'"}}},
      {"postgres",
       {{"INT2", "-32768"},
        {"INT8", "9223372036854775807"},
        {"FLOAT4", "0.1"},
        {"FLOAT8", "0.1::float8 + 0.2::float8"},
        {"FLOAT8", "'-0'"},
        {"FLOAT8", "'NaN'"},
        {"FLOAT8", "'-Infinity'"},
        {"FLOAT8", "1e16"},
        {"NUMERIC(12,2)", "12.50"},
        {"NUMERIC", "'Infinity'"},
        {"MONEY", "'-12.5'"},
        {"BOOL", "true"},
        {"BIT(5)", "B'10110'"},
        {"TEXT", kText + " || E'\\n' || 'é ☃ 😀 _x0041_ \\ back'"},
        {"BYTEA", "'\\x00ff275c0a22'"},
        {"BYTEA", "''"},
        {"UUID", "'8b0f1e4c-0000-4000-8000-000000000001'"},
        {"DATE", "'0044-03-15 BC'"},
        {"TIMESTAMP", "'2024-05-01 12:00:00.123456'"},
        {"TIMESTAMPTZ", "'2024-05-01 12:00:00.5+02'"},
        {"INTERVAL", "'1 day 02:03:04.5'"},
        {"JSONB", R"('{"k": [1, 2.5, null], "s": "it''s"}')"},
        {"INT4[]", "ARRAY[1, NULL, 3]"},
        {"TEXT[]", R"(ARRAY['a,b', 'c"d'])"},
        {"DATERANGE", "'[2024-01-01,2024-02-01)'"}}},
      {"sqlserver",
       {{"tinyint", "255"},
        {"bigint", "-9223372036854775808"},
        {"bit", "1"},
        {"decimal(38,0)", "99999999999999999999999999999999999999"},
        {"numeric(10,4)", "-12.5"},
        {"money", "922337203685477.5807"},
        {"smallmoney", "-214748.3648"},
        {"float", "'5e-324'"},
        {"float", "'-0'"},
        {"real", "'0.1'"},
        {"date", "'0001-01-01'"},
        {"time(7)", "'23:59:59.9999999'"},
        {"datetime", "'2024-01-15 23:59:59.997'"},
        {"smalldatetime", "'2079-06-06 23:59'"},
        {"datetime2(3)", "'2024-01-15 10:30:00.500'"},
        {"datetimeoffset(7)", "'2024-01-15 10:30:00.1234567 +05:30'"},
        {"uniqueidentifier", "'8B0F1E4C-0000-4000-8000-000000000001'"},
        {"nvarchar(60)", "N" + kText},
        {"nvarchar(60)", "N'é ☃ 😀 _x0041_'"},
        {"varbinary(16)", "0x00FF275C0A22"},
        {"varbinary(16)", "0x"}}},
  };
  return kinds;
}

// The SQL a streamed export writes of the table, for the kinds whose
// decoder tells each value's storage kind.
const std::map<std::string, std::string>& told_sql_by_kind() {
  static const std::map<std::string, std::string> kinds = {
      {"sqlite",
       "INSERT INTO `cells` (`id`, `c0`, `c1`, `c2`, `c3`, `c4`, `c5`, `c6`, `c7`, `c8`, `c9`, `c10`, `c11`, `c12`, "
       "`c13`, `c14`, `c15`, `c16`, `c17`, `c18`, `c19`, `c20`) VALUES (1, -9223372036854775808, '12abc', "
       "0.30000000000000004, 9e999, -3.0, 1000000000000000.0, 'plain', 12.5, 'it''s \"q\", a;b\né ☃ 😀 _x0041_', "
       "CAST(X'610062' AS TEXT), CAST(X'ff61' AS TEXT), X'00ff', X'00ff275c0a22', X'', '0x00ff', 42, 1, 2, "
       "'2025-01-02', '2025-01-02T03:04:05Z', '{\"k\": [1, 2.5, null]}');\n"
       "INSERT INTO `cells` (`id`, `c0`, `c1`, `c2`, `c3`, `c4`, `c5`, `c6`, `c7`, `c8`, `c9`, `c10`, `c11`, `c12`, "
       "`c13`, `c14`, `c15`, `c16`, `c17`, `c18`, `c19`, `c20`) VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
       "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);\n"},
  };
  return kinds;
}

TEST_P(DriverConformance, AnExportOfCellsWritesTheFilesTheGridsAnswerWrites) {
  auto kind = columns_by_kind().find(entry().name);
  if (kind == columns_by_kind().end())
    GTEST_SKIP() << "no SQL table: the document kinds are a DocumentConformance case";
  std::optional<db::Dialect> d = driver().sql_dialect();
  ASSERT_TRUE(d);
  const std::vector<Column>& columns = kind->second;
  const std::string t = d->identifier("cells");
  std::string create = "CREATE TABLE " + t + " (" + d->identifier("id") + " " + dialect().int64 + " PRIMARY KEY";
  std::string values = "1";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    create += ", " + d->identifier("c" + std::to_string(i)) + " " + columns[i].type;
    values += ", " + columns[i].value;
  }
  backend().setup(create + ")");
  backend().setup("INSERT INTO " + t + " VALUES (" + values + ")");
  backend().setup("INSERT INTO " + t + " (" + d->identifier("id") + ") VALUES (2)");
  const std::string query = "SELECT * FROM " + t + " ORDER BY " + d->identifier("id");
  TempDir dir;
  auto told = told_sql_by_kind().find(entry().name);
  for (const auto& pair : export_both_ways(driver(), query, "cells", dir)) {
    EXPECT_EQ(pair.streamed, pair.answered) << pair.format;
    if (pair.format == "sql" && told != told_sql_by_kind().end()) {
      EXPECT_EQ(pair.streamed, told->second);
    }
    EXPECT_NE(pair.streamed.size(), 0u) << pair.format;
  }
}

}  // namespace
}  // namespace tw::test::conformance
