// The drivers of the conformance suite: one entry per database kind, and
// the fixture that opens them. A new driver joins by adding one entry here.
#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <functional>

#include "db/conformance/conformance.hpp"
#include "db/driver_registry.hpp"
#include "db/mysql/connection.hpp"
#include "db/mongo/mongo_fixture.hpp"
#include "db/mysql/mariadb_fixture.hpp"
#include "db/postgres/postgres_fixture.hpp"
#include "db/sqlserver/tds_fixture.hpp"
#include "support/test_support.hpp"

namespace tw::test::conformance {
namespace {

OpenedDriver open_through_registry(const ConnectionConfig& config) { return DriverRegistry::global().open(config); }

// `text` as one word of a shell command.
std::string shell_word(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs the shell command `command` with the file `script` as its input;
// what it printed when it failed, none when it succeeded.
std::optional<std::string> run_client(const std::string& command, const std::string& script) {
  std::string out;
  FILE* p = ::popen((command + " < " + shell_word(script) + " 2>&1").c_str(), "r");
  if (!p) return "cannot run " + command;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int status = ::pclose(p);
  if (status == 0) return std::nullopt;
  return out + "(exit status " + std::to_string(status) + ")";
}

// --- SQLite: a file in a temporary folder -----------------------------------

class SqliteBackend : public Backend {
 public:
  SqliteBackend() {
    path_ = (dir_ / "conformance.db").string();
    if (sqlite3_open(path_.c_str(), &admin_) != SQLITE_OK) throw std::runtime_error("cannot create the test file");
    // The probe must see a lock held by another connection, not wait for it.
    sqlite3_busy_timeout(admin_, 0);
    setup("CREATE TABLE tw_lock (v INTEGER); INSERT INTO tw_lock VALUES (0);");
    ConnectionConfig config;
    config.id = "conformance-sqlite";
    config.dbType = DbType::Sqlite;
    config.host = path_;
    driver_ = open_through_registry(config).driver;
  }

  ~SqliteBackend() override {
    if (driver_) driver_->disconnect();
    sqlite3_close(admin_);
  }

  DbDriver& driver() override { return *driver_; }

  void setup(const std::string& sql) override {
    char* err = nullptr;
    int rc = sqlite3_exec(admin_, sql.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    ASSERT_EQ(rc, SQLITE_OK) << msg << "\n" << sql;
  }

  // The long statement is a write: while it runs it holds the file's write
  // lock, which this connection then cannot take.
  bool long_statement_running() override {
    int rc = sqlite3_exec(admin_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) sqlite3_exec(admin_, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc == SQLITE_BUSY;
  }

  std::vector<std::optional<std::string>> texts(const std::string& sql) override {
    std::vector<std::optional<std::string>> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(admin_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(admin_) << "\n" << sql;
      return out;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(st, 0);
      if (text) {
        out.emplace_back(std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(st, 0)));
      } else {
        out.emplace_back();
      }
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << sqlite3_errmsg(admin_) << "\n" << sql;
    sqlite3_finalize(st);
    return out;
  }

  std::optional<std::string> restore_with_client(const std::string& path) override {
    return run_client("sqlite3 -bail " + shell_word(path_), path);
  }

 private:
  TempDir dir_;
  std::string path_;
  sqlite3* admin_ = nullptr;
  std::shared_ptr<DbDriver> driver_;
};

// --- MariaDB: a fresh database on the test server ---------------------------

// A database name of at most 64 characters, distinct for every test id.
std::string database_for(const std::string& test_id) {
  std::string name = "twc_";
  for (char c : test_id) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  if (name.size() > 48) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(test_id));
    name = name.substr(0, 47) + "_" + hash;
  }
  return name;
}

class MariaDbBackend : public Backend {
 public:
  explicit MariaDbBackend(const std::string& test_id) : config_(*mariadb_config()), db_(database_for(test_id)) {
    mysql::ConnectParams p;
    p.host = config_.host;
    p.port = config_.port;
    p.user = config_.user;
    p.password = config_.password;
    admin_ = mysql::Connection::open(p);
    admin_->run("DROP DATABASE IF EXISTS `" + db_ + "`");
    admin_->run("CREATE DATABASE `" + db_ + "`");
    admin_->run("USE `" + db_ + "`");
    ConnectionConfig c = config_;
    c.id = "conformance-mariadb";
    c.database = db_;
    driver_ = open_through_registry(c).driver;
  }

  ~MariaDbBackend() override {
    if (driver_) driver_->disconnect();
    try {
      admin_->run("DROP DATABASE IF EXISTS `" + db_ + "`");
    } catch (const std::exception&) {
    }
  }

  DbDriver& driver() override { return *driver_; }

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
        FAIL() << e.what() << "\n" << one;
      }
    }
  }

  bool long_statement_running() override {
    mysql::Rows r =
        admin_->query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ? AND INFO = 'SELECT SLEEP(600)'",
                      {mysql::Param::of_text(db_)});
    return r.size() > 0 && r.cells[0][0] && *r.cells[0][0] != "0";
  }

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

// --- PostgreSQL: a fresh database on the test server -----------------------

class PostgresBackend : public Backend {
 public:
  explicit PostgresBackend(const std::string& test_id)
      : db_(*postgres_config(), postgres_database_for("c_" + test_id)) {
    ConnectionConfig c = db_.config();
    c.id = "conformance-postgres";
    driver_ = open_through_registry(c).driver;
  }

  ~PostgresBackend() override {
    if (driver_) driver_->disconnect();
  }

  DbDriver& driver() override { return *driver_; }

  void setup(const std::string& sql) override {
    PGresult* r = PQexec(db_.admin().handle(), sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    std::string msg = PQresultErrorMessage(r);
    PQclear(r);
    ASSERT_TRUE(st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) << msg << "\n" << sql;
  }

  bool long_statement_running() override {
    postgres::Rows r = db_.admin().query(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND state = 'active' "
        "AND query = 'SELECT pg_sleep(600)'",
        {db_.name()});
    return r.size() > 0 && r.cells[0][0] && *r.cells[0][0] != "0";
  }

  std::vector<std::optional<std::string>> texts(const std::string& sql) override {
    std::vector<std::optional<std::string>> out;
    try {
      for (auto& row : db_.admin().query(sql).cells) out.push_back(row.at(0));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << sql;
    }
    return out;
  }

  std::optional<std::string> restore_with_client(const std::string& path) override {
    ConnectionConfig c = db_.config();
    return run_client("PGPASSWORD=" + shell_word(c.password.value_or("")) + " psql -X -q -v ON_ERROR_STOP=1 -h " +
                          shell_word(c.host) + " -p " + std::to_string(c.port) + " -U " + shell_word(c.user) + " -d " +
                          shell_word(db_.name()),
                      path);
  }

 private:
  PostgresDatabase db_;
  std::shared_ptr<DbDriver> driver_;
};

// --- SQL Server: a fresh database on our TDS test server ---------------------

class SqlServerBackend : public Backend {
 public:
  explicit SqlServerBackend(const std::string& test_id) : db_(database_for(test_id)) {
    ConnectionConfig c = *tds_config();
    c.id = "conformance-sqlserver-admin";
    admin_ = open_through_registry(c).driver;
    admin("IF DB_ID(N'" + db_ + "') IS NOT NULL DROP DATABASE [" + db_ + "]");
    admin("CREATE DATABASE [" + db_ + "]");
    c.id = "conformance-sqlserver";
    c.database = db_;
    driver_ = open_through_registry(c).driver;
  }

  ~SqlServerBackend() override {
    if (driver_) driver_->disconnect();
    try {
      admin("DROP DATABASE [" + db_ + "]");
    } catch (const std::exception&) {
    }
    if (admin_) admin_->disconnect();
  }

  DbDriver& driver() override { return *driver_; }

  void setup(const std::string& sql) override {
    try {
      admin_->execute_query(sql, std::nullopt, db_, std::nullopt, OpContext());
    } catch (const DbError& e) {
      FAIL() << e.message() << "\n" << sql;
    }
  }

  // The server counts the statements of this test process that run now.
  bool long_statement_running() override {
    QueryResult r =
        admin_->execute_query("SELECT n FROM tw_running", std::nullopt, std::nullopt, std::nullopt, OpContext());
    return r.rows.joined() != R"([{"n":0}])";
  }

  // The admin connection is a driver of the same kind: the select list
  // casts what it reads to text (Dialect::as_text), so what comes back is
  // the server's text, which no cell decoding changes.
  std::vector<std::optional<std::string>> texts(const std::string& sql) override {
    std::vector<std::optional<std::string>> out;
    try {
      QueryResult r = admin_->execute_query(sql, std::nullopt, db_, std::nullopt, OpContext());
      for (const auto& row : json::parse(r.rows.joined())) {
        const json::Value& cell = row.begin().value();
        if (cell.is_null()) {
          out.emplace_back();
        } else {
          out.emplace_back(cell.is_string() ? cell.get<std::string>() : cell.dump());
        }
      }
    } catch (const DbError& e) {
      ADD_FAILURE() << e.message() << "\n" << sql;
    }
    return out;
  }

 private:
  void admin(const std::string& sql) {
    admin_->execute_query(sql, std::nullopt, std::string("master"), std::nullopt, OpContext());
  }

  std::string db_;
  std::shared_ptr<DbDriver> admin_;
  std::shared_ptr<DbDriver> driver_;
};

// --- MongoDB: a fresh database on the wire-protocol peer ----------------------

std::optional<ConnectionConfig> mongo_peer() {
  const char* port = std::getenv("TARNWICK_TEST_MONGO_PORT");
  if (!port || !*port) return std::nullopt;
  const char* host = std::getenv("TARNWICK_TEST_MONGO_HOST");
  ConnectionConfig c;
  c.id = "conformance-mongo";
  c.dbType = DbType::MongoDB;
  c.host = host && *host ? host : "127.0.0.1";
  c.port = static_cast<std::uint16_t>(std::stoi(port));
  return c;
}

// The cases' fixtures are SQL texts, which a collection does not run; the
// entry is here so that the suite says, case by case, why MongoDB stands
// apart and which document case (document_cases_test.cpp) checks the same
// behaviour on it. A case that sets up documents through the driver has a
// fresh database (dropped before and after, as the peer keeps its data for
// as long as it runs).
class MongoBackend : public Backend {
 public:
  explicit MongoBackend(const std::string& test_id) {
    ConnectionConfig c = *mongo_peer();
    c.database = database_for(test_id);
    admin_ = std::make_unique<MongoAdmin>(c, *c.database);
    driver_ = open_through_registry(c).driver;
  }
  DbDriver& driver() override { return *driver_; }
  void setup(const std::string& sql) override { FAIL() << "SQL fixtures do not run on MongoDB: " << sql; }
  bool long_statement_running() override { return false; }
  std::vector<std::optional<std::string>> texts(const std::string& sql) override {
    ADD_FAILURE() << "SQL reads do not run on MongoDB: " << sql;
    return {};
  }

 private:
  std::unique_ptr<MongoAdmin> admin_;
  std::shared_ptr<DbDriver> driver_;
};

std::string hex_literal(std::string_view hex) { return "X'" + std::string(hex) + "'"; }

// The awkward values of each kind's dump. The native reads show what the
// kind's own client tells apart: SQLite's storage class and bytes, the
// MariaDB value's bytes, number or instant, PostgreSQL's text.
std::vector<DumpValue> sqlite_dump_values() {
  const std::string kind = "typeof(c) || ':' || hex(c) || ':' || quote(c)";
  return {
      {"a text holding NUL, before further rows", "TEXT", "CAST(X'610062' AS TEXT)", kind, "", ""},
      {"a text that is no UTF-8", "TEXT", "CAST(X'ff61' AS TEXT)", kind, "", ""},
      {"bytes in a TEXT column", "TEXT", "X'00ff'", kind, "", ""},
      {"bytes that read as \"0x\" text", "", "X'3078303066660a'", kind, "", ""},
      {"a text that reads as bytes", "BLOB", "'0x00ff'", kind, "", ""},
      {"an integer in a BLOB column", "BLOB", "42", kind, "", ""},
      {"a real in a BLOB column", "BLOB", "1.5", kind, "", ""},
      {"an integral real in a column without a type", "", "1.0e15", kind, "", ""},
      {"an integral real in a REAL column", "REAL", "-3.0", kind, "", ""},
      {"+Infinity", "REAL", "9e999", kind, "", ""},
      {"-Infinity without a type", "", "-9e999", kind, "", ""},
      {"the least 64-bit integer without a type", "", "-9223372036854775808", kind, "", ""},
      {"a text in an INTEGER column", "INTEGER", "'12abc'", kind, "", ""},
      {"0 and 1 in a BOOLEAN column", "BOOLEAN", "1", kind, "", ""},
      {"a VIRTUAL generated column", "INTEGER GENERATED ALWAYS AS (id * 2) VIRTUAL", "", kind, "", ""},
      {"a STORED generated column, in the short form", "AS ('g' || id) STORED", "", kind, "", ""},
  };
}

std::vector<DumpValue> mariadb_dump_values() {
  const std::string hex = "HEX(c)";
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

std::vector<DumpValue> postgres_dump_values() {
  return {
      {"an identity GENERATED ALWAYS", "BIGINT GENERATED ALWAYS AS IDENTITY (START WITH 41)", "", "c::text", "", ""},
      {"an identity BY DEFAULT", "BIGINT GENERATED BY DEFAULT AS IDENTITY (START WITH 7)", "", "c::text", "", ""},
      {"a stored generated column", "TEXT GENERATED ALWAYS AS ('g' || id::text) STORED", "", "c::text", "", ""},
      {"a timestamp with time zone", "TIMESTAMPTZ", "'2025-01-02 03:04:05.678901+05:30'", "c::text", "", ""},
      {"bytes", "BYTEA", "'\\x00275c0a'", "c::text", "", ""},
  };
}

std::vector<DriverEntry> make_entries() {
  std::vector<DriverEntry> out;

  DriverEntry sqlite;
  sqlite.name = "sqlite";
  sqlite.unavailable = [] { return std::optional<std::string>(); };
  sqlite.open = [](const std::string&) -> std::unique_ptr<Backend> { return std::make_unique<SqliteBackend>(); };
  sqlite.dialect.text = "TEXT";
  sqlite.dialect.int64 = "INTEGER";
  sqlite.dialect.bytes_key = "BLOB";
  // A DECIMAL column has NUMERIC affinity: it holds a double, not digits.
  sqlite.dialect.decimal = std::nullopt;
  sqlite.dialect.bytes_literal = hex_literal;
  sqlite.dialect.long_statement =
      "UPDATE tw_lock SET v = (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
      "SELECT count(*) FROM c)";
  sqlite.dialect.numbered_rows = [](std::size_t n) {
    return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(n) +
           ") SELECT x AS id, 'row number ' || x AS txt FROM c";
  };
  sqlite.dialect.dump_values = sqlite_dump_values();
  sqlite.dialect.non_utf8_column_table = "CREATE TABLE odd (\"a\xff\" INTEGER); INSERT INTO odd VALUES (1);";
  sqlite.dialect.result_sets.setup =
      "CREATE TABLE rs (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO rs VALUES (1, 'x');";
  sqlite.dialect.result_sets.two_sets = {"SELECT 1 AS a; SELECT 2 AS b",
                                         "SELECT 1 AS a; UPDATE rs SET v = 'y'; SELECT v FROM rs WHERE id = 0"};
  sqlite.dialect.result_sets.one_set = {"UPDATE rs SET v = 'y'; SELECT 1 AS a",
                                        "PRAGMA foreign_keys = ON; SELECT 1 AS a; UPDATE rs SET v = 'z';"};
  out.push_back(std::move(sqlite));

  DriverEntry maria;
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
  maria.dialect.result_sets.two_sets = {"CALL two_sets()", "CALL empty_second()"};
  maria.dialect.result_sets.one_set = {"CALL one_set()", "SELECT 1 AS a"};
  maria.not_applicable[Case::NonUtf8Names] =
      "the server refuses identifiers that are not UTF-8 (error 1300), so no result column can carry such a name";
  out.push_back(std::move(maria));

  DriverEntry pg;
  pg.name = "postgres";
  pg.unavailable = []() -> std::optional<std::string> {
    if (postgres_config()) return std::nullopt;
    return std::string(kNoPostgres);
  };
  pg.open = [](const std::string& id) -> std::unique_ptr<Backend> { return std::make_unique<PostgresBackend>(id); };
  pg.dialect.text = "TEXT";
  pg.dialect.int64 = "BIGINT";
  pg.dialect.bytes_key = "BYTEA";
  pg.dialect.bytes_literal = [](std::string_view hex) { return "'\\x" + std::string(hex) + "'::bytea"; };
  pg.dialect.long_statement = "SELECT pg_sleep(600)";
  pg.dialect.numbered_rows = [](std::size_t n) {
    return "SELECT x AS id, 'row number ' || x AS txt FROM generate_series(1, " + std::to_string(n) + ") x";
  };
  pg.dialect.decimal = "NUMERIC(38,20)";
  pg.dialect.dump_values = postgres_dump_values();
  // The statement goes to the server as one prepared statement, which holds
  // one statement: a text of two is refused before anything runs, and no
  // one statement answers two result sets.
  pg.dialect.result_sets.setup = "CREATE TABLE rs (id BIGINT PRIMARY KEY, v TEXT); INSERT INTO rs VALUES (1, 'x')";
  pg.dialect.result_sets.two_sets = {"SELECT 1 AS a; SELECT 2 AS b"};
  pg.dialect.result_sets.one_set = {"SELECT 1 AS a", "WITH u AS (UPDATE rs SET v = 'y' RETURNING id) SELECT 1 AS a"};
  pg.dialect.result_sets.refusal =
      "error returned from database: cannot insert multiple commands into a prepared statement";
  pg.not_applicable[Case::NonUtf8Names] =
      "a UTF8 database refuses identifiers that are not UTF-8, so no result column can carry such a name";
  pg.not_applicable[Case::ColumnRename] =
      "PostgreSQL cannot move a column (a new one is always appended), so the result's column order differs; "
      "the rename keeping its data is checked by PostgresDdl tests";
  out.push_back(std::move(pg));

  DriverEntry mssql;
  mssql.name = "sqlserver";
  mssql.unavailable = []() -> std::optional<std::string> {
    if (tds_config()) return std::nullopt;
    return "TARNWICK_TEST_SQLSERVER_PORT is not set: no TDS test server (scripts/test-servers/tds.start.sh)";
  };
  mssql.open = [](const std::string& id) -> std::unique_ptr<Backend> { return std::make_unique<SqlServerBackend>(id); };
  mssql.dialect.text = "NVARCHAR(200)";
  mssql.dialect.int64 = "BIGINT";
  mssql.dialect.bytes_key = "VARBINARY(16)";
  mssql.dialect.boolean = "BIT";
  mssql.dialect.bytes_literal = [](std::string_view hex) { return "0x" + std::string(hex); };
  mssql.dialect.begin = "BEGIN TRANSACTION";
  mssql.dialect.commit = "COMMIT TRANSACTION";
  mssql.dialect.rollback = "ROLLBACK TRANSACTION";
  mssql.dialect.long_statement = "WAITFOR DELAY '00:10:00'";
  mssql.dialect.numbered_rows = [](std::size_t n) {
    return "SELECT TOP (" + std::to_string(n) + ") id, txt FROM tw_numbers ORDER BY id";
  };
  mssql.dialect.decimal = "DECIMAL(38,20)";
  mssql.dialect.as_text = [](const std::string& c) { return "CAST(" + c + " AS NVARCHAR(100))"; };
  // EXEC of a text of two SELECTs answers as a procedure that selects twice.
  mssql.dialect.result_sets.setup =
      "CREATE TABLE rs (id BIGINT PRIMARY KEY, v NVARCHAR(20)); INSERT INTO rs VALUES (1, N'x')";
  mssql.dialect.result_sets.two_sets = {"SELECT 1 AS a; SELECT 2 AS b", "EXEC('SELECT 1 AS a; SELECT 2 AS b')",
                                        "SELECT 1 AS a; UPDATE rs SET v = N'y'; SELECT v FROM rs WHERE id = 0"};
  mssql.dialect.result_sets.one_set = {"DECLARE @n INT = 1; UPDATE rs SET v = N'y'; SELECT @n AS a",
                                       "SELECT 1 AS a; UPDATE rs SET v = N'z'"};
  mssql.not_applicable[Case::NonUtf8Names] =
      "names travel as UTF-16, so none is bytes that are not UTF-8; the nearest kind, a name with an unpaired "
      "surrogate, fails the whole result inside db-lib (\"Character set conversion is not available\") before "
      "the driver sees it";
  mssql.not_applicable[Case::SqlDumpValues] =
      "its client here is FreeTDS against our TDS test server, which keeps no table a script could restore into; "
      "its dump of hostile names and values is SqlDumpOfHostileNamesAndValuesLoadsBackTheSameRows";
  mssql.not_applicable[Case::ColumnRename] =
      "SQL Server cannot move a column (ALTER TABLE ADD appends it), so the result's column order differs; the "
      "rename keeping its data is checked by SqlServerDdl.RenameKeepsDataWhileDropAndAddStartsEmpty";
  out.push_back(std::move(mssql));

  DriverEntry mongo;
  mongo.name = "mongo";
  mongo.unavailable = []() -> std::optional<std::string> {
    if (mongo_peer()) return std::nullopt;
    return "TARNWICK_TEST_MONGO_PORT is not set: no MongoDB test peer (scripts/test-servers/mongo.start.sh)";
  };
  mongo.open = [](const std::string& id) -> std::unique_ptr<Backend> { return std::make_unique<MongoBackend>(id); };
  // The cases below that apply to documents run on MongoDB as the document
  // cases of document_cases_test.cpp; the others name what MongoDB lacks.
  const std::string as_documents = "the fixture is SQL; on documents it runs as DocumentConformance.";
  mongo.not_applicable = {
      {Case::EmptyKey, as_documents + "EmptyKeyIsRefusedAndChangesNothing"},
      {Case::NullKey, as_documents + "NullKeyMatchesNullAndMissingFieldsAndChangesOneDocument"},
      {Case::BinaryKey, as_documents + "BinaryKeyGivenAsShownMatchesItsDocument (a binary value is shown as its "
                                       "{\"$binary\": …} wrapper, not as \"0x…\")"},
      {Case::DuplicateNames,
       "a read of a collection has no select list: its columns are the field names of the first document, which "
       "holds each name once"},
      {Case::NonUtf8Names,
       "BSON field names are UTF-8 text; a document whose text is not UTF-8 makes its row an error text "
       "(MongoConversion.UnconvertibleDocumentBecomesAnErrorStringRow)"},
      {Case::Wide64, as_documents + "Wide64BitValuesAreReadAndWrittenExactly"},
      {Case::ServerCancel, as_documents + "CancelEndsTheCommandOnTheServerAndTheNextOneRuns"},
      {Case::TabTransactions,
       "a MongoDB query text holds no transaction statements: a transaction belongs to a client session, which "
       "the editor's texts cannot open"},
      {Case::TabParallel, as_documents + "TabDoesNotWaitForAnotherTabsLongCommand"},
      {Case::TabBusy, "every operation borrows a client of its own (no tab sessions), so no work waits behind a tab"},
      {Case::ColumnRename, "collections have no columns: alter_table answers \"… not supported for MongoDB\""},
      {Case::RenameBesideNewColumn, "collections have no columns: alter_table answers \"… not supported for MongoDB\""},
      {Case::NewColumnPlace, "collections have no columns: alter_table answers \"… not supported for MongoDB\""},
      {Case::SqlDump, "MongoDB speaks no SQL: its export writes CSV and xlsx only"},
      {Case::SqlDumpValues, "MongoDB speaks no SQL: its export writes CSV and xlsx only"},
      {Case::LargeAnswer,
       "the fixture is an SQL row generator; the MongoDB read of 50,000 documents is measured "
       "in MongoLargeAnswer.ReadIsBuiltWithoutCopies"},
      {Case::SecondResultSet, "a MongoDB text is one command, which answers one result"},
      {Case::StreamCancel, as_documents + "CancelledStreamFailsAsCancelled"},
      {Case::NumberDigits, as_documents + "NumbersKeepTheirDigitsAndKind (documents have no column types)"},
  };
  out.push_back(std::move(mongo));

  return out;
}

}  // namespace

std::optional<std::string> Backend::restore_with_client(const std::string& path) {
  setup(read_text_file(path));
  return std::nullopt;
}

const std::vector<DriverEntry>& driver_entries() {
  static const std::vector<DriverEntry> entries = make_entries();
  return entries;
}

std::vector<const DriverEntry*> entry_params() {
  std::vector<const DriverEntry*> out;
  for (const auto& e : driver_entries()) out.push_back(&e);
  return out;
}

void PrintTo(const DriverEntry* entry, std::ostream* os) { *os << entry->name; }

std::string entry_name(const ::testing::TestParamInfo<const DriverEntry*>& info) { return info.param->name; }

void DriverConformance::SetUp() {
  if (auto why = entry().unavailable()) GTEST_SKIP() << *why;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  backend_ = entry().open(std::string(info->name()));
}

std::optional<std::string> DriverConformance::not_applicable(Case c) const {
  auto it = entry().not_applicable.find(c);
  if (it == entry().not_applicable.end()) return std::nullopt;
  return "not applicable to " + entry().name + ": " + it->second;
}

QueryResult DriverConformance::run(const std::string& sql, OptText tab) {
  return driver().execute_query(sql, std::nullopt, std::nullopt, std::nullopt,
                                OpContext(CancelToken(), std::move(tab)));
}

json::Value DriverConformance::rows(const std::string& sql, OptText tab) {
  return json::parse(run(sql, std::move(tab)).rows.joined());
}

}  // namespace tw::test::conformance
