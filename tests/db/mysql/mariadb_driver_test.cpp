// The MySQL driver against a real MariaDB server: connect and probes,
// decoding of every column type, the pinned session (transactions, SET,
// USE, temporary tables), CALL results, cancellation by KILL QUERY, row
// edits, DDL with renames, routine and view saves with their backups,
// schema listings, indexes and foreign keys, TLS modes.
#include <algorithm>
#include <chrono>
#include <thread>

#include "db/mysql/ddl.hpp"
#include "db/mysql/mariadb_fixture.hpp"
#include "db/mysql/query_sets.hpp"
#include "db/mysql/register.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

using json::Value;
using Clock = std::chrono::steady_clock;

// --- connect ------------------------------------------------------------------

TEST_F(MariaDbTest, ConnectProbesVersionAndCurrentDatabase) {
  EXPECT_TRUE(driver_->server_version().is_mariadb);
  EXPECT_GE(driver_->server_version().major, 10u);
  EXPECT_EQ(driver_->database(), db_);
  // MariaDB reports a version with a suffix after a hyphen, as in a number followed by -MariaDB.
  // Finding no hyphen shows that the suffix was cut off before the version was stored.
  EXPECT_EQ(driver_->server_version().version.find('-'), std::string::npos);

  auto no_db = open_driver(std::nullopt);
  EXPECT_EQ(no_db->database(), std::nullopt);  // SELECT DATABASE() gave NULL
  auto empty_db = open_driver(std::string(""));
  EXPECT_EQ(empty_db->database(), std::nullopt);

  DriverRegistry reg;
  mysql::register_driver(reg);
  // The same server is opened a second time through the registry, and the version it reports must
  // equal the one from the direct open. The opened driver holds a connection of its own, so the
  // test disconnects it here.
  OpenedDriver opened = reg.open(config(db_));
  EXPECT_EQ(opened.server_version, driver_->server_version().version);
  opened.driver->disconnect();
}

TEST_F(MariaDbTest, PasswordsReachTheServerAsTyped) {
  // The password holds characters that are separators or escapes in a connection URL, a space and
  // a non-ASCII letter. A driver that passed it through a URL without escaping would cut it short,
  // and one that decoded it once too often would turn %20 into a space; either way the login below
  // would fail.
  const std::string pw = "p@ss:w/rd é%20?#";
  // Accounts belong to the server and not to the test's database, so one left by an interrupted
  // run would make CREATE USER fail.
  exec("DROP USER IF EXISTS 'tw_odd'@'127.0.0.1'");
  exec("CREATE USER 'tw_odd'@'127.0.0.1' IDENTIFIED BY '" + pw + "'");
  exec("GRANT SELECT ON `" + db_ + "`.* TO 'tw_odd'@'127.0.0.1'");
  ConnectionConfig c = config(db_);
  c.user = "tw_odd";
  c.password = pw;
  auto d = mysql::MySqlDriver::open(c);
  // CURRENT_USER() names the account the server matched for the login, so this proves that the
  // session runs as the new user and not as the account of the fixture.
  EXPECT_EQ(json::parse(d->execute_query("SELECT CURRENT_USER() AS u", {}, {}, {}, none_).rows.joined())[0]["u"],
            "tw_odd@127.0.0.1");
  d->disconnect();
  c.password = "wrong";
  // 1045 is the server's number for access denied. The error has to come out of open itself, which
  // shows that the credentials are tried there and not at the first statement.
  EXPECT_NE(error_of([&] { mysql::MySqlDriver::open(c); }).find("1045"), std::string::npos);
  exec("DROP USER 'tw_odd'@'127.0.0.1'");
}

TEST_F(MariaDbTest, SslModesAreAppliedAndARequiredTlsFailsClearly) {
  // The test server offers no TLS.
  ConnectionConfig c = config(db_);
  // Both modes have to end in a working session without TLS: disabled does not ask for it, and
  // preferred falls back when the server has none to offer.
  for (const char* ok : {"disabled", "preferred"}) {
    c.sslMode = ok;
    auto d = mysql::MySqlDriver::open(c);
    EXPECT_EQ(json::parse(d->execute_query("SELECT 1 AS one", {}, {}, {}, none_).rows.joined())[0]["one"], 1) << ok;
    d->disconnect();
  }
  // These three modes must not fall back to plain text. The message has to mention TLS, so that
  // the user learns which setting stopped the connection.
  for (const char* need : {"required", "verify-ca", "verify-full"}) {
    c.sslMode = need;
    std::string e = error_of([&] { mysql::MySqlDriver::open(c); });
    EXPECT_NE(e.find("TLS"), std::string::npos) << need << ": " << e;
  }
  // A mode outside the known set is refused. Treating it as a default could silently give a weaker
  // connection than the one meant.
  c.sslMode = "sometimes";
  EXPECT_NE(error_of([&] { mysql::MySqlDriver::open(c); }).find("Unknown sslMode"), std::string::npos);
}

// --- decoding -----------------------------------------------------------------

TEST_F(MariaDbTest, DecodesEveryColumnType) {
  // Several columns share a storage type and differ only in metadata: in MariaDB BOOLEAN is
  // TINYINT(1), and JSON is a LONGTEXT with a check. The table holds both members of such pairs,
  // so that a driver looking at the storage type alone would report the wrong name for one of
  // them.
  exec(R"(CREATE TABLE types (
    id INT PRIMARY KEY, b BOOLEAN, ti TINYINT, tu TINYINT UNSIGNED, si SMALLINT, mi MEDIUMINT UNSIGNED,
    i INT UNSIGNED, bi BIGINT, bu BIGINT UNSIGNED, f FLOAT, d DOUBLE, de DECIMAL(10,2), dt DATE, tm TIME(3),
    dtm DATETIME(3), ts TIMESTAMP NULL, y YEAR, bt BIT(12), j JSON, e ENUM('small','big'), st SET('a','b'),
    vc VARCHAR(20), ch CHAR(3), tx TEXT, vb VARBINARY(8), bn BINARY(2), bl BLOB, lt LONGTEXT, g GEOMETRY NULL))");
  // The big integers lie beyond 2^53, where a double no longer holds every whole number, and
  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value. A detour through floating
  // point or a signed type would change them.
  exec(R"(INSERT INTO types VALUES (1, TRUE, -5, 200, -300, 16000000, 4000000000, -9000000000000000000,
    18446744073709551615, 0.1, 0.1, 5, '2024-02-29', '08:05:03.5', '2024-05-01 13:45:00.5',
    '2024-05-01 13:45:00', 2024, b'100000000010', '{"a": [1, 2]}', 'big', 'a,b', 'O''Brien', 'abc',
    '☃ snow', x'00ff', x'4142', 'blob text', 'long', ST_GeomFromText('POINT(1 1)')))");
  // The second row sets just the key, which leaves the other columns NULL. ts is declared
  // TIMESTAMP NULL because a plain TIMESTAMP column can be NOT NULL with an automatic default,
  // depending on the server settings.
  exec("INSERT INTO types (id) VALUES (2)");
  QueryResult r = run("SELECT * FROM types ORDER BY id");
  // The names come without length or precision, so DECIMAL(10,2) is DECIMAL and BIT(12) is BIT.
  // UNSIGNED is part of the name, and LONGTEXT is reported as TEXT.
  EXPECT_EQ(r.columnTypes, (std::vector<std::string>{"INT",
                                                     "BOOLEAN",
                                                     "TINYINT",
                                                     "TINYINT UNSIGNED",
                                                     "SMALLINT",
                                                     "MEDIUMINT UNSIGNED",
                                                     "INT UNSIGNED",
                                                     "BIGINT",
                                                     "BIGINT UNSIGNED",
                                                     "FLOAT",
                                                     "DOUBLE",
                                                     "DECIMAL",
                                                     "DATE",
                                                     "TIME",
                                                     "DATETIME",
                                                     "TIMESTAMP",
                                                     "YEAR",
                                                     "BIT",
                                                     "JSON",
                                                     "ENUM",
                                                     "SET",
                                                     "VARCHAR",
                                                     "CHAR",
                                                     "TEXT",
                                                     "VARBINARY",
                                                     "BINARY",
                                                     "BLOB",
                                                     "TEXT",
                                                     "GEOMETRY"}));
  Value rs = json::parse(r.rows.joined());
  ASSERT_EQ(rs.size(), 2u);
  const Value& a = rs[0];
  EXPECT_EQ(a["b"], true);
  EXPECT_EQ(a["ti"], -5);
  EXPECT_EQ(a["tu"], 200);
  EXPECT_EQ(a["si"], -300);
  EXPECT_EQ(a["mi"], 16000000);
  EXPECT_EQ(a["i"], 4000000000u);
  EXPECT_EQ(a["bi"], -9000000000000000000);
  // The value is above the signed 64-bit maximum, so it is read back explicitly as unsigned.
  EXPECT_EQ(a["bu"].get<std::uint64_t>(), 18446744073709551615ull);
  // Widening the 32-bit float nearest to 0.1 gives about 0.100000001490116, which is not equal to
  // the double 0.1. The check passes when a FLOAT is decoded by its short decimal form instead.
  EXPECT_EQ(a["f"], 0.1);
  EXPECT_EQ(a["d"], 0.1);
  // A DECIMAL is answered as text with the scale of its column: the inserted 5 becomes 5.00 in
  // DECIMAL(10,2). A JSON number would lose the trailing zeros.
  EXPECT_EQ(a["de"], "5.00");
  EXPECT_EQ(a["dt"], "2024-02-29");
  EXPECT_EQ(a["tm"], "08:05:03.500");
  EXPECT_EQ(a["dtm"], "2024-05-01 13:45:00.500");
  // A TIMESTAMP is an instant and carries its offset, while the DATETIME above has none. The clock
  // time was inserted through another session and comes back unchanged, so both sessions have to
  // work in the same time zone.
  EXPECT_EQ(a["ts"], "2024-05-01 13:45:00+00:00");
  EXPECT_EQ(a["y"], 2024);
  // The bits 100000000010 are 2048 + 2 = 2050. The value needs two bytes, so a wrong byte order
  // would show here.
  EXPECT_EQ(a["bt"], 2050);
  // A JSON column is answered as a string holding the document as stored, spacing included, and
  // not as a nested value.
  EXPECT_EQ(a["j"], R"({"a": [1, 2]})");
  EXPECT_EQ(a["e"], "big");
  EXPECT_EQ(a["st"], "a,b");
  EXPECT_EQ(a["vc"], "O'Brien");
  EXPECT_EQ(a["ch"], "abc");
  EXPECT_EQ(a["tx"], "☃ snow");
  EXPECT_EQ(a["vb"], "0x00ff");
  EXPECT_EQ(a["bn"], "0x4142");
  // Binary columns are shown as hex even when their bytes are readable text: these nine bytes
  // spell the inserted words. The column type decides this, not the content, as the TEXT cell with
  // the snowman shows.
  EXPECT_EQ(a["bl"], "0x626c6f622074657874");
  EXPECT_EQ(a["lt"], "long");
  // Only the form of the geometry is checked: it is binary, so it is shown as hex too.
  EXPECT_EQ(a["g"].get<std::string>().rfind("0x", 0), 0u);
  for (auto& [k, v] : rs[1].items()) {
    if (k != "id") {
      EXPECT_TRUE(v.is_null()) << k;
    }
  }
  EXPECT_EQ(r.primaryKeys, (std::vector<std::string>{"id"}));
  EXPECT_EQ(r.tableName, "types");
  EXPECT_EQ(r.affectedRows, 0u);
}

TEST_F(MariaDbTest, EmptyResultsKeepTheirColumnsAndKey) {
  exec("CREATE TABLE t (a INT, b VARCHAR(5), PRIMARY KEY (a, b))");
  QueryResult r = run("SELECT * FROM t");
  // There is no row to take names from, so the columns have to come from the metadata of the
  // result set. The grid needs them, and the key, to offer a first row for an empty table.
  EXPECT_EQ(r.columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.rows.joined(), "[]");
  EXPECT_EQ(r.primaryKeys, (std::vector<std::string>{"a", "b"}));
  // The table name is passed along, yet a statement that returns no result set reports neither
  // columns nor a key.
  QueryResult u = run("UPDATE t SET b = 'x'", std::string("t"));
  EXPECT_TRUE(u.primaryKeys.empty());
  EXPECT_EQ(u.affectedRows, 0u);
  EXPECT_TRUE(u.columns.empty());
}

// --- the pinned session ---------------------------------------------------------

TEST_F(MariaDbTest, TransactionAcrossStatementsRollsBack) {
  // The engine is named because a table of a non-transactional engine would ignore the ROLLBACK
  // below.
  exec("CREATE TABLE acct (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
  exec("INSERT INTO acct VALUES (1, 10)");
  // BEGIN, UPDATE and ROLLBACK are three separate calls. They form one transaction only if the
  // driver sends them over the same server session; on another session the ROLLBACK would have
  // nothing to undo and 99 would stay or remain locked.
  run("BEGIN");
  EXPECT_EQ(run("UPDATE acct SET v = 99 WHERE id = 1").affectedRows, 1u);
  EXPECT_EQ(rows("SELECT v FROM acct")[0]["v"], 99);  // the session sees its own change
  EXPECT_EQ(scalar("SELECT v FROM acct"), "10");      // others do not
  run("ROLLBACK");
  EXPECT_EQ(rows("SELECT v FROM acct")[0]["v"], 10);

  run("START TRANSACTION");
  run("INSERT INTO acct VALUES (2, 20)");
  run("COMMIT");
  // Counting through the other session proves that COMMIT reached the server: it sees the first
  // row and the inserted one, 2 in all.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM acct"), "2");
}

TEST_F(MariaDbTest, SessionStatePersistsBetweenStatements) {
  // User variables and temporary tables exist in one server session only. On a fresh session @x
  // would be NULL and so would the sum, instead of 41 + 1 = 42, and tmp would be unknown.
  run("SET @x = 41");
  EXPECT_EQ(rows("SELECT @x + 1 AS y")[0]["y"], 42);
  run("CREATE TEMPORARY TABLE tmp (id INT PRIMARY KEY, n VARCHAR(3))");
  run("INSERT INTO tmp VALUES (1, 'a')");
  QueryResult r = run("SELECT * FROM tmp");
  EXPECT_EQ(json::parse(r.rows.joined())[0]["n"], "a");
  EXPECT_EQ(r.primaryKeys, (std::vector<std::string>{"id"}));  // found on the same session

  exec("CREATE DATABASE IF NOT EXISTS `" + db_ + "_other`");
  // This driver starts without a database, so the name read back after USE can have come only from
  // the session, not from the connection settings.
  auto free = open_driver(std::nullopt);
  free->execute_query("USE `" + db_ + "_other`", {}, {}, {}, none_);
  EXPECT_EQ(json::parse(free->execute_query("SELECT DATABASE() AS d", {}, {}, {}, none_).rows.joined())[0]["d"],
            db_ + "_other");
  // A tab's database still wins over the session's.
  EXPECT_EQ(json::parse(free->execute_query("SELECT DATABASE() AS d", {}, db_, {}, none_).rows.joined())[0]["d"], db_);
  free->disconnect();
  exec("DROP DATABASE `" + db_ + "_other`");
}

TEST_F(MariaDbTest, CallAnswersTheFirstResultSetAndStaysInStep) {
  // MariaDB answers a CALL with one result set for each SELECT that runs, followed by a closing
  // status. This procedure therefore sends two sets and a status for a single statement.
  exec("CREATE PROCEDURE two_sets() BEGIN SELECT 1 AS first; SELECT 2 AS second; END");
  exec("CREATE PROCEDURE no_rows() BEGIN DECLARE x INT DEFAULT 0; SET x = 1; END");
  QueryResult r = run("CALL two_sets()");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"first"}));
  EXPECT_EQ(r.rows.joined(), R"([{"first":1}])");
  // What a CALL sends has to be read to its end before the session is used again. If the second
  // set or the closing status were left unread, this statement would fail or receive an answer
  // meant for the previous one.
  EXPECT_EQ(rows("SELECT 3 AS third")[0]["third"], 3);
  // Without a SELECT inside, the server sends just the closing status, which must come out as a
  // result with no columns and not as an error.
  QueryResult n = run("CALL no_rows()");
  EXPECT_TRUE(n.columns.empty());
  EXPECT_EQ(rows("SELECT 4 AS fourth")[0]["fourth"], 4);
}

// Each result set of a procedure (or of a compound statement) is answered,
// with its own columns, type names and rows, decoded exactly as the same
// SELECT run on its own; the first is the result, the others, empty ones
// included, follow in `moreResults`. A single set answers as it always
// did, without the key.
TEST_F(MariaDbTest, EveryResultSetIsAnsweredWithItsOwnColumns) {
  // The three statements cover the cases that could go wrong in later sets: other column names
  // than the first, types that need their own decoding (decimal, timestamp, bit, JSON, NULL), and
  // a set with columns but no rows.
  const std::vector<std::string> selects = {
      "SELECT 1 AS a, 'x' AS b",
      "SELECT CAST(1.50 AS DECIMAL(5,2)) AS d, TIMESTAMP'2024-01-02 03:04:05.5' AS t, b'101' AS bits, "
      "JSON_OBJECT('k', 1) AS j, NULL AS n",
      "SELECT 'two' AS a FROM DUAL WHERE 1 = 0",
  };
  exec("CREATE PROCEDURE three_sets() BEGIN " + selects[0] + "; " + selects[1] + "; " + selects[2] + "; END");
  exec("CREATE PROCEDURE one_set() BEGIN SELECT 1 AS only_one; END");
  // Gives the reference result by running one SELECT by itself through the same driver. The
  // measured time differs from run to run, so it is set to 0 before whole results are compared.
  auto alone = [&](const std::string& select) {
    QueryResult r = run(select);
    r.executionTimeMs = 0;
    return r;
  };
  // BEGIN NOT ATOMIC is MariaDB's way to run a compound statement outside a stored routine. It
  // returns several sets without any CALL, so handling that looked for the word CALL would miss
  // it.
  const std::vector<std::string> statements = {
      "CALL three_sets()", "BEGIN NOT ATOMIC " + selects[0] + "; " + selects[1] + "; " + selects[2] + "; END"};
  for (const std::string& statement : statements) {
    QueryResult r = run(statement);
    // The first set is compared field by field and not as a whole, because the outer result also
    // carries its own measured time and the further sets.
    EXPECT_EQ(r.columns, alone(selects[0]).columns) << statement;
    EXPECT_EQ(r.rows.joined(), alone(selects[0]).rows.joined()) << statement;
    ASSERT_TRUE(r.moreResults) << statement;
    // Three SELECTs give the result itself and two more. The closing status must not be counted as
    // a further, empty set.
    ASSERT_EQ(r.moreResults->size(), 2u) << statement;
    EXPECT_EQ((*r.moreResults)[0], alone(selects[1])) << statement << "\n" << (*r.moreResults)[0].rows.joined();
    EXPECT_EQ((*r.moreResults)[1], alone(selects[2])) << statement;
    EXPECT_EQ((*r.moreResults)[1].rows.joined(), "[]");
    EXPECT_EQ(rows("SELECT 3 AS third")[0]["third"], 3);  // in step
  }

  QueryResult one = run("CALL one_set()");
  // The exact JSON text is compared below and includes the time, so the measured value is replaced
  // by a fixed one.
  one.executionTimeMs = 0;
  EXPECT_EQ(json::write_compact(one),
            R"({"columns":["only_one"],"columnTypes":["INT"],"rows":[{"only_one":1}],"affectedRows":0,)"
            R"("executionTimeMs":0,"primaryKeys":[],"tableName":null})");
}

TEST_F(MariaDbTest, NoDatabaseSelectedIsRecognisedByItsNumber) {
  auto free = open_driver(std::nullopt);
  // With no current database the server rejects an unqualified table name with error 1046, and the
  // driver replaces its message by one that tells the user what to do. The INSERT below shows that
  // the same holds for a statement without rows.
  std::string e = error_of([&] { free->execute_query("SELECT * FROM some_table", {}, {}, {}, none_); });
  EXPECT_EQ(e.rfind("No database selected. Please specify a database", 0), 0u) << e;
  e = error_of([&] { free->execute_query("INSERT INTO some_table VALUES (1)", {}, {}, {}, none_); });
  EXPECT_EQ(e.rfind("No database selected.", 0), 0u) << e;
  free->disconnect();
  // A message that merely holds the digits is the server's own.
  e = error_of([&] { run("SELECT * FROM t1046"); });
  // The table name contains the digits 1046 while the actual error is 1146, unknown table. A
  // search for 1046 in the message text would take this for a missing database; the error number
  // tells them apart.
  EXPECT_NE(e.find("1146"), std::string::npos) << e;
  EXPECT_NE(e.find("t1046"), std::string::npos) << e;
}

TEST_F(MariaDbTest, SwitchFailureNamesTheDatabase) {
  // The backtick in the name makes the switch fail and also checks the message, which shows the
  // name as given, without the doubling that SQL quoting would add.
  std::string e = error_of([&] { run("SELECT 1", {}, std::string("no`such")); });
  EXPECT_EQ(e.rfind("Failed to switch database context to `no`such`: ", 0), 0u) << e;
  // A failed switch must leave the session usable, so a plain statement is run right after it.
  EXPECT_EQ(rows("SELECT 5 AS five")[0]["five"], 5);
}

TEST_F(MariaDbTest, CancelKillsTheStatementAndTheSessionGoesOn) {
  exec("CREATE TABLE acct (id INT PRIMARY KEY) ENGINE=InnoDB");
  run("BEGIN");
  run("INSERT INTO acct VALUES (1)");
  // The task captures its own copy of the driver handle and does not reach through the fixture
  // from another thread.
  auto driver = driver_;
  auto task =
      spawn([driver](const CancelToken& t) { return driver->execute_query("SELECT SLEEP(10) AS s", {}, {}, {}, t); });
  // Wait until the statement runs on the server.
  bool seen = false;
  // Aborting before the statement has reached the server would not exercise the KILL. The loop
  // polls through another session up to 200 times with 20 ms between tries, about four seconds,
  // which is well within the ten the statement sleeps.
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = scalar(sleeping_sql()) == "1";
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(seen);
  auto aborted_at = Clock::now();
  // The caller gets TaskCancelled, not the error with which the server ends the killed statement.
  task.abort();
  EXPECT_THROW(task.get(), TaskCancelled);
  // The next statement needs the session, so it runs only once the killed
  // one has ended; the transaction of the session is still there.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM acct")[0]["n"], 1);
  // The sleep is normally seen soon after it starts, so waiting it out would take close to ten
  // seconds. Staying under eight shows that the statement was ended on the server and not merely
  // abandoned by the client.
  EXPECT_LT(Clock::now() - aborted_at, std::chrono::seconds(8));
  EXPECT_EQ(scalar(sleeping_sql()), "0");
  run("ROLLBACK");
  // KILL QUERY ends the statement but not the session, so the earlier INSERT was still uncommitted
  // and the ROLLBACK could remove it: the count goes from 1 to 0.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM acct")[0]["n"], 0);
}

TEST_F(MariaDbTest, LostSessionWithOpenTransactionIsReported) {
  exec("CREATE TABLE acct (id INT PRIMARY KEY) ENGINE=InnoDB");
  run("BEGIN");
  run("INSERT INTO acct VALUES (1)");
  // Unlike KILL QUERY this ends the whole session, and the server rolls back its open transaction.
  // It is sent through another session, using the id of the one that the driver has pinned.
  exec("KILL CONNECTION " + std::to_string(driver_->session().thread_id()));
  // The first statement after the loss has to fail. Repeating it silently on a new session would
  // store row 2 outside the transaction the user believes to be open.
  std::string e = error_of([&] { run("INSERT INTO acct VALUES (2)"); });
  EXPECT_NE(e, "(no error)");
  // The COMMIT that follows must not pass on a fresh session as if the
  // transaction had survived.
  EXPECT_EQ(error_of([&] { run("COMMIT"); }), std::string(kit::kLostTransaction));
  // Then the driver goes on with a fresh session; nothing was committed.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM acct")[0]["n"], 0);
}

TEST_F(MariaDbTest, DisconnectClosesEveryOperation) {
  driver_->disconnect();
  // After disconnect the driver does not open a new session, as it does after a lost one.
  // Statements and catalog listings fail with the same message.
  EXPECT_EQ(error_of([&] { run("SELECT 1"); }), "attempted to acquire a connection on a closed pool");
  EXPECT_EQ(error_of([&] { driver_->get_table_list(db_, {}, none_); }),
            "attempted to acquire a connection on a closed pool");
}

// --- row edits ------------------------------------------------------------------

TEST_F(MariaDbTest, InsertAndUpdateBindValuesByTheCellsTheGridShows) {
  // raw and txt below both receive text starting with 0x. For the VARBINARY column that is the
  // grid's way to show bytes, for the VARCHAR column it is plain text, so the driver has to know
  // the column type before it can bind the value.
  exec(
      "CREATE TABLE items (id INT PRIMARY KEY, flag INT, bits BIT(1), raw VARBINARY(4), txt VARCHAR(10), n "
      "VARCHAR(10))");
  Value row = {{"id", 1}, {"flag", true}, {"bits", true}, {"raw", "0x00ff"}, {"txt", "0x41"}, {"n", nullptr}};
  RowChangeResult ins = driver_->insert_row("items", row, {}, {}, none_);
  EXPECT_EQ(ins.affectedRows, 1u);
  // The reported text shows how each cell was bound: a number as quoted text, a boolean as a bare
  // 1, bytes as a hex literal, text in quotes and null as NULL.
  EXPECT_EQ(ins.query,
            "INSERT INTO `" + db_ +
                "`.`items` (`id`, `flag`, `bits`, `raw`, `txt`, `n`) VALUES ('1', 1, 1, 0x00ff, '0x41', NULL)");
  // The cells are turned into text the server can compare exactly: bits + 0 makes a number of the
  // bit, HEX shows the two stored bytes, and n IS NULL gives 1. txt still has its four characters
  // 0x41 and did not become the letter A.
  EXPECT_EQ(scalar("SELECT CONCAT(flag, ',', bits + 0, ',', HEX(raw), ',', txt, ',', n IS NULL) FROM items"),
            "1,1,00FF,0x41,1");

  // The row as the grid shows it identifies it again, bytes included.
  RowChangeResult up = driver_->update_row("items", {{"raw", "0x00ff"}, {"id", 1}}, "txt", "O'Brien", {}, {}, none_);
  EXPECT_EQ(up.affectedRows, 1u);
  EXPECT_EQ(up.query, "UPDATE `" + db_ + "`.`items` SET `txt` = 'O''Brien' WHERE `id` = '1' AND `raw` = 0x00ff");
  EXPECT_EQ(scalar("SELECT txt FROM items"), "O'Brien");
  driver_->update_row("items", {{"id", 1}}, "flag", false, {}, {}, none_);
  EXPECT_EQ(scalar("SELECT flag FROM items"), "0");
}

// A BIT(64) key past the signed range, as the grid shows it (a number or
// its text), finds its row and only it, and a BIT(64) cell takes such a
// number: bound as bytes, the key was refused ("Truncated incorrect
// DECIMAL value").
TEST_F(MariaDbTest, ABit64KeyPastTheSignedRangeIdentifiesItsRow) {
  // The first two keys differ by one, at a size where neighbouring doubles lie about two thousand
  // apart. Compared as doubles, both would round to 2^64 and an edit of one row would hit the
  // other as well.
  exec("CREATE TABLE wide (k BIT(64) PRIMARY KEY, b BIT(64), v VARCHAR(10))");
  exec(
      "INSERT INTO wide VALUES (18446744073709551615, 0, 'a'), (18446744073709551614, 0, 'b'), "
      "(9223372036854775808, 0, 'c'), (1, 0, 'd')");
  // The keys come both as JSON numbers and as text, the two forms in which a grid can hand them
  // back. 9223372036854775808 is 2^63, the first value that no longer fits a signed 64-bit
  // integer.
  const std::pair<json::Value, const char*> keys[] = {
      {json::parse("18446744073709551615"), "a"},
      {"18446744073709551614", "b"},
      {json::parse("9223372036854775808"), "c"},
  };
  for (const auto& [key, name] : keys) {
    RowChangeResult up = driver_->update_row("wide", {{"k", key}}, "v", std::string(name) + "!", {}, {}, none_);
    EXPECT_EQ(up.affectedRows, 1u) << name;
  }
  driver_->update_row("wide", {{"k", 1}}, "b", json::parse("18446744073709551615"), {}, {}, none_);
  // Adding 0 turns BIT values into numbers for the comparison. Every v has changed except that of
  // key 1, where the edit went to b, so no edit touched a neighbouring row.
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(k + 0, ':', b + 0, ':', v ORDER BY k) FROM wide"),
            "1:18446744073709551615:d,9223372036854775808:0:c!,18446744073709551614:0:b!,18446744073709551615:0:a!");
}

// A BIT key as the grid shows it (a number) finds its row, and a BIT cell
// takes the number typed for it; the neighbour stays as it was.
TEST_F(MariaDbTest, ABitKeyIdentifiesItsRow) {
  exec("CREATE TABLE flags (k BIT(8) PRIMARY KEY, b BIT(12), v VARCHAR(10))");
  exec("INSERT INTO flags VALUES (b'10100101', 1, 'a'), (b'00000001', 2, 'b')");
  // The bits 10100101 are 128 + 32 + 4 + 1 = 165. The key appears bare in the statement, unlike
  // the quoted '1' used for an INT key, because a quoted value would be taken as the bytes of its
  // characters when compared with a BIT column.
  RowChangeResult up = driver_->update_row("flags", {{"k", 165}}, "v", "edited", {}, {}, none_);
  EXPECT_EQ(up.affectedRows, 1u);
  EXPECT_EQ(up.query, "UPDATE `" + db_ + "`.`flags` SET `v` = 'edited' WHERE `k` = 165");
  // Here the key comes as text and the new value as a number. 2050 needs 12 bits, so it just fits
  // the width of b.
  RowChangeResult bits = driver_->update_row("flags", {{"k", "1"}}, "b", 2050, {}, {}, none_);
  EXPECT_EQ(bits.affectedRows, 1u);
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(k + 0, ':', b + 0, ':', v ORDER BY k) FROM flags"), "1:2050:b,165:1:edited");
}

TEST_F(MariaDbTest, NullKeyCellsMatchWithIsNull) {
  // The table has no primary key, so a row is identified by the cells it shows, and one of them
  // can be NULL.
  exec("CREATE TABLE loose (a INT NULL, b INT)");
  exec("INSERT INTO loose VALUES (NULL, 1), (2, 2)");
  // In SQL a = NULL is never true, so binding the null like another value would match no row and
  // the edit would be lost without an error. The driver writes IS NULL for such a cell instead.
  RowChangeResult r = driver_->update_row("loose", {{"a", nullptr}, {"b", 1}}, "b", 5, {}, {}, none_);
  EXPECT_EQ(r.affectedRows, 1u);
  EXPECT_EQ(r.query, "UPDATE `" + db_ + "`.`loose` SET `b` = '5' WHERE `a` IS NULL AND `b` = '1'");
  EXPECT_EQ(scalar("SELECT b FROM loose WHERE a IS NULL"), "5");
  // No key at all changes nothing.
  EXPECT_NE(error_of([&] { driver_->update_row("loose", Value::object(), "b", 9, {}, {}, none_); }), "(no error)");
  // An UPDATE without a WHERE clause would have set b to 9 in both rows, so the count confirms
  // that nothing was sent for the refused edit.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM loose WHERE b = 9"), "0");
}

TEST_F(MariaDbTest, EditsQuoteOddNamesAndQualifyByCatalog) {
  // Both the table and the key column contain a backtick, which has to be doubled inside quoted
  // names. If one were missed, the name would end early and the statement would not parse.
  exec("CREATE TABLE `we``ird` (`i``d` INT AUTO_INCREMENT PRIMARY KEY, `v` VARCHAR(5))");
  auto free = open_driver(std::nullopt);
  // The driver has no current database, so the statement must qualify the table itself. When both
  // a catalog and a schema are given, the catalog is used as the database.
  RowChangeResult r = free->insert_row("we`ird", {{"i`d", 7}, {"v", "x"}}, db_, std::string("ignored"), none_);
  EXPECT_EQ(r.query, "INSERT INTO `" + db_ + "`.`we``ird` (`i``d`, `v`) VALUES ('7', 'x')");
  // Here the database comes in the schema argument, which is used when there is no catalog. The
  // row has no cells, so the key is taken from AUTO_INCREMENT and v stays NULL.
  EXPECT_EQ(free->insert_row("we`ird", Value::object(), {}, db_, none_).affectedRows, 1u);  // column defaults
  free->disconnect();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM `we``ird`"), "2");
}

// --- DDL -------------------------------------------------------------------------

TableColumn ddl_column(std::string name, std::string type, std::optional<std::string> length = std::nullopt,
                       bool nullable = true, bool pk = false) {
  // Columns are nullable and outside the key unless the caller says otherwise. Auto increment,
  // default, comment and the original name are set on the returned value by the tests that need
  // them.
  TableColumn c;
  c.name = std::move(name);
  c.dataType = std::move(type);
  c.length = std::move(length);
  c.isNullable = nullable;
  c.isPrimaryKey = pk;
  return c;
}

TEST_F(MariaDbTest, CreateReadAndAlterATableKeepingRenamedData) {
  TableDefinition def;
  def.name = "people";
  TableColumn id = ddl_column("id", "int", std::nullopt, false, true);
  id.isAutoIncrement = true;
  TableColumn name = ddl_column("name", "varchar", "40");
  // A default is SQL text, not a bare value, so the quotes belong to it. The same text, quotes
  // included, is expected when the table is read back. The comment on the next line is a plain
  // value, and its apostrophe has to be escaped by the driver.
  name.defaultValue = "'anon'";
  name.comment = "it's";
  def.columns = {id, name, ddl_column("score", "decimal", "10,2")};
  driver_->create_table(def, none_);
  exec("INSERT INTO people (name, score) VALUES ('Ada', 1.5)");

  TableDefinition read = driver_->get_table_definition("people", {}, {}, none_);
  ASSERT_EQ(read.columns.size(), 3u);
  EXPECT_EQ(read.columns[0].name, "id");
  EXPECT_TRUE(read.columns[0].isPrimaryKey);
  EXPECT_TRUE(read.columns[0].isAutoIncrement);
  EXPECT_FALSE(read.columns[0].isNullable);
  EXPECT_EQ(read.columns[1].dataType, "varchar");
  EXPECT_EQ(read.columns[1].length, "40");
  EXPECT_EQ(read.columns[1].defaultValue, "'anon'");
  EXPECT_EQ(read.columns[1].comment, "it's");
  // No collation was given when the table was created, so this is the default the server applied.
  // Reading it back matters because later changes compare columns with the collation of their
  // table.
  EXPECT_EQ(read.columns[1].collation, "utf8mb4_unicode_ci");
  EXPECT_EQ(read.columns[2].length, "10,2");
  EXPECT_EQ(read.collation, "utf8mb4_unicode_ci");
  EXPECT_EQ(read.comment, std::nullopt);

  // Unchanged definitions give nothing to run.
  EXPECT_EQ(driver_->generate_table_sql(read, read, OpContext{}), "");
  // With no difference there is nothing to execute, and an empty list must count as success.
  // Sending an empty statement to the server would be an error.
  driver_->alter_table(read, read, none_);

  TableDefinition next = read;
  // originalName is what ties the new name to the existing column. Without it a changed name looks
  // like one column dropped and another added, and the stored values would be lost.
  next.columns[1].originalName = "name";  // a rename in the editor
  next.columns[1].name = "full_name";
  next.columns[1].comment = "changed";
  next.columns.push_back(ddl_column("added", "int"));
  // The preview only generates the statements and runs nothing, so the same pair of definitions
  // can be applied afterwards.
  std::string preview = driver_->generate_table_sql(read, next, OpContext{});
  EXPECT_NE(preview.find("CHANGE COLUMN `name` `full_name`"), std::string::npos) << preview;
  driver_->alter_table(read, next, none_);
  // Ada is still there under the new name, so the column was renamed and not recreated. 1.5 reads
  // as 1.50 through the scale of DECIMAL(10,2), and the added column is NULL in the old row.
  EXPECT_EQ(scalar("SELECT CONCAT(full_name, '|', score, '|', IFNULL(added, 'null')) FROM people"), "Ada|1.50|null");
  // CHANGE COLUMN restates the whole column, and what it leaves out is lost, so the default has to
  // be repeated in it. MariaDB lists a string default with its quotes; a second layer of quoting
  // would show up here.
  EXPECT_EQ(scalar("SELECT COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                   "COLUMN_NAME = 'full_name'"),
            "'anon'");

  // A column moved in the editor moves on the server, and a column whose
  // collation differs from the table's keeps it through a rename.
  exec("ALTER TABLE people MODIFY full_name varchar(40) COLLATE utf8mb4_bin DEFAULT 'anon'");
  // The table was changed behind the driver's back, so the definition is read again. Comparing
  // against the old one would make the next change start from a wrong state.
  TableDefinition moved = driver_->get_table_definition("people", {}, {}, none_);
  ASSERT_EQ(moved.columns[1].collation, "utf8mb4_bin");
  TableDefinition renamed = moved;
  renamed.columns[1].originalName = "full_name";
  renamed.columns[1].name = "display_name";
  driver_->alter_table(moved, renamed, none_);
  TableDefinition reordered = driver_->get_table_definition("people", {}, {}, none_);
  // A rename that left out COLLATE would let the column fall back to the table's
  // utf8mb4_unicode_ci, which changes how its values compare and sort.
  EXPECT_EQ(reordered.columns[1].collation, "utf8mb4_bin");
  TableDefinition before_move = reordered;
  // Nothing but the position differs between the two definitions, so a comparison by name alone
  // would find no change and leave the order as it was.
  std::swap(reordered.columns[1], reordered.columns[2]);  // id, score, display_name, added
  driver_->alter_table(before_move, reordered, none_);
  TableDefinition after = driver_->get_table_definition("people", {}, {}, none_);
  ASSERT_EQ(after.columns.size(), 4u);
  EXPECT_EQ(after.columns[1].name, "score");
  EXPECT_EQ(after.columns[2].name, "display_name");
  EXPECT_EQ(after.columns[2].collation, "utf8mb4_bin");
  EXPECT_EQ(after.columns[3].name, "added");
  EXPECT_EQ(scalar("SELECT CONCAT(display_name, '|', score) FROM people"), "Ada|1.50");
  next = after;

  // A failing statement stops the list; what ran before stays.
  TableDefinition bad = next;
  // Three columns are added and the middle one has an invalid type. They run in order: x succeeds,
  // y fails, and z must never be tried.
  bad.columns.push_back(ddl_column("x", "int"));
  bad.columns.push_back(ddl_column("y", "no_such_type"));
  bad.columns.push_back(ddl_column("z", "int"));
  std::string e = error_of([&] { driver_->alter_table(next, bad, none_); });
  EXPECT_EQ(e.rfind("error returned from database: ", 0), 0u) << e;
  EXPECT_NE(e.find("no_such_type"), std::string::npos) << e;
  // The error says what already took effect, so the editor can reload.
  auto applied = e.find("\nApplied before the failure:\nALTER TABLE ");
  ASSERT_NE(applied, std::string::npos) << e;
  // The search starts at the heading, so it finds x in the list of applied statements and not
  // somewhere in the server's own message.
  EXPECT_NE(e.find("ADD COLUMN `x` int", applied), std::string::npos) << e;
  EXPECT_EQ(e.find("`z`"), std::string::npos) << e;
  // DDL commits by itself in MariaDB and cannot be rolled back, so x stays. The count of 1 stands
  // for x alone, since z was not reached.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                   "TABLE_NAME = 'people' AND COLUMN_NAME IN ('x', 'z')"),
            "1");
}

TEST_F(MariaDbTest, TableDefinitionOfAnUnknownTableIsEmpty) {
  // An unknown table gives an empty definition and no error, with the requested catalog and schema
  // passed back as given. Callers have to look at the columns to learn whether the table exists.
  TableDefinition d = driver_->get_table_definition("missing", std::string("nowhere"), std::string("s"), none_);
  EXPECT_TRUE(d.columns.empty());
  EXPECT_EQ(d.collation, std::nullopt);
  EXPECT_EQ(d.catalog, "nowhere");
  EXPECT_EQ(d.schema, "s");
}

// --- routines and views -----------------------------------------------------------

TEST_F(MariaDbTest, RoutineSaveRestoresTheBackupWhenTheNewTextFails) {
  exec("CREATE PROCEDURE p_keep() SELECT 1 AS one");
  RoutineDefinition d = driver_->get_routine_definition("p_keep", "Procedure", {}, {}, none_);
  EXPECT_NE(d.definition.find("SELECT 1 AS one"), std::string::npos);
  EXPECT_EQ(d.routineType, "Procedure");

  RoutineDefinition broken = d;
  // The misspelt keyword makes the server reject the text after the old procedure has been
  // dropped. The save then has to recreate it from the text it read beforehand, and the error must
  // report both the failure and the restoring.
  broken.definition = "CREATE PROCEDURE p_keep() SELEC nonsense";
  std::string e = error_of([&] { driver_->save_routine(broken, none_); });
  EXPECT_EQ(e.rfind("Failed to create routine: ", 0), 0u) << e;
  EXPECT_NE(e.find("The original routine was restored."), std::string::npos) << e;
  // The message alone does not prove the restoring, so the procedure is called and has to answer
  // as before.
  EXPECT_EQ(rows("CALL p_keep()")[0]["one"], 1);

  RoutineDefinition good = d;
  good.definition = "CREATE PROCEDURE p_keep() SELECT 2 AS two";
  driver_->save_routine(good, none_);
  EXPECT_EQ(rows("CALL p_keep()")[0]["two"], 2);

  // No such function exists yet, so there is nothing to restore after a failure, and the message
  // must say so instead of claiming that an original is back.
  RoutineDefinition fresh{"f_new", "FUNCTION", "CREATE FUNCTION f_new() RETURNS INT RETURN 1 +", db_, {}};
  e = error_of([&] { driver_->save_routine(fresh, none_); });
  EXPECT_EQ(e.rfind("Failed to create routine and no backup was available: ", 0), 0u) << e;
  fresh.definition = "CREATE FUNCTION f_new() RETURNS INT DETERMINISTIC RETURN 7";
  driver_->save_routine(fresh, none_);
  EXPECT_EQ(rows("SELECT f_new() AS v")[0]["v"], 7);
  EXPECT_NE(driver_->get_routine_definition("f_new", "", {}, {}, none_).definition.find("RETURN 7"), std::string::npos);

  // A routine written in a new editor has no name yet: its text creates it.
  RoutineDefinition unnamed{"", "", "CREATE PROCEDURE p_unnamed() SELECT 3 AS three", db_, {}};
  driver_->save_routine(unnamed, none_);
  EXPECT_EQ(rows("CALL p_unnamed()")[0]["three"], 3);
  unnamed.definition = "CREATE PROCEDURE p_unnamed() SELEC";
  e = error_of([&] { driver_->save_routine(unnamed, none_); });
  EXPECT_EQ(e.rfind("Failed to create routine and no backup was available: ", 0), 0u) << e;
  // The failed text names a procedure that already exists. As the definition itself carried no
  // name, nothing was dropped beforehand and the earlier version still answers.
  EXPECT_EQ(rows("CALL p_unnamed()")[0]["three"], 3);
}

TEST_F(MariaDbTest, RoutineSaveDropsNothingWhenTheBackupCannotBeRead) {
  exec("CREATE PROCEDURE p_guarded() SELECT 1 AS one");
  // An account that may drop and create routines but cannot read their
  // text: its backup read gives no text.
  exec("DROP USER IF EXISTS 'tw_blind'@'127.0.0.1'");
  exec("CREATE USER 'tw_blind'@'127.0.0.1' IDENTIFIED BY 'pw'");
  // The grants allow dropping and creating routines, so the server would not stop the save from
  // removing the procedure. Only the driver's check of the backup stands between this account and
  // the loss of the text.
  exec("GRANT EXECUTE, ALTER ROUTINE, CREATE ROUTINE ON `" + db_ + "`.* TO 'tw_blind'@'127.0.0.1'");
  ConnectionConfig c = config(db_);
  c.user = "tw_blind";
  c.password = "pw";
  auto blind = mysql::MySqlDriver::open(c);
  // The new text is invalid on purpose: if the procedure were dropped anyway, the CREATE would
  // fail and the call at the end would find nothing.
  RoutineDefinition d{"p_guarded", "procedure", "CREATE PROCEDURE p_guarded() SELEC broken", {}, {}};
  std::string e = error_of([&] { blind->save_routine(d, none_); });
  blind->disconnect();
  exec("DROP USER 'tw_blind'@'127.0.0.1'");
  EXPECT_EQ(e.rfind("Failed to read the current routine as a backup", 0), 0u) << e;
  EXPECT_EQ(rows("CALL p_guarded()")[0]["one"], 1);
}

TEST_F(MariaDbTest, ViewSaveReplacesAndReportsFailures) {
  ViewDefinition v{"v_one", "create view v_one as select 1 as x", {}, {}};
  // The view does not exist yet and the text is in lower case, so saving has to recognise the
  // statement regardless of case and must not depend on an existing view.
  driver_->save_view(v, none_);
  EXPECT_EQ(rows("SELECT * FROM v_one")[0]["x"], 1);
  ViewDefinition read = driver_->get_view_definition("v_one", db_, {}, none_);
  EXPECT_EQ(read.definition.rfind("CREATE ", 0), 0u);
  // The server stores its own form of the text, with AS in capitals and the name in backticks. The
  // eight characters replaced are exactly that expression, so only the selected value changes from
  // 1 to 2.
  read.definition.replace(read.definition.find("1 AS `x`"), 8, "2 AS `x`");
  driver_->save_view(read, none_);  // CREATE ALGORITHM=… made CREATE OR REPLACE
  EXPECT_EQ(rows("SELECT * FROM v_one")[0]["x"], 2);
  ViewDefinition bad{"v_one", "CREATE VIEW v_one AS SELECT nope FROM nowhere", {}, {}};
  std::string e = error_of([&] { driver_->save_view(bad, none_); });
  EXPECT_EQ(e.rfind("Failed to save view: ", 0), 0u) << e;
  // The old view survives a failed save because CREATE OR REPLACE is one statement: when the
  // server rejects the new text, the existing view has not been removed.
  EXPECT_EQ(rows("SELECT * FROM v_one")[0]["x"], 2);
}

// --- listings ------------------------------------------------------------------------

// The catalog statements of a one-schema listing carry the schema as a
// literal the server looks the schema up by: they read that schema's
// tables alone, not every database's (the system schemas' hundreds of
// views among them) to keep the matching rows.
TEST_F(MariaDbTest, CatalogStatementsReadOnlyTheListedSchema) {
  exec("CREATE TABLE t (id INT)");
  for (const char* sql : {mysql::kSchemaTablesSql, mysql::kSchemaColumnsSql, mysql::v84::kBaseTablesSql,
                          mysql::v84::kViewsSql, mysql::v84::kColumnsSql}) {
    SCOPED_TRACE(sql);
    // The schema is written in as a literal because the server can narrow an information_schema
    // lookup only when it knows the name while planning. An expression around the column, or a
    // conversion of it, would make it open every database.
    mysql::Rows plan = admin_->query("EXPLAIN " + mysql::with_literals(sql, {mysql::Param::of_text(db_)}));
    const int extra = plan.find("Extra");
    ASSERT_GE(extra, 0);
    // One row in the plan means that the statement reads a single catalog table, so this one cell
    // describes the whole lookup.
    ASSERT_EQ(plan.size(), 1u);
    const auto& cell = plan.cells[0][static_cast<std::size_t>(extra)];
    ASSERT_TRUE(cell);
    EXPECT_NE(cell->find("Scanned 1 database"), std::string::npos) << *cell;
  }
}

TEST_F(MariaDbTest, ObjectsTablesRoutinesIndexesAndForeignKeys) {
  exec("CREATE TABLE parent (p1 INT, p2 INT, PRIMARY KEY (p1, p2)) COMMENT 'the parent'");
  // Idx_B lists c2 before c1 while the foreign key uses c1, c2. An index can serve a foreign key
  // only if it starts with the same columns in the same order, so the server adds one of its own,
  // named after the constraint.
  exec(R"(CREATE TABLE child (id INT PRIMARY KEY, c1 INT, c2 INT, email VARCHAR(50), created DATETIME,
          UNIQUE KEY u_email (email), KEY idx_created (created), KEY Idx_B (c2, c1),
          CONSTRAINT fk_parent FOREIGN KEY (c1, c2) REFERENCES parent (p1, p2) ON DELETE CASCADE))");
  exec("CREATE VIEW a_view AS SELECT id FROM child");
  exec("CREATE PROCEDURE proc1() SELECT 1");
  exec("CREATE FUNCTION fn1() RETURNS INT DETERMINISTIC RETURN 1");

  std::vector<DbObject> objs = driver_->get_objects(none_);
  // The five are one view, two tables and two routines. Tables and views come first, ordered
  // together by name, and the routines follow.
  ASSERT_EQ(objs.size(), 5u);
  EXPECT_EQ(objs[0].name, "a_view");
  EXPECT_EQ(objs[0].objectType, "view");
  EXPECT_EQ(objs[0].columns, (std::vector<ColumnInfo>{{"id", "int"}}));
  EXPECT_EQ(objs[1].name, "child");
  // A table without a comment has an empty description, not a missing one.
  EXPECT_EQ(objs[1].description, "");
  EXPECT_EQ(objs[1].columns->size(), 5u);
  EXPECT_EQ(objs[2].name, "parent");
  EXPECT_EQ(objs[2].description, "the parent");
  EXPECT_EQ(objs[2].catalog, db_);
  EXPECT_EQ(objs[3].objectType, "function");
  EXPECT_EQ(objs[4].objectType, "procedure");

  QueryResult tables = driver_->get_table_list(db_, {}, none_);
  EXPECT_EQ(tables.columns, (std::vector<std::string>{"Name", "Engine", "Rows", "Data Length", "Auto Increment",
                                                      "Modified At", "Collation", "Comment"}));
  // The list holds the view as well as the two tables.
  EXPECT_EQ(json::parse(tables.rows.joined()).size(), 3u);
  // With neither catalog nor schema the list is empty, although this driver has a current
  // database: the listing does not fall back to it.
  EXPECT_TRUE(json::parse(driver_->get_table_list({}, {}, none_).rows.joined()).empty());
  QueryResult routines = driver_->get_routine_list({}, db_, none_);
  Value rr = json::parse(routines.rows.joined());
  ASSERT_EQ(rr.size(), 2u);
  EXPECT_EQ(rr[0]["Name"], "fn1");
  EXPECT_EQ(rr[0]["Type"], "FUNCTION");
  EXPECT_EQ(rr[1]["Type"], "PROCEDURE");

  TableIndexes ix = driver_->get_table_indexes("child", {}, {}, none_);
  std::vector<std::string> names;
  for (auto& i : ix.indexes) names.push_back(i.name);
  // The names are ordered by their bytes, so capitals come before small letters. An order that
  // ignored case would put fk_parent first. It is the index the server added for the foreign key.
  EXPECT_EQ(names, (std::vector<std::string>{"Idx_B", "PRIMARY", "fk_parent", "idx_created", "u_email"}));
  // The columns keep their order within the index, c2 before c1, which decides the lookups it can
  // serve.
  EXPECT_EQ(ix.indexes[0].columns, (std::vector<std::string>{"c2", "c1"}));
  EXPECT_EQ(ix.indexes[4].indexType, "UNIQUE");
  EXPECT_EQ(ix.indexes[4].method, "BTREE");
  ASSERT_EQ(ix.foreignKeys.size(), 1u);
  EXPECT_EQ(ix.foreignKeys[0].name, "fk_parent");
  EXPECT_EQ(ix.foreignKeys[0].columns, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(ix.foreignKeys[0].referencedColumns, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(ix.foreignKeys[0].referencedTable, "parent");
  EXPECT_EQ(ix.foreignKeys[0].onDelete, "CASCADE");
  // The constraint gives no rule for updates, and MariaDB reports RESTRICT for that case.
  EXPECT_EQ(ix.foreignKeys[0].onUpdate, "RESTRICT");
  TableIndexes none = driver_->get_table_indexes("missing", {}, {}, none_);
  EXPECT_TRUE(none.indexes.empty());
  EXPECT_TRUE(none.foreignKeys.empty());
}

TEST_F(MariaDbTest, ObjectsOfAllDatabasesWithoutACurrentOne) {
  exec("CREATE TABLE only_here (id INT)");
  auto free = open_driver(std::nullopt);
  std::vector<DbObject> objs = free->get_objects(none_);
  free->disconnect();
  bool found = false;
  // A listing over all databases leaves out the server's own. The table is matched by name and
  // catalog together, since another database on the same server may hold a table with the same
  // name.
  for (auto& o : objs) {
    EXPECT_NE(o.catalog, "mysql");
    EXPECT_NE(o.catalog, "information_schema");
    if (o.name == "only_here" && o.catalog == db_) found = true;
  }
  EXPECT_TRUE(found);
}

// A table WITH SYSTEM VERSIONING is a table of the tree, in the tree of
// one database and in that of them all; a sequence is not listed.
TEST_F(MariaDbTest, SystemVersionedTablesAreTables) {
  exec("CREATE TABLE plain (id INT PRIMARY KEY)");
  // In information_schema such a table has the type SYSTEM VERSIONED and not BASE TABLE, so a
  // filter on BASE TABLE alone would drop it. A sequence is listed there too, under a type of its
  // own, and has to stay out.
  exec("CREATE TABLE versioned (id INT PRIMARY KEY, v INT) COMMENT 'kept' WITH SYSTEM VERSIONING");
  exec("CREATE SEQUENCE seq_here");
  auto free = open_driver(std::nullopt);
  auto all = free->get_objects(none_);
  free->disconnect();
  // The listing of one database and that of all of them are checked in the same way, so a filter
  // corrected in one place but not in the other is noticed.
  for (const auto& objs : {driver_->get_objects(none_), all}) {
    auto named = [&](const std::string& name) {
      return std::find_if(objs.begin(), objs.end(),
                          [&](const DbObject& o) { return o.name == name && o.catalog == db_; });
    };
    auto v = named("versioned");
    // The iterator is dereferenced below, so a missing table has to end the test here.
    ASSERT_NE(v, objs.end());
    EXPECT_EQ(v->objectType, "table");
    EXPECT_EQ(v->description, "kept");
    ASSERT_TRUE(v->columns);
    // The server keeps the period of each row in hidden columns of the table, and these must not
    // appear among the ones listed.
    EXPECT_EQ(*v->columns, (std::vector<ColumnInfo>{{"id", "int"}, {"v", "int"}}));
    EXPECT_NE(named("plain"), objs.end());
    EXPECT_EQ(named("seq_here"), objs.end());
  }
}

// A database without tables is still in the object tree, so it can be
// opened and given its first table from the window.
TEST_F(MariaDbTest, EmptyDatabasesAreListed) {
  const std::string empty = db_ + "_empty";
  exec("CREATE TABLE t (id INT)");
  exec("CREATE DATABASE `" + empty + "`");
  auto free = open_driver(std::nullopt);
  auto all = free->get_objects(none_);
  free->disconnect();
  // The empty database is listed in two ways, from a connection without a database and from one
  // opened on it.
  auto one_db = open_driver(empty);
  auto own = one_db->get_objects(none_);
  one_db->disconnect();
  // The database is dropped as soon as both lists are in memory, so it is gone from the server
  // even if a check below ends the test early.
  exec("DROP DATABASE `" + empty + "`");

  auto is_empty_db = [&](const DbObject& o) { return o.objectType == "database" && o.catalog == empty; };
  // Exactly one record is expected: none would hide the database from the tree, and two would show
  // it twice.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), is_empty_db), 1);
  for (const auto& o : all) {
    if (o.catalog == db_) {
      EXPECT_NE(o.objectType, "database");  // a database with tables has no extra record
    }
  }
  // On its own connection the empty database yields just the record for itself, so the tree has a
  // node to open even though there are no tables, views or routines.
  ASSERT_EQ(own.size(), 1u);
  EXPECT_TRUE(is_empty_db(own[0]));
}

}  // namespace
}  // namespace tw::test
