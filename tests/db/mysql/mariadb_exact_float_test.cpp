// FLOAT cells against a real MariaDB server: the server's text protocol
// writes six digits of an unscaled FLOAT, so the editor's SELECTs that
// hold one are read over the binary protocol. The FLOAT shows its exact
// digits; every other cell, error and side effect is what the text
// protocol gives.
#include <regex>

#include "db/mysql/exact_floats.hpp"
#include "db/mysql/mariadb_fixture.hpp"
#include "support/row_log.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

using json::Value;

struct FloatCase {
  const char* literal;  // stored into a FLOAT column
  const char* shown;    // the shortest digits of the stored 32-bit value the server reads back
};

TEST_F(MariaDbTest, FloatCellsShowTheExactDigitsOfTheStoredValue) {
  // 3.4028235e38, the shortest text of the largest float, is out of range
  // as a literal (the server reads a double and refuses one past the
  // largest float); 3.4028234e38 rounds to it, and it shows its own value,
  // which goes back into the column.
  const FloatCase cases[] = {
      {"1.2345679", "1.2345679"},
      {"16777216", "16777216"},
      {"0.1", "0.1"},
      {"-1.5", "-1.5"},
      {"3.4028234e38", "3.4028234663852886e38"},
      {"1.17549435e-38", "1.1754944e-38"},
      {"-0e0", "0"},
      {"NULL", nullptr},
      {"123456789", "123456792"},
      {"1e-45", "1e-45"},
      {"0.00000015", "1.5e-7"},
      {"1e20", "1e20"},
  };
  exec("CREATE TABLE f (id INT PRIMARY KEY, a FLOAT)");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    exec("INSERT INTO f VALUES (" + std::to_string(i) + ", " + cases[i].literal + ")");
  }
  for (const char* sql : {"SELECT id, a FROM f ORDER BY id",
                          "/* lead */ -- line\n  with t AS (SELECT id, a FROM f) select * FROM t ORDER BY id;"}) {
    QueryResult r = run(sql);
    EXPECT_EQ(r.columnTypes, (std::vector<std::string>{"INT", "FLOAT"})) << sql;
    Value rs = json::parse(r.rows.joined());
    ASSERT_EQ(rs.size(), std::size(cases)) << sql;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Value& a = rs[i]["a"];
      if (!cases[i].shown) {
        EXPECT_TRUE(a.is_null()) << cases[i].literal;
        continue;
      }
      ASSERT_TRUE(a.is_number()) << cases[i].literal;
      EXPECT_EQ(a.get<double>(), std::stod(cases[i].shown)) << cases[i].literal << " in " << sql;
    }
  }
}

// A FLOAT of declared scale shows the digits of that scale the server
// writes (the client's own), over the text protocol and over the binary
// one a DOUBLE beside it takes: each is the stored value to that scale.
TEST_F(MariaDbTest, ScaledFloatCellsShowTheServersDigits) {
  exec("CREATE TABLE sf (id INT PRIMARY KEY, a FLOAT(10,3))");
  exec("INSERT INTO sf VALUES (1, 1234567.125), (2, 0.1), (3, -5.5), (4, NULL)");
  EXPECT_EQ(run("SELECT a FROM sf ORDER BY id").rows.joined(),
            R"([{"a":1234567.125},{"a":0.100},{"a":-5.500},{"a":null}])");
  EXPECT_EQ(run("SELECT a, 2e0 AS d FROM sf ORDER BY id").rows.joined(),
            R"([{"a":1234567.125,"d":2},{"a":0.100,"d":2},{"a":-5.500,"d":2},{"a":null,"d":2}])")
      << "over the binary protocol";
}

TEST(MysqlExactFloats, WritesTheServersNotationOfADouble) {
  // What MariaDB writes for a DOUBLE holding each value.
  const std::pair<double, const char*> doubles[] = {
      {1e20, "1e20"},
      {1.5e-7, "0.00000015"},
      {1e14, "100000000000000"},
      {1e15, "1e15"},
      {1.23e15, "1.23e15"},
      {1.234567890123456e15, "1.234567890123456e15"},
      {-1551820250741969.8, "-1551820250741969.8"},
      {1663333333333333.2, "1663333333333333.2"},
      {7.684243940831409e15, "7.684243940831409e15"},
      {1.0107626616756038e16, "1.0107626616756038e16"},
      {1e-15, "0.000000000000001"},
      {1.2345e-15, "0.0000000000000012345"},
      {1e-16, "1e-16"},
      {1.2345e-16, "1.2345e-16"},
      {123456.5, "123456.5"},
      {-2.5e-5, "-0.000025"},
      {-1e20, "-1e20"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.0, "0"},
      {-0.0, "0"},
  };
  for (auto [v, text] : doubles) {
    std::string out;
    mysql::append_server_double(out, v);
    EXPECT_EQ(out, text) << text;
  }
  std::string out;
  mysql::append_server_float(out, 16777216.0f);
  EXPECT_EQ(out, "16777216");
  out.clear();
  mysql::append_server_float(out, 1.2345679f);
  EXPECT_EQ(out, "1.2345679");
}

// A result with a DOUBLE comes over the binary protocol, its text written
// here: over a spread of values (every magnitude the type holds, both
// signs, the digits of divisions and sums) and of scales (the column's,
// and those the server gives an expression), each cell is the one the
// server's text gives.
TEST_F(MariaDbTest, DoubleCellsAreTheTextTheServerWrites) {
  exec("CREATE TABLE d (id INT PRIMARY KEY, v DOUBLE, s DOUBLE(12,3))");
  exec(
      "INSERT INTO d SELECT n, (RAND(7) - 0.5) * POW(10, n % 616 - 308), n / 7e0 FROM "
      "(SELECT CAST(seq AS SIGNED) AS n FROM seq_1_to_3000) k "
      "UNION ALL SELECT 3000 + n, 1e0 / n, -n / 3e0 FROM (SELECT CAST(seq AS SIGNED) AS n FROM seq_1_to_1000) k "
      "UNION ALL SELECT 4000 + n, (n - 500) * 1e13, (n - 500) / 8e0 FROM "
      "(SELECT CAST(seq AS SIGNED) AS n FROM seq_1_to_1000) k "
      "UNION ALL SELECT 5000 + n, (RAND(11) - 0.5) * POW(10, n % 40 - 20), NULL FROM "
      "(SELECT CAST(seq AS SIGNED) AS n FROM seq_1_to_1000) k");
  exec(
      "INSERT INTO d VALUES (7001, 0, 0), (7002, -0e0, -0.0005), (7003, 5e-324, 1e-3), "
      "(7004, 1.7976931348623157e308, 999999999.999), (7005, 2.2250738585072014e-308, -0.0004), (7006, NULL, NULL)");
  const std::string sql =
      "SELECT id, v, s, v / 3 AS third, s * 1.5 AS scaled, SUM(v) OVER (ORDER BY id ROWS 1 PRECEDING) AS running, "
      "ROUND(s, 1) AS rounded FROM d ORDER BY id";
  // A statement in parentheses is never prepared: the text protocol's
  // cells, as the decoder reads them.
  QueryResult text = run("(" + sql + ")");
  ASSERT_EQ(text.rows.count, 6006u);
  QueryResult ours = run(sql);
  EXPECT_EQ(ours.columnTypes,
            (std::vector<std::string>{"INT", "DOUBLE", "DOUBLE", "DOUBLE", "DOUBLE", "DOUBLE", "DOUBLE"}));
  EXPECT_EQ(ours.rows.joined(), text.rows.joined());
}

TEST(MysqlExactFloats, OnlySelectAndWithStatementsArePrepared) {
  const std::pair<const char*, bool> cases[] = {
      {"SELECT 1", true},
      {"  select\n1", true},
      {"/* c */ -- d\nSELECT 1", true},
      {"WITH t AS (SELECT 1) SELECT * FROM t", true},
      {"(SELECT 1)", false},
      {"SELECTED", false},
      {"WITHOUT", false},
      {"INSERT INTO t SELECT 1", false},
      {"", false},
      {"-- only a comment", false},
      {"CALL p()", false},
  };
  for (auto [sql, yes] : cases) EXPECT_EQ(mysql::begins_with_select(sql), yes) << sql;
}

// The type matrix's columns (all but its unscaled FLOATs), a few more
// DOUBLEs and scaled floating-point columns, and cells longer than the
// first fetch buffer.
constexpr const char* kOtherColumns[][3] = {
    {"bool_0", "BOOLEAN", "0"},
    {"bool_1", "BOOLEAN", "1"},
    {"bool_2", "BOOLEAN", "2"},
    {"bool_m128", "TINYINT(1)", "-128"},
    {"tiny_min", "TINYINT", "-128"},
    {"tiny_u_max", "TINYINT UNSIGNED", "255"},
    {"small_min", "SMALLINT", "-32768"},
    {"small_u_max", "SMALLINT UNSIGNED", "65535"},
    {"medium_min", "MEDIUMINT", "-8388608"},
    {"medium_u_max", "MEDIUMINT UNSIGNED", "16777215"},
    {"tiny_u_zero", "TINYINT UNSIGNED", "0"},
    {"int_min", "INT", "-2147483648"},
    {"int_u_max", "INT UNSIGNED", "4294967295"},
    {"big_min", "BIGINT", "-9223372036854775808"},
    {"big_u_max", "BIGINT UNSIGNED", "18446744073709551615"},
    {"zerofill", "INT(5) ZEROFILL", "42"},
    {"dec_scale", "DECIMAL(10,2)", "5"},
    {"dec_65_30_min", "DECIMAL(65,30)", "'-99999999999999999999999999999999999.999999999999999999999999999999'"},
    {"dec_tiny", "DECIMAL(65,30)", "'0.000000000000000000000000000001'"},
    {"double_tenth", "DOUBLE", "0.1"},
    {"double_min_sub", "DOUBLE", "5e-324"},
    {"double_max", "DOUBLE", "1.7976931348623157e308"},
    {"double_small", "DOUBLE", "-2.5e-300"},
    {"double_digits", "DOUBLE", "123456789.12345679"},
    {"double_e20", "DOUBLE", "1e20"},
    {"double_e15", "DOUBLE", "1e15"},
    {"double_e14", "DOUBLE", "1e14"},
    {"double_small_plain", "DOUBLE", "1.5e-7"},
    {"double_e16n", "DOUBLE", "1e-16"},
    {"double_neg_zero", "DOUBLE", "-0e0"},
    {"double_scaled", "DOUBLE(10,2)", "12345678.125"},
    {"float_scaled", "FLOAT(10,3)", "0.125"},
    {"float_scaled_neg", "FLOAT(7,4)", "-1.23456"},
    {"bit_1", "BIT(1)", "b'1'"},
    {"bit_5", "BIT(5)", "b'10110'"},
    {"bit_64", "BIT(64)", "b'1111111111111111111111111111111111111111111111111111111111111111'"},
    {"date_leap", "DATE", "'2024-02-29'"},
    {"date_zero", "DATE", "'0000-00-00'"},
    {"dt_zero", "DATETIME", "'0000-00-00 00:00:00'"},
    {"dt6", "DATETIME(6)", "'2024-05-01 13:45:00.123456'"},
    {"dt6_tiny", "DATETIME(6)", "'1000-01-01 00:00:00.000001'"},
    {"dt_max", "DATETIME", "'9999-12-31 23:59:59'"},
    {"dt3_fraction", "DATETIME(3)", "'2024-05-01 13:45:00.5'"},
    {"dt1", "DATETIME(1)", "'1999-12-31 23:59:59.9'"},
    {"dt6_zero", "DATETIME(6)", "'0000-00-00 00:00:00'"},
    {"date_max", "DATE", "'9999-12-31'"},
    {"date_min", "DATE", "'1000-01-01'"},
    {"dt3_zero_fraction", "DATETIME(3)", "'2024-05-01 13:45:00'"},
    {"ts6", "TIMESTAMP(6) NULL", "'2000-01-01 00:00:00.500000'"},
    {"ts_edge", "TIMESTAMP NULL", "'2038-01-19 03:14:07'"},
    {"time6_min", "TIME(6)", "'-838:59:59.000001'"},
    {"time_over_day", "TIME", "'100:00:00'"},
    {"time_neg_second", "TIME", "'-00:00:01'"},
    {"time_plain", "TIME", "'08:05:03'"},
    {"time3", "TIME(3)", "'23:59:59.999'"},
    {"time_max", "TIME", "'838:59:59'"},
    {"time6_zero", "TIME(6)", "'00:00:00'"},
    {"time2_neg_fraction", "TIME(2)", "'-00:00:00.5'"},
    {"year_now", "YEAR", "2024"},
    {"year_zero", "YEAR", "0"},
    {"year_min", "YEAR", "1901"},
    {"char3", "CHAR(3)", "'abc'"},
    {"utf8", "VARCHAR(40) CHARACTER SET utf8mb4", "'☃ snow é 😀'"},
    {"latin1", "VARCHAR(10) CHARACTER SET latin1", "'é ü ß'"},
    {"quotes", "TEXT", "'O''Brien \"q\" \\\\ back'"},
    {"long_text", "TEXT", "REPEAT('long ☃ ', 500)"},
    {"enum_v", "ENUM('small','big')", "'big'"},
    {"set_v", "SET('x','y','z')", "'x,z'"},
    {"bin_zeros", "BINARY(4)", "0x61000000"},
    {"varbin_bytes", "VARBINARY(8)", "0x00FF"},
    {"blob_text", "BLOB", "'plain text'"},
    {"blob_empty", "BLOB", "''"},
    {"blob_long", "LONGBLOB", "CONCAT(0x00, REPEAT(0x00FF0A, 3000))"},
    {"json_big", "JSON", R"('{"big": 12345678901234567890, "big": 1.0, "arr": [1.50, 2e3]}')"},
    {"json_null", "JSON", "'null'"},
    {"geometry", "GEOMETRY", "ST_GeomFromText('POINT(1 2)')"},
    {"sql_null", "VARCHAR(5) NULL", "NULL"},
};

TEST_F(MariaDbTest, EveryOtherCellOfAResultWithAFloatIsAsTheTextProtocolGivesIt) {
  std::string columns, names, literals;
  for (const auto& c : kOtherColumns) {
    columns += std::string(", `") + c[0] + "` " + c[1];
    names += std::string(", `") + c[0] + "`";
    literals += std::string(", ") + c[2];
  }
  exec("CREATE TABLE m (id INT PRIMARY KEY" + columns + ", fl FLOAT)");
  exec("INSERT INTO m (id" + names + ", fl) VALUES (1" + literals + ", 16777216)");
  exec("INSERT INTO m (id, fl) VALUES (2, NULL), (3, 1.2345679)");

  // The first goes over the text protocol (a statement in parentheses is
  // never prepared), the second over the binary one; the FLOAT, last in
  // each row, is cut off.
  QueryResult text = run("(SELECT id" + names + " FROM m ORDER BY id)", std::string("m"));
  QueryResult exact = run("SELECT id" + names + ", fl FROM m ORDER BY id", std::string("m"));
  std::vector<std::string> columns_without_float(exact.columns.begin(), exact.columns.end() - 1);
  std::vector<std::string> types_without_float(exact.columnTypes.begin(), exact.columnTypes.end() - 1);
  EXPECT_EQ(columns_without_float, text.columns);
  EXPECT_EQ(types_without_float, text.columnTypes);
  EXPECT_EQ(exact.columnTypes.back(), "FLOAT");
  EXPECT_EQ(exact.primaryKeys, text.primaryKeys);
  EXPECT_EQ(exact.tableName, text.tableName);
  EXPECT_EQ(exact.affectedRows, text.affectedRows);
  EXPECT_FALSE(exact.moreResults.has_value());

  const std::string exact_rows = exact.rows.joined();
  const std::regex float_member(R"re(,"fl":(-?[0-9.eE+-]+|null)\})re");
  EXPECT_EQ(std::regex_replace(exact_rows, float_member, "}"), text.rows.joined());
  Value rs = json::parse(exact_rows);
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0]["fl"].get<double>(), 16777216.0);
  EXPECT_TRUE(rs[1]["fl"].is_null());
  EXPECT_EQ(rs[2]["fl"].get<double>(), 1.2345679);
  // The long cells came whole.
  EXPECT_EQ(rs[0]["blob_long"].get<std::string>().size(), 2 + 2 * (1 + 3 * 3000u));
}

TEST_F(MariaDbTest, ASelectWithAFloatRunsOnce) {
  exec("CREATE TABLE f (a FLOAT)");
  exec("INSERT INTO f VALUES (16777216)");
  exec("CREATE SEQUENCE s");
  Value rs = rows("SELECT NEXTVAL(s) AS n, a FROM f");
  EXPECT_EQ(rs[0]["n"], 1);
  EXPECT_EQ(rs[0]["a"].get<double>(), 16777216.0);
  EXPECT_EQ(scalar("SELECT NEXTVAL(s)"), "2");
}

TEST_F(MariaDbTest, AStatementThatCannotBePreparedFailsAsOverTheTextProtocol) {
  exec("CREATE TABLE f (a FLOAT)");
  exec("INSERT INTO f VALUES (1.5)");
  for (const char* sql : {"SELECT a FROM f WHERE", "SELECT a FROM missing_table", "SELECT a FROM f WHERE a = ?",
                          "SELECT a FROM f; SELECT a FROM f", "SELECT nope FROM f"}) {
    std::string ours = error_of([&] { run(sql); });
    std::string client = error_of([&] { admin_->run(sql); });
    EXPECT_FALSE(ours.empty()) << sql;
    EXPECT_EQ(ours, client) << sql;
  }
  // The session goes on.
  EXPECT_EQ(rows("SELECT a FROM f")[0]["a"].get<double>(), 1.5);
}

// An error the server sends in place of a later row (it ends the rows of
// the binary protocol's fetch) is its own code and text, as over the text
// protocol, in the grid and in an export alike.
TEST_F(MariaDbTest, AnErrorAmongTheRowsOfASelectWithAFloatIsTheServersOwn) {
  exec("CREATE TABLE f (id INT PRIMARY KEY, a FLOAT)");
  exec("INSERT INTO f VALUES (1, 1.5), (2, 2.5)");
  exec("CREATE TABLE pair (id INT)");
  exec("INSERT INTO pair VALUES (2), (2)");
  exec(
      "CREATE FUNCTION refuse_two(i INT) RETURNS INT DETERMINISTIC BEGIN IF i = 2 THEN SIGNAL SQLSTATE '45000' SET "
      "MESSAGE_TEXT = 'row two refused'; END IF; RETURN i; END");
  struct ErrorCase {
    const char* sql;
    const char* error;
  };
  const ErrorCase cases[] = {
      {"SELECT a, refuse_two(id) AS r FROM f ORDER BY id",
       "error returned from database: 1644 (45000): row two refused"},
      {"SELECT a, (SELECT id FROM pair WHERE pair.id = f.id) AS p FROM f ORDER BY id",
       "error returned from database: 1242 (21000): Subquery returns more than 1 row"},
  };
  RowLog sink;
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(error_of([&] { admin_->query(c.sql); }), c.error) << "text protocol: " << c.sql;
    EXPECT_EQ(error_of([&] { run(c.sql); }), c.error) << c.sql;
    EXPECT_EQ(
        error_of([&] { driver_->stream_query(c.sql, std::nullopt, std::nullopt, std::nullopt, sink, OpContext{}); }),
        c.error)
        << "export: " << c.sql;
  }
  // The session goes on.
  EXPECT_EQ(rows("SELECT a FROM f WHERE id = 2")[0]["a"].get<double>(), 2.5);
}

TEST_F(MariaDbTest, CancelStopsASelectWithAFloat) {
  exec("CREATE TABLE f (a FLOAT)");
  exec("INSERT INTO f VALUES (16777216)");
  auto driver = driver_;
  auto task = spawn([driver](const CancelToken& t) {
    return driver->execute_query("SELECT SLEEP(10) AS s, a FROM f", {}, {}, {}, t);
  });
  ASSERT_TRUE(wait_for_sleeping(1));
  task.abort();
  EXPECT_THROW(task.get(), TaskCancelled);
  // The next statement needs the session, so it runs only once the killed
  // one has ended on the server.
  EXPECT_EQ(rows("SELECT a FROM f")[0]["a"].get<double>(), 16777216.0);
  EXPECT_EQ(scalar(sleeping_sql()), "0");
}

// An export streams the FLOAT cells as exactly as the grid shows them, row
// by row, and a cancel still ends it as cancelled.
TEST_F(MariaDbTest, AnExportStreamsFloatCellsExactly) {
  exec("CREATE TABLE f (id INT PRIMARY KEY, a FLOAT)");
  exec("INSERT INTO f VALUES (1, 16777216), (2, 1.2345679), (3, NULL)");
  RowLog sink;
  driver_->stream_query("SELECT id, a FROM f ORDER BY id", std::nullopt, std::nullopt, std::nullopt, sink, OpContext{});
  EXPECT_EQ(sink.json(), R"([{"id":1,"a":16777216.0},{"id":2,"a":1.2345679},{"id":3,"a":null}])");

  struct CancellingSink : RowLog {
    CancelToken token;
    CancellingSink() {
      on_row = [this](std::size_t) { token.cancel(); };
    }
  } cancelling;
  exec("INSERT INTO f SELECT seq + 10, seq FROM seq_1_to_4000");
  try {
    driver_->stream_query("SELECT id, a FROM f", std::nullopt, std::nullopt, std::nullopt, cancelling,
                          OpContext(cancelling.token));
    ADD_FAILURE() << "the cancelled export answered";
  } catch (const DbError& e) {
    EXPECT_EQ(e.message(), "Query cancelled by user");
  }
  EXPECT_EQ(scalar("SELECT 1"), "1");
}

}  // namespace
}  // namespace tw::test
