// The SQL Server driver's text builders, without a server: names and
// literals, type mapping and length checks, CREATE and ALTER TABLE, and
// the module source query and save statements.
#include <gtest/gtest.h>

#include "db/driver.hpp"
#include "db/sqlserver/ddl.hpp"
#include "db/sqlserver/literals.hpp"
#include "db/sqlserver/module_text.hpp"

namespace tw::sqlserver {
namespace {

// Calls the text builders directly and compares the whole string they return, so one changed blank
// or bracket in the generated T-SQL fails a test. Most tests walk a local table of cases and print
// the input of the case that failed. The ALTER tests build an old and a new definition with two
// small helpers and compare the list of statements in order, since a rename or a drop in the wrong
// place would break the statements after it. Input that must be refused is expected to throw
// DbError. The tests share no state and can run in any order.
TEST(SqlServerText, QuotesNamesAndTableReferences) {
  EXPECT_EQ(quote_ident("a]b"), "[a]]b]");
  // An opening bracket and a quote mean nothing special inside brackets, so both stay single here.
  // The quote is doubled later, when the name goes into a string literal.
  EXPECT_EQ(quote_ident("x[y'z"), "[x[y'z]");
  EXPECT_EQ(table_ref("t", std::nullopt, std::nullopt), "[dbo].[t]");
  EXPECT_EQ(table_ref("t", std::string("c"), std::string("s")), "[c].[s].[t]");
  // A schema that is present but empty is not replaced by dbo; the fallback is for nullopt alone.
  EXPECT_EQ(table_ref("x]y", std::nullopt, std::string("")), "[].[x]]y]");
}

// Strings, arrays and objects become N'...' with each inner quote doubled, so a value such as x');
// DROP TABLE t; -- stays inside its literal. Arrays and objects are quoted as their JSON text.
// T-SQL has no boolean literal, hence 1 and 0.
TEST(SqlServerText, WritesEachJsonValueAsItsLiteral) {
  struct Case {
    const char* json;
    const char* literal;
  } cases[] = {
      {"null", "NULL"},
      {"true", "1"},
      {"false", "0"},
      {"2", "2"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"2.0", "2.0"},
      {"1e300", "1e+300"},
      {"1.5e-7", "1.5e-7"},
      {"0.001234", "0.001234"},
      {"100000000000000000000", "1e+20"},
      {R"("O'Brien")", "N'O''Brien'"},
      {R"("x'); DROP TABLE t; --")", "N'x''); DROP TABLE t; --'"},
      {"[1,2]", "N'[1,2]'"},
      {R"({"a":"it's"})", R"(N'{"a":"it''s"}')"},
  };
  // The text is parsed first, so the expected literal shows how the parsed number is written back:
  // 1e300 gains a plus sign, and 100000000000000000000, too big for 64 bits, comes back as the
  // float 1e+20, while the largest unsigned 64-bit value keeps all its digits.
  for (const auto& c : cases) EXPECT_EQ(literal(json::parse(c.json)), c.literal) << c.json;
}

// T-SQL reads "1e+21" as a float, which a text column stores with six
// digits, and "-0.0" as a decimal without the sign: into a text column a
// float goes as its JSON text, into a decimal one in plain digits.
TEST(SqlServerText, WritesAFloatWithItsDigitsForItsColumnsKind) {
  // Names and types are added in mixed case and looked up in another: "T" is found as "t", "v" as
  // "V", and "VARCHAR" counts as text. A column that was not added, "none", gets the plain
  // literal.
  ColumnKinds kinds;
  kinds.add("T", "nvarchar");
  kinds.add("v", "VARCHAR");
  kinds.add("d", "decimal");
  kinds.add("m", "money");
  kinds.add("f", "float");
  kinds.add("b", "varbinary");
  struct Case {
    const char* column;
    const char* json;
    const char* literal;
  } cases[] = {
      {"t", "1.2345678901234568e+25", "N'1.2345678901234568e+25'"},
      {"t", "-0.0", "N'-0.0'"},
      {"V", "0.30000000000000004", "N'0.30000000000000004'"},
      {"t", "7", "7"},
      {"t", "123456789012345678", "123456789012345678"},
      {"d", "1.5e-7", "0.00000015"},
      {"d", "-1.25e+3", "-1250.0"},
      {"d", "1e21", "1000000000000000000000"},
      {"d", "0.30000000000000004", "0.30000000000000004"},
      // Past the 38 digits of a decimal literal: left to the float.
      {"d", "1e-300", "1e-300"},
      {"d", "1e+38", "1e+38"},
      {"m", "1.5e-6", "0.0000015"},
      {"f", "1e21", "1e+21"},
      {"b", "2.5", "2.5"},
      {"none", "1e21", "1e+21"},
  };
  // Integers stay unquoted even for a text column, as they lose no digits there. For a decimal
  // column just the exponent form is rewritten: 1e21 becomes 22 plain digits, while -1.25e+3 is
  // already written as -1250.0 once parsed.
  for (const auto& c : cases) {
    EXPECT_EQ(column_literal(json::parse(c.json), c.column, kinds), c.literal) << c.column << " " << c.json;
  }
  // A key is compared with the same literal that was stored; a bare 1e+21 would be compared as a
  // float, not as the column's text.
  EXPECT_EQ(key_condition("t", json::parse("1e21"), kinds), "[t] = N'1e+21'");
}

// The exponent moves the decimal point through the digits: 1.5e-7 is 15 with eight decimals,
// 0.00000015, and 1.234e2 is 123.4. A point left with nothing after it is dropped, as in -1250.
TEST(SqlServerText, PlainDigitsOfANumberInExponentForm) {
  struct Case {
    const char* number;
    // The limit is 38 digits, counting decimals: 1e+37 needs exactly 38 and is written out, 1e+38
    // needs 39, and 1.5e-38 needs 39 decimals. Those give nullopt, as do malformed exponents and a
    // number without one, where there is nothing to expand.
    std::optional<std::string> plain;
  } cases[] = {
      {"1.5e-7", "0.00000015"},
      {"1e+21", "1000000000000000000000"},
      {"-1.25E+3", "-1250"},
      {"2.5e0", "2.5"},
      {"1.234e2", "123.4"},
      {"9.99e-1", "0.999"},
      {"1e+37", std::string("1") + std::string(37, '0')},
      {"1e+38", std::nullopt},
      {"1.5e-38", std::nullopt},
      {"2.5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+1x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_digits(c.number), c.plain) << c.number;
}

// In SQL a comparison with = NULL does not match a NULL row, so a null key needs its own form. In
// [k]]] the first two brackets are the name's own, doubled, and the third closes it.
TEST(SqlServerText, KeyConditionOfNullIsAnIsNullTest) {
  EXPECT_EQ(key_condition("id", json::parse("5")), "[id] = 5");
  EXPECT_EQ(key_condition("k]", json::parse("null")), "[k]]] IS NULL");
}

// Known names match in any letter case and give a fixed spelling; a length that the target type
// does not take is dropped, as with int 11 and blob 16. Unknown names pass through as typed. The
// name must match as a whole, so "varchar " with its blank and "nvarchar(50)" count as unknown.
TEST(SqlServerText, MapsPortableTypes) {
  struct Case {
    const char* type;
    std::optional<std::string> length;
    const char* mapped;
  } cases[] = {
      {"varchar", std::nullopt, "NVARCHAR(255)"},
      {"varchar", "max", "NVARCHAR(MAX)"},
      {"string", "-1", "NVARCHAR(MAX)"},
      {"decimal", "10,4", "DECIMAL(10,4)"},
      {"char", std::nullopt, "NCHAR(1)"},
      {"int", "11", "INT"},
      {"Boolean", std::nullopt, "BIT"},
      {"timestamp", std::nullopt, "DATETIME2"},
      {"blob", "16", "VARBINARY(MAX)"},
      {"uniqueidentifier", std::nullopt, "UNIQUEIDENTIFIER"},
      {"geography", "5", "geography"},
      {"nvarchar(50)", std::nullopt, "nvarchar(50)"},
      {"varchar ", std::nullopt, "varchar "},
  };
  for (const auto& c : cases) EXPECT_EQ(map_type(c.type, c.length), c.mapped) << c.type;
}

// The length is pasted into the statement without quotes, so its form is checked before use.
TEST(SqlServerText, RefusesLengthsThatAreNotNumbersOrMax) {
  // An empty length is refused, unlike a missing one, which takes the default. The blank in "10,
  // 2" is enough to refuse it, and -2 fails although -1 stands for max.
  for (const char* bad : {"", "10)", "1); DROP TABLE t; --", "10, 2", "1,2,3", "ma x", "-2", "1e3"}) {
    EXPECT_THROW(map_type("varchar", std::string(bad), "c"), DbError) << bad;
    EXPECT_THROW(map_type("decimal", std::string(bad), "c"), DbError) << bad;
  }
  // The message has to name the column and show the bad length, because a table may have many
  // columns. GTEST_FAIL returns from the test if nothing was thrown.
  try {
    map_type("text", std::string("9)"), "name");
    GTEST_FAIL();
  } catch (const DbError& e) {
    EXPECT_EQ(e.message(), "Invalid length \"9)\" for column \"name\": expected digits, digits,digits or max");
  }
  EXPECT_EQ(map_type("decimal", std::string("12"), "c"), "DECIMAL(12)");
  EXPECT_EQ(map_type("text", std::string("MaX"), "c"), "NVARCHAR(MAX)");
}

// Builds a column as if it had been loaded from the server: its former name equals its name, so an
// ALTER pairs it with the old column even after a test changes the name.
TableColumn col(std::string name, std::string type, std::optional<std::string> length = std::nullopt,
                bool nullable = true) {
  TableColumn c;
  c.name = std::move(name);
  c.dataType = std::move(type);
  c.length = std::move(length);
  c.isNullable = nullable;
  // Copied from c.name because the name parameter has already been moved from.
  c.originalName = c.name;
  return c;
}

// The schema is left unset, which is why the expected statements say [dbo].
TableDefinition table(std::vector<TableColumn> columns, std::string name = "t") {
  TableDefinition d;
  d.name = std::move(name);
  d.columns = std::move(columns);
  return d;
}

// The key goes on a line of its own after the columns, in a form that also fits a key of several
// columns. Within a column the order is type, IDENTITY, nullability, default.
TEST(SqlServerText, CreatesATableWithIdentityDefaultAndKey) {
  TableColumn id = col("id", "INT", std::nullopt, false);
  id.isAutoIncrement = true;
  id.isPrimaryKey = true;
  TableColumn name = col("name", "TEXT", "50");
  // The default is SQL text and is copied as it stands, so the quotes belong to the value.
  name.defaultValue = "'x'";
  EXPECT_EQ(create_table_sql(table({id, name})),
            "CREATE TABLE [dbo].[t] (\n    [id] INT IDENTITY(1,1) NOT NULL,\n    [name] NVARCHAR(50) NULL DEFAULT "
            "'x',\n    PRIMARY KEY ([id])\n)");
}

// ALTER COLUMN has to restate the type. Sending it through the portable mapping would turn
// varchar(50) into NVARCHAR(50), or datetime into DATETIME2, and convert stored data when just the
// nullability was edited.
TEST(SqlServerText, AlterKeepsTheServerTypeWhenOnlyNullabilityChanges) {
  struct Case {
    TableColumn old_col;
    const char* statement;
  } cases[] = {
      {col("a", "varchar", "50"), "ALTER TABLE [dbo].[t] ALTER COLUMN [a] varchar(50) NOT NULL"},
      {col("a", "datetime"), "ALTER TABLE [dbo].[t] ALTER COLUMN [a] datetime NOT NULL"},
      {col("a", "nvarchar", "MAX"), "ALTER TABLE [dbo].[t] ALTER COLUMN [a] nvarchar(MAX) NOT NULL"},
      {col("a", "decimal", "10,2"), "ALTER TABLE [dbo].[t] ALTER COLUMN [a] decimal(10,2) NOT NULL"},
  };
  for (const auto& c : cases) {
    // A copy, so that nullability is the one difference between the two definitions.
    TableColumn now = c.old_col;
    now.isNullable = false;
    EXPECT_EQ(alter_table_sql(table({c.old_col}), table({now})), std::vector<std::string>{c.statement})
        << c.old_col.dataType;
  }
}

TEST(SqlServerText, AlterChangesTheDefaultWithoutTouchingTheType) {
  TableColumn old_col = col("a", "varchar", "20");
  old_col.defaultValue = "('x')";
  TableColumn now = old_col;
  now.defaultValue = "'y'";
  auto sql = alter_table_sql(table({old_col}), table({now}));
  // Stops the test here on a wrong count, since the next lines index the list. Two statements also
  // mean that no ALTER COLUMN was added.
  ASSERT_EQ(sql.size(), 2u);
  // A default is a constraint in SQL Server and a column holds one at most, so the old one goes
  // before the new one is added.
  EXPECT_EQ(sql[0], drop_default_script("[dbo].[t]", "a"));
  EXPECT_EQ(sql[1], "ALTER TABLE [dbo].[t] ADD DEFAULT 'y' FOR [a]");
}

// The first argument of sp_rename is a bracketed reference inside a string, so old't has its quote
// doubled. The new name is plain text without brackets: N'new]t' would otherwise gain brackets as
// part of the name. The table is renamed first, so the column statement already refers to
// [new]]t].
TEST(SqlServerText, AlterRenamesTablesAndColumnsInsteadOfDroppingThem) {
  TableDefinition before = table({col("id", "int"), col("note", "nvarchar", "100")}, "old't");
  TableDefinition after = before;
  after.name = "new]t";
  // The former name is still "note", which makes this a rename.
  after.columns[1].name = "memo";
  auto sql = alter_table_sql(before, after);
  EXPECT_EQ(sql, (std::vector<std::string>{"EXEC sp_rename N'[dbo].[old''t]', N'new]t'",
                                           "EXEC sp_rename N'[dbo].[new]]t].[note]', N'memo', N'COLUMN'"}));
}

TEST(SqlServerText, AlterWithoutTheLoadedNameIsADropAndAnAdd) {
  TableDefinition before = table({col("id", "int"), col("note", "nvarchar", "100")});
  TableDefinition after = before;
  after.columns[1] = col("memo", "text", "100");
  // With no former name and no old column called memo, nothing pairs the two. As an added column
  // it also gets the mapped type, NVARCHAR(100).
  after.columns[1].originalName.reset();
  EXPECT_EQ(alter_table_sql(before, after),
            (std::vector<std::string>{"ALTER TABLE [dbo].[t] DROP COLUMN [note]",
                                      "ALTER TABLE [dbo].[t] ADD [memo] NVARCHAR(100) NULL"}));
}

// Columns are matched by the editor's former names first, then by name:
// a column renamed away keeps its data even when a new column takes its old
// name ahead of it, and two columns that swap names pass through free ones.
TEST(SqlServerText, AlterRenamesByFormerNamesAndMovesOutOfTheWay) {
  // A column the user has just added: no former name to match.
  auto fresh = [](std::string name, std::string type) {
    TableColumn c = col(std::move(name), std::move(type));
    c.originalName.reset();
    return c;
  };
  // A column that was loaded as one name and now carries another.
  auto renamed = [](std::string from, std::string to, std::string type) {
    TableColumn c = col(std::move(to), std::move(type));
    c.originalName = std::move(from);
    return c;
  };
  struct Case {
    const char* what;
    std::vector<TableColumn> old_columns, new_columns;
    std::vector<std::string> statements;
  } cases[] = {
      {"b renamed to c while a new b comes first",
       {col("a", "int"), col("b", "int")},
       {col("a", "int"), fresh("b", "int"), renamed("b", "c", "int")},
       {"EXEC sp_rename N'[dbo].[t].[b]', N'c', N'COLUMN'", "ALTER TABLE [dbo].[t] ADD [b] INT NULL"}},
      {"b renamed to c while a new b comes after it",
       {col("a", "int"), col("b", "int")},
       {col("a", "int"), renamed("b", "c", "int"), fresh("b", "int")},
       {"EXEC sp_rename N'[dbo].[t].[b]', N'c', N'COLUMN'", "ALTER TABLE [dbo].[t] ADD [b] INT NULL"}},
      {"two columns swap names",
       {col("a", "int"), col("b", "int")},
       {renamed("a", "b", "int"), renamed("b", "a", "int")},
       {"EXEC sp_rename N'[dbo].[t].[a]', N'_tw_moved_1', N'COLUMN'",
        "EXEC sp_rename N'[dbo].[t].[b]', N'_tw_moved_2', N'COLUMN'",
        "EXEC sp_rename N'[dbo].[t].[_tw_moved_1]', N'b', N'COLUMN'",
        "EXEC sp_rename N'[dbo].[t].[_tw_moved_2]', N'a', N'COLUMN'"}},
  };
  // The first two cases expect the same statements, so the position in the new list does not
  // matter: b must become c before a new b can be added. In the swap neither a nor b is free, so
  // both move to numbered names first and then to their targets.
  for (const auto& c : cases) {
    EXPECT_EQ(alter_table_sql(table(c.old_columns), table(c.new_columns)), c.statements) << c.what;
  }
}

TEST(SqlServerText, AlterRefusesChangesItCannotApply) {
  TableDefinition before = table({col("id", "int")});
  TableDefinition identity = before;
  // ALTER COLUMN cannot turn an existing column into an identity column, so the change is refused,
  // not skipped in silence.
  identity.columns[0].isAutoIncrement = true;
  EXPECT_THROW(alter_table_sql(before, identity), DbError);
  TableDefinition moved = before;
  // The old definition has no schema, so naming one would mean moving the table.
  moved.schema = "sales";
  EXPECT_THROW(alter_table_sql(before, moved), DbError);
  TableDefinition bad_length = before;
  bad_length.columns.push_back(col("x", "varchar", "5) DROP TABLE t --"));
  // Makes it an added column, to show that the length check also covers that path.
  bad_length.columns.back().originalName.reset();
  EXPECT_THROW(alter_table_sql(before, bad_length), DbError);
}

TEST(SqlServerText, AlterEqualOrEquivalentDefinitionsGiveNoStatements) {
  TableDefinition before = table({col("id", "int"), col("v", "varchar", "10")});
  EXPECT_TRUE(alter_table_sql(before, before).empty());
  TableDefinition renamed_type = before;
  // INTEGER and int map to the same type, so the two spellings must not cause an ALTER COLUMN.
  renamed_type.columns[0].dataType = "INTEGER";
  EXPECT_TRUE(alter_table_sql(before, renamed_type).empty());
}

TEST(SqlServerText, AlterKeyChangesDropTheOldKeyAndAddTheNew) {
  TableColumn id = col("id", "int", std::nullopt, false);
  id.isPrimaryKey = true;
  TableColumn code = col("code", "int", std::nullopt, false);
  TableDefinition before = table({id, code});
  TableDefinition after = before;
  // A key cannot be extended in place. The old one is dropped and the new one lists all key
  // columns, [id] included, in table order.
  after.columns[1].isPrimaryKey = true;
  EXPECT_EQ(alter_table_sql(before, after),
            (std::vector<std::string>{drop_primary_key_script("t", "[dbo].[t]"),
                                      "ALTER TABLE [dbo].[t] ADD PRIMARY KEY ([id], [code])"}));
  // With no key column left, the drop stands alone; an ADD PRIMARY KEY with an empty list would be
  // invalid.
  TableDefinition none = before;
  none.columns[0].isPrimaryKey = false;
  EXPECT_EQ(alter_table_sql(before, none), std::vector<std::string>{drop_primary_key_script("t", "[dbo].[t]")});
  // The constraint's name is looked up at run time, and the IF skips the drop when there is no
  // key. The variable is named after the table with other characters as underscores, so a'b] gives
  // @pk_a_b_. The reference sits inside string literals and has its quote doubled, and REPLACE
  // doubles any ] in the constraint name.
  EXPECT_EQ(drop_primary_key_script("a'b]", "[dbo].[a'b]]]"),
            "DECLARE @pk_a_b_ NVARCHAR(256) = (SELECT TOP 1 name FROM sys.key_constraints WHERE type = 'PK' AND "
            "parent_object_id = OBJECT_ID(N'[dbo].[a''b]]]')); IF @pk_a_b_ IS NOT NULL EXEC(N'ALTER TABLE "
            "[dbo].[a''b]]] DROP CONSTRAINT [' + REPLACE(@pk_a_b_, N']', N']]') + N']')");
}

// OBJECT_ID parses the name in its string, so each part is bracketed first and quotes are doubled
// after. Without brackets, s.x would be read as two parts.
TEST(SqlServerText, ModuleSourceQueryQuotesTheTwoPartName) {
  EXPECT_EQ(module_source_query("dbo", "p"), "SELECT OBJECT_DEFINITION(OBJECT_ID(N'[dbo].[p]')) as Definition");
  EXPECT_EQ(module_source_query("s.x", "it's]"),
            "SELECT OBJECT_DEFINITION(OBJECT_ID(N'[s.x].[it''s]]]')) as Definition");
}

TEST(SqlServerText, SaveStatementsBecomeCreateOrAlter) {
  // Fills in the routine named p, so a case needs just its text; type and schema are given where
  // they matter.
  auto routine = [](std::string text, std::string type = "procedure", std::optional<std::string> schema = {}) {
    return routine_save_statement(RoutineDefinition{"p", std::move(type), std::move(text), std::nullopt, schema});
  };
  struct Case {
    const char* text;
    const char* statement;
  } cases[] = {
      {"  create procedure p AS SELECT 1\n", "create OR ALTER procedure p AS SELECT 1"},
      {"Create Or Alter PROC p AS SELECT 1", "Create Or Alter PROC p AS SELECT 1"},
      // Two blanks, a line break or a comment between the words: still one OR ALTER.
      {"CREATE  OR ALTER PROC p AS SELECT 1", "CREATE  OR ALTER PROC p AS SELECT 1"},
      {"CREATE\nPROC p AS SELECT 1", "CREATE OR ALTER\nPROC p AS SELECT 1"},
      {"CREATE /* x */ OR\n-- y\nALTER PROC p AS SELECT 1", "CREATE /* x */ OR\n-- y\nALTER PROC p AS SELECT 1"},
      {"CREATE  PROCEDURE p AS SELECT 1", "CREATE OR ALTER  PROCEDURE p AS SELECT 1"},
      // A header comment stays where it is, before the CREATE.
      {"-- header\nCREATE PROCEDURE p AS SELECT 1", "-- header\nCREATE OR ALTER PROCEDURE p AS SELECT 1"},
      {"/* a /* nested */ header */ CREATE PROC p AS SELECT 1",
       "/* a /* nested */ header */ CREATE OR ALTER PROC p AS SELECT 1"},
      // Not a CREATE: the text is the body; CREATED is another word.
      {"-- c\nSELECT 1", "CREATE OR ALTER PROCEDURE [dbo].[p] AS\n-- c\nSELECT 1"},
      {"CREATED_AT_SELECT 1", "CREATE OR ALTER PROCEDURE [dbo].[p] AS\nCREATED_AT_SELECT 1"},
      {"-- CREATE PROCEDURE x\nSELECT 1", "CREATE OR ALTER PROCEDURE [dbo].[p] AS\n-- CREATE PROCEDURE x\nSELECT 1"},
  };
  // OR ALTER goes directly after the first real CREATE, and the other words keep their case and
  // spacing: "CREATE\nPROC" becomes "CREATE OR ALTER\nPROC". A CREATE inside a comment does not
  // count, so that text is wrapped as a body, comment included.
  for (const auto& c : cases) EXPECT_EQ(routine(c.text), c.statement) << c.text;
  EXPECT_EQ(routine("SELECT 1", "procedure", "sales"), "CREATE OR ALTER PROCEDURE [sales].[p] AS\nSELECT 1");
  // The text has its own CREATE header, so the given type is not written.
  EXPECT_EQ(routine("-- c\nCREATE PROC p AS SELECT 1", "function"), "-- c\nCREATE OR ALTER PROC p AS SELECT 1");
  // When a body is wrapped, the type becomes a keyword and cannot be quoted, so an unknown one is
  // refused.
  EXPECT_THROW(routine("SELECT 1", "procedure [x] AS SELECT 1; DROP TABLE t; --"), DbError);
  // Views follow the same two paths: a bare SELECT gets a header with the quoted name, and a text
  // with its own CREATE keeps its name and leading comment.
  EXPECT_EQ(view_save_statement(ViewDefinition{"v]", "SELECT 1", std::nullopt, std::nullopt}),
            "CREATE OR ALTER VIEW [dbo].[v]]] AS\nSELECT 1");
  EXPECT_EQ(view_save_statement(ViewDefinition{"v", "-- h\nCREATE VIEW v AS SELECT 1", std::nullopt, std::nullopt}),
            "-- h\nCREATE OR ALTER VIEW v AS SELECT 1");
}

}  // namespace
}  // namespace tw::sqlserver
