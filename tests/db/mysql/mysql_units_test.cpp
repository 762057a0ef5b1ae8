// The MySQL driver's pure pieces, without a server: version parsing and
// the query-set choice, cell decoding by column metadata, the DDL
// builders, the view rewrite, the catalog record builders of the three
// query sets on made-up metadata, and the index grouping.
#include <gtest/gtest.h>

#include <mutex>

#include "db/mysql/binding.hpp"
#include "db/mysql/ddl.hpp"
#include "db/mysql/decode.hpp"
#include "db/mysql/mysql_driver.hpp"
#include "db/mysql/query_sets.hpp"
#include "json/json.hpp"

namespace tw::mysql {
namespace {

// --- version and query set ---------------------------------------------------

struct VersionCase {
  const char* text;
  std::uint32_t major, minor, patch;
  bool mariadb;
  // Expected back as three numbers put together again, not as a slice of the text: "8.4" must give
  // "8.4.0", and "8..36" must give "8.36.0".
  const char* version;
};

// The text before the first dash is split at its dots. A piece that is no 32-bit unsigned number
// drops out, the pieces after it move up, and missing places become 0. "mysql8.0.1" loses "mysql8"
// and leaves 0 and 1, so it reads as 0.1.0. "8.0.36 log" loses "36 log" and reads as 8.0.0, and
// 4294967296 is one past the 32-bit range, so "4294967296.1" reads as 1.0.0. A leading plus is
// accepted and a fourth number is ignored.
TEST(MysqlVersion, ParsesTheNumbersBeforeTheFirstDash) {
  const VersionCase cases[] = {
      {"8.0.36", 8, 0, 36, false, "8.0.36"},
      {"10.11.6-MariaDB-log", 10, 11, 6, true, "10.11.6"},
      {"10.11.2-mariadb-1", 10, 11, 2, true, "10.11.2"},
      {"5.5.5-10.11.19-MariaDB-0+deb12u1", 5, 5, 5, true, "5.5.5"},
      {"8.4", 8, 4, 0, false, "8.4.0"},
      {"8.0.36 log", 8, 0, 0, false, "8.0.0"},
      {"mysql8.0.1", 0, 1, 0, false, "0.1.0"},
      {"8..36", 8, 36, 0, false, "8.36.0"},
      {"4294967296.1", 1, 0, 0, false, "1.0.0"},
      {"+8.+1.2.9", 8, 1, 2, false, "8.1.2"},
      {"", 0, 0, 0, false, "0.0.0"},
      {"0.0.0", 0, 0, 0, false, "0.0.0"},
  };
  for (const auto& c : cases) {
    ServerVersion v = parse_server_version(c.text);
    // The raw text keeps the suffix that the numbers leave out, so the server's own wording is
    // still at hand after parsing.
    EXPECT_EQ(v.raw, c.text);
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.patch, c.patch) << c.text;
    // The family word stands behind the first dash, where number parsing has already stopped, so
    // it has to be looked for in the whole text and without regard to case. In
    // "5.5.5-10.11.19-MariaDB-0+deb12u1" the flag is set although the numbers stay 5.5.5.
    EXPECT_EQ(v.is_mariadb, c.mariadb) << c.text;
    EXPECT_EQ(v.version, c.version) << c.text;
  }
}

// Family decides before version: "8.4.0-mariadb" gets Legacy although the same number without the
// word gets V84. Among the other servers the choice is not one rising threshold, since 5.7 takes
// V8 while the higher 6.0 and 7.1 take Legacy. From 8.4 upwards, 9.1 and 10.0 included, it is V84.
// A change to the comparison has to keep that gap between 5.7 and 8.0.
TEST(MysqlVersion, ChoosesTheQuerySetByFamilyAndVersion) {
  const std::pair<const char*, QuerySet> cases[] = {
      {"8.3.0", QuerySet::V8},
      {"8.0.36", QuerySet::V8},
      {"5.7.44-log", QuerySet::V8},
      {"8.4.0", QuerySet::V84},
      {"8.4.3", QuerySet::V84},
      {"9.1.0", QuerySet::V84},
      {"10.0.0", QuerySet::V84},
      {"5.6.51", QuerySet::Legacy},
      {"5.5.62", QuerySet::Legacy},
      {"6.0.0", QuerySet::Legacy},
      {"7.1.0", QuerySet::Legacy},
      {"4.1.22", QuerySet::Legacy},
      {"0.0.0", QuerySet::Legacy},
      {"10.11.6-MariaDB", QuerySet::Legacy},
      {"11.4.2-MariaDB", QuerySet::Legacy},
      {"8.4.0-mariadb", QuerySet::Legacy},
  };
  // The choice is made on the parsed version, so these rows depend on the parser as well: if the
  // parser test above fails too, look there first.
  for (const auto& [text, set] : cases) EXPECT_EQ(choose_query_set(parse_server_version(text)), set) << text;
}

// --- cell decoding -----------------------------------------------------------

ColumnMeta meta(enum_field_types t, unsigned flags = 0, unsigned charset = 45, unsigned long length = 11) {
  ColumnMeta m;
  m.name = "c";
  m.type = t;
  m.flags = flags;
  // The charset number separates text from bytes. 63 is MySQL's binary charset, which the cases
  // pass for numbers, dates and byte columns; the default of 45 makes a text column.
  m.charsetnr = charset;
  m.length = length;
  return m;
}

// The wire type alone does not settle a name. A signed TINY of length 1 is BOOLEAN and of length 4
// TINYINT; the unsigned flag adds a word; ENUM and SET arrive as STRING and are told apart by
// their flags. TEXT and BLOB share one wire type and differ by charset.
TEST(MysqlDecode, NamesColumnTypesFromTheirMetadata) {
  ColumnMeta json_text = meta(MYSQL_TYPE_BLOB, BLOB_FLAG, 45, 4294967295u);
  // The mark has to win over the wire type: a BLOB column with the same flag and charset but
  // without the mark is a text column, as the TEXT row of the table shows.
  json_text.json = true;
  const std::pair<ColumnMeta, const char*> cases[] = {
      {meta(MYSQL_TYPE_TINY, 0, 63, 1), "BOOLEAN"},
      {meta(MYSQL_TYPE_TINY, 0, 63, 4), "TINYINT"},
      {meta(MYSQL_TYPE_TINY, UNSIGNED_FLAG, 63, 3), "TINYINT UNSIGNED"},
      {meta(MYSQL_TYPE_SHORT, 0, 63), "SMALLINT"},
      {meta(MYSQL_TYPE_INT24, UNSIGNED_FLAG, 63), "MEDIUMINT UNSIGNED"},
      {meta(MYSQL_TYPE_LONG, 0, 63), "INT"},
      {meta(MYSQL_TYPE_LONGLONG, UNSIGNED_FLAG, 63), "BIGINT UNSIGNED"},
      {meta(MYSQL_TYPE_FLOAT, 0, 63), "FLOAT"},
      {meta(MYSQL_TYPE_DOUBLE, 0, 63), "DOUBLE"},
      {meta(MYSQL_TYPE_NEWDECIMAL, 0, 63), "DECIMAL"},
      {meta(MYSQL_TYPE_NULL, 0, 63), "NULL"},
      {meta(MYSQL_TYPE_TIMESTAMP, 0, 63), "TIMESTAMP"},
      {meta(MYSQL_TYPE_DATE, 0, 63), "DATE"},
      {meta(MYSQL_TYPE_TIME, 0, 63), "TIME"},
      {meta(MYSQL_TYPE_DATETIME, 0, 63), "DATETIME"},
      {meta(MYSQL_TYPE_YEAR, 0, 63), "YEAR"},
      {meta(MYSQL_TYPE_BIT, 0, 63), "BIT"},
      {meta(MYSQL_TYPE_JSON, 0, 45), "JSON"},
      {json_text, "JSON"},
      {meta(MYSQL_TYPE_VAR_STRING), "VARCHAR"},
      {meta(MYSQL_TYPE_VAR_STRING, BINARY_FLAG, 63), "VARBINARY"},
      {meta(MYSQL_TYPE_VAR_STRING, BINARY_FLAG, 46), "VARCHAR"},  // a _bin collation is still text
      {meta(MYSQL_TYPE_STRING, BINARY_FLAG, 63), "BINARY"},
      {meta(MYSQL_TYPE_STRING, ENUM_FLAG), "ENUM"},
      {meta(MYSQL_TYPE_STRING, SET_FLAG), "SET"},
      {meta(MYSQL_TYPE_STRING), "CHAR"},
      {meta(MYSQL_TYPE_BLOB, BLOB_FLAG, 45), "TEXT"},
      {meta(MYSQL_TYPE_BLOB, BLOB_FLAG | BINARY_FLAG, 63), "BLOB"},
      {meta(MYSQL_TYPE_TINY_BLOB, 0, 63), "TINYBLOB"},
      {meta(MYSQL_TYPE_MEDIUM_BLOB, 0, 45), "MEDIUMTEXT"},
      {meta(MYSQL_TYPE_LONG_BLOB, 0, 63), "LONGBLOB"},
      {meta(MYSQL_TYPE_GEOMETRY, 0, 63), "GEOMETRY"},
  };
  for (const auto& [m, name] : cases) EXPECT_EQ(type_name(m), name) << name;
}

struct CellCase {
  const char* type;      // the column's type name
  // A std::string with an explicit length, because byte cells may hold NULs: "\x00\xff" given as a
  // C string would end before its first byte.
  std::string text;      // the cell as the protocol sends it
  const char* expected;  // its JSON
  unsigned charset = 45;
  // With a declared scale the server's digits are kept as they came, so "0.100" at scale 3 stays
  // 0.100. Under the default a FLOAT is written from its value, and 3.40282e38 comes out as
  // 3.40282e+38.
  unsigned decimals = kNotFixedDecimals;  // a FLOAT's or DOUBLE's declared scale
};

// The type name picks the form of the JSON. Integers, floats and BIT become bare numbers, and
// BOOLEAN becomes true or false for 1 and 0 only. DECIMAL, dates and times are quoted, which keeps
// "5.00" from turning into 5. Bytes become "0x" and two hex digits a byte. BIT bytes are read with
// the highest first: 0x01 0x02 is 1 * 256 + 2 = 258.
TEST(MysqlDecode, DecodesEachCellByItsTypeName) {
  const CellCase cases[] = {
      {"BOOLEAN", "1", "true"},
      {"BOOLEAN", "0", "false"},
      // TINYINT(1) holding another value than 0 or 1 shows that value.
      {"BOOLEAN", "5", "5"},
      {"BOOLEAN", "2", "2"},
      {"BOOLEAN", "-1", "-1"},
      {"BOOLEAN", "-128", "-128"},
      {"TINYINT", "-128", "-128"},
      {"TINYINT UNSIGNED", "200", "200"},
      {"INT UNSIGNED", "4000000000", "4000000000"},
      {"INT", "00042", "42"},  // ZEROFILL
      {"BIGINT", "-9223372036854775808", "-9223372036854775808"},
      {"BIGINT UNSIGNED", "18446744073709551615", "18446744073709551615"},
      {"YEAR", "2024", "2024"},
      {"BIT", std::string("\x01\x02", 2), "258"},
      {"BIT", std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8), "18446744073709551615"},
      {"FLOAT", "0.1", "0.1"},
      {"FLOAT", "3.40282e38", "3.40282e+38"},
      {"FLOAT", "-0", "-0.0"},  // the shared writer's -0, its sign kept
      {"FLOAT", "1.17549e-38", "1.17549e-38"},
      // The largest floats: their shortest text, 3.4028235e38, is past
      // them, and the server refuses it as out of range; their value is
      // shown instead.
      {"FLOAT", "3.4028235e38", "3.4028234663852886e+38"},
      {"FLOAT", "-3.4028235e38", "-3.4028234663852886e+38"},
      {"FLOAT", "3.4028233e38", "3.4028233e+38"},
      // A declared scale: the server's digits of it, the stored value's
      // (its shortest 32-bit text would be 1234567.1).
      {"FLOAT", "1234567.125", "1234567.125", 63, 3},
      {"FLOAT", "0.100", "0.100", 63, 3},
      {"FLOAT", "-5.50", "-5.50", 63, 2},
      {"DOUBLE", "-0", "-0"},
      {"DOUBLE", "5e-324", "5e-324"},
      {"DOUBLE", "1.7976931348623157e308", "1.7976931348623157e308"},
      {"DOUBLE", "0.1", "0.1"},
      {"DOUBLE", "-2.5e-300", "-2.5e-300"},
      {"DECIMAL", "5.00", "\"5.00\""},
      {"DECIMAL", "-12345678901234567890.123", "\"-12345678901234567890.123\""},
      {"DATE", "2024-02-29", "\"2024-02-29\""},
      {"DATE", "0000-00-00", "\"0000-00-00\""},  // no calendar day: its text
      {"DATE", "2023-02-29", "\"2023-02-29\""},
      {"TIME", "08:05:03", "\"08:05:03\""},
      {"TIME", "08:05:03.500000", "\"08:05:03.500000\""},  // every digit of TIME(6)
      {"TIME", "08:05:03.000000", "\"08:05:03.000000\""},
      {"TIME", "-838:59:59.000001", "\"-838:59:59.000001\""},
      {"TIME", "08:05:03.123400", "\"08:05:03.123400\""},
      {"TIME", "-01:00:00", "\"-01:00:00\""},  // past one day's range: its text
      {"TIME", "838:59:59", "\"838:59:59\""},
      // A DATETIME has no zone: its text. A TIMESTAMP is an instant, read
      // in the session's zone, which it names.
      {"DATETIME", "2024-05-01 13:45:00", "\"2024-05-01 13:45:00\""},
      {"DATETIME", "2024-05-01 13:45:00.500000", "\"2024-05-01 13:45:00.500000\""},
      {"DATETIME", "9999-12-31 23:59:59.999999", "\"9999-12-31 23:59:59.999999\""},
      {"TIMESTAMP", "2024-05-01 13:45:00.000001", "\"2024-05-01 13:45:00.000001+00:00\""},
      {"TIMESTAMP", "2038-01-19 03:14:07", "\"2038-01-19 03:14:07+00:00\""},
      {"TIMESTAMP", "0000-00-00 00:00:00", "\"0000-00-00 00:00:00\""},
      {"DATETIME", "0000-00-00 00:00:00", "\"0000-00-00 00:00:00\""},
      // JSON is the server's text: layout, big numbers and duplicate keys kept.
      {"JSON", R"({"a": [1, 2], "b": null})", R"("{\"a\": [1, 2], \"b\": null}")"},
      {"JSON", R"({"big": 12345678901234567890, "big": 1.0})", R"("{\"big\": 12345678901234567890, \"big\": 1.0}")"},
      {"JSON", "null", R"("null")"},
      {"JSON", "not json", "\"not json\""},
      {"VARBINARY", std::string("\x00\xff", 2), "\"0x00ff\"", 63},
      // Bytes are bytes, also when they happen to be valid UTF-8.
      {"BLOB", "plain text", "\"0x706c61696e2074657874\"", 63},
      {"BLOB", "", "\"0x\"", 63},
      {"VARBINARY", "\r\n", "\"0x0d0a\"", 63},
      {"BINARY", std::string("a\0\0\0", 4), "\"0x61000000\"", 63},
      {"BINARY", std::string("\xc3\x28", 2), "\"0xc328\"", 63},
      {"VARCHAR", "O'Brien \"q\" \\ \n", R"("O'Brien \"q\" \\ \n")"},
      {"TEXT", "☃ snow", "\"☃ snow\""},
      {"ENUM", "small", "\"small\""},
      {"SET", "a,b", "\"a,b\""},
      {"GEOMETRY", std::string("\x00\x00\x00\x00\x01\x01", 6), "\"0x000000000101\"", 63},
      {"TEXT", std::string("a\xff", 2), "\"a\xEF\xBF\xBD\""},  // invalid text: replaced, not lost silently
  };
  for (const auto& c : cases) {
    // GEOMETRY alone gets its own wire type here. The other rows all carry VAR_STRING, so their
    // result has to follow from the kind, the charset and the decimals, whatever the wire type
    // says.
    ColumnMeta m =
        meta(std::string_view(c.type) == "GEOMETRY" ? MYSQL_TYPE_GEOMETRY : MYSQL_TYPE_VAR_STRING, 0, c.charset);
    m.decimals = c.decimals;
    std::string out;
    // The cell is appended to what the buffer already holds, so every case starts with an empty
    // string. The size goes along with the pointer because a cell may contain NUL bytes and has no
    // reliable terminator.
    append_cell(out, cell_kind(c.type), m, c.text.data(), c.text.size());
    EXPECT_EQ(out, c.expected) << c.type << " " << c.text;
  }
}

// NULL is signalled by the data pointer, not by the length. An empty BLOB also has length 0 but a
// valid pointer, and the table above expects "0x" for it; mixing the two up would turn empty
// values into NULL. The answer is the bare word null, without quotes, also for types whose values
// are quoted.
TEST(MysqlDecode, SqlNullIsNullInEveryColumn) {
  for (const char* t :
       {"BOOLEAN", "INT", "BIT", "DATE", "TIME", "JSON", "DOUBLE", "DECIMAL", "DATETIME", "BLOB", "TEXT"}) {
    std::string out;
    append_cell(out, cell_kind(t), meta(MYSQL_TYPE_VAR_STRING), nullptr, 0);
    EXPECT_EQ(out, "null") << t;
  }
}

// A row becomes a JSON object, where two members of one name would hide each other, as happens
// with a join that selects two id columns. The second "id" is therefore renamed "id (2)", both in
// the column list and in the rows, so that a value can still be found by its column's name.
TEST(MysqlDecode, RowsGiveEveryColumnAMemberOfItsOwn) {
  Rows rows;
  rows.columns = {meta(MYSQL_TYPE_LONG, 0, 63), meta(MYSQL_TYPE_VAR_STRING), meta(MYSQL_TYPE_LONG, 0, 63)};
  rows.columns[0].name = "id";
  rows.columns[1].name = "name";
  rows.columns[2].name = "id";
  rows.cells = {{"1", "a", "2"}, {std::nullopt, std::nullopt, "3"}};
  // The last argument names columns for a result that brings none. This one has its own columns,
  // so "ignored" must not show up anywhere.
  QueryResult r = rows_to_query_result(rows, 7, {"id"}, "t", {"ignored"});
  EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "name", "id (2)"}));
  EXPECT_EQ(r.columnTypes, (std::vector<std::string>{"INT", "VARCHAR", "INT"}));
  EXPECT_EQ(r.rows.joined(), R"j([{"id":1,"name":"a","id (2)":2},{"id":null,"name":null,"id (2)":3}])j");
  EXPECT_EQ(r.rows.count, 2u);
  EXPECT_EQ(r.executionTimeMs, 7u);
  EXPECT_EQ(r.tableName, "t");

  // A name that is no UTF-8 reads the same in the columns and the keys.
  rows.columns[1].name = "na\xffme";
  // The byte 0xFF is replaced by U+FFFD in the column list and in the row keys alike. If only one
  // of them were changed, a reader that takes a name from the list would find no such member in
  // the rows.
  QueryResult bad = rows_to_query_result(rows, 7, {}, std::nullopt, {});
  EXPECT_EQ(bad.columns[1], "na\xEF\xBF\xBDme");
  EXPECT_EQ(
      bad.rows.joined(),
      "[{\"id\":1,\"na\xEF\xBF\xBDme\":\"a\",\"id (2)\":2},{\"id\":null,\"na\xEF\xBF\xBDme\":null,\"id (2)\":3}]");

  // A result without column metadata takes the given names, and as no type is known for them they
  // are called TEXT. The rows are then an empty array rather than an empty string, so the text
  // stays valid JSON.
  QueryResult empty = rows_to_query_result(Rows{}, 0, {}, std::nullopt, {"a", "b"});
  EXPECT_EQ(empty.columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(empty.columnTypes, (std::vector<std::string>{"TEXT", "TEXT"}));
  EXPECT_EQ(empty.rows.joined(), "[]");
}

// --- DDL ----------------------------------------------------------------------

TableColumn col(std::string name, std::string type, std::optional<std::string> length = std::nullopt,
                bool nullable = true, bool pk = false) {
  // Only the basic parts are set. Cases that need an original name, a collation, a default or a
  // comment set it on the returned copy, so a plain column stands for one that was neither renamed
  // nor given extras.
  TableColumn c;
  c.name = std::move(name);
  c.dataType = std::move(type);
  c.length = std::move(length);
  c.isNullable = nullable;
  c.isPrimaryKey = pk;
  return c;
}

TEST(MysqlDdl, WritesColumnClauses) {
  TableColumn full = col("na`me", "VARCHAR", "255", false);
  full.isAutoIncrement = false;
  // A default is an SQL expression and goes into the clause as it stands, so a text default has to
  // bring its own quotes. The comment below is plain text and is quoted by the builder.
  full.defaultValue = "'x'";
  full.comment = "it's a \\ path";
  // The length belongs behind the first word of the type, not at its end: "int unsigned" with 10
  // becomes int(10) unsigned, since "int unsigned(10)" is no valid type.
  TableColumn ai = col("id", "int unsigned", "10", false, true);
  ai.isAutoIncrement = true;
  // Empty texts for length, default and comment count as not given. Writing them out would produce
  // "text()" or a DEFAULT with nothing behind it, which the server cannot parse.
  TableColumn empty_parts = col("e", "text", "");
  empty_parts.defaultValue = "";
  empty_parts.comment = "";
  TableColumn collated = col("c", "VARCHAR", "10", false);
  collated.collation = "utf8mb4_bin";
  // The length is compared as text: "0" means no length, while "00" is written out as INT(00). It
  // is not limited to digits either, as decimal takes "10,2" and enum takes its quoted value list
  // through the same field.
  const std::pair<TableColumn, const char*> cases[] = {
      {collated, "`c` VARCHAR(10) COLLATE `utf8mb4_bin` NOT NULL"},
      {col("name", "VARCHAR", "255", false), "`name` VARCHAR(255) NOT NULL"},
      {full, "`na``me` VARCHAR(255) NOT NULL DEFAULT 'x' COMMENT 'it''s a \\\\ path'"},
      {ai, "`id` int(10) unsigned NOT NULL AUTO_INCREMENT"},
      {col("z", "INT", "0"), "`z` INT"},
      {col("z", "INT", "00"), "`z` INT(00)"},
      {empty_parts, "`e` text"},
      {col("d", "decimal", "10,2"), "`d` decimal(10,2)"},
      {col("k", "enum", "'a','b'"), "`k` enum('a','b')"},
  };
  for (const auto& [c, expected] : cases) EXPECT_EQ(column_clause(c), expected);
}

TableDefinition table(std::string name, std::vector<TableColumn> cols,
                      std::optional<std::string> catalog = std::nullopt) {
  TableDefinition d;
  d.name = std::move(name);
  d.columns = std::move(cols);
  d.catalog = std::move(catalog);
  return d;
}

// The qualifier is looked for in the definition's catalog, then in its schema, then in the current
// database passed by the caller; with none of these the name stays bare. The primary key is a
// clause of the table and not of a column, because a key over `id` and `code` cannot be written at
// either column.
TEST(MysqlDdl, CreateTableQualifiesAndAddsThePrimaryKey) {
  auto t = table("orders", {col("id", "INT", std::nullopt, false, true), col("code", "CHAR", "3", false, true),
                            col("note", "TEXT")});
  EXPECT_EQ(build_create_table_sql(t, std::string("shop")),
            "CREATE TABLE `shop`.`orders` (`id` INT NOT NULL, `code` CHAR(3) NOT NULL, `note` TEXT, PRIMARY KEY "
            "(`id`, `code`))");
  t.schema = "other";
  EXPECT_EQ(build_create_table_sql(table("t", {col("a", "INT")}, "cat"), std::string("shop")),
            "CREATE TABLE `cat`.`t` (`a` INT)");
  TableDefinition s = table("t", {col("a", "INT")});
  s.schema = "sch";
  EXPECT_EQ(build_create_table_sql(s, std::string("shop")), "CREATE TABLE `sch`.`t` (`a` INT)");
  // An empty current database counts like a missing one. Taken literally it would give an empty
  // quoted name in front of the dot.
  EXPECT_EQ(build_create_table_sql(table("t", {col("a", "INT")}), std::string("")), "CREATE TABLE `t` (`a` INT)");
  EXPECT_EQ(build_create_table_sql(table("t", {col("a", "INT")}), std::nullopt), "CREATE TABLE `t` (`a` INT)");
}

struct AlterCase {
  const char* what;
  TableDefinition old_def, new_def;
  // The statements in the order they are to run. The comparison is exact, so a needless extra
  // statement fails a case just as a missing one does; an empty list means nothing may be sent.
  std::vector<std::string> expected;
};

// Columns of the two definitions are paired by original name where one is set and by name
// otherwise. The expected order is table rename, drops, column changes, then the key. Later
// statements build on earlier ones: after RENAME TABLE `t` TO `u` the ADD COLUMN has to speak of
// `u`, and a key can only be added over columns already in place.
TEST(MysqlDdl, AlterStatementsBetweenTwoDefinitions) {
  auto id = col("id", "INT", std::nullopt, false, true);
  auto name = col("name", "VARCHAR", "50");
  auto base = table("t", {id, name});
  auto renamed_col = col("full_name", "VARCHAR", "80");
  // The original name is what ties the new column to the old one. Without it "name" would be
  // dropped and "full_name" added, as in the drop and add case, and the column's data would be
  // gone.
  renamed_col.originalName = "name";
  auto key_id = col("key_id", "INT", std::nullopt, false, true);
  // The key has to be compared through the rename too. Old key `id` and new key `key_id` are the
  // same column, so a single CHANGE COLUMN is enough and the primary key is not rebuilt.
  key_id.originalName = "id";
  auto wide = name;
  wide.length = "80";
  auto collated = name;
  // The base definition has no collation set. Going from base to this one is a change; going back
  // is none, because a missing collation means to leave the column's as it is.
  collated.collation = "utf8mb4_bin";
  auto upper = name;
  // Types are compared as written, so a difference in case alone already yields a MODIFY.
  upper.dataType = "varchar";
  auto name_pk = name;
  name_pk.isPrimaryKey = true;
  auto id_plain = id;
  id_plain.isPrimaryKey = false;

  // A reorder is expressed with as few moves as possible: from id, name, x to id, x, name only x
  // moves, placed after `id`. A column added at the end gets no position, one added in the middle
  // gets AFTER. The key follows the column order, so swapping two key columns also drops the key
  // and adds it again as (`name`, `id`).
  const AlterCase cases[] = {
      {"identical", base, base, {}},
      {"moved column",
       table("t", {id, name, col("x", "INT")}),
       table("t", {id, col("x", "INT"), name}),
       {"ALTER TABLE `t` MODIFY COLUMN `x` INT AFTER `id`"}},
      {"moved first", base, table("t", {name, id}), {"ALTER TABLE `t` MODIFY COLUMN `name` VARCHAR(50) FIRST"}},
      {"added in the middle",
       base,
       table("t", {id, col("m", "INT"), name}),
       {"ALTER TABLE `t` ADD COLUMN `m` INT AFTER `id`"}},
      {"collation changed",
       base,
       table("t", {id, collated}),
       {"ALTER TABLE `t` MODIFY COLUMN `name` VARCHAR(50) COLLATE `utf8mb4_bin`"}},
      {"collation left empty keeps it", table("t", {id, collated}), base, {}},
      {"type case", base, table("t", {id, upper}), {"ALTER TABLE `t` MODIFY COLUMN `name` varchar(50)"}},
      {"wider", base, table("t", {id, wide}), {"ALTER TABLE `t` MODIFY COLUMN `name` VARCHAR(80)"}},
      {"rename keeps data",
       base,
       table("t", {id, renamed_col}),
       {"ALTER TABLE `t` CHANGE COLUMN `name` `full_name` VARCHAR(80)"}},
      {"drop and add at other places",
       table("t", {id, name, col("c", "INT")}),
       table("t", {id, col("c", "INT"), col("d", "INT")}),
       {"ALTER TABLE `t` DROP COLUMN `name`", "ALTER TABLE `t` ADD COLUMN `d` INT"}},
      {"rename table and add",
       base,
       table("u", {id, name, col("z", "INT")}),
       {"RENAME TABLE `t` TO `u`", "ALTER TABLE `u` ADD COLUMN `z` INT"}},
      {"second key column",
       base,
       table("t", {id, name_pk}),
       {"ALTER TABLE `t` DROP PRIMARY KEY", "ALTER TABLE `t` ADD PRIMARY KEY (`id`, `name`)"}},
      {"swapped key order",
       table("t", {id, name_pk}),
       table("t", {name_pk, id}),
       {"ALTER TABLE `t` MODIFY COLUMN `name` VARCHAR(50) FIRST", "ALTER TABLE `t` DROP PRIMARY KEY",
        "ALTER TABLE `t` ADD PRIMARY KEY (`name`, `id`)"}},
      {"key dropped", base, table("t", {id_plain, name}), {"ALTER TABLE `t` DROP PRIMARY KEY"}},
      {"renamed key column keeps its key",
       base,
       table("t", {key_id, name}),
       {"ALTER TABLE `t` CHANGE COLUMN `id` `key_id` INT NOT NULL"}},
  };
  for (const auto& c : cases) {
    // Without a current database, and with no catalog or schema in the definitions, the statements
    // name the bare table.
    EXPECT_EQ(build_alter_table_sql(c.old_def, c.new_def, std::nullopt), c.expected) << c.what;
  }
  // The new definition's catalog "db" takes precedence over the current database "cur", the same
  // order as for CREATE TABLE.
  EXPECT_EQ(build_alter_table_sql(base, table("t", {id, wide}, "db"), std::string("cur")),
            (std::vector<std::string>{"ALTER TABLE `db`.`t` MODIFY COLUMN `name` VARCHAR(80)"}));
}

// A column's own CHECK goes with each statement that restates the column,
// its backquoted names renamed with it and nothing else: not a name in a
// string, not another column's name, not a column left as it is.
TEST(MysqlDdl, RestatedColumnsWriteTheirOwnCheckAgain) {
  // Names are matched whole and without regard to case: `A` is renamed, `ab` is not. Text in
  // single or double quotes is passed over, so '`a`' survives. The new name is handed over
  // unquoted and its backquote is doubled on writing, hence `b``c`.
  EXPECT_EQ(mysql::rename_in_check("`a` > 0 and `A` <> '`a`' and `ab` < 2 and \"`a`\" <> ''", "a", "b`c"),
            "`b``c` > 0 and `b``c` <> '`a`' and `ab` < 2 and \"`a`\" <> ''");
  // The old name is unquoted as well, so `x``y` in the expression has to be read as x`y before it
  // is compared. The doubled quote in 'it''s' must not end the string; if it did, the `x``y`
  // behind it would be taken for a column.
  EXPECT_EQ(mysql::rename_in_check("`x``y` > 'it''s `x``y`'", "x`y", "z"), "`z` > 'it''s `x``y`'");

  auto a = col("a", "INT");
  auto b = col("b", "INT");
  auto a_not_null = a;
  a_not_null.isNullable = false;
  auto renamed = col("n", "INT");
  renamed.originalName = "a";
  // Keyed by the column's old name and holding the bare expression, without the word CHECK or its
  // brackets. A renamed column is therefore looked up as "a" before the expression is rewritten to
  // `n`.
  const std::map<std::string, std::string> checks{{"a", "`a` > 0"}};
  // MODIFY and CHANGE take a complete column definition, and what is left out of it is lost.
  // Making `a` NOT NULL without repeating the check would silently remove the check.
  EXPECT_EQ(mysql::build_alter_table_sql(table("t", {a, b}), table("t", {a_not_null, b}), std::nullopt, checks),
            (std::vector<std::string>{"ALTER TABLE `t` MODIFY COLUMN `a` INT NOT NULL CHECK (`a` > 0)"}));
  EXPECT_EQ(mysql::build_alter_table_sql(table("t", {a, b}), table("t", {renamed, b}), std::nullopt, checks),
            (std::vector<std::string>{"ALTER TABLE `t` CHANGE COLUMN `a` `n` INT CHECK (`n` > 0)"}));
  // Swapping the two columns is done by moving `b`, which has no check. Column `a` changes place
  // only as a result of that and is not restated, so its check must not appear.
  EXPECT_EQ(mysql::build_alter_table_sql(table("t", {a, b}), table("t", {b, a}), std::nullopt, checks),
            (std::vector<std::string>{"ALTER TABLE `t` MODIFY COLUMN `b` INT FIRST"}));
}

// The length comes from the character length if there is one, else from precision and scale, else
// from the brackets of the full column type. A scale of 0 is left out, so decimal(10,0) gives
// "10". The last source is what serves datetime(6) and the value list of an enum.
TEST(MysqlDdl, ReadsLengthsDefaultsAndTypeAttributes) {
  EXPECT_EQ(column_length(std::nullopt, 10, 2, "decimal(10,2)"), "10,2");
  EXPECT_EQ(column_length(std::nullopt, 10, 0, "decimal(10,0)"), "10");
  EXPECT_EQ(column_length(255, std::nullopt, std::nullopt, "varchar(255)"), "255");
  EXPECT_EQ(column_length(std::nullopt, std::nullopt, std::nullopt, "datetime(6)"), "6");
  EXPECT_EQ(column_length(std::nullopt, std::nullopt, std::nullopt, "enum('a','b')"), "'a','b'");
  EXPECT_EQ(column_length(std::nullopt, std::nullopt, std::nullopt, "longtext"), std::nullopt);
  // The closing bracket comes before the opening one, so there is nothing between them to cut out.
  // The answer is no length, not a range with a negative size.
  EXPECT_EQ(column_length(std::nullopt, std::nullopt, std::nullopt, "odd)("), std::nullopt);

  // MySQL writes text and date defaults bare; MariaDB as expressions.
  EXPECT_EQ(default_expression(false, "varchar", std::string("it's"), ""), "'it''s'");
  EXPECT_EQ(default_expression(false, "date", std::string("2024-01-01"), ""), "'2024-01-01'");
  // The extra text DEFAULT_GENERATED marks the default as an expression. Quoted like the date
  // above, CURRENT_TIMESTAMP would become a fixed string.
  EXPECT_EQ(default_expression(false, "datetime", std::string("CURRENT_TIMESTAMP"), "DEFAULT_GENERATED"),
            "CURRENT_TIMESTAMP");
  EXPECT_EQ(default_expression(false, "int", std::string("7"), ""), "7");
  EXPECT_EQ(default_expression(false, "varchar", std::nullopt, ""), std::nullopt);
  // The MariaDB text is already quoted. Quoting it once more would make the quotes part of the
  // default value.
  EXPECT_EQ(default_expression(true, "varchar", std::string("'x'"), ""), "'x'");

  // The bracketed part is cut out of the type because the length is kept in a field of its own;
  // the clause builder puts the two together again as int(10) unsigned. Left in, the length would
  // be written twice.
  EXPECT_EQ(data_type_with_attributes("int", "int(10) unsigned"), "int unsigned");
  EXPECT_EQ(data_type_with_attributes("int", "int unsigned zerofill"), "int unsigned zerofill");
  EXPECT_EQ(data_type_with_attributes("varchar", "varchar(20)"), "varchar");
  // The closing bracket inside 'a)b' does not end the value list. If it did, the rest of the list
  // would be taken for attributes such as unsigned.
  EXPECT_EQ(data_type_with_attributes("enum", "enum('a)b','c')"), "enum");
}

// The view's text is edited rather than rebuilt, so ALGORITHM, DEFINER and the query keep their
// wording. CREATE is found in any case. A text that already says "or REPLACE" comes back
// unchanged, its mixed case included, and so does an ALTER VIEW.
TEST(MysqlDdl, ViewTextsBecomeCreateOrReplace) {
  const std::pair<const char*, const char*> cases[] = {
      {"create view v as select 1", "CREATE OR REPLACE view v as select 1"},
      {"CREATE ALGORITHM=UNDEFINED DEFINER=`u`@`%` VIEW `v` AS select 1",
       "CREATE OR REPLACE ALGORITHM=UNDEFINED DEFINER=`u`@`%` VIEW `v` AS select 1"},
      {"create or REPLACE view v as select 1", "create or REPLACE view v as select 1"},
      {"/* create */ CREATE VIEW v AS SELECT 1", "/* CREATE OR REPLACE */ CREATE VIEW v AS SELECT 1"},
      {"ALTER VIEW v AS SELECT 1", "ALTER VIEW v AS SELECT 1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(create_or_replace(in), out);
}

// --- catalog records of the query sets ------------------------------------------

ColumnMeta named(const char* name, unsigned flags = 0, enum_field_types t = MYSQL_TYPE_VAR_STRING) {
  // Flag and charset are set together, as the binary flag alone does not make a column bytes: a
  // _bin collation carries it too. With charset 63 beside it the column is a byte string.
  ColumnMeta m = meta(t, flags, flags & BINARY_FLAG ? 63 : 33);
  m.name = name;
  return m;
}

Rows rows(std::vector<ColumnMeta> cols, std::vector<std::vector<std::optional<std::string>>> cells) {
  Rows r;
  r.columns = std::move(cols);
  r.cells = std::move(cells);
  return r;
}

// JSON is what MariaDB's own JSON makes: a utf8mb4 LONGTEXT with the check
// json_valid(`col`) named after the column; anything else keeps its type.
TEST(MysqlDdl, MariaDbJsonColumnsAreTheCheckedUtf8mb4Longtexts) {
  struct Case {
    const char* name;
    const char* type;
    const char* collation;
    const char* check;  // the column's own check clause
    const char* type_read;
  };
  // All conditions have to hold together, and the last four rows each break one: another JSON
  // function, a charset other than utf8mb4, a type other than longtext, a check on another column.
  // The name is compared in its quoted form, so a`b needs json_valid(`a``b`). Type case and the
  // particular utf8mb4 collation do not matter.
  const Case cases[] = {
      {"doc", "longtext", "utf8mb4_bin", "json_valid(`doc`)", "json"},
      {"a`b", "longtext", "utf8mb4_bin", "json_valid(`a``b`)", "json"},
      {"c", "LONGTEXT", "utf8mb4_unicode_ci", "json_valid(`c`)", "json"},
      {"n", "longtext", "utf8mb4_bin", "json_length(`n`) < 3", "longtext"},
      {"l", "longtext", "latin1_swedish_ci", "json_valid(`l`)", "longtext"},
      {"t", "text", "utf8mb4_bin", "json_valid(`t`)", "text"},
      {"o", "longtext", "utf8mb4_bin", "json_valid(`other`)", "longtext"},
  };
  std::vector<TableColumn> columns;
  std::vector<std::vector<std::optional<std::string>>> checks;
  for (const auto& c : cases) {
    TableColumn col;
    col.name = c.name;
    col.dataType = c.type;
    col.length = "4294967295";
    col.collation = c.collation;
    columns.push_back(col);
    checks.push_back({c.name, c.check});
  }
  // The columns are changed in place. A check row is matched to its column by the constraint name,
  // which is why the rows are filled with the column's own name.
  mark_mariadb_json(columns, rows({named("constraint_name"), named("check_clause")}, checks));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    bool json = std::string(cases[i].type_read) == "json";
    EXPECT_EQ(columns[i].dataType, cases[i].type_read) << cases[i].name;
    // JSON takes no length, so the longtext's 4294967295 has to go with the old type; kept, it
    // would come back as json(4294967295) when the column is written out.
    EXPECT_EQ(columns[i].length, json ? std::nullopt : std::optional<std::string>("4294967295")) << cases[i].name;
    EXPECT_EQ(columns[i].collation, cases[i].collation) << cases[i].name;
  }
}

// The table rows decide what is listed and in which order, and column rows are only attached to
// them. The table without a name is skipped, as are column rows for "gone" and for the empty name.
// Routines follow the tables, with the type matched in any case and the EVENT row left out: three
// tables and two routines make five.
TEST(MysqlQuerySets, V8BuildsOneSchemaInNameOrderWithColumns) {
  Rows tables = rows({named("n"), named("tp"), named("c")}, {{"a_view", "VIEW", "VIEW"},
                                                             {"b_table", "BASE TABLE", ""},
                                                             {std::nullopt, "BASE TABLE", "x"},
                                                             {"c_table", "BASE TABLE", std::nullopt}});
  Rows columns = rows({named("t"), named("c"), named("d")}, {{"b_table", "id", "int"},
                                                             {"a_view", "id", "int"},
                                                             {"b_table", "name", "varchar"},
                                                             {"gone", "x", "int"},
                                                             {"", "y", "int"}});
  Rows routines = rows({named("n"), named("t")}, {{"f", "FUNCTION"}, {"p", "procedure"}, {"e", "EVENT"}});
  auto out = build_objects(std::string("shop"), tables, &columns, &routines, ReadRule::TextOnly);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].name, "a_view");
  EXPECT_EQ(out[0].objectType, "view");
  // The comment cell of a view reads "VIEW", which is not something a user wrote, so a view gets
  // no description. A table tells an empty comment from a NULL one.
  EXPECT_EQ(out[0].description, std::nullopt);
  EXPECT_EQ(out[0].columns, (std::vector<ColumnInfo>{{"id", "int"}}));
  EXPECT_EQ(out[1].name, "b_table");
  EXPECT_EQ(out[1].description, "");  // an empty comment stays empty text
  EXPECT_EQ(out[1].columns, (std::vector<ColumnInfo>{{"id", "int"}, {"name", "varchar"}}));
  EXPECT_EQ(out[1].catalog, "shop");
  EXPECT_EQ(out[1].schema, std::nullopt);
  EXPECT_EQ(out[2].name, "c_table");
  // A table without column rows has no list at all, which is not the same as an empty list.
  EXPECT_EQ(out[2].columns, std::nullopt);
  EXPECT_EQ(out[2].description, std::nullopt);
  EXPECT_EQ(out[3].objectType, "function");
  EXPECT_EQ(out[4].objectType, "procedure");
  EXPECT_EQ(out[4].columns, std::nullopt);
}

// The column statement is unordered: each table's list is put in the order
// of the ordinal positions, whatever order its rows and the tables' rows
// come in; rows without a position keep their order.
TEST(MysqlQuerySets, ColumnListsFollowTheOrdinalPositionsInAnyRowOrder) {
  Rows tables = rows({named("n"), named("tp"), named("c")},
                     {{"a", "BASE TABLE", ""}, {"b", "BASE TABLE", ""}, {"c", "BASE TABLE", ""}});
  Rows columns =
      rows({named("t"), named("c"), named("d"), named("o", 0, MYSQL_TYPE_LONGLONG)}, {{"b", "b2", "int", "2"},
                                                                                      {"a", "a3", "text", "3"},
                                                                                      {"b", "b1", "int", "1"},
                                                                                      {"a", "a1", "int", "1"},
                                                                                      {"c", "c1", "int", std::nullopt},
                                                                                      {"a", "a2", "blob", "2"},
                                                                                      {"c", "c0", "int", std::nullopt},
                                                                                      {"a", "a10", "int", "10"}});
  for (ReadRule rule : {ReadRule::TextOnly, ReadRule::TextThenBytes}) {
    auto out = build_objects(std::string("s"), tables, &columns, nullptr, rule);
    ASSERT_EQ(out.size(), 3u);
    // Positions arrive as text but are ordered as numbers: "10" sorts before "2" as text and would
    // put a10 between a1 and a2.
    EXPECT_EQ(out[0].columns, (std::vector<ColumnInfo>{{"a1", "int"}, {"a2", "blob"}, {"a3", "text"}, {"a10", "int"}}));
    EXPECT_EQ(out[1].columns, (std::vector<ColumnInfo>{{"b1", "int"}, {"b2", "int"}}));
    // Both rows of this table lack a position, so c1 stays ahead of c0 as they arrived. Sorting by
    // name, or a sort that is not stable, could turn them round.
    EXPECT_EQ(out[2].columns, (std::vector<ColumnInfo>{{"c1", "int"}, {"c0", "int"}}));
  }
}

// The lists are written while the rows arrive: whether a table's rows come
// together or between other tables' rows, in order or not, and however
// long the list (one of them passes the allocator's heap limit and the
// writer's record buffer), the columns are the rows' own, escaped alike.
TEST(MysqlQuerySets, ColumnListsWriteEachColumnAsItsRowSaysWhateverTheRowsAround) {
  Rows tables = rows({named("n"), named("tp"), named("c")},
                     {{"long", "BASE TABLE", ""}, {"mixed", "BASE TABLE", ""}, {"q\"t", "BASE TABLE", ""}});
  std::vector<std::vector<std::optional<std::string>>> cells;
  std::vector<ColumnInfo> long_list, mixed, quoted;
  for (int i = 0; i < 12000; ++i) {
    // The names hold quotes and end in a backslash. Unescaped, that last backslash would swallow
    // the closing quote of the JSON string and run into the next member.
    long_list.push_back({"column number " + std::to_string(i) + " \"quoted\" \\", "varchar"});
    cells.push_back({"long", long_list.back().name, "varchar", std::to_string(i + 1)});
    // True at 0, 4000 and 8000, so "mixed" gets m0, m4000 and m8000 at positions 1, 2 and 3. The
    // rows of "long" are interrupted each time and have to be taken up again where they stopped.
    if (i % 4000 == 0) {  // another table's rows between those of "long"
      mixed.push_back({"m" + std::to_string(i), "int"});
      cells.push_back({"mixed", mixed.back().name, "int", std::to_string(mixed.size())});
    }
  }
  // Control characters need escapes in JSON, while the three bytes of the second name are one
  // UTF-8 character and have to pass through whole.
  quoted = {{"\x01\n\t", "TEXT"}, {"\xE2\x82\xAC", "enum"}};
  cells.push_back({"q\"t", quoted[1].name, quoted[1].dataType, "2"});  // out of order
  cells.push_back({"q\"t", quoted[0].name, quoted[0].dataType, "1"});
  Rows columns = rows({named("t"), named("c"), named("d"), named("o", 0, MYSQL_TYPE_LONGLONG)}, std::move(cells));
  auto out = build_objects(std::string("s"), tables, &columns, nullptr, ReadRule::TextOnly);
  ASSERT_EQ(out.size(), 3u);
  // The lists are compared after decoding, so a wrong escape, a lost row or a row given to the
  // wrong table all show up here.
  EXPECT_EQ(out[0].columns, long_list);
  EXPECT_EQ(out[1].columns, mixed);
  EXPECT_EQ(out[2].columns, quoted);
}

TEST(MysqlQuerySets, ByteStringNamesAreSkippedByV8AndReadByV84) {
  // A server that sends the name column with the binary flag.
  Rows tables = rows({named("n", BINARY_FLAG), named("tp"), named("c")},
                     {{"t1", "BASE TABLE", "c"}, {std::string("bad\xff", 4), "BASE TABLE", ""}});
  Rows none = rows({named("n", BINARY_FLAG)}, {});
  // The missing column and routine listings are passed as null pointers. Both tables are dropped,
  // "t1" too: what counts is that the column is sent as bytes, not whether a particular name would
  // be readable.
  auto v8_out = build_objects(std::string("s"), tables, nullptr, nullptr, ReadRule::TextOnly);
  EXPECT_TRUE(v8_out.empty());

  // V84 reads base tables and views with separate statements, so there is no type column here and
  // the kind follows from which result a row is in.
  Rows base = rows({named("n", BINARY_FLAG), named("c")}, {{"t1", "c"}, {std::string("bad\xff", 4), ""}});
  Rows views = rows({named("n", BINARY_FLAG)}, {{"a_view"}});
  auto v84_out = build_objects_v84("s", base, views, nullptr, nullptr);
  ASSERT_EQ(v84_out.size(), 3u);
  EXPECT_EQ(v84_out[0].name, "t1");
  // The name is kept with U+FFFD in place of the byte that is no UTF-8, so the table still appears
  // in the listing.
  EXPECT_EQ(v84_out[1].name, "bad\xEF\xBF\xBD");
  EXPECT_EQ(v84_out[2].name, "a_view");  // views after all base tables
  EXPECT_EQ(v84_out[2].objectType, "view");
  EXPECT_EQ(v84_out[2].description, std::nullopt);
  EXPECT_EQ(v84_out[0].columns, std::nullopt);
}

// Without a database the rows carry their schema in a column of their own. Both "a" and "b" have a
// table "t"; keyed by table name alone, x and y would end up in one list. Three tables and one
// routine make four records, under either reading rule.
TEST(MysqlQuerySets, AllSchemasKeyColumnsBySchemaAndTable) {
  Rows tables = rows({named("s"), named("n"), named("tp"), named("c")},
                     {{"a", "t", "BASE TABLE", ""}, {"b", "t", "SYSTEM VIEW", ""}, {"", "u", "BASE TABLE", ""}});
  Rows columns = rows({named("s"), named("t"), named("c"), named("d")},
                      {{"a", "t", "x", "int"}, {"b", "t", "y", "text"}, {"", "u", "z", "int"}});
  Rows routines = rows({named("s"), named("n"), named("t")}, {{"a", "p", "PROCEDURE"}});
  for (ReadRule rule : {ReadRule::TextOnly, ReadRule::TextThenBytes}) {
    auto out = build_objects(std::nullopt, tables, &columns, &routines, rule);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].catalog, "a");
    EXPECT_EQ(out[0].columns, (std::vector<ColumnInfo>{{"x", "int"}}));
    EXPECT_EQ(out[1].catalog, "b");
    EXPECT_EQ(out[1].objectType, "view");  // "VIEW" anywhere in the type
    EXPECT_EQ(out[1].columns, (std::vector<ColumnInfo>{{"y", "text"}}));
    EXPECT_EQ(out[2].catalog, std::nullopt);  // empty schema
    EXPECT_EQ(out[2].columns, std::nullopt);  // column rows without schema are skipped
    EXPECT_EQ(out[3].catalog, "a");
  }
}

TEST(MysqlQuerySets, EmptyDatabasesGetOneRecordEach) {
  std::vector<DbObject> out(1);
  out[0].name = "t";
  out[0].objectType = "table";
  out[0].catalog = "shop";
  // Records are appended to the given list, and the catalogs already in it tell which databases
  // have something to show. The call therefore belongs after the listing of the objects; run on an
  // empty list it would add "shop" as well.
  add_empty_databases(out, {"empty", "shop", "", "empty"});
  ASSERT_EQ(out.size(), 2u);  // "shop" has objects, "" is no name, "empty" once
  EXPECT_EQ(out[1].name, "empty");
  EXPECT_EQ(out[1].objectType, "database");
  EXPECT_EQ(out[1].catalog, "empty");
  EXPECT_EQ(out[1].columns, std::nullopt);
}

// A catalog whose statements answer empty rows of the right columns, and
// whose statement holding `failing` fails with the server's text. The
// statements it ran are kept in `ran` (they run side by side).
CatalogQuery failing_catalog(std::string failing, std::vector<std::string>& ran, std::mutex& lock) {
  // The vector and the mutex are held by reference and have to outlive every statement started
  // through the function, while the text to fail on is moved in and belongs to it.
  return [failing = std::move(failing), &ran, &lock](const char* sql, const std::vector<Param>&) -> Rows {
    std::string text(sql);
    {
      std::lock_guard<std::mutex> hold(lock);
      // Noted before the check for failure, so a failing statement counts as run. The comparison
      // of counts in the test below relies on that.
      ran.push_back(text);
    }
    // The test for empty comes first because an empty text is found in every string, and then no
    // statement could succeed.
    if (!failing.empty() && text.find(failing) != std::string::npos) {
      throw MysqlError(1545, "error returned from database: 1545 (HY000): Failed to open mysql.proc");
    }
    Rows r;
    for (const char* alias : {"s", "n", "tp", "t", "c", "d"}) r.columns.push_back(named(alias));
    return r;
  };
}

TEST(MysqlQuerySets, AFailedColumnOrRoutineListingFailsTheListingWithItsError) {
  using Listing = std::function<std::vector<DbObject>(const CatalogQuery&)>;
  // Both query sets are run for one schema and for all, since these are four entry points and an
  // error could be dropped in any one of them.
  const std::pair<const char*, Listing> sets[] = {
      {"v8 one schema", [](const CatalogQuery& q) { return v8::list_objects(std::string("shop"), q); }},
      {"v8 all schemas", [](const CatalogQuery& q) { return v8::list_objects(std::nullopt, q); }},
      {"v84 one schema", [](const CatalogQuery& q) { return v84::list_schema_objects("shop", q); }},
      {"v84 all schemas", [](const CatalogQuery& q) { return v84::list_all_objects(q); }},
  };
  for (const auto& [name, list] : sets) {
    std::vector<std::string> ran;
    std::mutex lock;
    EXPECT_NO_THROW(list(failing_catalog("", ran, lock))) << name;
    // A run without failures gives the number of statements for this query set. Measuring it keeps
    // the test valid when a set gains or loses a statement.
    const std::size_t statements = ran.size();
    for (const char* failing : {"information_schema.COLUMNS", "information_schema.ROUTINES"}) {
      ran.clear();
      try {
        list(failing_catalog(failing, ran, lock));
        ADD_FAILURE() << name << ": a failed " << failing << " listing was dropped";
      } catch (const DbError& e) {
        // The error is caught by its base type but has to carry the server's text unchanged, so
        // the user sees why the listing failed instead of a list with parts missing.
        EXPECT_EQ(e.message(), "error returned from database: 1545 (HY000): Failed to open mysql.proc") << name;
      }
      EXPECT_EQ(ran.size(), statements) << name;  // every statement ended before the failure went on
    }
  }
}

// --- the binding rule of values ------------------------------------------------

struct BindCase {
  const char* what;
  json::Value value;
  ColumnKind kind;
  BoundCell::Kind bound;
  // A std::string, as the bytes of a BIT or BINARY value may be NULs: BIT 0 is one zero byte, not
  // an empty text.
  std::string text;  // the text or bytes bound; the integer's digits
};

// The column's kind decides, not the look of the value: "0x41" stays text in a text column, while
// hex in a byte column becomes bytes. BIT values become their bytes, highest first and without
// leading zero bytes: 2050 is 8 * 256 + 2, so 0x08 0x02. A TIMESTAMP with an offset is turned into
// UTC: midnight at +05:30 is 18:30 on the day before. A DATETIME has no zone and keeps its text.
TEST(MysqlBinding, EachValueBindsByItsColumnsRule) {
  const BindCase cases[] = {
      {"null", nullptr, ColumnKind::Plain, BoundCell::Null, ""},
      {"JSON true", true, ColumnKind::Plain, BoundCell::Integer, "1"},
      {"text", "O'Brien", ColumnKind::Plain, BoundCell::Text, "O'Brien"},
      {"a number", 1.5, ColumnKind::Plain, BoundCell::Text, "1.5"},
      {"an object", json::parse(R"({"big":12345678901234567890})"), ColumnKind::Plain, BoundCell::Text,
       R"({"big":12345678901234567890})"},
      {"hex text in a text column", "0x41", ColumnKind::Plain, BoundCell::Text, "0x41"},
      {"hex in a byte column", "0x00ff", ColumnKind::Bytes, BoundCell::Bytes, std::string("\x00\xff", 2)},
      {"text in a byte column", "abc", ColumnKind::Bytes, BoundCell::Text, "abc"},
      {"BIT(1) 1", "1", ColumnKind::Bit, BoundCell::Bytes, "\x01"},
      {"BIT(1) 0 as a number", 0, ColumnKind::Bit, BoundCell::Bytes, std::string(1, '\0')},
      {"BIT(12) 2050", 2050, ColumnKind::Bit, BoundCell::Bytes, "\x08\x02"},
      {"BIT(64) top", "18446744073709551615", ColumnKind::Bit, BoundCell::Bytes, "\xff\xff\xff\xff\xff\xff\xff\xff"},
      {"BIT(64) top as a number", json::parse("18446744073709551615"), ColumnKind::Bit, BoundCell::Bytes,
       "\xff\xff\xff\xff\xff\xff\xff\xff"},
      {"BIT past 64 bits", "18446744073709551616", ColumnKind::Bit, BoundCell::Text, "18446744073709551616"},
      {"BOOLEAN typed true", "true", ColumnKind::Boolean, BoundCell::Integer, "1"},
      {"BOOLEAN typed FALSE", "FALSE", ColumnKind::Boolean, BoundCell::Integer, "0"},
      {"BOOLEAN typed 2", "2", ColumnKind::Boolean, BoundCell::Text, "2"},
      {"true in a text column", "true", ColumnKind::Plain, BoundCell::Text, "true"},
      {"DECIMAL", "-99999999999999999999999999999999999.999999999999999999999999999999", ColumnKind::Decimal,
       BoundCell::Text, "-99999999999999999999999999999999999.999999999999999999999999999999"},
      {"DECIMAL with blanks and exponent", " +1.5e3 ", ColumnKind::Decimal, BoundCell::Text, " +1.5e3 "},
      {"TIMESTAMP in UTC", "2000-01-01 00:00:00.500000+00:00", ColumnKind::Timestamp, BoundCell::Text,
       "2000-01-01 00:00:00.500000"},
      {"TIMESTAMP at +05:30", "2000-01-01 00:00:00+05:30", ColumnKind::Timestamp, BoundCell::Text,
       "1999-12-31 18:30:00"},
      {"TIMESTAMP with Z and T", "2024-02-29T23:59:59.123Z", ColumnKind::Timestamp, BoundCell::Text,
       "2024-02-29 23:59:59.123"},
      {"TIMESTAMP at -0800", "2024-02-28 20:00:00-0800", ColumnKind::Timestamp, BoundCell::Text, "2024-02-29 04:00:00"},
      {"TIMESTAMP without zone", "2000-01-01 00:00:00", ColumnKind::Timestamp, BoundCell::Text, "2000-01-01 00:00:00"},
      {"offset text in a DATETIME", "2000-01-01 00:00:00+05:30", ColumnKind::Plain, BoundCell::Text,
       "2000-01-01 00:00:00+05:30"},
      // The grid shows the zero year as 0; the text "0" is the year 2000
      // to the server, "0000" the zero year.
      {"YEAR 0 as a number", 0, ColumnKind::Year, BoundCell::Text, "0000"},
      {"YEAR 0 typed", "0", ColumnKind::Year, BoundCell::Text, "0000"},
      {"YEAR 0000 typed", "0000", ColumnKind::Year, BoundCell::Text, "0000"},
      {"YEAR 2024", 2024, ColumnKind::Year, BoundCell::Text, "2024"},
      {"YEAR 00 typed", "00", ColumnKind::Year, BoundCell::Text, "00"},
      {"0 in an integer column", 0, ColumnKind::Plain, BoundCell::Text, "0"},
  };
  for (const auto& c : cases) {
    // What fits no special rule is bound as the text it came as, so the server judges it: a BIT
    // past 64 bits, or 2 in a BOOLEAN column. Decimals also go as text, since a double could not
    // hold 35 digits before the point and 30 after it.
    BoundCell b = bind_cell(c.value, c.kind, "col");
    EXPECT_EQ(b.kind, c.bound) << c.what;
    // An integer is held in a member of its own, and the other kinds are read through text(),
    // which is expected to be empty for NULL.
    if (b.kind == BoundCell::Integer) {
      EXPECT_EQ(std::to_string(b.integer), c.text) << c.what;
    } else {
      EXPECT_EQ(std::string(b.text()), c.text) << c.what;
    }
  }
}

// The refusal comes while binding, before a statement is run. A sign, a point or an exponent
// without digits is not a number, nor are a decimal comma or hex, whereas blanks around a number
// are accepted, as " +1.5e3 " shows above.
TEST(MysqlBinding, ADecimalColumnRefusesATextThatIsNoNumber) {
  for (const char* bad : {"abc", "", "-", "1,5", "0x10", "1e", ". "}) {
    try {
      bind_cell(json::Value(bad), ColumnKind::Decimal, "price");
      ADD_FAILURE() << bad;
    } catch (const DbError& e) {
      // The message repeats the text exactly as typed, blanks included, and names the column, so
      // in a row of many values the wrong one can be found.
      EXPECT_EQ(e.message(), std::string("Column `price` holds decimal numbers: \"") + bad + "\" is not a number");
    }
  }
}

// The bare type is not enough for tinyint: only the full column type shows the (1) that makes it
// BOOLEAN, with or without unsigned. The type is matched in any case. Datetime has to stay Plain,
// as the Timestamp rule would shift its value by an offset.
TEST(MysqlBinding, ColumnKindsFromTheCatalog) {
  const std::tuple<const char*, const char*, ColumnKind> cases[] = {
      {"varbinary", "varbinary(8)", ColumnKind::Bytes},
      {"LONGBLOB", "longblob", ColumnKind::Bytes},
      {"bit", "bit(64)", ColumnKind::Bit},
      {"tinyint", "tinyint(1)", ColumnKind::Boolean},
      {"tinyint", "tinyint(1) unsigned", ColumnKind::Boolean},
      {"tinyint", "tinyint(4)", ColumnKind::Plain},
      {"decimal", "decimal(65,30)", ColumnKind::Decimal},
      {"timestamp", "timestamp(6)", ColumnKind::Timestamp},
      {"datetime", "datetime(6)", ColumnKind::Plain},
      {"year", "year(4)", ColumnKind::Year},
      {"varchar", "varchar(10)", ColumnKind::Plain},
  };
  for (const auto& [data_type, column_type, kind] : cases) {
    EXPECT_EQ(column_kind(data_type, column_type), kind) << column_type;
  }
}

// Rows are grouped by name, and the groups are put in byte order, where capitals come before small
// letters: Idx_B, PRIMARY, ft, idx_created, u_email. An order that ignores case would put ft
// first. The indexes checked by number below depend on this.
TEST(MysqlIndexes, GroupsIndexesAndKeysInByteOrderOfNames) {
  ColumnMeta non_unique = named("NON_UNIQUE", 0, MYSQL_TYPE_LONGLONG);
  Rows idx = rows({named("INDEX_NAME"), non_unique, named("COLUMN_NAME"), named("INDEX_TYPE")},
                  {{"PRIMARY", "0", "a", "BTREE"},
                   {"PRIMARY", "0", "b", "BTREE"},
                   {"u_email", "0", "email", "BTREE"},
                   {"idx_created", "1", "created", "BTREE"},
                   {"Idx_B", "1", "b", "HASH"},
                   {"Idx_B", "0", "a", "BTREE"},
                   {"ft", std::nullopt, "body", "FULLTEXT"}});
  Rows fk = rows({named("CONSTRAINT_NAME"), named("COLUMN_NAME"), named("REFERENCED_TABLE_NAME"),
                  named("REFERENCED_COLUMN_NAME"), named("UPDATE_RULE"), named("DELETE_RULE")},
                 {{"fk_p", "c1", "parent", "p1", "NO ACTION", "CASCADE"},
                  {"fk_p", "c2", "other", "p2", "X", "Y"},
                  {"FK_a", "d", "t", "id", std::nullopt, "SET NULL"}});
  TableIndexes r = index_listing(idx, fk);
  std::vector<std::string> names;
  for (auto& i : r.indexes) names.push_back(i.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Idx_B", "PRIMARY", "ft", "idx_created", "u_email"}));
  // The two rows of Idx_B disagree on uniqueness and method, and the later one does not overwrite
  // INDEX and HASH.
  EXPECT_EQ(r.indexes[0].indexType, "INDEX");  // the first row decides
  EXPECT_EQ(r.indexes[0].method, "HASH");
  // Columns keep the order of the rows and are not sorted, because the order of columns is part of
  // what an index is.
  EXPECT_EQ(r.indexes[0].columns, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(r.indexes[1].indexType, "PRIMARY");
  EXPECT_EQ(r.indexes[1].columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.indexes[2].indexType, "INDEX");  // unreadable NON_UNIQUE counts as not unique
  EXPECT_EQ(r.indexes[2].method, "FULLTEXT");
  EXPECT_EQ(r.indexes[4].indexType, "UNIQUE");
  ASSERT_EQ(r.foreignKeys.size(), 2u);
  EXPECT_EQ(r.foreignKeys[0].name, "FK_a");
  // The update rule of this key is NULL, and RESTRICT stands in for it, so a reader of the listing
  // finds a rule in any case.
  EXPECT_EQ(r.foreignKeys[0].onUpdate, "RESTRICT");
  EXPECT_EQ(r.foreignKeys[0].onDelete, "SET NULL");
  EXPECT_EQ(r.foreignKeys[1].columns, (std::vector<std::string>{"c1", "c2"}));
  // Own and referenced columns are parallel lists: c1 refers to p1 and c2 to p2. Both grow by one
  // entry with each row of the key, while the table and the rules stay those of the first row,
  // "parent" and CASCADE.
  EXPECT_EQ(r.foreignKeys[1].referencedColumns, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(r.foreignKeys[1].referencedTable, "parent");
  EXPECT_EQ(r.foreignKeys[1].onDelete, "CASCADE");
}

// No mode and an empty one both leave the choice to the client library. The names are read in any
// case, and the two parts of a verify mode may be joined by an underscore or a dash. An unknown
// word throws, so a mistyped mode ends in an error and not in a connection with other protection
// than the user chose.
TEST(MysqlSslMode, ReadsTheSavedModes) {
  EXPECT_EQ(parse_ssl_mode(std::nullopt), SslMode::LibraryDefault);
  EXPECT_EQ(parse_ssl_mode(std::string("")), SslMode::LibraryDefault);
  EXPECT_EQ(parse_ssl_mode(std::string("disabled")), SslMode::Disabled);
  EXPECT_EQ(parse_ssl_mode(std::string("Preferred")), SslMode::Preferred);
  EXPECT_EQ(parse_ssl_mode(std::string("REQUIRED")), SslMode::Required);
  EXPECT_EQ(parse_ssl_mode(std::string("verify_ca")), SslMode::VerifyCa);
  EXPECT_EQ(parse_ssl_mode(std::string("verify-full")), SslMode::VerifyFull);
  EXPECT_THROW(parse_ssl_mode(std::string("sometimes")), DbError);
}

}  // namespace
}  // namespace tw::mysql
