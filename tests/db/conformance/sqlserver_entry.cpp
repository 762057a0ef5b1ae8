// The SQL Server entry of the conformance suite: a fresh database on our TDS
// test server, its fixtures' SQL and the values its read-back cases edit.
#include "db/sqlserver/tds_fixture.hpp"

#include "db/conformance/conformance.hpp"
#include "db/conformance/entry_support.hpp"
#include "db/conformance/read_back.hpp"
#include "support/test_support.hpp"

namespace tw::test::conformance {
namespace {

// Both connections are drivers opened through the registry. `admin_` creates and drops the test's
// database, runs the fixtures and reads back what is stored, while `driver_`, connected to that
// database, is the one under test.
class SqlServerBackend : public Backend {
 public:
  explicit SqlServerBackend(const std::string& test_id) : db_(database_for(test_id)) {
    // Needs a configured server: `tds_config()` is dereferenced unchecked here, and the entry's
    // `unavailable` tests the same value.
    ConnectionConfig c = *tds_config();
    c.id = "conformance-sqlserver-admin";
    admin_ = open_through_registry(c).driver;
    // A run that ended early may have left a database of this name, and CREATE DATABASE would then
    // fail.
    admin("IF DB_ID(N'" + db_ + "') IS NOT NULL DROP DATABASE [" + db_ + "]");
    admin("CREATE DATABASE [" + db_ + "]");
    c.id = "conformance-sqlserver";
    // Set only now, as the database has to exist before a connection can open in it; the admin
    // connection was opened without this name.
    c.database = db_;
    driver_ = open_through_registry(c).driver;
  }

  ~SqlServerBackend() override {
    // The driver leaves first, because SQL Server refuses to drop a database that is in use.
    // `admin_` has to stay connected until the drop is done.
    if (driver_) driver_->disconnect();
    // An exception must not leave a destructor, so a failed drop is passed over; the constructor
    // drops such a leftover when the same name is used again.
    try {
      admin("DROP DATABASE [" + db_ + "]");
    } catch (const std::exception&) {
    }
    if (admin_) admin_->disconnect();
  }

  DbDriver& driver() override { return *driver_; }

  // Names `db_` in the call because `admin_` was not opened on it. The text goes out in one call,
  // and a DbError fails the test but returns only from this function.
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
    // Compares the exact JSON text of the rows, so the column name `n` is part of the check:
    // [{"n":0}] means nothing runs, [{"n":1}] that a statement does.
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
        // Only the first cell of a row is read, so the query should select a single column.
        const json::Value& cell = row.begin().value();
        if (cell.is_null()) {
          out.emplace_back();
        } else {
          // A string is taken without its JSON quotes, and any other value as its JSON text, so
          // the number 5 gives "5".
          out.emplace_back(cell.is_string() ? cell.get<std::string>() : cell.dump());
        }
      }
    } catch (const DbError& e) {
      ADD_FAILURE() << e.message() << "\n" << sql;
    }
    return out;
  }

 private:
  // Runs in `master`, since a database cannot be dropped by a connection that is using it. Errors
  // are thrown on to the caller: they end the constructor, and the destructor catches them.
  void admin(const std::string& sql) {
    admin_->execute_query(sql, std::nullopt, std::string("master"), std::nullopt, OpContext());
  }

  std::string db_;
  std::shared_ptr<DbDriver> admin_;
  std::shared_ptr<DbDriver> driver_;
};

ReadBackSpec sqlserver_read_back() {
  ReadBackSpec mssql;
  mssql.setup = sql_setup(
      "CREATE TABLE rb (id BIGINT PRIMARY KEY, dec5 DECIMAL(5,2), dt DATETIME, sdt SMALLDATETIME, r REAL, "
      "ch CHAR(5), m MONEY, nn NVARCHAR(20) NOT NULL); "
      "INSERT INTO rb (id, nn) VALUES (1, N'kept')");
  // Each column changes its value in its own way. DECIMAL(5,2) and MONEY round to 2 and 4 places,
  // DATETIME to steps of 1/300 second, so .001 becomes .000, and SMALLDATETIME to the minute, so
  // 13:45:40 becomes 13:46. REAL keeps single precision, and CHAR(5) pads "ab" with three spaces.
  mssql.edits = {
      {"dec5", "1.234", R"("1.23")"},
      {"dt", R"("2024-05-01 13:45:00.001")", R"("2024-05-01 13:45:00.000")"},
      {"sdt", R"("2024-05-01 13:45:40")", R"("2024-05-01 13:46:00")"},
      {"r", "1.23456789", "1.2345679"},
      {"ch", R"("ab")", R"("ab   ")"},
      {"m", "1.23456", R"("1.2346")"},
  };
  // Here the key itself is edited: 1.234 is stored as 1.23, so looking the row up by the typed
  // 1.234 finds nothing although the update took effect.
  mssql.lost_key =
      LostKey{"CREATE TABLE nr (k DECIMAL(5,2) PRIMARY KEY, v NVARCHAR(20)); INSERT INTO nr VALUES (1, N'a')",
              R"({"k":"1.00"})",
              "k",
              "1.234",
              "SELECT CAST(k AS NVARCHAR(100)) FROM nr",
              "1.23"};
  // Several literals sit at an edge of their type: 38 digits fill decimal(38,0), and .997 is the
  // last step of a datetime's day. Others are padded, 0xAB to 0xAB000000 and N'é' to four
  // characters. The emoji and the clef each take two UTF-16 units.
  mssql.types = {{"decimal(38,0)", "99999999999999999999999999999999999999"},
                 {"numeric(10,4)", "-12.5"},
                 {"money", "0.0001"},
                 {"float", "'0.1'"},
                 {"real", "'0.1'"},
                 {"bit", "1"},
                 {"date", "'0001-01-01'"},
                 {"time(7)", "'23:59:59.9999999'"},
                 {"datetime", "'2024-01-15 23:59:59.997'"},
                 {"datetime2(3)", "'2024-01-15 10:30:00.500'"},
                 {"datetimeoffset(7)", "'2024-01-15 10:30:00.1234567 +05:30'"},
                 {"uniqueidentifier", "'6f9619ff-8b86-d011-b42d-00c04fc964ff'"},
                 {"binary(4)", "0xAB"},
                 {"nchar(4)", "N'é'"},
                 {"nvarchar(20)", "N'😀 𝄞'"},
                 {"nvarchar(20)", "NULL"}};
  return mssql;
}

DriverEntry sqlserver_entry() {
  DriverEntry mssql;
  mssql.kind = DbType::SqlServer;
  mssql.name = "sqlserver";
  // An empty optional lets the cases run; a text is the reason they cannot.
  mssql.unavailable = []() -> std::optional<std::string> {
    if (tds_config()) return std::nullopt;
    return "TARNWICK_TEST_SQLSERVER_PORT is not set: no TDS test server (scripts/test-servers/tds.start.sh)";
  };
  mssql.open = [](const std::string& id) -> std::unique_ptr<Backend> { return std::make_unique<SqlServerBackend>(id); };
  mssql.dialect.text = "NVARCHAR(200)";
  mssql.dialect.int64 = "BIGINT";
  // Has a bounded length because SQL Server allows no VARBINARY(MAX) column as a key.
  mssql.dialect.bytes_key = "VARBINARY(16)";
  mssql.dialect.boolean = "BIT";
  // Empty hex gives a bare 0x, which SQL Server reads as a value of no bytes and not as NULL.
  mssql.dialect.bytes_literal = [](std::string_view hex) { return "0x" + std::string(hex); };
  // The word TRANSACTION is needed, since BEGIN alone opens a statement block in T-SQL.
  mssql.dialect.begin = "BEGIN TRANSACTION";
  mssql.dialect.commit = "COMMIT TRANSACTION";
  mssql.dialect.rollback = "ROLLBACK TRANSACTION";
  // Waits ten minutes unless it is cancelled first.
  mssql.dialect.long_statement = "WAITFOR DELAY '00:10:00'";
  mssql.dialect.numbered_rows = [](std::size_t n) {
    return "SELECT TOP (" + std::to_string(n) + ") id, txt FROM tw_numbers ORDER BY id";
  };
  // 38 digits with 20 after the point leave 18 before it: 123456789012345678 just fits, 1e21 does
  // not.
  mssql.dialect.decimal = "DECIMAL(38,20)";
  // CREATE PROCEDURE has to be the first statement of its batch, so nothing may be put in front of
  // this text.
  mssql.dialect.routine = "CREATE PROCEDURE cap_r AS SELECT 1 AS a";
  // A longer text would be cut at 100 characters without an error; a DECIMAL(38,20) needs at most
  // 40 with sign and point.
  mssql.dialect.as_text = [](const std::string& c) { return "CAST(" + c + " AS NVARCHAR(100))"; };
  // EXEC of a text of two SELECTs answers as a procedure that selects twice.
  mssql.dialect.result_sets.setup =
      "CREATE TABLE rs (id BIGINT PRIMARY KEY, v NVARCHAR(20)); INSERT INTO rs VALUES (1, N'x')";
  mssql.dialect.result_sets.two_sets = {"SELECT 1 AS a; SELECT 2 AS b", "EXEC('SELECT 1 AS a; SELECT 2 AS b')",
                                        "SELECT 1 AS a; UPDATE rs SET v = N'y'; SELECT v FROM rs WHERE id = 0"};
  // DECLARE and UPDATE return no columns, so only the SELECT counts. A variable lives for one
  // batch, so the first text must be sent whole.
  mssql.dialect.result_sets.one_set = {"DECLARE @n INT = 1; UPDATE rs SET v = N'y'; SELECT @n AS a",
                                       "SELECT 1 AS a; UPDATE rs SET v = N'z'"};
  mssql.not_applicable[Case::NonUtf8Names] =
      "names travel as UTF-16, so none is bytes that are not UTF-8; the nearest kind, a name with an unpaired "
      "surrogate, fails the whole result inside db-lib (\"Character set conversion is not available\") before "
      "the driver sees it";
  // `dump_values` stays unset to match: if the case applied, its test would fail at once on the
  // empty list.
  mssql.not_applicable[Case::SqlDumpValues] =
      "its client here is FreeTDS against our TDS test server, which keeps no table a script could restore into; "
      "its dump of hostile names and values is SqlDumpOfHostileNamesAndValuesLoadsBackTheSameRows";
  mssql.not_applicable[Case::ColumnRename] =
      "SQL Server cannot move a column (ALTER TABLE ADD appends it), so the result's column order differs; the "
      "rename keeping its data is checked by SqlServerDdl.RenameKeepsDataWhileDropAndAddStartsEmpty";
  mssql.read_back = std::make_shared<ReadBackSpec>(sqlserver_read_back());
  return mssql;
}

const EntryRegistration kSqlServerEntry(sqlserver_entry);

}  // namespace
}  // namespace tw::test::conformance
