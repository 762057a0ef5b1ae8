// PostgreSQL pieces that need no server: the cells of the decoder and
// its DateStyle reading, error positions, the sslMode reading, the name
// limit, routine names and the DDL statement builders.
#include <gtest/gtest.h>

#include <tuple>

#include "db/postgres/connection.hpp"
#include "db/postgres/ddl.hpp"
#include "db/postgres/decode.hpp"
#include "db/postgres/names.hpp"
#include "db/postgres/routine_names.hpp"

namespace tw::postgres {
namespace {

// An ISO session's texts are the server's own and pass untouched: every
// fraction digit, the offset, the era, infinity.
TEST(PostgresDecode, IsoDateAndTimeTextsStandAsTheServerWroteThem) {
  const char* cases[] = {
      "2024-05-01",
      "2024-05-01 12:00:00.25",
      "2024-05-01 12:00:00.123456",
      "2024-05-01 14:00:00.25+02",
      "2024-01-01 01:30:00+05:30",
      "1900-01-01 00:00:00+00:09:21",
      "0001-01-01 00:00:00+00 BC",
      "0044-03-15 BC",
      "20000-01-01",
      "infinity",
      "-infinity",
  };
  for (const char* text : cases) {
    // Both orders are tried because an ISO text puts the year first, so the session's order must
    // have no say in how it is read.
    for (DateOrder order : {DateOrder::MonthFirst, DateOrder::DayFirst}) {
      // An empty optional means there is nothing to rewrite, not that the text is bad. The
      // append_cell check below shows the other half of the rule: the cell then holds the original
      // text, only put in quotes.
      EXPECT_EQ(iso_date_time(text, order), std::nullopt) << text;
      std::string out;
      append_cell(out, CellKind::Date, text, order);
      EXPECT_EQ(out, "\"" + std::string(text) + "\"");
    }
  }
}

// The texts of the SQL, German and Postgres DateStyles, read back into ISO
// order with every part kept.
TEST(PostgresDecode, EveryDateStyleIsReadBackInIsoOrder) {
  struct Case {
    const char* text;
    // The order settles which of the first two numbers is the day. 02/01/2025 read day first and
    // 01/02/2025 read month first are both 2 January, so they share one ISO text.
    DateOrder order;
    const char* iso;
  };
  // A numeric offset is joined to the time and gets a colon when it has minutes: "05 +0545"
  // becomes "05+05:45", while "-03" stays "-03". A zone abbreviation such as IST keeps its space.
  // BC stays at the very end. In the Postgres style the weekday is dropped, and the year has to be
  // fetched from behind the time, with the zone following it.
  const Case cases[] = {
      {"02/01/2025", DateOrder::DayFirst, "2025-01-02"},
      {"01/02/2025", DateOrder::MonthFirst, "2025-01-02"},
      {"02.01.2025", DateOrder::MonthFirst, "2025-01-02"},  // German writes the day first whatever the order
      {"02-01-2025", DateOrder::DayFirst, "2025-01-02"},
      {"01-02-2025", DateOrder::MonthFirst, "2025-01-02"},
      {"01/01/20000", DateOrder::MonthFirst, "20000-01-01"},
      {"15/03/0044 BC", DateOrder::DayFirst, "0044-03-15 BC"},
      {"02/01/2025 03:04:05.25", DateOrder::DayFirst, "2025-01-02 03:04:05.25"},
      {"02.01.2025 03:04:05.123456", DateOrder::DayFirst, "2025-01-02 03:04:05.123456"},
      {"02/01/2025 08:34:05.25 IST", DateOrder::DayFirst, "2025-01-02 08:34:05.25 IST"},
      {"01/02/2025 00:04:05.25 -03", DateOrder::MonthFirst, "2025-01-02 00:04:05.25-03"},
      {"01/02/2025 00:04:05 +0545", DateOrder::MonthFirst, "2025-01-02 00:04:05+05:45"},
      {"01/02/2025 00:04:05+05:30", DateOrder::MonthFirst, "2025-01-02 00:04:05+05:30"},
      {"01/01/0001 05:53:28 LMT BC", DateOrder::DayFirst, "0001-01-01 05:53:28 LMT BC"},
      {"Thu Jan 02 03:04:05.25 2025", DateOrder::MonthFirst, "2025-01-02 03:04:05.25"},
      {"Thu 02 Jan 03:04:05.25 2025", DateOrder::DayFirst, "2025-01-02 03:04:05.25"},
      {"Thu 02 Jan 08:34:05.25 2025 IST", DateOrder::DayFirst, "2025-01-02 08:34:05.25 IST"},
      {"Thu Jan 02 00:04:05.25 2025 -03", DateOrder::MonthFirst, "2025-01-02 00:04:05.25-03"},
      {"Sat Jan 01 05:53:28 0001 LMT BC", DateOrder::MonthFirst, "0001-01-01 05:53:28 LMT BC"},
      {"Tue Dec 31 23:59:59.999999 1999 UTC", DateOrder::MonthFirst, "1999-12-31 23:59:59.999999 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_date_time(c.text, c.order), std::optional<std::string>(c.iso)) << c.text;
  // Texts of no date shape stand as they are.
  for (const char* other : {"12/31", "ab/cd/2025", "02/01/25", "Thu Foo 02 03:04:05 2025", "02/01/2025 x y z"})
    EXPECT_EQ(iso_date_time(other, DateOrder::DayFirst), std::nullopt) << other;
}

// The list reader goes through arrays, ranges, multiranges and arrays of quoted ranges, and
// changes nothing but the dates inside them. Brackets, commas, quotes and backslashes must come
// out as they went in, or the text would no longer be a valid literal of its type.
TEST(PostgresDecode, ListsOfDatesAreRewrittenElementByElement) {
  struct Case {
    const char* text;
    const char* iso;  // nullptr: unchanged
  };
  // NULL, infinity and empty are kept while their neighbours are rewritten. A Postgres-style date
  // contains spaces, so inside an array of ranges it stands between escaped quotes, and those
  // escapes survive the rewriting. A list whose dates are already ISO counts as unchanged, as do
  // lists without a date.
  const Case cases[] = {
      {"{02/01/2025,NULL,infinity}", "{2025-01-02,NULL,infinity}"},
      {R"x({"02/01/2025 03:04:05"})x", R"x({"2025-01-02 03:04:05"})x"},
      {R"x(["02/01/2025 00:00:00","03/01/2025 00:00:00"))x", R"x(["2025-01-02 00:00:00","2025-01-03 00:00:00"))x"},
      {"[02.01.2025,05.01.2025)", "[2025-01-02,2025-01-05)"},
      {"{[02/01/2025,05/01/2025),[07/01/2025,08/01/2025)}", "{[2025-01-02,2025-01-05),[2025-01-07,2025-01-08)}"},
      {R"x({"[02/01/2025,05/01/2025)",empty})x", R"x({"[2025-01-02,2025-01-05)",empty})x"},
      {R"x({"[\"Thu 02 Jan 00:00:00 2025\",\"Fri 03 Jan 00:00:00 2025\")"})x",
       R"x({"[\"2025-01-02 00:00:00\",\"2025-01-03 00:00:00\")"})x"},
      {"{2025-01-02,NULL}", nullptr},
      {"empty", nullptr},
      {"{}", nullptr},
  };
  for (const auto& c : cases) {
    // The null pointer is turned into an empty optional here, because a std::string must not be
    // built from a null pointer.
    std::optional<std::string> want = c.iso ? std::optional<std::string>(c.iso) : std::nullopt;
    EXPECT_EQ(iso_date_time_list(c.text, DateOrder::DayFirst), want) << c.text;
  }
}

TEST(PostgresDecode, TheSessionsDateStyleTellsTheOrder) {
  EXPECT_EQ(date_order_of("SQL, DMY"), DateOrder::DayFirst);
  EXPECT_EQ(date_order_of("ISO, MDY"), DateOrder::MonthFirst);
  // Only DMY among these styles gives day first. YMD has no value of its own in the enum and falls
  // in with month first.
  EXPECT_EQ(date_order_of("Postgres, YMD"), DateOrder::MonthFirst);
  // A null style is a permitted argument: it reads as month first here and as ISO below.
  EXPECT_EQ(date_order_of(nullptr), DateOrder::MonthFirst);
  EXPECT_TRUE(is_iso_date_style("ISO, DMY"));
  EXPECT_TRUE(is_iso_date_style(nullptr));
  // The DMY part plays no role in this answer; the name of the style before the comma decides.
  EXPECT_FALSE(is_iso_date_style("German, DMY"));
}

// The kind decides how a server text becomes JSON: bare, quoted, or turned into hex. The expected
// texts are exact, so a change in number formatting or escaping shows up here.
TEST(PostgresDecode, CellsByKind) {
  struct Case {
    CellKind kind;
    const char* text;
    const char* json;
  };
  // Finite floats are bare JSON numbers, but NaN and the infinities must be quoted because JSON
  // has no number for them. Numeric is quoted throughout: as a double, 12.50 would lose its last
  // zero and the long value most of its digits. Bytea swaps the leading \x for 0x, so an empty
  // value is "0x". Text that is not valid UTF-8 cannot stand in JSON and becomes hex: the four
  // bytes of the last case give 636166e9.
  const Case cases[] = {
      {CellKind::Bool, "t", "true"},
      {CellKind::Bool, "f", "false"},
      {CellKind::Integer, "-9223372036854775808", "-9223372036854775808"},
      {CellKind::Float, "0.1", "0.1"},
      {CellKind::Float, "5e-324", "5e-324"},
      {CellKind::Float, "1.7976931348623157e+308", "1.7976931348623157e+308"},
      {CellKind::Float, "-0", "-0"},
      {CellKind::Float, "1e+16", "1e+16"},
      {CellKind::Float, "NaN", "\"NaN\""},
      {CellKind::Float, "Infinity", "\"Infinity\""},
      {CellKind::Float, "-Infinity", "\"-Infinity\""},
      {CellKind::Numeric, "12.50", "\"12.50\""},
      {CellKind::Numeric, "NaN", "\"NaN\""},
      {CellKind::Numeric, "-Infinity", "\"-Infinity\""},
      {CellKind::Numeric, "12345678901234567890.123456789012345678901",
       "\"12345678901234567890.123456789012345678901\""},
      {CellKind::Bytea, "\\x00abff", "\"0x00abff\""},
      {CellKind::Bytea, "\\x", "\"0x\""},
      // A document is its text: JSON null is not SQL NULL, and numbers,
      // duplicate keys and the layout stay as stored.
      {CellKind::Json, "{\"a\": [1, 2]}", R"("{\"a\": [1, 2]}")"},
      {CellKind::Json, "null", R"("null")"},
      {CellKind::Json, "[1.0, 2e400]", R"("[1.0, 2e400]")"},
      {CellKind::Json, R"({"k": 1, "k": 2})", R"("{\"k\": 1, \"k\": 2}")"},
      {CellKind::Text, "07:08:09.5+02", "\"07:08:09.5+02\""},
      {CellKind::Text, "07:08:09.25", "\"07:08:09.25\""},
      {CellKind::Date, "2024-05-01 12:00:00.25", "\"2024-05-01 12:00:00.25\""},
      {CellKind::Text, "say \"hi\"", "\"say \\\"hi\\\"\""},
      {CellKind::Text, "caf\xe9", "\"0x636166e9\""},  // Latin-1 bytes of a SQL_ASCII database
  };
  for (const auto& c : cases) {
    std::string out;
    // The date order is left to its default argument. That is enough here, since the single Date
    // case is ISO text and does not depend on it.
    append_cell(out, c.kind, c.text);
    EXPECT_EQ(out, c.json) << c.text;
  }
}

TEST(PostgresConnect, ErrorPositionsBecomeLineAndColumn) {
  const std::string statement = "SELECT 1\nFROM t\n  WHERE é = FRM";
  struct Case {
    long position;
    const char* where;
  };
  // Position 0 and positions past the end point at no character, so they yield an empty text. The
  // caller can append the result to a message without testing it first.
  const Case cases[] = {
      {1, " (line 1, column 1)"},
      {8, " (line 1, column 8)"},
      {9, " (line 1, column 9)"},  // the line break itself
      {10, " (line 2, column 1)"},
      {19, " (line 3, column 3)"},
      {21, " (line 3, column 5)"},  // after "é", one character of two bytes
      {27, " (line 3, column 11)"},
      {0, ""},
      {100, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(line_and_column(statement, c.position), c.where) << c.position;
}

TEST(PostgresConnect, SslModesMapToLibpqNames) {
  // Upper case, an underscore for the hyphen, and the longer forms "Disabled" and "preferred" are
  // accepted, but the result is the exact lower-case word that libpq expects.
  const std::pair<const char*, const char*> cases[] = {
      {"disable", "disable"},     {"Disabled", "disable"},        {"preferred", "prefer"}, {"REQUIRE", "require"},
      {"verify_ca", "verify-ca"}, {"verify-full", "verify-full"}, {"allow", "allow"},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(parse_ssl_mode(std::string(in)), std::optional<std::string>(want)) << in;
  EXPECT_EQ(parse_ssl_mode(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_ssl_mode(std::string("")), std::nullopt);
  // An absent or empty setting gives an empty optional, while an unknown word throws. A misspelt
  // mode can therefore not pass for one that was never set.
  EXPECT_THROW(parse_ssl_mode(std::string("sometimes")), DbError);
}

TEST(PostgresNames, NamesLongerThanTheServerKeepsAreRefused) {
  // 63 bytes is the longest name that passes; the 64 bytes tried below are the first length
  // refused.
  EXPECT_NO_THROW(check_name_length("table", std::string(63, 'a')));
  EXPECT_NO_THROW(check_name_length("table", std::string(21, 'a') + "\xc3\xa9"));
  // A missing optional name is no error: there is nothing to measure.
  EXPECT_NO_THROW(check_name_length_if("schema", std::optional<std::string>()));
  // The exception is caught by hand instead of with EXPECT_THROW, because its message is compared
  // too. The message must carry the kind of object passed in, the whole name and its length in
  // bytes.
  try {
    check_name_length("column", std::string(64, 'b'));
    FAIL() << "accepted";
  } catch (const DbError& e) {
    EXPECT_EQ(e.message(),
              "The column name \"" + std::string(64, 'b') +
                  "\" is 64 bytes long; PostgreSQL keeps at most 63 bytes of a name and would cut it short");
  }
  // 32 two-byte characters: 64 bytes.
  std::string accents;
  for (int i = 0; i < 32; ++i) accents += "\xc3\xa9";
  // A count of characters would find 32 here and let the name through. The limit holds for the
  // encoded bytes.
  EXPECT_THROW(check_name_length("table", accents), DbError);
}

TEST(PostgresNames, TheLongNamesOfAStatementAreFoundOutsideLiteralsAndBodies) {
  // The two names sit on either side of the limit, so a case that finds nothing around l shows
  // that the place was skipped and not that the name was short enough.
  const std::string l(64, 'x');  // one byte too long
  const std::string ok(63, 'y');
  struct Case {
    std::string sql;
    std::optional<std::string> found;
  };
  // A name is measured and returned without its quotes and with doubled quotes merged: a, one
  // quote and 62 q make 64 bytes. Skipping has to follow the SQL rules exactly: \' does not end an
  // E string, comments nest, and a body ends only at its own dollar tag. $1 is a parameter and
  // opens no body; otherwise the name after it would be missed. A U& name gives no result, as its
  // escapes can make it shorter than its text.
  const Case cases[] = {
      {"CREATE VIEW " + l + " AS SELECT 1", l},
      {"CREATE VIEW \"" + l + "\" AS SELECT 1", l},
      {"CREATE VIEW s.\"a\"\"" + std::string(62, 'q') + "\" AS SELECT 1", "a\"" + std::string(62, 'q')},
      {"CREATE VIEW v AS SELECT 1 AS " + l, l},
      {"CREATE VIEW " + ok + " AS SELECT '" + l + "' AS t", std::nullopt},
      {"CREATE VIEW v AS SELECT E'it\\'s " + l + "' AS t", std::nullopt},
      {"CREATE VIEW v AS SELECT 1 -- " + l + "\n", std::nullopt},
      {"CREATE VIEW v AS /* a /* nested */ " + l + " */ SELECT 1", std::nullopt},
      {"CREATE FUNCTION f() RETURNS int AS $body$ SELECT " + l + " $body$ LANGUAGE sql", std::nullopt},
      {"CREATE FUNCTION f() RETURNS int AS $$ SELECT 1 $$ LANGUAGE sql; -- then " + l, std::nullopt},
      {"CREATE FUNCTION " + l + "(a int) RETURNS int AS $$ SELECT $1 $$ LANGUAGE sql", l},
      {"SELECT $1, " + l, l},
      {"SELECT U&\"" + l + "\"", std::nullopt},
      {"SELECT 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(long_identifier_in(c.sql), c.found) << c.sql;
}

// The bare name is what a routine's CREATE text declares; a signature name
// is the only kind that loses its argument list.
TEST(PostgresRoutineNames, TheBareNameOfASignatureName) {
  // Only a complete signature is taken apart. A quoted name is read to its closing quote first, so
  // a "(" inside it does not start the argument list, and its doubled quotes are merged. If the
  // quote never closes, if something stands between the name and the list, or if no name precedes
  // the list, the input comes back whole.
  const std::pair<const char*, const char*> cases[] = {
      {"f", "f"},
      {"f(integer)", "f"},
      {"f()", "f"},
      {"f(text,public.mood[])", "f"},
      {"\"My Func\"(integer)", "My Func"},
      {"\"My \"\"Func\"\"\"(text)", "My \"Func\""},
      {"\"f(integer)\"()", "f(integer)"},  // a bare name that holds "(" comes quoted
      {"My Func", "My Func"},              // a bare name without quotes, as the tree lists a lone routine
      {"\"unclosed(x)", "\"unclosed(x)"},
      {"\"q\"x(y)", "\"q\"x(y)"},  // the quoted name must be followed by the list
      {"(x)", "(x)"},
      {"", ""},
  };
  for (const auto& [name, bare] : cases) EXPECT_EQ(routine_bare_name(name), bare) << name;
}

TEST(PostgresRoutineNames, RoutineTextsAreToldByTheirHead) {
  // White space and comments before and between the keywords are skipped, nested comments
  // included, and case does not matter. The keywords must be whole words in the right order:
  // FUNCTIONS is no match, and OR needs REPLACE after it. A CREATE FUNCTION inside a comment does
  // not count.
  const std::pair<const char*, bool> cases[] = {
      {"CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'SELECT 1'", true},
      {"create or replace procedure p() language sql as 'SELECT 1'", true},
      {"-- header\n/* a /* nested */ note */\n  CREATE\tOR REPLACE\nFUNCTION f()", true},
      {"CREATE OR REPLACE AGGREGATE a(int) (sfunc = int4pl, stype = int)", true},
      {"CREATE AGGREGATE a(int) (sfunc = int4pl, stype = int)", true},
      {"CREATE OR REPLACE VIEW v AS SELECT 1", false},
      {"CREATE FUNCTIONS", false},
      {"CREATE OR FUNCTION f()", false},
      {"ALTER FUNCTION f() RENAME TO g", false},
      {"CALL p()", false},
      {"/* CREATE FUNCTION f() */ SELECT 1", false},
      {"", false},
  };
  for (const auto& [sql, creates] : cases) EXPECT_EQ(creates_routine(sql), creates) << sql;
}

// Builds a column as if it had been read from the server: a key column is not nullable, the others
// are, and the original name equals the current one. Tests of a rename change only the name
// afterwards.
TableColumn col(std::string name, std::string type, bool pk = false) {
  TableColumn c;
  c.name = std::move(name);
  c.dataType = std::move(type);
  c.isPrimaryKey = pk;
  c.isNullable = !pk;
  // This copies from c.name because the parameter has been moved from by now and no longer holds
  // the name.
  c.originalName = c.name;
  return c;
}

TEST(PostgresDdl, CreateTableWritesSerialLengthsKeysAndComments) {
  TableDefinition def;
  // The quote in the name checks that identifiers are escaped by doubling it, in each of the three
  // statements. The apostrophe in the comment below does the same for string literals.
  def.name = "t\"x";
  def.schema = "sales";
  def.comment = "it's";
  TableColumn id = col("id", "integer", true);
  id.isAutoIncrement = true;
  // The length and the default are there to be dropped: SERIAL takes no length and brings its own
  // default, so writing either would make the statement invalid.
  id.length = "32";
  id.defaultValue = "0";
  TableColumn name = col("name", "varchar");
  name.length = "100";
  // A default is an SQL expression and is written as it stands. The apostrophes belong to the
  // value and are not added by the builder.
  name.defaultValue = "'x'";
  name.comment = "the name";
  TableColumn zero = col("z", "numeric");
  // A length of "0" means no length, so the type is written as plain numeric and not as
  // numeric(0).
  zero.length = "0";
  def.columns = {id, name, zero};
  // Comments need statements of their own, since CREATE TABLE in PostgreSQL has no clause for
  // them, and they must come after the table exists. The joined text has a semicolon between
  // statements but none at the end.
  EXPECT_EQ(join_statements(create_table_statements(def)),
            "CREATE TABLE \"sales\".\"t\"\"x\" (\"id\" SERIAL NOT NULL, \"name\" varchar(100) DEFAULT 'x', "
            "\"z\" numeric, PRIMARY KEY (\"id\"));\n"
            "COMMENT ON TABLE \"sales\".\"t\"\"x\" IS 'it''s';\n"
            "COMMENT ON COLUMN \"sales\".\"t\"\"x\".\"name\" IS 'the name'");
}

TEST(PostgresDdl, AlterRenamesColumnsAndDropsTheKeyByItsRealName) {
  TableDefinition old_def;
  old_def.name = "orders";
  old_def.schema = "public";
  old_def.columns = {col("id", "integer", true), col("qty", "integer")};
  TableDefinition new_def = old_def;
  // The copy keeps originalName as "qty", and that is how the builder knows this is a rename and
  // not one column dropped and another added.
  new_def.columns[1].name = "amount";
  new_def.columns[1].isPrimaryKey = true;
  new_def.columns[1].isNullable = false;
  AlterFacts facts;
  facts.primary_key_known = true;
  // The name differs from PostgreSQL's usual orders_pkey, so the test fails if the builder makes
  // up the constraint's name instead of taking it from the facts.
  facts.primary_key_constraint = "orders_custom_pk";
  // The order matters. The old key goes first, because a table can have only one. The rename comes
  // before the last two statements, because they already use the new name. NOT NULL is set before
  // the column joins the key.
  EXPECT_EQ(alter_table_statements(old_def, new_def, facts),
            (std::vector<std::string>{
                "ALTER TABLE \"public\".\"orders\" DROP CONSTRAINT IF EXISTS \"orders_custom_pk\"",
                "ALTER TABLE \"public\".\"orders\" RENAME COLUMN \"qty\" TO \"amount\"",
                "ALTER TABLE \"public\".\"orders\" ALTER COLUMN \"amount\" SET NOT NULL",
                "ALTER TABLE \"public\".\"orders\" ADD PRIMARY KEY (\"id\", \"amount\")",
            }));
  // Equal definitions give no statement, even when the facts name a key that could be dropped.
  EXPECT_TRUE(alter_table_statements(old_def, old_def, facts).empty());
}

TEST(PostgresDdl, SwappedNamesMoveThroughFreeNames) {
  TableDefinition old_def;
  old_def.name = "t";
  old_def.columns = {col("a", "text"), col("b", "text")};
  TableDefinition new_def = old_def;
  new_def.columns[0].name = "b";
  new_def.columns[1].name = "a";
  // Renaming a straight to b would fail while the other column still has that name. So both
  // columns first move to free names and then to their final ones. No schema is set, so the table
  // name stands unqualified.
  EXPECT_EQ(alter_table_statements(old_def, new_def, AlterFacts{}),
            (std::vector<std::string>{
                "ALTER TABLE \"t\" RENAME COLUMN \"a\" TO \"_tw_moved_1\"",
                "ALTER TABLE \"t\" RENAME COLUMN \"b\" TO \"_tw_moved_2\"",
                "ALTER TABLE \"t\" RENAME COLUMN \"_tw_moved_1\" TO \"b\"",
                "ALTER TABLE \"t\" RENAME COLUMN \"_tw_moved_2\" TO \"a\"",
            }));
}

TEST(PostgresDdl, AutoIncrementOnStartsTheSequencePastTheMaximum) {
  TableDefinition old_def;
  old_def.name = "t";
  old_def.schema = "s";
  old_def.columns = {col("id", "integer", true)};
  TableDefinition new_def = old_def;
  new_def.columns[0].isAutoIncrement = true;
  // The sequence must exist before the default can refer to it. OWNED BY ties it to the column, so
  // it is dropped along with it. With false as its last argument, setval makes the next nextval
  // return exactly the given value: a maximum of 41 leads to 42, and an empty table, where max is
  // NULL, to 0 + 1 = 1.
  EXPECT_EQ(alter_table_statements(old_def, new_def, AlterFacts{}),
            (std::vector<std::string>{
                "CREATE SEQUENCE \"s\".\"t_id_seq\"",
                "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"id\" SET DEFAULT nextval('\"s\".\"t_id_seq\"'::regclass)",
                "ALTER SEQUENCE \"s\".\"t_id_seq\" OWNED BY \"s\".\"t\".\"id\"",
                "SELECT setval('\"s\".\"t_id_seq\"'::regclass, COALESCE((SELECT max(\"id\") FROM \"s\".\"t\"), 0) + 1, "
                "false)",
            }));
}

TEST(PostgresDdl, TypesWithoutTheirModifiers) {
  // The modifier is removed wherever it stands, also in the middle of a type or before array
  // brackets, and runs of spaces shrink to one. Quoted parts are left alone: "(odd)" belongs to
  // the type's name.
  const std::pair<const char*, const char*> cases[] = {
      {"integer", "integer"},
      {"character varying(20)[]", "character varying[]"},
      {"timestamp(3) with time zone", "timestamp with time zone"},
      {"numeric (10, 2)", "numeric"},
      {"  double   precision ", "double precision"},
      {"interval day to second(3)", "interval day to second"},
      {"\"My (odd) type\"[]", "\"My (odd) type\"[]"},
      {"s.\"T\"(4)", "s.\"T\""},
  };
  for (const auto& [type, want] : cases) EXPECT_EQ(unmodified_type(type), want) << type;
}

// The length goes where the grammar takes it, also in a type of several
// words or an array.
TEST(PostgresDdl, LengthsGoWhereTheTypeTakesThem) {
  // For timestamp and time the length follows the first word, for character varying the last.
  // Array brackets come after the length, but a bracket inside a quoted name is no array. A length
  // of "0" is left out.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"varchar", "20", "varchar(20)"},
      {"character varying", "20", "character varying(20)"},
      {"numeric", "10,2", "numeric(10,2)"},
      {"TIMESTAMP WITH TIME ZONE", "3", "TIMESTAMP(3) WITH TIME ZONE"},
      {"time without time zone", "2", "time(2) without time zone"},
      {"VARCHAR[]", "20", "VARCHAR(20)[]"},
      {"timestamp with time zone[][]", "6", "timestamp(6) with time zone[][]"},
      {"\"odd[type\"", "4", "\"odd[type\"(4)"},
      {"timestamp with time zone", "0", "timestamp with time zone"},
  };
  for (const auto& [type, length, want] : cases) {
    TableColumn c = col("c", type);
    c.length = length;
    EXPECT_EQ(column_spec(c), std::string("\"c\" ") + want) << type;
  }
}

// An identity stays an identity of its kind and a generated column stays
// generated, never with a DEFAULT; an auto-increment without an identity
// is a serial as before.
TEST(PostgresDdl, IdentityAndGeneratedColumnsAreWrittenAsSuch) {
  auto c = [](const char* type, bool auto_increment, std::optional<std::string> identity,
              std::optional<std::string> generation, std::optional<std::string> def) {
    TableColumn out = col("c", type);
    out.isAutoIncrement = auto_increment;
    out.identityGeneration = std::move(identity);
    out.generationExpression = std::move(generation);
    out.defaultValue = std::move(def);
    return out;
  };
  // The identity kind counts only while auto-increment is on; without it the column is plain and
  // keeps its default. With an identity, BIGSERIAL becomes bigint, since a serial's own default
  // would clash with it. The builder puts its own parentheses around a generation expression, so
  // one that already has a pair ends up with two.
  const std::pair<TableColumn, const char*> cases[] = {
      {c("integer", true, "ALWAYS", std::nullopt, std::nullopt), "integer GENERATED ALWAYS AS IDENTITY"},
      {c("bigint", true, "by default", std::nullopt, std::nullopt), "bigint GENERATED BY DEFAULT AS IDENTITY"},
      {c("BIGSERIAL", true, "ALWAYS", std::nullopt, std::nullopt), "bigint GENERATED ALWAYS AS IDENTITY"},
      {c("integer", true, std::nullopt, std::nullopt, "nextval('t_c_seq'::regclass)"), "SERIAL"},
      {c("integer", false, "ALWAYS", std::nullopt, "0"), "integer DEFAULT 0"},
      {c("numeric", false, std::nullopt, "(price * qty)", std::nullopt),
       "numeric GENERATED ALWAYS AS ((price * qty)) STORED"},
      {c("numeric", false, std::nullopt, "(price * qty)", "0"), "numeric GENERATED ALWAYS AS ((price * qty)) STORED"},
  };
  for (const auto& [column, want] : cases) {
    EXPECT_EQ(column_spec(column), std::string("\"c\" ") + want) << want;
  }
  TableDefinition old_def;
  old_def.name = "t";
  old_def.columns = {c("integer", true, "ALWAYS", std::nullopt, std::nullopt),
                     c("numeric", false, std::nullopt, "(a + 1)", std::nullopt)};
  // The helper names its columns "c", so the second one needs both names set. With only the name
  // changed it would look like a renamed "c".
  old_def.columns[1].name = "g";
  old_def.columns[1].originalName = "g";
  TableDefinition new_def = old_def;
  EXPECT_TRUE(alter_table_statements(old_def, new_def, {}).empty());
  new_def.columns[0].identityGeneration = "BY DEFAULT";
  new_def.columns[1].generationExpression.reset();
  // Each change has its own ALTER form. Dropping the expression turns "g" into a plain column and
  // keeps its stored values, so the column need not be rebuilt.
  EXPECT_EQ(join_statements(alter_table_statements(old_def, new_def, {})),
            "ALTER TABLE \"t\" ALTER COLUMN \"c\" SET GENERATED BY DEFAULT;\n"
            "ALTER TABLE \"t\" ALTER COLUMN \"g\" DROP EXPRESSION");
  // A plain column cannot become a generated one in place.
  std::swap(old_def, new_def);
  // After the swap the old "g" is plain and the new one generated. The builder must throw rather
  // than leave the change out, or the caller would take the table as altered.
  EXPECT_THROW(alter_table_statements(old_def, new_def, {}), DbError);
  // A new expression: only servers from 17 on have a statement for it.
  new_def = old_def = new_def;
  // Both definitions now hold the same generated "g", so the expression set here is the only
  // difference between them.
  new_def.columns[1].generationExpression = "(a + 2)";
  const std::string set_expression = "ALTER TABLE \"t\" ALTER COLUMN \"g\" SET EXPRESSION AS ((a + 2))";
  // 170000 is the first number of release 17. A version of 0 gets the statement as well, so only a
  // stated version below 17 leads to the refusal.
  for (int version : {0, 170000, 180001}) {
    AlterFacts facts;
    facts.server_version = version;
    EXPECT_EQ(join_statements(alter_table_statements(old_def, new_def, facts)), set_expression) << version;
  }
  AlterFacts before_17;
  before_17.server_version = 150004;
  try {
    alter_table_statements(old_def, new_def, before_17);
    ADD_FAILURE() << "a new expression on a server before 17 was written";
  } catch (const DbError& e) {
    EXPECT_EQ(e.message(),
              "Changing the expression of the generated column \"g\" needs PostgreSQL 17 or later: drop it and add "
              "it again as a new column");
  }
}

// A change of the type converts with USING and an explicit cast to the
// type without its modifiers; a change of the length alone, of the case of
// the name or of a generated column does not. A default that changes with
// the type is dropped before it. The column's collation is written again,
// unless the new type takes none.
TEST(PostgresDdl, TypeChangesCastWhereTheTypeItselfChanges) {
  // The facts come last and have a default, so a case names them only when they matter. An empty
  // list of wanted statements means the change needs none.
  struct Case {
    const char* what;
    TableColumn from;
    TableColumn to;
    std::vector<std::string> want;
    AlterFacts facts{};
  };
  auto c = [](const char* type, std::optional<std::string> length = std::nullopt,
              std::optional<std::string> def = std::nullopt) {
    TableColumn out = col("c", type);
    out.length = std::move(length);
    out.defaultValue = std::move(def);
    return out;
  };
  auto collated = [&](const char* type, std::optional<std::string> length, std::optional<std::string> collation) {
    TableColumn out = c(type, std::move(length));
    out.collation = std::move(collation);
    return out;
  };
  AlterFacts generated;
  // This marks the default of "c" as a generation expression. PostgreSQL refuses USING for such a
  // column, so its type change has to do without the cast.
  generated.generated_columns = {"c"};
  AlterFacts uncollatable;
  uncollatable.uncollatable_types = {"integer"};
  const std::string alter = "ALTER TABLE \"t\" ALTER COLUMN \"c\" ";
  // The cast leaves out the length for a reason: an explicit cast to VARCHAR(5) would silently cut
  // longer values, while converting to VARCHAR and then storing in five characters raises an
  // error. SERIAL is compared as integer and BIGSERIAL as bigint, so integer to SERIAL changes
  // nothing. An old default such as '1'::text may not convert to the new type, so it is dropped
  // first. An empty collation equals none.
  const Case cases[] = {
      {"text to integer", c("text"), c("INTEGER"), {alter + "TYPE INTEGER USING \"c\"::INTEGER"}},
      {"length only", c("VARCHAR", "10"), c("VARCHAR", "20"), {alter + "TYPE VARCHAR(20)"}},
      {"to a length", c("text"), c("VARCHAR", "5"), {alter + "TYPE VARCHAR(5) USING \"c\"::VARCHAR"}},
      {"array", c("character varying(20)[]"), c("integer[]"), {alter + "TYPE integer[] USING \"c\"::integer[]"}},
      {"precision",
       c("timestamp(3) with time zone"),
       c("timestamp(6) with time zone"),
       {alter + "TYPE timestamp(6) with time zone"}},
      {"case", c("integer"), c("INTEGER"), {alter + "TYPE INTEGER"}},
      {"generated",
       c("integer", std::nullopt, "(k * 2)"),
       c("bigint", std::nullopt, "(k * 2)"),
       {alter + "TYPE bigint"},
       generated},
      {"new default",
       c("text", std::nullopt, "'1'::text"),
       c("integer", std::nullopt, "0"),
       {alter + "DROP DEFAULT", alter + "TYPE integer USING \"c\"::integer", alter + "SET DEFAULT 0"}},
      {"no default",
       c("text", std::nullopt, "'x'::text"),
       c("integer"),
       {alter + "DROP DEFAULT", alter + "TYPE integer USING \"c\"::integer"}},
      {"same default",
       c("integer", std::nullopt, "0"),
       c("bigint", std::nullopt, "0"),
       {alter + "TYPE bigint USING \"c\"::bigint"}},
      {"serial", c("integer"), c("SERIAL"), {}},
      {"bigserial", c("integer"), c("BIGSERIAL"), {alter + "TYPE bigint USING \"c\"::bigint"}},
      {"keeps collation",
       collated("varchar", "10", "C"),
       collated("varchar", "20", "C"),
       {alter + "TYPE varchar(20) COLLATE \"C\""}},
      {"collation only",
       collated("text", std::nullopt, "C"),
       collated("text", std::nullopt, "en-x-icu"),
       {alter + "TYPE text COLLATE \"en-x-icu\""}},
      {"collation gone",
       collated("text", std::nullopt, "C"),
       collated("text", std::nullopt, std::nullopt),
       {alter + "TYPE text"}},
      {"collation as none", collated("text", std::nullopt, std::nullopt), collated("text", std::nullopt, ""), {}},
      {"to uncollatable",
       collated("text", std::nullopt, "C"),
       collated("integer", std::nullopt, "C"),
       {alter + "TYPE integer USING \"c\"::integer"},
       uncollatable},
  };
  for (const auto& k : cases) {
    const AlterFacts& facts = k.facts;
    TableDefinition old_def;
    old_def.name = "t";
    old_def.columns = {k.from};
    TableDefinition new_def = old_def;
    // The whole column is replaced, but both carry the name "c", so the builder sees one column
    // with a new type and no rename.
    new_def.columns = {k.to};
    EXPECT_EQ(alter_table_statements(old_def, new_def, facts), k.want) << k.what;
  }
}

}  // namespace
}  // namespace tw::postgres
