// Cells by declared type and storage class, as execute_query answers them.
#include <gtest/gtest.h>

#include "db/sqlite/decode.hpp"
#include "sqlite_fixture.hpp"

namespace tw::test {
namespace {

struct TypeCase {
  const char* declared;
  const char* type_name;
};

TEST(SqliteTypeNameTest, DeclaredTypesMapToTypeNames) {
  const TypeCase cases[] = {
      {"INTEGER", "INTEGER"},
      {"int4", "INTEGER"},
      {"TINYINT(1)", "INTEGER"},
      {"BIGINT", "INTEGER"},
      {"bool", "BOOLEAN"},
      {"BOOLEAN", "BOOLEAN"},
      {"date", "DATE"},
      {"TIME", "TIME"},
      {"DATETIME", "DATETIME"},
      {"timestamp", "DATETIME"},
      {"VARCHAR(255)", "TEXT"},
      {"CLOB", "TEXT"},
      {"text", "TEXT"},
      {"BLOB", "BLOB"},
      {"REAL", "REAL"},
      {"FLOAT", "REAL"},
      {"DOUBLE PRECISION", "REAL"},
      {"NUMERIC", "NULL"},
      {"DECIMAL(10,2)", "NULL"},
      {"JSON", "NULL"},
      {"POINT", "INTEGER"},  // contains "int"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sqlite::type_name(sqlite::type_for_declared(c.declared)), c.type_name) << c.declared;
  }
  EXPECT_EQ(sqlite::type_name(sqlite::type_for_declared(nullptr)), "NULL");
}

struct CellCase {
  const char* declared;  // the column's declared type
  const char* value;     // an SQL expression stored into it
  const char* json;      // the cell the grid gets
};

class SqliteCellTest : public SqliteFileTest, public ::testing::WithParamInterface<CellCase> {};

TEST_P(SqliteCellTest, DecodesByTypeAndStorageClass) {
  const auto& c = GetParam();
  open_with(std::string("CREATE TABLE t (v ") + c.declared + "); INSERT INTO t VALUES (" + c.value + ");");
  json::Value r = rows("SELECT v FROM t");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["v"].dump(), c.json) << c.declared << " holding " << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqliteCellTest,
    ::testing::Values(
        CellCase{"INTEGER", "42", "42"}, CellCase{"INTEGER", "NULL", "null"},
        CellCase{"INTEGER", "1.5", "\"1.5\""},                        // a real in an integer column: its text
        CellCase{"INTEGER", "0.1 + 0.2", "\"0.30000000000000004\""},  // all its digits
        CellCase{"INTEGER", "-9223372036854775808", "-9223372036854775808"},
        // Only 0 and 1 are booleans; another integer is shown as it is.
        CellCase{"BOOLEAN", "0", "false"}, CellCase{"BOOLEAN", "1", "true"}, CellCase{"BOOLEAN", "2", "2"},
        CellCase{"BOOLEAN", "-1", "-1"}, CellCase{"BOOLEAN", "-128", "-128"}, CellCase{"BOOLEAN", "'yes'", "\"yes\""},
        CellCase{"REAL", "1.5", "1.5"}, CellCase{"REAL", "100", "100.0"}, CellCase{"REAL", "0.1", "0.1"},
        CellCase{"REAL", "4.9406564584124654e-324", "5e-324"},
        CellCase{"REAL", "1.7976931348623157e308", "1.7976931348623157e+308"},
        CellCase{"REAL", "9e999", "\"Infinity\""}, CellCase{"REAL", "-9e999", "\"-Infinity\""},
        CellCase{"REAL", "'abc'", "\"abc\""}, CellCase{"BLOB", "X'00FF'", "\"0x00ff\""},
        CellCase{"BLOB", "'abc'", "\"abc\""}, CellCase{"BLOB", "X''", "\"0x\""},
        CellCase{"BLOB", "X'6869'", "\"0x6869\""},  // bytes that happen to be text
        CellCase{"BLOB", "CAST(X'FF00' AS TEXT)", "\"0xff00\""}, CellCase{"BLOB", "7", "\"7\""},
        CellCase{"VARCHAR(20)", "'hi \"there\"\n'", "\"hi \\\"there\\\"\\n\""},
        CellCase{"TEXT", "'caf\xC3\xA9'", "\"caf\xC3\xA9\""},
        // Text that is no UTF-8 and a blob in a text column: their bytes.
        CellCase{"TEXT", "CAST(X'FF41' AS TEXT)", "\"0xff41\""}, CellCase{"TEXT", "X'6869'", "\"0x6869\""},
        CellCase{"DATETIME", "'2024-01-02 03:04:05'", "\"2024-01-02 03:04:05\""},
        CellCase{"DATETIME", "'2024-01-02T03:04:05.123456+05:30'", "\"2024-01-02T03:04:05.123456+05:30\""},
        CellCase{"DATETIME", "'2024-01-02 03:04:05Z'", "\"2024-01-02 03:04:05Z\""},
        CellCase{"DATE", "'2024-01-02+05:30'", "\"2024-01-02+05:30\""},
        CellCase{"DATETIME", "1700000000", "\"1700000000\""},
        CellCase{"DATETIME", "2460000.123456789", "\"2460000.123456789\""},  // a Julian day
        CellCase{"NUMERIC", "'x'", "\"x\""}, CellCase{"NUMERIC", "12.5", "\"12.5\""}, CellCase{"NUMERIC", "3", "\"3\""},
        // A real in a NUMERIC or DECIMAL column: every digit it has.
        CellCase{"NUMERIC", "0.1 + 0.2", "\"0.30000000000000004\""},
        CellCase{"DECIMAL(10,2)", "1.0 / 3", "\"0.3333333333333333\""},
        CellCase{"DECIMAL(20,9)", "123456789.123456789", "\"123456789.12345679\""},
        CellCase{"NUMERIC", "9e999", "\"Infinity\""},
        CellCase{"JSON", "'{\"big\": 12345678901234567890}'", "\"{\\\"big\\\": 12345678901234567890}\""},
        // No declared type: the storage class decides.
        CellCase{"", "3", "3"}, CellCase{"", "2.5", "2.5"}, CellCase{"", "'t'", "\"t\""},
        CellCase{"", "X'0a'", "\"0x0a\""}, CellCase{"", "NULL", "null"},
        CellCase{"", "CAST(X'FF' AS TEXT)", "\"0xff\""}));

// Expression columns: no declared type, so the value's storage class decides,
// and a real that is not finite or is -0 is written whole.
TEST_F(SqliteFileTest, ExpressionRealsAreWrittenWhole) {
  open_with("");
  QueryResult r = run("SELECT 1e999 AS inf, -1e999 AS ninf, -0.0 AS nz, 0.1 + 0.2 AS sum, 5e-324 AS tiny");
  EXPECT_EQ(r.rows.joined(),
            R"([{"inf":"Infinity","ninf":"-Infinity","nz":-0.0,"sum":0.30000000000000004,"tiny":5e-324}])");
}

TEST_F(SqliteFileTest, ExpressionColumnsHaveTypeNullAndDecodeByStorage) {
  open_with("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2), (3);");
  QueryResult r = run("SELECT count(*) AS n, 'x' AS s, X'' AS b FROM t");
  EXPECT_EQ(r.columnTypes, (std::vector<std::string>{"NULL", "NULL", "NULL"}));
  EXPECT_EQ(r.rows.joined(), R"([{"n":3,"s":"x","b":"0x"}])");
}

// A declared type the type rules do not read is named as declared; its
// cells read as text all the same. A column without one is "NULL".
TEST_F(SqliteFileTest, UnreadDeclaredTypesAreNamedAsDeclared) {
  open_with(
      "CREATE TABLE t (n NUMERIC, d DECIMAL(10,2), j JSON, s STRING, u UUID, x, i INTEGER);"
      "INSERT INTO t VALUES (3, 1.5, '{}', 4, 'u', 5, 6);");
  QueryResult r = run("SELECT * FROM t");
  EXPECT_EQ(r.columnTypes,
            (std::vector<std::string>{"NUMERIC", "DECIMAL(10,2)", "JSON", "STRING", "UUID", "NULL", "INTEGER"}));
  EXPECT_EQ(r.rows.joined(), R"([{"n":"3","d":"1.5","j":"{}","s":"4","u":"u","x":5,"i":6}])");
}

// The answer tells each cell's storage class where its JSON does not: an
// integral real and an integer both read as digits, bytes and text that is
// no UTF-8 both as "0x…", an integer in a BLOB column as a text. A column
// whose cells that are not NULL share one kind costs one letter.
TEST_F(SqliteFileTest, TheAnswerTellsEachCellsStorageClass) {
  open_with(
      "CREATE TABLE t (id INTEGER, x, b BLOB, n INTEGER);"
      "INSERT INTO t VALUES (1, 1, 7, NULL), (2, 1.0, X'00', NULL), (3, 'x', '0x00', NULL),"
      " (4, X'00', X'', NULL), (5, NULL, NULL, NULL), (6, CAST(X'ff' AS TEXT), 2.5, NULL);");
  QueryResult r = run("SELECT * FROM t ORDER BY id");
  EXPECT_EQ(r.rows.joined(), R"([{"id":1,"x":1,"b":"7","n":null},{"id":2,"x":1.0,"b":"0x00","n":null},)"
                             R"({"id":3,"x":"x","b":"0x00","n":null},{"id":4,"x":"0x00","b":"0x","n":null},)"
                             R"({"id":5,"x":null,"b":null,"n":null},{"id":6,"x":"0xff","b":"2.5","n":null}])");
  EXPECT_EQ(r.valueKinds, (std::vector<std::string>{"I", "IRTBNH", "IBTBNR", "N"}));
  // No rows: nothing to tell but the columns.
  EXPECT_EQ(run("SELECT id, x FROM t WHERE id > 9").valueKinds, (std::vector<std::string>{"N", "N"}));
  // A statement without a result set tells nothing.
  EXPECT_EQ(run("UPDATE t SET n = 1 WHERE id = 1").valueKinds, std::nullopt);
}

TEST_F(SqliteFileTest, DuplicateColumnNamesAreNumberedAndEachShowsItsValue) {
  open_with("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);");
  QueryResult r = run("SELECT a AS x, 'b' AS y, 2 AS x FROM t");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"x", "y", "x (2)"}));
  EXPECT_EQ(r.columnTypes, (std::vector<std::string>{"INTEGER", "NULL", "NULL"}));
  EXPECT_EQ(r.rows.joined(), R"j([{"x":1,"y":"b","x (2)":2}])j");
  EXPECT_EQ(r.rows.count, 1u);
}

TEST_F(SqliteFileTest, AColumnNameThatIsNoUtf8ReadsTheSameInColumnsAndKeys) {
  open_with("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);");
  QueryResult r = run("SELECT a AS \"b\xff\" FROM t");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"b\xEF\xBF\xBD"}));
  EXPECT_EQ(r.rows.joined(), "[{\"b\xEF\xBF\xBD\":1}]");
}

TEST(SqliteUtf8Test, ValidatesWellFormedText) {
  auto ok = [](std::string_view s) {
    return sqlite::is_valid_utf8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  EXPECT_TRUE(ok("plain ascii text that is long enough"));
  EXPECT_TRUE(ok("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_FALSE(ok("\xC0\xAF"));          // overlong
  EXPECT_FALSE(ok("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(ok("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(ok("abcdefgh\xE2\x82"));  // cut short
}

}  // namespace
}  // namespace tw::test
