// The SQL Server driver against our TDS test server: login and encryption,
// decoding of every column type, batches with several result sets, row
// counts and errors, the database a statement runs in, cancelling, the
// catalog reads, row edits and table changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "db/driver_registry.hpp"
#include "db/sqlserver/client.hpp"
#include "db/sqlserver/decode.hpp"
#include "db/sqlserver/sqlserver_driver.hpp"
#include "db/sqlserver/tds_fixture.hpp"
#include "json/json.hpp"

namespace tw::sqlserver {
namespace {

using namespace std::chrono_literals;
using test::tds_config;

// Drives the SQL Server driver from outside and checks both its answers and the exact batches that
// reach the server. open_driver makes a driver on the test server's configuration, run sends one
// text with optional table, database, schema and tab, and error_of turns a thrown DbError into
// text to compare. Tests that count batches call sent before and after the step they watch.
// Scratch adds a real database for tests that read back what they wrote. Statements without a tab
// share one session, so a test can read what an earlier call left there.
std::shared_ptr<SqlServerDriver> open_driver(std::optional<std::string> database = std::nullopt) {
  ConnectionConfig c = *tds_config();
  c.database = std::move(database);
  return SqlServerDriver::open(c);
}

// The batches the test server received on the driver's shared session,
// from the `from`-th on.
std::vector<std::string> sent(DbDriver& d, std::size_t from = 0) {
  // Read without a tab, so it sees the session that run uses by default. Callers take the size
  // first and pass it as from later; the exact lists they compare contain no log reads, so reading
  // the log does not shift the count.
  QueryResult r =
      d.execute_query("SELECT batch FROM tw_session_log", std::nullopt, std::nullopt, std::nullopt, OpContext());
  std::vector<std::string> out;
  for (const auto& row : json::parse(r.rows.joined())) out.push_back(row.at("batch").get<std::string>());
  // Without the min, a from beyond the end of the log would form an iterator past end(), which is
  // undefined; this way the result is empty.
  return std::vector<std::string>(out.begin() + static_cast<std::ptrdiff_t>(std::min(from, out.size())), out.end());
}

// Other exception types pass through and fail the test. The fixed text for a call that went well
// makes an absent error show up as a readable mismatch, and lets a test ask merely for some error
// by comparing against it.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const DbError& e) {
    return e.message();
  }
  return "(no error)";
}

QueryResult run(DbDriver& d, const std::string& sql, OptText table = {}, OptText database = {}, OptText schema = {},
                OptText tab = {}) {
  // The token is made here and kept by nobody outside, so a statement sent this way cannot be
  // cancelled through it. The tab decides the session: with none given, the shared one is used.
  return d.execute_query(sql, std::move(table), std::move(database), std::move(schema),
                         OpContext(CancelToken(), std::move(tab)));
}

// A fresh database of the test server that keeps its tables, named after
// the test, and a driver on it; dropped at the end.
class Scratch {
 public:
  Scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite and test names are C++ identifiers, so the result can stand in the SQL below without
    // escaping, both as a string literal and in square brackets.
    name_ = std::string("tws_") + info->test_suite_name() + "_" + info->name();
    admin_ = open_driver("master");
    // A run that broke off leaves its database behind, and CREATE DATABASE would then fail. The
    // administrating driver sits in master, because a database cannot be dropped by a session that
    // is using it.
    run(*admin_, "IF DB_ID(N'" + name_ + "') IS NOT NULL DROP DATABASE [" + name_ + "]");
    run(*admin_, "CREATE DATABASE [" + name_ + "]");
    driver_ = open_driver(name_);
  }
  ~Scratch() {
    // SQL Server refuses to drop a database that is in use, so the test's own sessions have to be
    // closed before the DROP is sent.
    driver_->disconnect();
    run(*admin_, "DROP DATABASE [" + name_ + "]");
  }
  SqlServerDriver& driver() { return *driver_; }
  //! The rows of `sql` as compact JSON.
  std::string rows(const std::string& sql) { return run(*driver_, sql).rows.joined(); }

 private:
  std::string name_;
  std::shared_ptr<SqlServerDriver> admin_;
  std::shared_ptr<SqlServerDriver> driver_;
};

TEST(SqlServerLogin, OptionsFollowTheSavedSslMode) {
  // The mode is matched without regard to case, and VERIFY_FULL is taken with an underscore. No
  // mode and an empty one both mean full verification, so weaker settings have to be chosen by
  // name.
  struct Case {
    std::optional<std::string> mode;
    Encryption encryption;
  } cases[] = {
      {std::nullopt, Encryption::Verified},
      {"", Encryption::Verified},
      {"required", Encryption::Verified},
      {"VERIFY_FULL", Encryption::Verified},
      {"trust-server-certificate", Encryption::TrustCertificate},
      {"Disabled", Encryption::Off},
  };
  for (const auto& c : cases) {
    ConnectionConfig config;
    config.host = "db.example";
    config.sslMode = c.mode;
    EXPECT_EQ(login_options(config).encryption, c.encryption) << c.mode.value_or("(none)");
  }
  ConnectionConfig bad;
  bad.host = "db.example";
  bad.sslMode = "sometimes";
  EXPECT_THROW(login_options(bad), DbError);
  // If nothing were thrown, this block would pass without checking the text; the expectation above
  // it rules that out.
  try {
    login_options(bad);
  } catch (const DbError& e) {
    EXPECT_EQ(e.message(),
              "Unknown Encryption setting \"sometimes\": expected required, verify-full, trust-server-certificate or "
              "disabled");
  }
  // The bad mode is removed first, so the refusal that follows can only come from the host.
  bad.sslMode.reset();
  // The FreeTDS section is text with one setting to a line, so a host with a line break would
  // bring in a setting of its own, here one that turns encryption off. login_options therefore has
  // to refuse such a host.
  bad.host = "db\n\tencryption = off";
  EXPECT_THROW(login_options(bad), DbError);
}

TEST(SqlServerLogin, ConfigurationChecksTheCertificateUnlessTrustIsChosen) {
  LoginOptions o;
  o.host = "db.example";
  o.port = 1433;
  const std::string verified = freetds_section(o, "s");
  EXPECT_NE(verified.find("encryption = require"), std::string::npos);
  EXPECT_NE(verified.find("ca file = system"), std::string::npos);
  EXPECT_NE(verified.find("check certificate hostname = yes"), std::string::npos);
  o.encryption = Encryption::TrustCertificate;
  const std::string trusting = freetds_section(o, "s");
  EXPECT_NE(trusting.find("encryption = require"), std::string::npos);
  // Trusting the certificate keeps the connection encrypted; what goes is the list of authorities
  // to check it against.
  EXPECT_EQ(trusting.find("ca file"), std::string::npos);
  o.password = "secret-pw";
  // The section is configuration text, and the password must not be written into it.
  EXPECT_EQ(freetds_section(o, "s").find("secret-pw"), std::string::npos);
}

TEST(SqlServerLogin, WrongPasswordAndPlaintextLoginsAreRefused) {
  TW_REQUIRE_TDS();
  ConnectionConfig c = *tds_config();
  c.password = "not-the-password";
  // The server's own sentence has to come through in the error, not just a general failure to
  // connect.
  EXPECT_NE(error_of([&] { SqlServerDriver::open(c); }).find("Login failed for user 'tarnwick'."), std::string::npos);
  // The default asks for TLS, which this server does not offer: no login
  // in plaintext happens.
  ConnectionConfig encrypted = *tds_config();
  encrypted.sslMode.reset();
  const std::string refused = error_of([&] { SqlServerDriver::open(encrypted); });
  // The setting is named as the connection dialog names it.
  EXPECT_NE(refused.find("The connection must be encrypted (the connection's Encryption setting)"), std::string::npos)
      << refused;
  // The name of the field in the code means nothing to somebody looking at the dialog, so it must
  // not appear in the message.
  EXPECT_EQ(refused.find("sslMode"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("tarnwick)"), std::string::npos) << refused;
  ConnectionConfig missing_db = *tds_config();
  missing_db.database = "no_such_db";
  // A database that does not exist is reported while opening, not by the first query.
  EXPECT_NE(error_of([&] { SqlServerDriver::open(missing_db); }).find("Cannot open database"), std::string::npos);
  auto opened = DriverRegistry::global().open(*tds_config());
  EXPECT_EQ(opened.server_version, "Unknown");
}

TEST(SqlServerDecode, EveryColumnTypeDecodesToAValue) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  QueryResult r = run(*d, "SELECT * FROM tw_types");
  // The names give the family of a type, not its size: money and smallmoney are both Money,
  // datetime and smalldatetime both Datetimen, and datetime2 reads the same for either scale.
  EXPECT_EQ(r.columnTypes,
            (std::vector<std::string>{"Int1", "Int2", "Int4", "Int8", "Bitn", "Float4", "Float8", "Money", "Money",
                                      "Decimaln", "Numericn", "Guid", "BigBinary", "BigVarBin", "BigChar", "BigVarChar",
                                      "NChar", "NVarchar", "NVarchar", "Daten", "Timen", "Datetimen", "Datetimen",
                                      "Datetime2", "Datetime2", "DatetimeOffsetn",
                                      // db-lib describes an xml column as text
                                      "Text"}));
  json::Value rows = json::parse(r.rows.joined());
  ASSERT_EQ(rows.size(), 2u);
  // The bigint is 2^53 + 1, the first whole number a double cannot hold, so a detour through
  // floating point would end in 992. Money and decimals are strings, which keeps trailing zeros
  // such as 12.3400. A char column keeps the blanks it is padded with. Bytes are written in small
  // hex letters, a GUID in capitals.
  EXPECT_EQ(rows[0].dump(),
            R"({"c_tinyint":200,"c_smallint":-12345,"c_int":-2147483648,"c_bigint":9007199254740993,"c_bit":true,)"
            R"("c_real":1.5,"c_float":2.25,"c_money":"12.3400","c_smallmoney":"-5.5000","c_decimal":"12345678.90",)"
            R"("c_numeric":"-3.1416","c_guid":"6F9619FF-8B86-D011-B42D-00C04FC964FF","c_binary":"0x00abff",)"
            R"("c_varbinary":"0x0102","c_char":"ab  ","c_varchar":"café","c_nchar":"xéy","c_nvarchar":"日本語 ☃",)"
            R"("c_nvarchar_max":"long long long ","c_date":"2024-01-15","c_time":"10:30:00.1234567",)"
            R"("c_datetime":"2024-01-15 10:30:00.123","c_smalldatetime":"2024-01-15 10:30:00",)"
            R"("c_datetime2":"2024-01-15 10:30:00.1234567","c_datetime2_3":"2024-01-15 10:30:00.500",)"
            R"("c_dto":"2024-01-15 10:30:00.1234567 +01:30","c_xml":"<a b=\"1\">x</a>"})");
  // The second row holds a NULL in every column, so the NULL path of each type is taken once; the
  // key names the column that fails.
  for (auto it = rows[1].begin(); it != rows[1].end(); ++it) EXPECT_TRUE(it.value().is_null()) << it.key();
}

TEST(SqlServerDecode, DateTimeTextsShowTheDigitsAsked) {
  // days counts from 1900-01-01 and may be negative: -693595 is 0001-01-01. units are steps of 100
  // ns since midnight: 378000000000 / 10000000 = 37800 seconds, which is 10:30:00. Adding 100000
  // units makes 0.01 s, shown with three digits as .010. With 0 digits the point goes as well, and
  // the two flags choose the date part, the time part or both.
  struct Case {
    std::int64_t days;
    std::uint64_t units;
    int digits;
    bool with_date, with_time;
    const char* text;
  } cases[] = {
      {45304, 378000000000, 0, true, true, "2024-01-15 10:30:00"},
      {45304, 378000000000 + 100000, 3, true, true, "2024-01-15 10:30:00.010"},
      {45304, 378001234567, 7, true, true, "2024-01-15 10:30:00.1234567"},
      {45304, 378001234567, 2, true, true, "2024-01-15 10:30:00.12"},
      {0, 10, 7, true, true, "1900-01-01 00:00:00.0000010"},
      {-693595, 0, 0, true, false, "0001-01-01"},
      {2958463, 863999999999, 7, true, true, "9999-12-31 23:59:59.9999999"},
      {0, 863990000000, 0, false, true, "23:59:59"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_date_time(out, c.days, c.units, c.digits, c.with_date, c.with_time);
    EXPECT_EQ(out, c.text);
  }
}

TEST(SqlServerDecode, MoneyAndDecimalTextsKeepEveryDigit) {
  // Money is a whole number of ten-thousandths, so 123400 reads 12.3400 and four decimals are
  // shown throughout. INT64_MIN is the hard case: its positive counterpart does not fit into an
  // int64, so simply negating it would overflow.
  struct Money {
    std::int64_t units;
    const char* text;
  } money[] = {
      {0, "0.0000"},
      {1, "0.0001"},
      {-1, "-0.0001"},
      {123400, "12.3400"},
      {INT64_MAX, "922337203685477.5807"},
      {INT64_MIN, "-922337203685477.5808"},
  };
  for (const auto& c : money) {
    std::string out;
    append_money(out, c.units);
    EXPECT_EQ(out, c.text);
  }
  unsigned __int128 max38 = 0;
  // Builds 38 nines, the largest value of SQL Server's highest precision. C++ has no literal for
  // so large a number, but 10^38 - 1 fits into 128 bits, whose limit is about 3.4 * 10^38.
  for (int i = 0; i < 38; ++i) max38 = max38 * 10 + 9;
  // The scale says how many of the digits stand behind the point. Where the magnitude is shorter,
  // zeros fill up: 5 at scale 3 is 0.005 and 50 at scale 2 is 0.50. The sign comes separately, so
  // -0.50 keeps it although its whole part is 0.
  struct Decimal {
    unsigned __int128 magnitude;
    int scale;
    bool negative;
    const char* text;
  } decimals[] = {
      {0, 0, false, "0"},
      {0, 2, false, "0.00"},
      {50, 2, true, "-0.50"},
      {5, 3, false, "0.005"},
      {1234567890, 2, false, "12345678.90"},
      {max38, 0, false, "99999999999999999999999999999999999999"},
      {max38, 38, true, "-0.99999999999999999999999999999999999999"},
  };
  for (const auto& c : decimals) {
    std::string out;
    append_decimal(out, c.magnitude, c.scale, c.negative);
    EXPECT_EQ(out, c.text);
  }
}

// Each value as SQL Server holds it, read back through the driver: the
// edges of every type and the values a lossy decoding would change.
TEST(SqlServerDecode, EdgeValuesAreShownWhole) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  // A datetime counts in steps of 1/300 second, which is why its cases end in .003, .007 and .997:
  // 1/300, 2/300 and 299/300 rounded to three digits. A smalldatetime holds whole minutes and
  // shows no fraction. For datetime2, time and datetimeoffset the declared scale sets the digits,
  // so .1 at scale 4 reads .1000.
  struct Case {
    const char* expression;
    // The cell as raw JSON: text, dates, decimals and bytes carry quotes, while floats and bits
    // stand bare.
    const char* cell;
  } cases[] = {
      {"CAST('922337203685477.5807' AS money)", R"("922337203685477.5807")"},
      {"CAST('-922337203685477.5808' AS money)", R"("-922337203685477.5808")"},
      {"CAST('214748.3647' AS smallmoney)", R"("214748.3647")"},
      {"CAST('-214748.3648' AS smallmoney)", R"("-214748.3648")"},
      {"CAST('0.0001' AS money)", R"("0.0001")"},
      {"CAST('2024-01-15 23:59:59.997' AS datetime)", R"("2024-01-15 23:59:59.997")"},
      {"CAST('2024-01-15 10:30:00.003' AS datetime)", R"("2024-01-15 10:30:00.003")"},
      {"CAST('2024-01-15 10:30:00.007' AS datetime)", R"("2024-01-15 10:30:00.007")"},
      {"CAST('1753-01-01' AS datetime)", R"("1753-01-01 00:00:00.000")"},
      {"CAST('2079-06-06 23:59' AS smalldatetime)", R"("2079-06-06 23:59:00")"},
      {"CAST('0001-01-01' AS date)", R"("0001-01-01")"},
      {"CAST('9999-12-31 23:59:59.9999999' AS datetime2)", R"("9999-12-31 23:59:59.9999999")"},
      {"CAST('2024-01-15 10:30:00' AS datetime2(0))", R"("2024-01-15 10:30:00")"},
      {"CAST('2024-01-15 10:30:00.1' AS datetime2(4))", R"("2024-01-15 10:30:00.1000")"},
      {"CAST('00:00:00' AS time(0))", R"("00:00:00")"},
      {"CAST('23:59:59.9999999' AS time)", R"("23:59:59.9999999")"},
      {"CAST('2024-01-01 01:00:00.5 -08:00' AS datetimeoffset(1))", R"("2024-01-01 01:00:00.5 -08:00")"},
      {"CAST('2024-01-01 00:00:00 +14:00' AS datetimeoffset(0))", R"("2024-01-01 00:00:00 +14:00")"},
      {"CAST('99999999999999999999999999999999999999' AS decimal(38,0))",
       R"("99999999999999999999999999999999999999")"},
      {"CAST('-0.00000000000000000000000000000000000001' AS decimal(38,38))",
       R"("-0.00000000000000000000000000000000000001")"},
      {"CAST('-12.50' AS numeric(5,2))", R"("-12.50")"},
      {"CAST(0 AS decimal(9,4))", R"("0.0000")"},
      {"CAST('-0' AS float)", "-0.0"},
      {"CAST('5e-324' AS float)", "5e-324"},
      {"CAST('1.7976931348623157e308' AS float)", "1.7976931348623157e+308"},
      {"CAST('0.1' AS real)", "0.1"},
      {"CAST('3.4028235e38' AS real)", "3.4028235e+38"},
      {"CAST(1 AS bit)", "true"},
      {"CAST('6f9619ff-8b86-d011-b42d-00c04fc964ff' AS uniqueidentifier)", R"("6F9619FF-8B86-D011-B42D-00C04FC964FF")"},
      {"CAST(0x68690A00 AS varbinary(8))", R"("0x68690a00")"},
      {"CAST(0x6869 AS binary(4))", R"("0x68690000")"},
      {"CAST('ab' AS char(5))", R"("ab   ")"},
      {"CAST(N'é' AS nchar(3))", R"("é  ")"},
      {"N'😀 𝄞'", R"("😀 𝄞")"},
      {"CAST(N'<a>x</a>' AS xml)", R"("<a>x</a>")"},
  };
  for (const auto& c : cases) {
    QueryResult r = run(*d, std::string("SELECT ") + c.expression + " AS v");
    // The comparison is made on the raw text and not on parsed JSON, because parsing could hide a
    // difference: -0.0 equals 0.0 as a number, and a real shown with the digits of a double,
    // 0.10000000149011612, would no longer be the 0.1 that was stored.
    EXPECT_EQ(r.rows.joined(), std::string(R"([{"v":)") + c.cell + "}]") << c.expression;
  }
}

// db-lib hands a sql_variant's bytes over without their type: the cell says
// so, and the rest of the row and the query stand (db-lib's conversion of
// such a value failed the whole query).
TEST(SqlServerDecode, ASqlVariantCellFailsAloneNotTheQuery) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  QueryResult r = run(*d, "SELECT CAST(N'x' AS sql_variant) AS v, 7 AS w");
  json::Value row = json::parse(r.rows.joined()).at(0);
  EXPECT_EQ(row.at("w"), 7);
  // rfind with position 0 matches at the start only, so this pins the beginning of the message and
  // leaves its ending open.
  EXPECT_EQ(
      row.at("v").get<std::string>().rfind("[Decode Error: db-lib hands over sql_variant values without their type", 0),
      0u)
      << row.dump();
  EXPECT_EQ(r.columnTypes[0], "SSVariant");
  // The next query on the same session shows that the cell's failure left nothing unread on the
  // connection.
  EXPECT_EQ(run(*d, "SELECT 1 AS one").rows.joined(), R"([{"one":1}])");
}

// Each result set of a batch keeps its own columns, its own type names and
// its own rows, empty ones included; the first is the result itself.
TEST(SqlServerExecute, EachResultSetKeepsItsOwnColumns) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  QueryResult r = run(*d, "SELECT 1 AS a, N'x' AS b; SELECT N'two' AS c; SELECT 1 AS e WHERE 1 = 0");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.rows.joined(), R"([{"a":1,"b":"x"}])");
  ASSERT_TRUE(r.moreResults);
  // The first of the three result sets is r itself, so two are left for this list.
  ASSERT_EQ(r.moreResults->size(), 2u);
  const QueryResult& second = (*r.moreResults)[0];
  EXPECT_EQ(second.columns, (std::vector<std::string>{"c"}));
  EXPECT_EQ(second.columnTypes, (std::vector<std::string>{"NVarchar"}));
  EXPECT_EQ(second.rows.joined(), R"([{"c":"two"}])");
  const QueryResult& empty = (*r.moreResults)[1];
  EXPECT_EQ(empty.columns, (std::vector<std::string>{"e"}));
  EXPECT_EQ(empty.rows.joined(), "[]");
  // With one result set the list is unset, not empty, so readers have to test for it before taking
  // its size.
  EXPECT_FALSE(run(*d, "SELECT 1 AS one").moreResults);
  QueryResult dup = run(*d, "SELECT 1 AS a, 2 AS b, 3 AS a");
  // A second column named a would overwrite the first in a JSON object, so it becomes "a (2)".
  // That name puts a closing bracket directly before a quote, which would end a plain raw string;
  // hence the delimiter j.
  EXPECT_EQ(dup.rows.joined(), R"j([{"a":1,"b":2,"a (2)":3}])j");
}

TEST(SqlServerExecute, AffectedRowsAddUpTheStatementsCounts) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  QueryResult r = run(*d, "UPDATE items SET name = N'z'; DELETE FROM items WHERE id > 0");
  // One number for the whole batch: the count of the UPDATE plus the count of the DELETE.
  EXPECT_EQ(r.affectedRows, 5u);
  EXPECT_TRUE(r.columns.empty());
  // PRINT reports no row count at all; that has to add nothing, where db-lib's -1 for "no count"
  // would spoil an unsigned sum.
  EXPECT_EQ(run(*d, "PRINT N'hello'").affectedRows, 0u);
}

TEST(SqlServerExecute, AnErrorAfterRowsAnswersOnlyTheErrorAndTheClientStaysInStep) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  // Rows may already have arrived when the error comes. They are given up and the error is thrown,
  // so a caller cannot take half a result for a whole one.
  EXPECT_EQ(error_of([&] { run(*d, "SELECT id FROM items WHERE id = 1 AND fails_later = 1"); }),
            "Divide by zero error encountered.");
  EXPECT_EQ(error_of([&] { run(*d, "SELECT * FROM missing_table"); }), "Invalid object name 'missing_table'.");
  EXPECT_EQ(run(*d, "SELECT 1 AS one").rows.joined(), R"([{"one":1}])");
}

TEST(SqlServerExecute, TheDatabaseComesFromTheCallOrTheSavedConnectionNeverFromTheSchema) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  auto db_now = [&](OptText database, OptText schema) {
    return run(*d, "SELECT DB_NAME() AS db", {}, std::move(database), std::move(schema)).rows.joined();
  };
  // The schema is handed over and must not be mistaken for a database: the statement still runs in
  // the one from the configuration.
  EXPECT_EQ(db_now({}, "sales"), R"([{"db":"tarnwick_test"}])");
  EXPECT_EQ(db_now("other_db", "sales"), R"([{"db":"other_db"}])");
  // The closing bracket in the name has to be doubled when the driver quotes it, or the quoted
  // name would end after "we".
  EXPECT_EQ(db_now("we]ird", {}), R"([{"db":"we]ird"}])");
  EXPECT_EQ(error_of([&] { db_now("nope", {}); }),
            "Failed to switch database context to `nope`: Database 'nope' does not exist. Make sure that the name "
            "is entered correctly.");
  auto saved = open_driver("other_db");
  // A USE inside the text holds for the rest of that text.
  EXPECT_EQ(run(*saved, "USE [master]; SELECT DB_NAME() AS db").rows.joined(), R"([{"db":"master"}])");
  // The call before left the shared session in master, so the driver has to bring it back to the
  // saved database before it runs this one.
  EXPECT_EQ(run(*saved, "SELECT DB_NAME() AS db", {}, {}, "sales").rows.joined(), R"([{"db":"other_db"}])");
}

TEST(SqlServerExecute, KeysAndFallbackColumnsOfTheResultTable) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  QueryResult r = run(*d, "SELECT * FROM items");
  EXPECT_EQ(r.tableName, "items");
  EXPECT_EQ(r.primaryKeys, (std::vector<std::string>{"id"}));
  // Two tables are called items. The schema given with the call picks the one in sales, whose key
  // has two columns, where the call above found the one with id alone.
  EXPECT_EQ(run(*d, "SELECT * FROM items", "items", {}, "sales").primaryKeys,
            (std::vector<std::string>{"id", "region"}));
  QueryResult empty = run(*d, "SELECT * FROM empty_items");
  // No rows, but there is a result set, so names and real types come from its description.
  EXPECT_EQ(empty.columns, (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(empty.columnTypes, (std::vector<std::string>{"Int4", "NVarchar"}));
  // An UPDATE has no result set. As a table is named, its columns are answered instead, and TEXT
  // stands in for the types that no result described.
  QueryResult update = run(*d, "UPDATE empty_items SET name = N'z'", "empty_items");
  EXPECT_EQ(update.columns, (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(update.columnTypes, (std::vector<std::string>{"TEXT", "TEXT"}));
  EXPECT_EQ(update.primaryKeys, (std::vector<std::string>{"id"}));
}

// True once the test server reports `n` statements of this process running.
bool running_becomes(DbDriver& probe, int n) {
  const std::string want = "[{\"n\":" + std::to_string(n) + "}]";
  // Up to 3000 tries with 10 ms between them, so about 30 seconds at least before giving up.
  // Callers pass a second driver, because the session they watch is busy with its statement.
  for (int i = 0; i < 3000; ++i) {
    if (run(probe, "SELECT n FROM tw_running").rows.joined() == want) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(SqlServerCancel, CancelStopsTheStatementAndTheNextCallIsInStep) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  auto probe = open_driver();
  for (const char* slow : {"WAITFOR DELAY '00:10:00'", "SELECT tw_slow_rows"}) {
    CancelToken token;
    // The lambda refers to token and slow. The future is declared after the token and is therefore
    // destroyed first, and a future from std::async waits for its thread, so the references stay
    // valid even when an ASSERT leaves the loop early.
    auto done = std::async(std::launch::async, [&] {
      return d->execute_query(slow, std::nullopt, std::nullopt, std::nullopt, OpContext(token));
    });
    // Cancelling before the server has the statement would test another path, so the test waits
    // for the server's own report instead of sleeping for a guessed time.
    ASSERT_TRUE(running_becomes(*probe, 1)) << slow;
    token.cancel();
    // Sixty seconds is far below the ten minutes of the WAITFOR, so a call that is ready by then
    // was stopped and did not simply run out.
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << slow;
    EXPECT_EQ(error_of([&] { done.get(); }), kit::kCancelled);
    // The caller's error alone does not show that the server stopped working; its count of running
    // statements has to go back to zero.
    EXPECT_TRUE(running_becomes(*probe, 0)) << slow;
    EXPECT_EQ(run(*d, "SELECT 1 AS one").rows.joined(), R"([{"one":1}])") << slow;
  }
}

// Cancelled while its rows stream in: the attention ends the stream on the
// server and its rest is read off, so the next call gets its own answer.
TEST(SqlServerCancel, CancelDuringALongRowStreamDrainsIt) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  CancelToken token;
  // The token is set before the call begins, so the result does not depend on timing.
  token.cancel();
  EXPECT_EQ(error_of([&] {
              d->execute_query("SELECT TOP (5000000) id, txt FROM tw_numbers ORDER BY id", std::nullopt, std::nullopt,
                               std::nullopt, OpContext(token));
            }),
            kit::kCancelled);
  EXPECT_EQ(run(*d, "SELECT 2 AS two").rows.joined(), R"([{"two":2}])");
}

TEST(SqlServerCancel, DisconnectStopsARunningStatement) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  auto probe = open_driver();
  // run uses a token of its own that nobody cancels, so just the disconnect can end this statement
  // early.
  auto done = std::async(std::launch::async, [&] { return run(*d, "WAITFOR DELAY '00:10:00'"); });
  ASSERT_TRUE(running_becomes(*probe, 1));
  d->disconnect();
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  // The thread's exception is kept in the future and thrown again here; any DbError will do, as
  // the text is left open.
  EXPECT_THROW(done.get(), DbError);
  EXPECT_TRUE(running_becomes(*probe, 0));
}

TEST(SqlServerSessions, EachTabHasAServerSessionOfItsOwn) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  auto db_of = [&](OptText tab) { return run(*d, "SELECT DB_NAME() AS db", {}, {}, {}, std::move(tab)).rows.joined(); };
  // In a tab a USE lasts beyond its own call: the next statement of A finds the same session still
  // in other_db. Calls without a tab are different, as they start from the connection's database.
  run(*d, "USE [other_db]", {}, {}, {}, "A");
  EXPECT_EQ(db_of("A"), R"([{"db":"other_db"}])");
  EXPECT_EQ(db_of("B"), R"([{"db":"tarnwick_test"}])");
  EXPECT_EQ(db_of(std::nullopt), R"([{"db":"tarnwick_test"}])");
  d->release_session("A");
  // The key stays usable after its release. It gets a new session, which begins in the configured
  // database again.
  EXPECT_EQ(db_of("A"), R"([{"db":"tarnwick_test"}])");
}

TEST(SqlServerExecute, DisconnectClosesEveryOperation) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  // Opens a session for the tab before the disconnect, so that a tab already in use is seen to be
  // closed along with the shared session.
  run(*d, "SELECT 1 AS one", {}, {}, {}, "tab");
  d->disconnect();
  d->disconnect();
  EXPECT_EQ(error_of([&] { run(*d, "SELECT 1 AS one"); }), kConnectionClosed);
  EXPECT_EQ(error_of([&] { run(*d, "SELECT 1 AS one", {}, {}, {}, "tab"); }), kConnectionClosed);
  EXPECT_EQ(error_of([&] { d->save_view(ViewDefinition{"v", "SELECT 1", {}, {}}, OpContext()); }), kConnectionClosed);
  // Building SQL needs no connection, so this works after the disconnect. With no schema given dbo
  // is filled in, and a definition without columns leaves an empty line between the brackets.
  EXPECT_EQ(d->generate_table_sql(std::nullopt, TableDefinition{"t", {}, {}, {}, {}, {}}, OpContext()),
            "CREATE TABLE [dbo].[t] (\n    \n)");
}

TEST(SqlServerCatalog, ListingsAndTheObjectTree) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  // The listing takes a catalog and a schema but does not filter by them: both tables come back
  // although neither name fits.
  QueryResult tables = d->get_table_list(std::string("ignored"), std::string("ignored"), OpContext());
  EXPECT_EQ(tables.columns, (std::vector<std::string>{"Name", "Schema", "Type"}));
  EXPECT_EQ(json::parse(tables.rows.joined()).size(), 2u);
  QueryResult routines = d->get_routine_list(std::nullopt, std::nullopt, OpContext());
  EXPECT_EQ(json::parse(routines.rows.joined()).at(0).dump(),
            R"({"Name":"p_items","Type":"PROCEDURE","Return Type":null,"Schema":"dbo",)"
            R"("Created":"2024-01-15 10:30:00.000","Modified":"2024-01-16 11:00:00.000"})");
  std::vector<DbObject> objects = d->get_objects(OpContext());
  // Columns have to be matched by schema and name together, since items exists in dbo and in sales
  // with different columns. An object without columns gets null, not an empty list, and an empty
  // description stays distinct from one that is not there.
  EXPECT_EQ(json::write_compact(objects),
            R"([{"name":"items","objectType":"table","schema":"dbo","catalog":"tarnwick_test",)"
            R"("description":"The items","parent":null,"columns":[{"name":"id","dataType":"int"},)"
            R"({"name":"name","dataType":"nvarchar"}]},)"
            R"({"name":"v_items","objectType":"view","schema":"dbo","catalog":"tarnwick_test","description":"",)"
            R"("parent":null,"columns":[{"name":"id","dataType":"int"}]},)"
            R"({"name":"items","objectType":"table","schema":"sales","catalog":"tarnwick_test","description":null,)"
            R"("parent":null,"columns":[{"name":"id","dataType":"int"}]},)"
            R"({"name":"no_columns","objectType":"table","schema":"dbo","catalog":"tarnwick_test",)"
            R"("description":null,"parent":null,"columns":null},)"
            R"({"name":"p_items","objectType":"procedure","schema":"dbo","catalog":"tarnwick_test",)"
            R"("description":null,"parent":null,"columns":null},)"
            R"({"name":"f_total","objectType":"function","schema":"dbo","catalog":"tarnwick_test",)"
            R"("description":"Sum","parent":null,"columns":null}])");
}

TEST(SqlServerCatalog, TableDefinitionLengthsKeysAndDefaults) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  TableDefinition def = d->get_table_definition("items", std::string("cat"), std::nullopt, OpContext());
  // The schema was left out and comes back as dbo, while the catalog is handed back as it was
  // given.
  EXPECT_EQ(def.schema, "dbo");
  EXPECT_EQ(def.catalog, "cat");
  ASSERT_EQ(def.columns.size(), 8u);
  // The length is text because it takes several forms: a size such as 50, the word MAX, or
  // precision and scale as 10,2. Types without one have nullopt. The key has two columns, id and
  // code, which do not stand side by side. Defaults keep the brackets SQL Server stores around
  // them, as in ((0)).
  struct Want {
    const char* name;
    std::optional<std::string> length;
    bool key, nullable, identity;
    std::optional<std::string> def;
  } want[] = {
      {"id", std::nullopt, true, false, true, std::nullopt},  {"name", "50", false, true, false, "(N'x')"},
      {"body", "MAX", false, true, false, std::nullopt},      {"price", "10,2", false, false, false, "((0))"},
      {"whole", "10", false, true, false, std::nullopt},      {"code", "10", true, false, false, std::nullopt},
      {"at", std::nullopt, false, true, false, std::nullopt}, {"flag", std::nullopt, false, true, false, std::nullopt},
  };
  for (std::size_t i = 0; i < 8; ++i) {
    const TableColumn& c = def.columns[i];
    EXPECT_EQ(c.name, want[i].name);
    EXPECT_EQ(c.length, want[i].length) << c.name;
    EXPECT_EQ(c.isPrimaryKey, want[i].key) << c.name;
    EXPECT_EQ(c.isNullable, want[i].nullable) << c.name;
    EXPECT_EQ(c.isAutoIncrement, want[i].identity) << c.name;
    EXPECT_EQ(c.defaultValue, want[i].def) << c.name;
  }
  // The name contains a quote and a closing bracket, so it breaks any query that puts it into a
  // string literal or a bracketed name without doubling them.
  TableDefinition odd = d->get_table_definition("it's]", std::nullopt, std::nullopt, OpContext());
  ASSERT_EQ(odd.columns.size(), 1u);
  EXPECT_FALSE(odd.columns[0].isPrimaryKey);
}

TEST(SqlServerCatalog, ModuleTextsAreReadByTheirQuotedName) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  RoutineDefinition p = d->get_routine_definition("p_items", "Procedure", std::string("c"), std::nullopt, OpContext());
  EXPECT_EQ(p.definition, "CREATE PROCEDURE p_items AS\nSELECT * FROM items\n");
  EXPECT_EQ(p.routineType, "Procedure");
  EXPECT_EQ(p.schema, "dbo");
  // Unlike a table definition, a routine does not hand back the catalog it was asked with.
  EXPECT_FALSE(p.catalog);
  // Quoted part by part, the dot stays inside the name: [sales].[v.x]]] has two parts, and the
  // doubled bracket stands for the one in the name.
  EXPECT_EQ(d->get_view_definition("v.x]", std::nullopt, std::string("sales"), OpContext()).definition,
            "CREATE VIEW [sales].[v.x]]] AS SELECT 1 AS one");
  // A view that does not exist gives an empty text and no error, so callers have to look at the
  // text.
  EXPECT_EQ(d->get_view_definition("nope", std::nullopt, std::nullopt, OpContext()).definition, "");
  d->save_view(ViewDefinition{"v", "  SELECT 1\n", {}, {}}, OpContext());
  EXPECT_NE(error_of([&] { d->save_view(ViewDefinition{"tw_fail", "SELECT 1", {}, {}}, OpContext()); }), "(no error)");
}

TEST(SqlServerEdit, RowEditsWriteLiteralsAndCountTheirRows) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  RowChangeResult ins =
      d->insert_row("items", json::parse(R"({"name":"O'Brien","id":3})"), std::nullopt, std::nullopt, OpContext());
  EXPECT_EQ(ins.affectedRows, 1u);
  // The JSON names name before id, but the columns come out sorted, so the same edit gives the
  // same text whatever the order of its keys. Numbers stand bare, text is an N literal with its
  // quotes doubled.
  EXPECT_EQ(ins.query, "INSERT INTO [dbo].[items] ([id], [name]) VALUES (3, N'O''Brien')");
  RowChangeResult up = d->update_row("items", json::parse(R"({"id":5,"code":null})"), "name", json::parse("\"n\""),
                                     std::string("c"), std::string("s"), OpContext());
  // A null in the key becomes IS NULL, because in SQL a comparison with = NULL is not true for any
  // row and the edit would match nothing.
  EXPECT_EQ(up.query, "UPDATE [c].[s].[items] SET [name] = N'n' WHERE [code] IS NULL AND [id] = 5");
  EXPECT_EQ(up.affectedRows, 1u);
  // Without key values the UPDATE would have no WHERE and change the whole table, so the edit is
  // refused.
  EXPECT_EQ(error_of([&] { d->update_row("items", json::parse("{}"), "name", json::parse("1"), {}, {}, OpContext()); }),
            "The row to update has no primary key values; nothing was changed.");
  // Taken directly before the edit, so that the list below holds the batches of this edit and
  // nothing earlier.
  const std::size_t before = sent(*d).size();
  EXPECT_EQ(error_of([&] {
              d->update_row("tw_two_rows", json::parse(R"({"k":1})"), "v", json::parse("1"), {}, {}, OpContext());
            }),
            "The key matches 2 rows; nothing was changed.");
  // Undone to its own savepoint, so a transaction the session had open
  // is neither committed nor lost.
  EXPECT_EQ(sent(*d, before), (std::vector<std::string>{"BEGIN TRANSACTION; SAVE TRANSACTION tw_edit",
                                                        "UPDATE [dbo].[tw_two_rows] SET [v] = 1 WHERE [k] = 1",
                                                        "ROLLBACK TRANSACTION tw_edit; COMMIT TRANSACTION"}));
  EXPECT_EQ(run(*d, "SELECT 1 AS one").rows.joined(), R"([{"one":1}])");
}

// The grid shows bytes as "0x…" and sends that text back: for a column of
// bytes it goes back as those bytes (SQL Server would refuse the text, or
// compare it with the bytes as text and match no row); for a text column it
// stays the text.
TEST(SqlServerEdit, BytesShownAsHexGoBackAsBytes) {
  TW_REQUIRE_TDS();
  Scratch db;
  auto& d = db.driver();
  run(d, "CREATE TABLE b (k VARBINARY(8) NOT NULL PRIMARY KEY, v VARBINARY(MAX) NULL, t NVARCHAR(20) NULL)");
  // The same kind of text goes into two kinds of column: 0x00FF is two bytes for k, 0x is a value
  // of no bytes for v and not NULL, and 0xab stays four characters in t.
  d.insert_row("b", json::parse(R"({"k":"0x00FF","v":"0x","t":"0xab"})"), {}, {}, OpContext());
  // k comes back in small letters because it was stored as bytes and written out anew.
  EXPECT_EQ(db.rows("SELECT k, v, t FROM b"), R"([{"k":"0x00ff","v":"0x","t":"0xab"}])");
  RowChangeResult up =
      d.update_row("b", json::parse(R"({"k":"0x00ff"})"), "v", json::parse(R"("0x0d0a00")"), {}, {}, OpContext());
  EXPECT_EQ(up.affectedRows, 1u);
  // The hex stands without quotes in the SET and in the WHERE alike; a quoted key would be
  // compared as text and find no row.
  EXPECT_EQ(up.query, "UPDATE [dbo].[b] SET [v] = 0x0d0a00 WHERE [k] = 0x00ff");
  d.update_row("b", json::parse(R"({"k":"0x00ff"})"), "t", json::parse(R"("0xcd")"), {}, {}, OpContext());
  EXPECT_EQ(db.rows("SELECT k, v, t FROM b"), R"([{"k":"0x00ff","v":"0x0d0a00","t":"0xcd"}])");
  // An import writes the same literals.
  db::RowBatch batch;
  batch.columns = {"k", "t"};
  batch.add_rows({{json::Value("0x01"), json::Value("0x02")}, {json::Value("0x0A0B"), json::Value()}});
  EXPECT_EQ(d.insert_rows("b", batch, {}, {}, OpContext()).inserted, 2u);
  // Binary keys sort byte by byte from the left, so 0x00ff comes before 0x01 although it is
  // longer.
  EXPECT_EQ(db.rows("SELECT k, t FROM b ORDER BY k"),
            R"([{"k":"0x00ff","t":"0xcd"},{"k":"0x01","t":"0x02"},{"k":"0x0a0b","t":null}])");
  // A text that is no hex for a column of bytes: the server's clear refusal, nothing changed.
  EXPECT_NE(error_of([&] {
              d.update_row("b", json::parse(R"({"k":"0x01"})"), "v", json::parse(R"("abc")"), {}, {}, OpContext());
            }).find("Implicit conversion from data type nvarchar to varbinary is not allowed"),
            std::string::npos);
  // The row came from the import, which gave k and t only, so v is still NULL and the refused edit
  // left it so.
  EXPECT_EQ(db.rows("SELECT v FROM b WHERE k = 0x01"), R"([{"v":null}])");
}

TEST(SqlServerEdit, AnImportBatchIsOneTransactionOfMultiRowInserts) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  db::RowBatch batch;
  batch.columns = {"id", "na]me"};
  // 1001 rows are one more than a single INSERT may carry. Row 1 has a null, so both kinds of
  // value appear at the start of the text.
  for (int i = 0; i < 1001; ++i) batch.add_row({i, i == 1 ? json::Value() : json::Value("O'B")});
  std::size_t before = sent(*d).size();
  db::BatchOutcome out = d->insert_rows("items", batch, std::string("c"), std::nullopt, OpContext());
  EXPECT_EQ(out.inserted, 1001u);
  EXPECT_TRUE(out.failures.empty());
  std::vector<std::string> got = sent(*d, before);
  // One batch to begin, one INSERT with 1000 rows, one with the last row, and the commit.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "BEGIN TRANSACTION; SAVE TRANSACTION tw_batch");
  // A VALUES list holds at most 1000 rows: the 1001st goes in a second INSERT.
  const std::string head = "INSERT INTO [c].[dbo].[items] ([id], [na]]me]) VALUES ";
  EXPECT_EQ(got[1].rfind(head + "(0, N'O''B'), (1, NULL), (2, N'O''B'), ", 0), 0u) << got[1].substr(0, 200);
  EXPECT_EQ(std::count(got[1].begin(), got[1].end(), '('), 1001);  // one for each row, one of the name list
  EXPECT_EQ(got[2], head + "(1000, N'O''B')");
  EXPECT_EQ(got[3], "COMMIT TRANSACTION");

  // A batch that fails is undone and run again row by row, each row named.
  batch.clear();
  batch.add_rows({{0, "O'B"}, {1, json::Value()}});
  before = sent(*d).size();
  out = d->insert_rows("tw_fail", batch, std::nullopt, std::nullopt, OpContext());
  EXPECT_EQ(out.inserted, 0u);
  ASSERT_EQ(out.failures.size(), 2u);
  EXPECT_EQ(out.failures[1].index, 1u);
  EXPECT_EQ(out.failures[1].message, "tds test server: scripted failure");
  got = sent(*d, before);
  // XACT_STATE() is -1 when the transaction can no longer be committed; then nothing but a full
  // rollback is allowed. Otherwise the work is undone to the savepoint, which leaves a transaction
  // that was open before intact, and the COMMIT takes back the one level that BEGIN added. After a
  // full rollback @@TRANCOUNT is 0 and the COMMIT is skipped.
  const std::string undo =
      "IF XACT_STATE() = -1 ROLLBACK TRANSACTION ELSE IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION tw_batch; "
      "IF @@TRANCOUNT > 0 COMMIT TRANSACTION";
  // Three batches of begin, INSERT and undo for the two rows together, then the same three for
  // each row alone: 3 + 2 * 3 = 9. The single INSERTs are therefore at 4 and 7.
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[1], "INSERT INTO [dbo].[tw_fail] ([id], [na]]me]) VALUES (0, N'O''B'), (1, NULL)");
  EXPECT_EQ(got[2], undo);
  EXPECT_EQ(got[4], "INSERT INTO [dbo].[tw_fail] ([id], [na]]me]) VALUES (0, N'O''B')");
  EXPECT_EQ(got[7], "INSERT INTO [dbo].[tw_fail] ([id], [na]]me]) VALUES (1, NULL)");
  EXPECT_EQ(got[8], undo);
  EXPECT_EQ(run(*d, "SELECT 1 AS one").rows.text, R"([{"one":1}])");
}

TableColumn column(std::string name, std::string type) {
  TableColumn c;
  c.name = name;
  c.dataType = std::move(type);
  c.isNullable = true;
  // An original name marks the column as one that exists already, so a later change of name alone
  // is taken as a rename. The parameter is moved here, after its last other use.
  c.originalName = std::move(name);
  return c;
}

TEST(SqlServerDdl, ATableChangeRunsInOneTransactionAndReportsTheFailingStatement) {
  TW_REQUIRE_TDS();
  auto d = open_driver();
  TableDefinition before{"t", {column("a", "int"), column("b", "int")}, {}, {}, {}, {}};
  TableDefinition after = before;
  after.columns[1].name = "tw_fail";
  // A second change, so that a statement is still waiting when the rename fails. The rename goes
  // first, and the log below shows that this one was not sent.
  after.columns[0].isNullable = false;
  const std::string failing = "EXEC sp_rename N'[dbo].[t].[b]', N'tw_fail', N'COLUMN'";
  const std::size_t start = sent(*d).size();
  EXPECT_EQ(error_of([&] { d->alter_table(before, after, OpContext()); }),
            "Failed: " + failing + "\nError: tds test server: scripted failure");
  // One transaction that XACT_ABORT ends on any error; the statements after
  // the failing one are never sent.
  EXPECT_EQ(sent(*d, start), (std::vector<std::string>{"SET XACT_ABORT ON; BEGIN TRANSACTION", failing,
                                                       "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"}));
  after.columns[0].isNullable = true;
  after.columns[1].name = "c";
  d->alter_table(before, after, OpContext());
  // The same definition on both sides: a change with nothing in it has to pass without an error.
  d->alter_table(before, before, OpContext());
  d->create_table(before, OpContext());
  // Only the difference is written, so column a, which is equal on both sides, adds nothing to the
  // text.
  EXPECT_EQ(d->generate_table_sql(before, after, OpContext()), "EXEC sp_rename N'[dbo].[t].[b]', N'c', N'COLUMN'");
  EXPECT_EQ(run(*d, "SELECT 1 AS one").rows.joined(), R"([{"one":1}])");
}

// A table change against tables the server keeps: a renamed column keeps
// its rows' values, a dropped column's replacement starts empty.
TEST(SqlServerDdl, RenameKeepsDataWhileDropAndAddStartsEmpty) {
  TW_REQUIRE_TDS();
  Scratch db;
  auto& d = db.driver();
  run(d,
      "CREATE TABLE rn (id BIGINT PRIMARY KEY, note NVARCHAR(20), qty BIGINT); "
      "INSERT INTO rn VALUES (1, N'n1', 10), (2, N'n2', 20)");
  auto loaded = [&] {
    TableDefinition def = d.get_table_definition("rn", std::nullopt, std::nullopt, OpContext());
    // alter_table matches columns by their original name, so each loaded column is tied to itself
    // here before a test changes anything.
    for (auto& c : def.columns) c.originalName = c.name;
    return def;
  };
  TableDefinition old = loaded();
  TableDefinition neu = old;
  // Puts a copy of qty's definition in the place of note. Without an original name it counts as
  // new, and as note is absent from the new list it is dropped. fresh must then be null in both
  // rows, with neither n1 nor 10 carried over from the columns it came from.
  neu.columns[1] = old.columns[2];
  neu.columns[1].name = "fresh";
  neu.columns[1].originalName.reset();
  d.alter_table(old, neu, OpContext());
  EXPECT_EQ(db.rows("SELECT id, fresh, qty FROM rn ORDER BY id"),
            R"([{"id":1,"fresh":null,"qty":10},{"id":2,"fresh":null,"qty":20}])");
  old = loaded();
  neu = old;
  // Looked up by name, since the column added above has changed the positions. Only the name
  // changes and the original name stays qty, so the values 10 and 20 have to stay under amount.
  for (auto& c : neu.columns) {
    if (c.name == "qty") c.name = "amount";
  }
  d.alter_table(old, neu, OpContext());
  EXPECT_EQ(db.rows("SELECT id, amount, fresh FROM rn ORDER BY id"),
            R"([{"id":1,"amount":10,"fresh":null},{"id":2,"amount":20,"fresh":null}])");
  // The old name must be gone, which a copied column beside the old one would not fulfil.
  EXPECT_NE(error_of([&] { run(d, "SELECT qty FROM rn"); }).find("Invalid column name 'qty'"), std::string::npos);
}

// A routine read back with its header comment saves again, and reads back
// the same; a view likewise.
TEST(SqlServerCatalog, ModulesWithAHeaderCommentSaveBack) {
  TW_REQUIRE_TDS();
  Scratch db;
  auto& d = db.driver();
  run(d, "CREATE TABLE t (id INT)");
  const std::string header = "-- Lists the ids.\n/* written by hand */\n";
  run(d, header + "CREATE PROCEDURE p_ids AS SELECT id FROM t");
  RoutineDefinition p = d.get_routine_definition("p_ids", "PROCEDURE", std::nullopt, std::nullopt, OpContext());
  EXPECT_EQ(p.definition, header + "CREATE PROCEDURE p_ids AS SELECT id FROM t");
  // The procedure exists, so a plain CREATE would fail. The saved text has to become CREATE OR
  // ALTER, and the word to change must be found behind both kinds of comment rather than at the
  // start of the text.
  d.save_routine(p, OpContext());
  EXPECT_EQ(d.get_routine_definition("p_ids", "PROCEDURE", std::nullopt, std::nullopt, OpContext()).definition,
            header + "CREATE OR ALTER PROCEDURE p_ids AS SELECT id FROM t");
  d.save_view(ViewDefinition{"v_ids", header + "CREATE  VIEW v_ids AS SELECT id FROM t", {}, {}}, OpContext());
  ViewDefinition v = d.get_view_definition("v_ids", std::nullopt, std::nullopt, OpContext());
  // The two blanks before VIEW are still there: the words go in directly after CREATE, and the
  // rest of the text is left as it was written.
  EXPECT_EQ(v.definition, header + "CREATE OR ALTER  VIEW v_ids AS SELECT id FROM t");
  // This text already says CREATE OR ALTER, so saving it once more has to work without adding the
  // words a second time.
  d.save_view(v, OpContext());
  EXPECT_EQ(db.rows("SELECT id FROM v_ids"), "[]");
}

}  // namespace
}  // namespace tw::sqlserver
