// The MariaDB entry of the conformance suite: a fresh database on the test
// server, its fixtures' SQL and the values its read-back cases edit.
#include "db/mysql/connection.hpp"
#include "db/mysql/mariadb_fixture.hpp"

#include "db/conformance/conformance.hpp"
#include "db/conformance/entry_support.hpp"
#include "db/conformance/read_back.hpp"
#include "support/test_support.hpp"

namespace tw::test::conformance {
namespace {

// Two connections work on one database named after the test: admin_ prepares fixtures, reads
// values back and watches the server, while driver_ is what the cases exercise. Keeping them apart
// lets a test check what the server really holds without going through the driver under test. The
// database lives as long as the object.
class MariaDbBackend : public Backend {
 public:
  // Dereferences mariadb_config() unchecked, so a backend may be opened only after the entry's
  // unavailable() has returned nullopt. The first DROP clears what an earlier run of the same test
  // may have left, and the database must exist before the driver opens with it as its default.
  explicit MariaDbBackend(const std::string& test_id) : config_(*mariadb_config()), db_(database_for(test_id)) {
    mysql::ConnectParams p;
    p.host = config_.host;
    p.port = config_.port;
    p.user = config_.user;
    p.password = config_.password;
    admin_ = mysql::Connection::open(p);
    admin_->run("DROP DATABASE IF EXISTS `" + db_ + "`");
    admin_->run("CREATE DATABASE `" + db_ + "`");
    // Fixtures and read-backs name their tables without a database, so the admin session needs
    // this default.
    admin_->run("USE `" + db_ + "`");
    ConnectionConfig c = config_;
    c.id = "conformance-mariadb";
    c.database = db_;
    driver_ = open_through_registry(c).driver;
  }

  // The driver disconnects before its database is dropped. A failed DROP is swallowed because an
  // exception leaving a destructor ends the test program.
  ~MariaDbBackend() override {
    if (driver_) driver_->disconnect();
    try {
      admin_->run("DROP DATABASE IF EXISTS `" + db_ + "`");
    } catch (const std::exception&) {
    }
  }

  DbDriver& driver() override { return *driver_; }

  // Splits at a semicolon followed directly by a line break: "A;\nB" gives "A" (start moves from 0
  // to 3), then "B". A semicolon followed by a space does not split, so a procedure body such as
  // "BEGIN SELECT 1 AS a; SELECT 2 AS b; END" arrives whole; a line break after an inner semicolon
  // would cut it in two.
  void setup(const std::string& sql) override {
    // The admin connection runs one statement at a time.
    std::size_t start = 0;
    while (start < sql.size()) {
      std::size_t end = sql.find(";\n", start);
      std::string one = sql.substr(start, end == std::string::npos ? std::string::npos : end - start);
      start = end == std::string::npos ? sql.size() : end + 2;
      if (one.find_first_not_of(" \n") == std::string::npos) continue;
      try {
        admin_->run(one);
      } catch (const std::exception& e) {
        // FAIL() also returns, so the statements after the failing one are not run.
        FAIL() << e.what() << "\n" << one;
      }
    }
  }

  // Compares with the exact text of dialect.long_statement, so the two must change together. The
  // DB filter keeps out the same statement run by a test in another database, and this query does
  // not count itself because its own text differs.
  bool long_statement_running() override {
    mysql::Rows r =
        admin_->query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ? AND INFO = 'SELECT SLEEP(600)'",
                      {mysql::Param::of_text(db_)});
    return r.size() > 0 && r.cells[0][0] && *r.cells[0][0] != "0";
  }

  // Gives the first column of each row. A failure is recorded with ADD_FAILURE, since FAIL()
  // cannot be used in a function that returns a value; the caller then gets the rows gathered so
  // far.
  std::vector<std::optional<std::string>> texts(const std::string& sql) override {
    std::vector<std::optional<std::string>> out;
    try {
      for (auto& row : admin_->query(sql).cells) out.push_back(row.at(0));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << sql;
    }
    return out;
  }

  // The password goes by the environment, never on a command line.
  std::optional<std::string> restore_with_client(const std::string& path) override {
    // The command is put together as shell text, so each configured string passes through
    // shell_word. --no-defaults has to be the client's first option; it keeps the machine's option
    // files out of the restore.
    return run_client("MYSQL_PWD=" + shell_word(config_.password.value_or("")) + " mariadb --no-defaults -h " +
                          shell_word(config_.host) + " -P " + std::to_string(config_.port) + " -u " +
                          shell_word(config_.user) + " " + shell_word(db_),
                      path);
  }

 private:
  ConnectionConfig config_;
  std::string db_;
  std::unique_ptr<mysql::Connection> admin_;
  std::shared_ptr<DbDriver> driver_;
};

// Each pair is a column type and an SQL expression for its value, so texts carry their own SQL
// quotes and NULL is the keyword. The e0 in 0.1e0 + 0.2e0 matters: without it the server adds
// exact decimals and gets 0.3, not the double 0.30000000000000004.
const std::vector<TypedValue> kMariaDbTypes = {
    {"BOOLEAN", "0"},
    {"BOOLEAN", "2"},
    {"TINYINT(1)", "-128"},
    {"TINYINT UNSIGNED", "255"},
    {"SMALLINT", "-32768"},
    {"MEDIUMINT UNSIGNED", "16777215"},
    {"INT", "-2147483648"},
    {"INT UNSIGNED", "4294967295"},
    {"BIGINT", "-9223372036854775808"},
    {"BIGINT UNSIGNED", "18446744073709551615"},
    {"INT(5) ZEROFILL", "42"},
    {"DECIMAL(10,2)", "5"},
    {"DECIMAL(65,30)", "'99999999999999999999999999999999999.999999999999999999999999999999'"},
    {"DECIMAL(65,30)", "'0.000000000000000000000000000001'"},
    {"FLOAT", "0.1"},
    {"FLOAT", "3.40282e38"},
    {"FLOAT", "-1.5"},
    {"FLOAT(10,3)", "1.5"},
    {"DOUBLE", "0.1"},
    {"DOUBLE", "5e-324"},
    {"DOUBLE", "1.7976931348623157e308"},
    {"DOUBLE", "-2.5e-300"},
    {"DOUBLE", "123456789.12345679"},
    {"DOUBLE", "0.1e0 + 0.2e0"},
    {"DOUBLE(10,4)", "2.5"},
    {"BIT(1)", "b'1'"},
    {"BIT(5)", "b'10110'"},
    {"BIT(64)", "b'1111111111111111111111111111111111111111111111111111111111111111'"},
    {"DATE", "'2024-02-29'"},
    {"DATE", "'0000-00-00'"},
    {"DATETIME(6)", "'2024-05-01 13:45:00.123456'"},
    {"DATETIME(6)", "'1000-01-01 00:00:00.000001'"},
    {"DATETIME", "'9999-12-31 23:59:59'"},
    {"DATETIME(3)", "'2024-05-01 13:45:00'"},
    {"TIMESTAMP(6) NULL", "'2000-01-01 00:00:00.500000'"},
    {"TIMESTAMP NULL", "'2038-01-19 03:14:07'"},
    {"TIME(6)", "'-838:59:59.000001'"},
    {"TIME", "'08:05:03'"},
    {"TIME(3)", "'23:59:59.999'"},
    {"YEAR", "2024"},
    {"CHAR(3)", "'abc'"},
    {"CHAR(5)", "'ab'"},
    {"VARCHAR(40) CHARACTER SET utf8mb4", "'☃ snow é 😀'"},
    {"VARCHAR(10) CHARACTER SET latin1", "'é ü ß'"},
    {"VARCHAR(10) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin", "'Aa ä'"},
    {"TEXT", "'O''Brien \"q\" \\\\ back'"},
    {"ENUM('small','big')", "'big'"},
    {"SET('x','y','z')", "'x,z'"},
    {"BINARY(4)", "0x61000000"},
    {"VARBINARY(8)", "0x0D0A"},
    {"VARBINARY(8)", "'abc'"},
    {"BLOB", "'plain text'"},
    {"BLOB", "''"},
    {"JSON", "'{\"big\": 12345678901234567890, \"big\": 1.0, \"arr\": [1.50, 2e3]}'"},
    {"JSON", "'null'"},
    {"GEOMETRY", "ST_GeomFromText('POINT(1 2)')"},
    {"VARCHAR(5) NULL", "NULL"},
};

std::vector<DumpValue> mariadb_dump_values() {
  const std::string hex = "HEX(c)";
  // Returns the session to the server's global mode, so that a mode relaxed for one value does not
  // carry over to the next.
  const std::string strict = "SET SESSION sql_mode = DEFAULT";
  return {
      {"a TIMESTAMP with microseconds", "TIMESTAMP(6) NULL", "'2025-01-02 03:04:05.678901'",
       "CONCAT(UNIX_TIMESTAMP(c), ' ', c)", "", ""},
      {"a VIRTUAL generated column", "BIGINT AS (id * 2) VIRTUAL", "", "c", "", ""},
      {"a STORED generated column", "VARCHAR(20) AS (CONCAT('g', id)) STORED", "", "c", "", ""},
      {"a date of ALLOW_INVALID_DATES", "DATE", "'2025-02-30'", "CAST(c AS CHAR)",
       "SET SESSION sql_mode = CONCAT(@@sql_mode, ',ALLOW_INVALID_DATES')", strict},
      {"a DATETIME of ALLOW_INVALID_DATES", "DATETIME(3)", "'2024-04-31 23:59:59.125'", "CAST(c AS CHAR)",
       "SET SESSION sql_mode = CONCAT(@@sql_mode, ',ALLOW_INVALID_DATES')", strict},
      {"a zero date", "DATE", "'0000-00-00'", "CAST(c AS CHAR)", "SET SESSION sql_mode = ''", strict},
      {"the ENUM error value ''", "ENUM('x','y')", "''", "CONCAT(c, '#', c + 0)", "SET SESSION sql_mode = ''", strict},
      {"bytes with a quote, a backslash and a line break", "VARBINARY(8)", "X'00275c0a'", hex, "", ""},
      {"backslashes and NUL in a text", "VARCHAR(20)", "'a\\\\b\\0c'", hex, "", ""},
  };
}

ReadBackSpec mariadb_read_back() {
  ReadBackSpec maria;
  maria.setup = sql_setup(
      "CREATE TABLE rb (id BIGINT PRIMARY KEY, dec5 DECIMAL(5,2), y YEAR, e ENUM('small','big'), dt DATETIME, "
      "ts TIMESTAMP NULL, ch CHAR(5), f FLOAT, updated VARCHAR(20), nn VARCHAR(20) NOT NULL);\n"
      "INSERT INTO rb (id, nn) VALUES (1, 'kept');\n"
      "CREATE TRIGGER rb_touch BEFORE UPDATE ON rb FOR EACH ROW SET NEW.updated = 'touched'");
  // Each edit is a column, the JSON given and the JSON expected back once the server has converted
  // it: 1.234 in DECIMAL(5,2) becomes 1.23, year 24 becomes 2024, and 13:45 at +02:00 becomes
  // 11:45 at +00:00.
  maria.edits = {
      {"dec5", R"("1.234")", R"("1.23")"},
      {"y", "24", "2024"},
      {"e", R"("BIG")", R"("big")"},
      {"dt", R"("2024-05-01 13:45:00.6")", R"("2024-05-01 13:45:00")"},
      {"ts", R"("2024-05-01 13:45:00+02:00")", R"("2024-05-01 11:45:00+00:00")"},
      {"ch", R"("ab  ")", R"("ab")"},
      // A FLOAT holds 16777216 (the server's text would be "16777200").
      {"f", "16777217", "16777216.0"},
  };
  // The edit never names this column; rb_touch fills it, so the value shows only if the row is
  // read after the update.
  maria.trigger = std::make_pair("updated", R"("touched")");
  // The key 1.00 is edited to 1.234 but stored as 1.23, so looking the row up by the value given
  // finds nothing.
  maria.lost_key = LostKey{
      "CREATE TABLE nr (k DECIMAL(5,2) PRIMARY KEY, v VARCHAR(20));\n"
      "INSERT INTO nr VALUES (1, 'a')",
      R"({"k":"1.00"})",
      "k",
      R"("1.234")",
      "SELECT k FROM nr",
      "1.23"};
  maria.types = kMariaDbTypes;
  return maria;
}

DriverEntry mariadb_entry() {
  DriverEntry maria;
  maria.kind = DbType::MySQL;
  maria.name = "mariadb";
  maria.unavailable = []() -> std::optional<std::string> {
    if (mariadb_config()) return std::nullopt;
    return "TARNWICK_TEST_MYSQL_PORT is not set: no MariaDB test server (scripts/test-servers/mariadb.start.sh)";
  };
  maria.open = [](const std::string& id) -> std::unique_ptr<Backend> { return std::make_unique<MariaDbBackend>(id); };
  maria.dialect.text = "VARCHAR(200)";
  maria.dialect.int64 = "BIGINT";
  maria.dialect.uint64 = "BIGINT UNSIGNED";
  maria.dialect.bytes_key = "VARBINARY(16)";
  maria.dialect.bytes_literal = hex_literal;
  maria.dialect.long_statement = "SELECT SLEEP(600)";
  // The server stops a recursion after 1000 rounds (max_recursive_iterations),
  // so the numbers come from thousands times units.
  maria.dialect.numbered_rows = [](std::size_t n) {
    // For n = 200000, b counts 0 to 200 and a 0 to 999, giving 201000 candidate ids that the WHERE
    // cuts to n; for n = 3, b is the single row 0. b recurses n / 1000 times, which must stay
    // within the server's limit too.
    return "WITH RECURSIVE a(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM a WHERE x < 999), "
           "b(y) AS (SELECT 0 UNION ALL SELECT y + 1 FROM b WHERE y < " +
           std::to_string(n / 1000) +
           ") "
           "SELECT id, CONCAT('row number ', id) AS txt FROM (SELECT y * 1000 + x + 1 AS id FROM b, a) n "
           "WHERE id <= " +
           std::to_string(n) + " ORDER BY id";
  };
  maria.dialect.decimal = "DECIMAL(38,20)";
  maria.dialect.dump_values = mariadb_dump_values();
  maria.dialect.routine = "CREATE PROCEDURE cap_r() SELECT 1 AS a";
  // A text of several statements is refused by the server (the driver does
  // not ask for multi-statement texts): a procedure is what answers several
  // result sets.
  maria.dialect.result_sets.setup =
      "CREATE TABLE rs (id BIGINT PRIMARY KEY, v VARCHAR(20));\n"
      "INSERT INTO rs VALUES (1, 'x');\n"
      "CREATE PROCEDURE two_sets() BEGIN SELECT 1 AS a; SELECT 2 AS b; END;\n"
      "CREATE PROCEDURE empty_second() BEGIN SELECT 1 AS a; SELECT v FROM rs WHERE id = 0; END;\n"
      "CREATE PROCEDURE one_set() BEGIN SET @n = 1; UPDATE rs SET v = 'y'; SELECT @n AS a; UPDATE rs SET v = 'z'; "
      "END";
  // empty_second's second SELECT matches no row, as rs holds only id 1: a result set without rows
  // still counts as a second one.
  maria.dialect.result_sets.two_sets = {"CALL two_sets()", "CALL empty_second()"};
  // The SET and UPDATE statements around one_set's SELECT return no rows, so the call answers a
  // single result set.
  maria.dialect.result_sets.one_set = {"CALL one_set()", "SELECT 1 AS a"};
  maria.not_applicable[Case::NonUtf8Names] =
      "the server refuses identifiers that are not UTF-8 (error 1300), so no result column can carry such a name";
  maria.read_back = std::make_shared<ReadBackSpec>(mariadb_read_back());
  return maria;
}

// Constructed during static initialization, so it must stay below kMariaDbTypes: objects in one
// source file are initialized in order of definition, and mariadb_entry copies that list.
const EntryRegistration kMariaDbEntry(mariadb_entry);

}  // namespace
}  // namespace tw::test::conformance
