// The PostgreSQL driver against the test server: opening (good and bad
// settings), statements and their rows, cell types, schemas and the search
// path, pooled connections handed on clean, row edits, cancel and a small
// pool under concurrent calls.
#include <future>
#include <thread>

#include "db/driver_registry.hpp"
#include "db/postgres/postgres_fixture.hpp"

namespace tw::test {
namespace {

using postgres::PostgresDriver;

std::string connect_error(ConnectionConfig c) {
  try {
    PostgresDriver::open(c)->disconnect();
  } catch (const DbError& e) {
    return e.message();
  }
  return "(connected)";
}

TEST(PostgresConnect, BadSettingsAnswerTheServersMessage) {
  auto base = postgres_config();
  if (!base) GTEST_SKIP() << kNoPostgres;
  struct Case {
    const char* what;
    std::function<void(ConnectionConfig&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"password", [](ConnectionConfig& c) { c.password = "wrong"; }, "password authentication failed"},
      {"database", [](ConnectionConfig& c) { c.database = "no_such_db"; }, "\"no_such_db\" does not exist"},
      {"port", [](ConnectionConfig& c) { c.port = 34209; }, "Connection refused"},
      {"ssl", [](ConnectionConfig& c) { c.sslMode = "require"; }, "server does not support SSL"},
      {"ssl mode", [](ConnectionConfig& c) { c.sslMode = "sometimes"; }, "Unknown sslMode"},
      // A database name is one value, never connection options.
      {"dbname options", [](ConnectionConfig& c) { c.database = "postgres password=x"; }, "does not exist"},
  };
  for (const auto& c : cases) {
    ConnectionConfig config = *base;
    c.change(config);
    EXPECT_NE(connect_error(config).find(c.message), std::string::npos) << c.what << ": " << connect_error(config);
  }
  ConnectionConfig plain = *base;
  plain.sslMode = "disable";
  plain.database = "postgres";
  EXPECT_EQ(connect_error(plain), "(connected)");
}

TEST(PostgresConnect, RegistryOpensPostgresAndAnswersUnknown) {
  auto base = postgres_config();
  if (!base) GTEST_SKIP() << kNoPostgres;
  base->database = "postgres";
  OpenedDriver d = DriverRegistry::global().open(*base);
  EXPECT_EQ(d.server_version, "Unknown");
  d.driver->disconnect();
}

class PostgresDriverTest : public PostgresTest {};

// Whether a statement answers rows is what its result says.
TEST_F(PostgresDriverTest, RowsAreDecidedByTheResultNotTheFirstWord) {
  exec("CREATE TABLE t (id int PRIMARY KEY, v text); INSERT INTO t VALUES (1, 'a')");
  struct Case {
    const char* sql;
    const char* rows;
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (2, 'b') RETURNING id, v", R"([{"id":2,"v":"b"}])"},
      {"VALUES (1, 'x')", R"([{"column1":1,"column2":"x"}])"},
      {"TABLE t ORDER BY id", R"([{"id":1,"v":"a"},{"id":2,"v":"b"}])"},
      {"-- a note\nSELECT 1 AS one", R"([{"one":1}])"},
      {"/* c */ SHOW client_encoding", R"([{"client_encoding":"UTF8"}])"},
      {"SELECT id FROM t WHERE id < 0", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.sql).rows.joined(), c.rows) << c.sql;
  QueryResult none = run("SELECT id, v FROM t WHERE false");
  EXPECT_EQ(none.columns, (std::vector<std::string>{"id", "v"}));
  QueryResult upd = run("UPDATE t SET v = 'c'");
  EXPECT_EQ(upd.affectedRows, 2u);
  EXPECT_TRUE(upd.columns.empty());
}

TEST_F(PostgresDriverTest, StatementErrorsCarryTheServersMessageAndPosition) {
  try {
    run("SELECT 1 FRM t");
    FAIL() << "ran";
  } catch (const DbError& e) {
    EXPECT_EQ(e.message(), "error returned from database: syntax error at or near \"t\" (line 1, column 14)");
  }
  // The server's position becomes the line and column of the statement.
  try {
    run("SELECT 1,\n  'é' AS e,\n  nope\nFROM (VALUES (1)) v");
    FAIL() << "ran";
  } catch (const DbError& e) {
    EXPECT_EQ(e.message(), "error returned from database: column \"nope\" does not exist (line 3, column 3)");
  }
  EXPECT_THROW(run("SELECT 1; SELECT 2"), DbError);
}

// Types without a reading of their own come back as the server's text, no
// decode error. A domain column's result type is its base type: the server
// reports that. A timestamptz is shown in the session's zone, with its offset.
TEST_F(PostgresDriverTest, EveryTypeComesBackWithoutDecodeErrors) {
  exec(
      "CREATE EXTENSION citext;"
      "CREATE TYPE mood AS ENUM ('sad', 'happy');"
      "CREATE DOMAIN posint AS integer CHECK (VALUE > 0);"
      "ALTER DATABASE \"" +
      db_->name() + "\" SET TimeZone = 'Asia/Tokyo'");
  driver_->disconnect();  // the database's zone reaches new connections
  driver_ = PostgresDriver::open(db_->config());
  QueryResult r =
      run("SELECT 'happy'::mood AS e, interval '1 day 02:00' AS i, 26::oid AS o, inet '10.0.0.1' AS ip,"
          " cidr '10.0.0.0/8' AS net, ARRAY[1,2] AS arr, int4range(1, 5) AS rng, 12.5::money AS m,"
          " B'101' AS b, 7::posint AS d, 'MiXed'::citext AS ci, '{\"a\": [1, null]}'::jsonb AS j,"
          " '\\x00abff'::bytea AS by, 1.50::numeric AS n, timestamptz '2024-05-01 12:00:00.25+00' AS tz,"
          " timestamp '2024-05-01 12:00:00.25' AS ts, time '07:08:09.123456' AS tm, 0.1::float4 AS f4,"
          " 'NaN'::float8 AS nan, '8b0f1e4c-0000-4000-8000-000000000001'::uuid AS u, NULL::int8 AS nul, true AS yes");
  EXPECT_EQ(r.rows.joined(),
            R"J([{"e":"happy","i":"1 day 02:00:00","o":"26","ip":"10.0.0.1","net":"10.0.0.0/8","arr":"{1,2}",)J"
            R"J("rng":"[1,5)","m":"$12.50","b":"101","d":7,"ci":"MiXed","j":"{\"a\": [1, null]}","by":"0x00abff",)J"
            R"J("n":"1.50","tz":"2024-05-01 21:00:00.25+09","ts":"2024-05-01 12:00:00.25",)J"
            R"J("tm":"07:08:09.123456","f4":0.1,"nan":"NaN","u":"8b0f1e4c-0000-4000-8000-000000000001",)J"
            R"J("nul":null,"yes":true}])J");
  EXPECT_EQ(r.columnTypes, (std::vector<std::string>{
                               "mood", "INTERVAL", "OID",    "INET",  "CIDR",  "INT4[]",  "INT4RANGE",   "MONEY",
                               "BIT",  "INT4",     "citext", "JSONB", "BYTEA", "NUMERIC", "TIMESTAMPTZ", "TIMESTAMP",
                               "TIME", "FLOAT4",   "FLOAT8", "UUID",  "INT8",  "BOOL"}));
}

// The driver's session time zone is the server's, or the one a tab sets;
// the instant is answered in that zone with its offset, as psql shows it.
TEST_F(PostgresDriverTest, TimestamptzKeepsTheSessionsOffset) {
  run("SET TIME ZONE 'America/Sao_Paulo'", std::nullopt, std::nullopt, "tab");
  EXPECT_EQ(rows("SELECT timestamptz '2024-05-01 12:00:00+00' AS tz", std::nullopt, "tab").dump(),
            R"([{"tz":"2024-05-01 09:00:00-03"}])");
  driver_->release_session("tab");
}

// --- schemas and the search path ---------------------------------------------------

class PostgresSchemas : public PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    if (IsSkipped()) return;
    exec(
        "CREATE SCHEMA s1; CREATE SCHEMA s2;"
        "CREATE TABLE s1.t (id int PRIMARY KEY, v text); INSERT INTO s1.t VALUES (1, 'one');"
        "CREATE TABLE s2.t (k int, id int, v text, PRIMARY KEY (k, id)); INSERT INTO s2.t VALUES (9, 2, 'two');"
        "CREATE TABLE public.t (id int, v text); INSERT INTO public.t VALUES (3, 'pub')");
  }
  std::string search_path() { return rows("SHOW search_path").at(0)["search_path"].get<std::string>(); }
};

TEST_F(PostgresSchemas, TheSchemaOfOneCallDoesNotReachTheNext) {
  for (int i = 0; i < 3; ++i) {
    QueryResult r = run("SELECT * FROM t", std::nullopt, "s2");
    EXPECT_EQ(r.rows.joined(), R"([{"k":9,"id":2,"v":"two"}])");
    EXPECT_EQ(r.primaryKeys, (std::vector<std::string>{"k", "id"}));
    EXPECT_EQ(search_path(), "\"$user\", public");
    EXPECT_EQ(rows("SELECT v FROM t").dump(), R"([{"v":"pub"}])");
  }
  // The user's own SET on a pooled connection does not stay on it either.
  run("SET search_path TO s1");
  EXPECT_EQ(search_path(), "\"$user\", public");
  // A tab keeps the path its user set.
  run("SET search_path TO s1", std::nullopt, std::nullopt, "tab");
  EXPECT_EQ(rows("SELECT v FROM t", std::nullopt, "tab").dump(), R"([{"v":"one"}])");
  driver_->release_session("tab");
}

// A result of one table is editable only when the row edits, which name
// the table quoted (with the call's schema), reach the table the rows came
// from; and finding that out never disturbs the tab's transaction, whatever
// the statement named.
TEST_F(PostgresSchemas, TheKeyIsOnlyGivenForTheTableTheRowEditsReach) {
  exec(
      "CREATE SCHEMA \"My Schema\"; CREATE TABLE \"My Schema\".\"t x\" (id int PRIMARY KEY);"
      "CREATE TABLE mixcase (id int PRIMARY KEY, v text); INSERT INTO mixcase VALUES (1, 'lower');"
      "CREATE TABLE \"MixCase\" (k int PRIMARY KEY, v text); INSERT INTO \"MixCase\" VALUES (1, 'upper')");
  struct Case {
    const char* sql;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM mixcase", {"id"}},
      {"SELECT * FROM \"MixCase\"", {"k"}},
      {"SELECT * FROM MixCase", {}},  // reads mixcase; an edit would reach "MixCase"
      {"SELECT * FROM s1.t", {}},     // an edit would name the table "s1.t"
      {"SELECT * FROM \"My Schema\".\"t x\"", {}},
  };
  run("BEGIN", std::nullopt, std::nullopt, "tab");
  run("INSERT INTO s1.t VALUES (7, 'in the transaction')", std::nullopt, std::nullopt, "tab");
  for (const auto& c : cases) {
    QueryResult r = run(c.sql, std::nullopt, std::nullopt, "tab");
    EXPECT_EQ(r.primaryKeys, c.keys) << c.sql;
  }
  // The transaction is still the user's: its row is there until the rollback.
  EXPECT_EQ(rows("SELECT v FROM s1.t WHERE id = 7", std::nullopt, "tab").dump(), R"([{"v":"in the transaction"}])");
  run("ROLLBACK", std::nullopt, std::nullopt, "tab");
  EXPECT_EQ(rows("SELECT v FROM s1.t WHERE id = 7").dump(), "[]");
  driver_->release_session("tab");
}

TEST_F(PostgresSchemas, TheDatabaseNameIsNeverUsedAsASchema) {
  // The driver was opened with a saved database; a schema of that name
  // would shadow public if the name were switched to.
  exec("CREATE SCHEMA \"" + db_->name() + "\"; CREATE TABLE \"" + db_->name() + "\".t (id int)");
  EXPECT_EQ(
      driver_->execute_query("SELECT v FROM t", std::nullopt, db_->name(), std::nullopt, OpContext{}).rows.joined(),
      R"([{"v":"pub"}])");
  EXPECT_EQ(search_path(), "\"$user\", public");
}

TEST_F(PostgresSchemas, RowEditsNameTheTableWithTheGivenSchema) {
  json::Value key = json::parse(R"({"id":1})");
  RowChangeResult r = driver_->update_row("t", key, "v", json::Value("uno"), std::nullopt, "s1", OpContext{});
  EXPECT_EQ(r.affectedRows, 1u);
  EXPECT_EQ(r.query, "UPDATE \"s1\".\"t\" SET \"v\" = 'uno' WHERE \"id\" = '1'");
  EXPECT_EQ(scalar("SELECT v FROM s1.t"), "uno");
  EXPECT_EQ(scalar("SELECT v FROM public.t"), "pub");
  // A key that matches no row changes nothing and says so.
  EXPECT_EQ(
      driver_->update_row("t", json::parse(R"({"id":99})"), "v", json::Value("x"), std::nullopt, "s1", OpContext{})
          .affectedRows,
      0u);
  RowChangeResult ins =
      driver_->insert_row("t", json::parse(R"({"k":1,"id":5,"v":null})"), std::nullopt, "s2", OpContext{});
  EXPECT_EQ(ins.affectedRows, 1u);
  EXPECT_EQ(scalar("SELECT count(*) FROM s2.t WHERE v IS NULL"), "1");
}

// A NULL key cell matches with IS NULL; values bind typed by the server.
TEST_F(PostgresDriverTest, RowEditsBindValuesForTheColumnTypes) {
  exec("CREATE TABLE e (id int, tag text, flag bool, doc jsonb, raw bytea, at timestamptz)");
  exec("INSERT INTO e VALUES (1, NULL, false, NULL, NULL, NULL)");
  json::Value key = json::parse(R"({"id":1,"tag":null})");
  for (auto [column, value] :
       std::vector<std::pair<const char*, const char*>>{{"flag", "true"},
                                                        {"doc", R"({"a":[1,2]})"},
                                                        {"raw", R"("0x00FF")"},
                                                        {"at", R"("2024-05-01T12:00:00+00:00")"}}) {
    EXPECT_EQ(
        driver_->update_row("e", key, column, json::parse(value), std::nullopt, std::nullopt, OpContext{}).affectedRows,
        1u)
        << column;
  }
  run("SET TIME ZONE 'UTC'", std::nullopt, std::nullopt, "tab");
  EXPECT_EQ(rows("SELECT flag, doc, raw, at FROM e", std::nullopt, "tab").dump(),
            R"([{"flag":true,"doc":"{\"a\": [1, 2]}","raw":"0x00ff","at":"2024-05-01 12:00:00+00"}])");
  driver_->release_session("tab");
  EXPECT_THROW(driver_->update_row("e", key, "id", json::Value("abc"), std::nullopt, std::nullopt, OpContext{}),
               DbError);
}

// --- pooled connections are handed on clean ----------------------------------------

TEST_F(PostgresDriverTest, APooledConnectionNeverCarriesATransactionToTheNextCall) {
  exec("CREATE TABLE t (id int)");
  run("BEGIN");
  run("INSERT INTO t VALUES (1)");
  // Not inside the BEGIN's transaction: the insert was committed on its own.
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), "1");
  const std::string idle_in_transaction =
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state LIKE 'idle in transaction%'";
  EXPECT_EQ(scalar(idle_in_transaction), "0");
  // A failed transaction is not handed on either.
  run("BEGIN");
  EXPECT_THROW(run("SELECT 1/0"), DbError);
  EXPECT_EQ(rows("SELECT 1 AS one").dump(), R"([{"one":1}])");
  EXPECT_EQ(scalar(idle_in_transaction), "0");
  EXPECT_EQ(driver_->pool().lent_count(), 0u);
}

TEST_F(PostgresDriverTest, CancelStopsPgSleepOnItsOwnConnectionAndTheTabGoesOn) {
  CancelToken token;
  auto slow = std::async(std::launch::async, [&] {
    return driver_->execute_query("SELECT pg_sleep(600)", std::nullopt, std::nullopt, std::nullopt,
                                  OpContext(token, std::string("tab")));
  });
  // Waits for the statement to be running on the server before cancelling.
  for (int i = 0; i < 3000 && scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                     "AND query = 'SELECT pg_sleep(600)' AND state = 'active'") != "1";
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  token.cancel();
  try {
    slow.get();
    FAIL() << "not cancelled";
  } catch (const DbError& e) {
    EXPECT_EQ(e.message(), "Query cancelled by user");
  }
  EXPECT_EQ(rows("SELECT 1 AS one", std::nullopt, "tab").dump(), R"([{"one":1}])");
  driver_->release_session("tab");
}

// The key look-up runs on the connection the call holds: more calls than
// the pool has connections, all at once, each still finds the key.
TEST_F(PostgresDriverTest, ASmallPoolUnderConcurrentCallsAnswersEveryKey) {
  exec("CREATE TABLE k (id int PRIMARY KEY, v text); INSERT INTO k VALUES (1, 'a')");
  std::vector<std::future<QueryResult>> calls;
  for (int i = 0; i < 24; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      return driver_->execute_query("SELECT *, pg_sleep(0.05) FROM k", std::string("k"), std::nullopt, std::nullopt,
                                    OpContext{});
    }));
  }
  for (auto& c : calls) EXPECT_EQ(c.get().primaryKeys, (std::vector<std::string>{"id"}));
  EXPECT_LE(driver_->pool().open_count(), driver_->pool().max_size());
}

TEST_F(PostgresDriverTest, ARestrictedRoleSeesOnlyWhatItMayUse) {
  exec(
      "CREATE SCHEMA open_s; CREATE SCHEMA closed_s;"
      "CREATE TABLE open_s.a (id int); CREATE TABLE closed_s.b (id int);"
      "DROP ROLE IF EXISTS tw_limited; CREATE ROLE tw_limited LOGIN PASSWORD 'limited-pw';"
      "GRANT USAGE ON SCHEMA open_s TO tw_limited; GRANT SELECT ON open_s.a TO tw_limited");
  ConnectionConfig c = db_->config();
  c.user = "tw_limited";
  c.password = "limited-pw";
  auto limited = PostgresDriver::open(c);
  std::vector<std::string> names;
  for (const auto& o : limited->get_objects(OpContext{})) {
    if (o.objectType == "table") names.push_back(*o.schema + "." + o.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"open_s.a"}));
  EXPECT_THROW(
      limited->execute_query("SELECT * FROM closed_s.b", std::nullopt, std::nullopt, std::nullopt, OpContext{}),
      DbError);
  limited->disconnect();
  exec("DROP OWNED BY tw_limited; DROP ROLE tw_limited");
}

}  // namespace
}  // namespace tw::test
