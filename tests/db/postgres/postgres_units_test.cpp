// PostgreSQL pieces that need no server: the time texts of the cell
// decoder, the sslMode reading and the DDL statement builders.
#include <gtest/gtest.h>

#include "db/postgres/connection.hpp"
#include "db/postgres/ddl.hpp"
#include "db/postgres/decode.hpp"

namespace tw::postgres {
namespace {

TEST(PostgresDecode, TimeFractionsAreThreeOrSixDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"07:08:09", "07:08:09"},
      {"07:08:09.25", "07:08:09.250"},
      {"07:08:09.123", "07:08:09.123"},
      {"07:08:09.123456", "07:08:09.123456"},
      {"07:08:09.1234", "07:08:09.123400"},
      {"24:00:00", "24:00:00"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalise_time(in), want) << in;
}

TEST(PostgresDecode, TimestamptzIsWrittenInUtcWhateverTheOffset) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-05-01 12:00:00.25+00", "2024-05-01T12:00:00.250+00:00"},
      {"2024-05-01 14:00:00.25+02", "2024-05-01T12:00:00.250+00:00"},
      {"2024-01-01 01:30:00+05:30", "2023-12-31T20:00:00+00:00"},
      {"2024-02-28 23:00:00-03", "2024-02-29T02:00:00+00:00"},
      {"1900-01-01 00:00:00+00:09:21", "1899-12-31T23:50:39+00:00"},
      {"infinity", "infinity"},
      {"0044-03-15 12:00:00+00 BC", "0044-03-15 12:00:00+00 BC"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(timestamptz_to_utc(in), want) << in;
}

TEST(PostgresDecode, CellsByKind) {
  struct Case {
    CellKind kind;
    const char* text;
    const char* json;
  };
  const Case cases[] = {
      {CellKind::Bool, "t", "true"},
      {CellKind::Bool, "f", "false"},
      {CellKind::Integer, "-9223372036854775808", "-9223372036854775808"},
      {CellKind::Float, "0.1", "0.1"},
      {CellKind::Float, "NaN", "null"},
      {CellKind::Float, "-Infinity", "null"},
      {CellKind::Numeric, "12.50", "\"12.50\""},
      {CellKind::Bytea, "\\x00abff", "\"0x00abff\""},
      {CellKind::Bytea, "\\x", "\"0x\""},
      {CellKind::Json, "{\"a\": [1, 2]}", "{\"a\": [1, 2]}"},
      {CellKind::TimeTz, "07:08:09.5+02", "\"07:08:09.500\""},
      {CellKind::Timestamp, "2024-05-01 12:00:00.25", "\"2024-05-01 12:00:00.250\""},
      {CellKind::Text, "say \"hi\"", "\"say \\\"hi\\\"\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_cell(out, c.kind, c.text);
    EXPECT_EQ(out, c.json) << c.text;
  }
}

TEST(PostgresConnect, SslModesMapToLibpqNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"disable", "disable"},     {"Disabled", "disable"},        {"preferred", "prefer"}, {"REQUIRE", "require"},
      {"verify_ca", "verify-ca"}, {"verify-full", "verify-full"}, {"allow", "allow"},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(parse_ssl_mode(std::string(in)), std::optional<std::string>(want)) << in;
  EXPECT_EQ(parse_ssl_mode(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_ssl_mode(std::string("")), std::nullopt);
  EXPECT_THROW(parse_ssl_mode(std::string("sometimes")), DbError);
}

TableColumn col(std::string name, std::string type, bool pk = false) {
  TableColumn c;
  c.name = std::move(name);
  c.dataType = std::move(type);
  c.isPrimaryKey = pk;
  c.isNullable = !pk;
  c.originalName = c.name;
  return c;
}

TEST(PostgresDdl, CreateTableWritesSerialLengthsKeysAndComments) {
  TableDefinition def;
  def.name = "t\"x";
  def.schema = "sales";
  def.comment = "it's";
  TableColumn id = col("id", "integer", true);
  id.isAutoIncrement = true;
  id.length = "32";
  id.defaultValue = "0";
  TableColumn name = col("name", "varchar");
  name.length = "100";
  name.defaultValue = "'x'";
  name.comment = "the name";
  TableColumn zero = col("z", "numeric");
  zero.length = "0";
  def.columns = {id, name, zero};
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
  new_def.columns[1].name = "amount";
  new_def.columns[1].isPrimaryKey = true;
  new_def.columns[1].isNullable = false;
  AlterFacts facts;
  facts.primary_key_known = true;
  facts.primary_key_constraint = "orders_custom_pk";
  EXPECT_EQ(alter_table_statements(old_def, new_def, facts),
            (std::vector<std::string>{
                "ALTER TABLE \"public\".\"orders\" DROP CONSTRAINT IF EXISTS \"orders_custom_pk\"",
                "ALTER TABLE \"public\".\"orders\" RENAME COLUMN \"qty\" TO \"amount\"",
                "ALTER TABLE \"public\".\"orders\" ALTER COLUMN \"amount\" SET NOT NULL",
                "ALTER TABLE \"public\".\"orders\" ADD PRIMARY KEY (\"id\", \"amount\")",
            }));
  EXPECT_TRUE(alter_table_statements(old_def, old_def, facts).empty());
}

TEST(PostgresDdl, SwappedNamesMoveThroughFreeNames) {
  TableDefinition old_def;
  old_def.name = "t";
  old_def.columns = {col("a", "text"), col("b", "text")};
  TableDefinition new_def = old_def;
  new_def.columns[0].name = "b";
  new_def.columns[1].name = "a";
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
  EXPECT_EQ(alter_table_statements(old_def, new_def, AlterFacts{}),
            (std::vector<std::string>{
                "CREATE SEQUENCE IF NOT EXISTS \"s\".\"t_id_seq\"",
                "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"id\" SET DEFAULT nextval('\"s\".\"t_id_seq\"'::regclass)",
                "ALTER SEQUENCE \"s\".\"t_id_seq\" OWNED BY \"s\".\"t\".\"id\"",
                "SELECT setval('\"s\".\"t_id_seq\"'::regclass, COALESCE((SELECT max(\"id\") FROM \"s\".\"t\"), 0) + 1, "
                "false)",
            }));
}

}  // namespace
}  // namespace tw::postgres
