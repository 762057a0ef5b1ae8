// Exact values on the PostgreSQL test server: every cell is the value the
// server holds (the text psql prints for it, in ISO order whatever the
// session's DateStyle), and every grid edit stores what was typed.
#include "db/postgres/postgres_fixture.hpp"

namespace tw::test {
namespace {

class PostgresValues : public PostgresTest {
 protected:
  void SetUp() override {
    PostgresTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    exec(
        "CREATE TYPE mood AS ENUM ('sad', 'happy'); SET TIME ZONE 'UTC';"
        "ALTER DATABASE \"" +
        db_->name() + "\" SET TimeZone = 'UTC'");
    // The setting above reaches new connections only.
    driver_->disconnect();
    driver_ = postgres::PostgresDriver::open(db_->config());
  }

  //! The cell of `expr` as the answer's JSON text, as the driver wrote it.
  std::string cell(const std::string& expr, OptText tab = std::nullopt) {
    std::string text = run("SELECT " + expr + " AS v", std::nullopt, std::nullopt, std::move(tab)).rows.joined();
    const std::string head = "[{\"v\":", tail = "}]";
    EXPECT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text;
    return text.substr(head.size(), text.size() - head.size() - tail.size());
  }
};

// Each case: a value, and its cell (the JSON of what the grid gets): the
// text psql -A -t prints for it, numbers as JSON numbers.
TEST_F(PostgresValues, EveryTypeShowsTheValueTheServerHolds) {
  struct Case {
    const char* expr;
    const char* cell;
  };
  const Case cases[] = {
      {"'NaN'::float8", R"x("NaN")x"},
      {"'Infinity'::float8", R"x("Infinity")x"},
      {"'-Infinity'::float4", R"x("-Infinity")x"},
      {"'-0'::float8", "-0"},
      {"5e-324::float8", "5e-324"},
      {"0.1::float4", "0.1"},
      {"0.1::float8 + 0.2::float8", "0.30000000000000004"},
      {"1.7976931348623157e308::float8", "1.7976931348623157e+308"},
      {"12345678901234567890.123456789012345678901::numeric", R"x("12345678901234567890.123456789012345678901")x"},
      {"'NaN'::numeric", R"x("NaN")x"},
      {"'Infinity'::numeric", R"x("Infinity")x"},
      {"'-Infinity'::numeric", R"x("-Infinity")x"},
      {"1.50::numeric(10,2)", R"x("1.50")x"},
      {"'92233720368547758.07'::money", R"x("$92,233,720,368,547,758.07")x"},
      {"'-9223372036854775808'::int8", "-9223372036854775808"},
      {"B'10110'::bit(5)", R"x("10110")x"},
      {"B'1'::varbit", R"x("1")x"},
      {"date '2025-01-02'", R"x("2025-01-02")x"},
      {"date '0044-03-15 BC'", R"x("0044-03-15 BC")x"},
      {"'infinity'::date", R"x("infinity")x"},
      {"timestamp(6) '2024-05-01 12:00:00.123456'", R"x("2024-05-01 12:00:00.123456")x"},
      {"timestamp '2024-05-01 12:00:00.25'", R"x("2024-05-01 12:00:00.25")x"},
      {"'-infinity'::timestamp", R"x("-infinity")x"},
      {"timestamptz '2024-05-01 12:00:00.25+02'", R"x("2024-05-01 10:00:00.25+00")x"},
      {"timestamptz '0001-01-01 00:00:00+00 BC'", R"x("0001-01-01 00:00:00+00 BC")x"},
      {"time '07:08:09.123456'", R"x("07:08:09.123456")x"},
      {"timetz '07:08:09.5+05:30'", R"x("07:08:09.5+05:30")x"},
      {"interval '1 year 2 mons 3 days 04:05:06.789'", R"x("1 year 2 mons 3 days 04:05:06.789")x"},
      {"interval '-1 day +02:00'", R"x("-1 days +02:00:00")x"},
      {"ARRAY[1, NULL, 3]", R"x("{1,NULL,3}")x"},
      {"ARRAY['a b', 'c\"d']", R"x("{\"a b\",\"c\\\"d\"}")x"},
      {"int4range(1, 5)", R"x("[1,5)")x"},
      {"tstzrange('2024-01-01 00:00+00', NULL)", R"x("[\"2024-01-01 00:00:00+00\",)")x"},
      {"'happy'::mood", R"x("happy")x"},
      {"inet '10.0.0.1/8'", R"x("10.0.0.1/8")x"},
      {"cidr '10.0.0.0/8'", R"x("10.0.0.0/8")x"},
      {"macaddr '08:00:2b:01:02:03'", R"x("08:00:2b:01:02:03")x"},
      {"point '(1.5,2)'", R"x("(1.5,2)")x"},
      {"circle '<(0,0),1>'", R"x("<(0,0),1>")x"},
      {"'8b0f1e4c-0000-4000-8000-000000000001'::uuid", R"x("8b0f1e4c-0000-4000-8000-000000000001")x"},
      {"'\\x00abff'::bytea", R"x("0x00abff")x"},
      {"convert_to('hé', 'UTF8')", R"x("0x68c3a9")x"},
      {"'ünïcødé ☃ 😀'::text", R"x("ünïcødé ☃ 😀")x"},
      {"'a\tb\nc'::varchar", R"x("a\tb\nc")x"},
      {"'x'::char(3)", R"x("x  ")x"},
      // Documents: their text, so JSON null is not SQL NULL and numbers,
      // duplicate keys and the layout stay as stored.
      {"'null'::json", R"x("null")x"},
      {"'null'::jsonb", R"x("null")x"},
      {"'[1.0, 2e400]'::json", R"x("[1.0, 2e400]")x"},
      {"'{\"k\": 1, \"k\": 2}'::json", R"x("{\"k\": 1, \"k\": 2}")x"},
      {"'{\"big\": 12345678901234567890}'::jsonb", R"x("{\"big\": 12345678901234567890}")x"},
      {"NULL::jsonb", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(cell(c.expr), c.cell) << c.expr;
}

// A SQL_ASCII database keeps any bytes in a text: one that is no UTF-8 is
// shown by its bytes, never with characters replaced.
TEST_F(PostgresValues, TextThatIsNoUtf8ShowsItsBytes) {
  const ConnectionConfig server = *postgres_config();
  const std::string name = db_->name() + "_a";
  auto maker = postgres::Connection::open(postgres_params(server, "postgres"));
  maker->execute("DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
  maker->execute("CREATE DATABASE \"" + name +
                 "\" ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
  struct Drop {
    postgres::Connection& c;
    std::string name;
    ~Drop() {
      try {
        c.execute("DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
      } catch (const std::exception&) {
      }
    }
  } drop{*maker, name};
  ConnectionConfig config = server;
  config.database = name;
  auto driver = postgres::PostgresDriver::open(config);
  QueryResult r = driver->execute_query("SELECT E'caf\\xe9' AS latin1, 'plain' AS ascii, 'ünï ☃' AS utf8", std::nullopt,
                                        std::nullopt, std::nullopt, OpContext{});
  EXPECT_EQ(r.rows.joined(), R"x([{"latin1":"0x636166e9","ascii":"plain","utf8":"ünï ☃"}])x");
  driver->disconnect();
}

// A tab that sets another DateStyle gets its dates in ISO order all the
// same, with every part of the value: "02/01/2025" in a DMY session is the
// 2nd of January.
TEST_F(PostgresValues, DatesAreInIsoOrderWhateverTheSessionsDateStyle) {
  const OptText tab = std::string("tab");
  const std::string select =
      "date '2025-01-02' AS d, timestamp '2025-01-02 03:04:05.25' AS ts, timestamptz '2025-01-02 03:04:05.25+00' AS tz,"
      " timestamp '0044-03-15 12:00:00 BC' AS bc, ARRAY[date '2025-01-02', NULL] AS ds,"
      " tsrange('2025-01-02', '2025-01-03') AS r, ARRAY[daterange('2025-01-02', '2025-01-05')] AS rs,"
      " 'infinity'::timestamptz AS inf, to_char(date '2025-01-02', 'DD/MM') AS own_text";
  const char* iso = R"x([{"d":"2025-01-02","ts":"2025-01-02 03:04:05.25","tz":"2025-01-02 03:04:05.25+00",)x"
                    R"x("bc":"0044-03-15 12:00:00 BC","ds":"{2025-01-02,NULL}",)x"
                    R"x("r":"[\"2025-01-02 00:00:00\",\"2025-01-03 00:00:00\")","rs":"{\"[2025-01-02,2025-01-05)\"}",)x"
                    R"x("inf":"infinity","own_text":"02/01"}])x";
  EXPECT_EQ(rows("SELECT " + select, std::nullopt, tab).dump(), iso);
  struct Case {
    const char* style;
    const char* tz;  // the zone as that style writes it
  };
  const Case cases[] = {
      {"SQL, DMY", " UTC"},      {"SQL, MDY", " UTC"},      {"German", " UTC"},
      {"Postgres, DMY", " UTC"}, {"Postgres, MDY", " UTC"}, {"ISO, DMY", "+00"},
  };
  for (const auto& c : cases) {
    run(std::string("SET DateStyle = '") + c.style + "'", std::nullopt, std::nullopt, tab);
    std::string want = iso;
    want.replace(want.find("05.25+00"), 8, std::string("05.25") + c.tz);
    EXPECT_EQ(rows("SELECT " + select, std::nullopt, tab).dump(), want) << c.style;
  }
  // Another zone, written by name in those styles and by offset in ISO.
  run("SET TIME ZONE 'America/Sao_Paulo'", std::nullopt, std::nullopt, tab);
  run("SET DateStyle = 'SQL, DMY'", std::nullopt, std::nullopt, tab);
  EXPECT_EQ(cell("timestamptz '2025-01-02 03:04:05.25+00'", tab), R"x("2025-01-02 00:04:05.25-03")x");
  run("SET DateStyle = 'ISO'", std::nullopt, std::nullopt, tab);
  EXPECT_EQ(cell("timestamptz '2025-01-02 03:04:05.25+00'", tab), R"x("2025-01-02 00:04:05.25-03")x");
  driver_->release_session("tab");
}

// Each editable type: a text typed into the grid (the string the grid
// commits) goes through update_row and is stored as typed, read back as
// psql prints it. A domain binds as its base type (bytes for a domain over
// bytea, also through a domain over that one); an array of such a domain
// takes its array literal.
TEST_F(PostgresValues, EveryEditableTypeStoresWhatWasTyped) {
  exec(
      "CREATE DOMAIN hex AS bytea; CREATE DOMAIN hex2 AS hex;"
      "CREATE TABLE e (id int PRIMARY KEY, f8 float8, f4 float4, n numeric, m money, b bit(3), vb varbit,"
      " d date, ts timestamp(6), tz timestamptz, t time(6), ttz timetz, i interval, ia int[], r int4range,"
      " md mood, ip inet, mac macaddr, pt point, u uuid, by bytea, tx text, js json, jb jsonb, yes bool,"
      " dby hex, dby2 hex2, dbya hex[], jsa json[]);"
      "INSERT INTO e (id) VALUES (1)");
  struct Case {
    const char* column;
    const char* typed;
    const char* stored;  // psql's text of the stored value
  };
  const Case cases[] = {
      {"f8", "NaN", "NaN"},
      {"f8", "-Infinity", "-Infinity"},
      {"f8", "-0", "-0"},
      {"f8", "5e-324", "5e-324"},
      {"f8", "0.30000000000000004", "0.30000000000000004"},
      {"f4", "0.1", "0.1"},
      {"n", "12345678901234567890.123456789012345678901", "12345678901234567890.123456789012345678901"},
      {"n", "NaN", "NaN"},
      {"m", "$92,233,720,368,547,758.07", "$92,233,720,368,547,758.07"},
      {"b", "101", "101"},
      {"vb", "1", "1"},
      {"d", "0044-03-15 BC", "0044-03-15 BC"},
      {"ts", "2024-05-01 12:00:00.123456", "2024-05-01 12:00:00.123456"},
      {"tz", "2024-05-01 14:00:00.5+02", "2024-05-01 12:00:00.5+00"},
      {"t", "07:08:09.000001", "07:08:09.000001"},
      {"ttz", "07:08:09+05:30", "07:08:09+05:30"},
      {"i", "1 year 2 mons -3 days 04:05:06.789", "1 year 2 mons -3 days +04:05:06.789"},
      {"ia", "{1,NULL,3}", "{1,NULL,3}"},
      {"r", "[1,5)", "[1,5)"},
      {"md", "happy", "happy"},
      {"ip", "10.0.0.1/8", "10.0.0.1/8"},
      {"mac", "08:00:2b:01:02:03", "08:00:2b:01:02:03"},
      {"pt", "(1.5,2)", "(1.5,2)"},
      {"u", "8b0f1e4c-0000-4000-8000-000000000001", "8b0f1e4c-0000-4000-8000-000000000001"},
      {"by", "0x00ff68", "\\x00ff68"},
      {"dby", "0xdeadbeef", "\\xdeadbeef"},
      {"dby2", "0x00ff", "\\x00ff"},
      {"dbya", R"x({"\\x00ff",NULL})x", R"x({"\\x00ff",NULL})x"},
      {"jsa", R"x({"{\"a\": 1}",null})x", R"x({"{\"a\": 1}",NULL})x"},
      {"tx", "it's \"quoted\"\n☃", "it's \"quoted\"\n☃"},
      // A document is bound as its text: big numbers and duplicate keys
      // stay as typed (jsonb keeps the last key, as the server does).
      {"js", R"x({"big": 12345678901234567890, "k": 1, "k": 2})x",
       R"x({"big": 12345678901234567890, "k": 1, "k": 2})x"},
      {"jb", R"x({"big": 12345678901234567890})x", R"x({"big": 12345678901234567890})x"},
      {"jb", "null", "null"},
      {"yes", "true", "true"},
  };
  for (const auto& c : cases) {
    RowChangeResult r = driver_->update_row("e", json::parse(R"x({"id":1})x"), c.column, json::Value(c.typed),
                                            std::nullopt, std::nullopt, OpContext{});
    EXPECT_EQ(r.affectedRows, 1u) << c.column;
    EXPECT_EQ(scalar(std::string("SELECT ") + c.column + "::text FROM e"), c.stored) << c.column << " = " << c.typed;
  }
}

}  // namespace
}  // namespace tw::test
