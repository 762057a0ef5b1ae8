// Catalog listings, table definitions, routines and views on SQLite.
#include <gtest/gtest.h>

#include "sqlite_fixture.hpp"

namespace tw::test {
namespace {

// Checks what the SQLite driver reports about a schema, and that saving a view changes it
// correctly. Each test builds its schema with open_with, asks the driver through one of its
// catalog methods and compares the answer, often down to the order of its entries. The view test
// also writes through save_view and then selects from the view to see which definition is in
// force. Where a feature or an object is missing, the tests tell an empty answer apart from a
// thrown DbError.
TEST_F(SqliteFileTest, TableListKeepsUserTablesThatMerelyStartWithSqlite) {
  open_with(
      "CREATE TABLE a (x INTEGER PRIMARY KEY AUTOINCREMENT);"  // makes sqlite_sequence
      "CREATE TABLE sqliteData (x); CREATE TABLE SQLiteStuff (x); CREATE TABLE sqlite (x);"
      "CREATE VIEW v AS SELECT * FROM a; CREATE INDEX ix ON a(x);");
  QueryResult r = driver().get_table_list("main", std::nullopt, none_);
  EXPECT_EQ(r.columns, (std::vector<std::string>{"Name", "Type"}));
  EXPECT_EQ(r.columnTypes, (std::vector<std::string>{"TEXT", "NULL"}));
  // SQLite's own tables start with sqlite_, underscore included. In a LIKE pattern an unescaped
  // underscore matches any character, so 'sqlite_%' would hide sqliteData and SQLiteStuff too. The
  // rows follow the order of creation, and the view and the index are left out.
  EXPECT_EQ(r.rows.joined(), R"([{"Name":"a","Type":"table"},{"Name":"sqliteData","Type":"table"},)"
                             R"({"Name":"SQLiteStuff","Type":"table"},{"Name":"sqlite","Type":"table"}])");
  EXPECT_TRUE(r.primaryKeys.empty());
  EXPECT_EQ(r.tableName, std::nullopt);
}

TEST_F(SqliteFileTest, ObjectsListTablesAndViewsWithTheirColumns) {
  open_with(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20), raw);"
      "CREATE VIEW v AS SELECT name FROM t; CREATE INDEX ix ON t(name);"
      "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END;");
  auto objects = driver().get_objects(none_);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].name, "t");
  EXPECT_EQ(objects[0].objectType, "table");
  // A column declared without a type has an empty type text and is still listed.
  EXPECT_EQ(objects[0].columns, (std::vector<ColumnInfo>{{"id", "INTEGER"}, {"name", "VARCHAR(20)"}, {"raw", ""}}));
  EXPECT_EQ(objects[1].name, "v");
  EXPECT_EQ(objects[1].objectType, "view");
  // The view's column carries the type declared in the table it reads from. The index and the
  // trigger are not objects of this listing, hence the count of two.
  EXPECT_EQ(objects[1].columns, (std::vector<ColumnInfo>{{"name", "VARCHAR(20)"}}));
  EXPECT_EQ(objects[1].schema, std::nullopt);
  EXPECT_EQ(objects[1].parent, std::nullopt);
}

// The one-statement listing and the object-by-object one answer alike: a
// view whose table is gone fails the joined statement, and then only that
// view is listed without columns.
TEST_F(SqliteFileTest, ObjectsReadInOneStatementOrOneByOneAnswerAlike) {
  const std::string tables =
      "CREATE TABLE \"we`ird \"\"t\"\"\" (\"a b\" TEXT, `c``d` INT);"
      "CREATE TABLE SQLiteData (x REAL, y, z BLOB);"
      "CREATE TABLE many (c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12);";
  // These are the bare names: the doubled quotes in the SQL above stand for one character each,
  // and whatever reads the columns has to quote the names again correctly.
  const std::vector<ColumnInfo> weird = {{"a b", "TEXT"}, {"c`d", "INT"}};
  const std::vector<ColumnInfo> data = {{"x", "REAL"}, {"y", ""}, {"z", "BLOB"}};
  std::vector<ColumnInfo> many;
  // With twelve columns the order matters: sorted as text, c10 would come before c2, while the
  // listing must keep the declared order.
  for (int i = 1; i <= 12; ++i) many.push_back({"c" + std::to_string(i), ""});
  struct Case {
    const char* name;
    std::string more;  // after the tables
    bool broken;       // a view whose table is gone
  } cases[] = {
      {"one statement", "CREATE VIEW v AS SELECT x FROM SQLiteData;", false},
      {"object by object", "CREATE TABLE gone (x); CREATE VIEW v AS SELECT x FROM gone; DROP TABLE gone;", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The connection is closed before its file is removed, so the next case starts from an empty
    // database. Otherwise its CREATE TABLE statements would meet the tables of the case before.
    driver_.reset();
    std::filesystem::remove(path());
    // The table named after is created behind the view, so it shows that a broken view does not
    // cut the listing short.
    open_with(tables + c.more + "CREATE TABLE after (k INTEGER PRIMARY KEY);");
    auto objects = driver().get_objects(none_);
    ASSERT_EQ(objects.size(), 5u);
    std::vector<std::string> names, types;
    for (const auto& o : objects) {
      names.push_back(o.name);
      types.push_back(o.objectType);
      EXPECT_EQ(o.schema, std::nullopt);
      EXPECT_EQ(o.catalog, std::nullopt);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"we`ird \"t\"", "SQLiteData", "many", "v", "after"}));
    EXPECT_EQ(types, (std::vector<std::string>{"table", "table", "table", "view", "table"}));
    EXPECT_EQ(objects[0].columns, weird);
    EXPECT_EQ(objects[1].columns, data);
    EXPECT_EQ(objects[2].columns, many);
    // SQLite lets a table be dropped while a view still refers to it, so the view stays in the
    // schema but its columns cannot be resolved. They are then nullopt, meaning unknown, and not
    // an empty list.
    if (c.broken) {
      EXPECT_EQ(objects[3].columns, std::nullopt);
    } else {
      EXPECT_EQ(objects[3].columns, (std::vector<ColumnInfo>{{"x", "REAL"}}));
    }
    EXPECT_EQ(objects[4].columns, (std::vector<ColumnInfo>{{"k", "INTEGER"}}));
  }
}

TEST_F(SqliteFileTest, TableDefinitionSplitsTypesAndLengths) {
  open_with(
      "CREATE TABLE t (a INTEGER NOT NULL, b VARCHAR (255) DEFAULT 'x', c DECIMAL(10,2), d, "
      "PRIMARY KEY (b, a));");
  TableDefinition def = driver().get_table_definition("t", "main", std::nullopt, none_);
  EXPECT_EQ(def.name, "t");
  EXPECT_EQ(def.catalog, "main");
  EXPECT_EQ(def.schema, std::nullopt);
  ASSERT_EQ(def.columns.size(), 4u);
  auto col = [&](int i) { return def.columns[static_cast<std::size_t>(i)]; };
  // The declared type is split at its parenthesis: VARCHAR (255) gives VARCHAR and 255, without
  // the space between them. The length is text because DECIMAL(10,2) yields "10,2", which is no
  // single number.
  EXPECT_EQ(col(0).dataType, "INTEGER");
  EXPECT_EQ(col(0).length, std::nullopt);
  EXPECT_FALSE(col(0).isNullable);
  EXPECT_TRUE(col(0).isPrimaryKey);
  // An INTEGER column numbers itself in SQLite only when it is the whole primary key; here it
  // shares the key with b.
  EXPECT_FALSE(col(0).isAutoIncrement);
  EXPECT_EQ(col(1).dataType, "VARCHAR");
  EXPECT_EQ(col(1).length, "255");
  // The default is the SQL expression as written, quotes included, not the value it yields.
  EXPECT_EQ(col(1).defaultValue, "'x'");
  EXPECT_TRUE(col(1).isPrimaryKey);
  EXPECT_EQ(col(2).dataType, "DECIMAL");
  EXPECT_EQ(col(2).length, "10,2");
  EXPECT_EQ(col(3).dataType, "");
  EXPECT_TRUE(col(3).isNullable);
  // An unknown table gives a definition without columns, not an error.
  EXPECT_TRUE(driver().get_table_definition("nosuch", std::nullopt, std::nullopt, none_).columns.empty());
}

TEST_F(SqliteFileTest, RoutinesAreNotSupported) {
  open_with("CREATE TABLE t (a);");
  QueryResult r = driver().get_routine_list(std::nullopt, std::nullopt, none_);
  EXPECT_EQ(r.columns, (std::vector<std::string>{"Name", "Type"}));
  EXPECT_EQ(r.rows.joined(), "[]");
  // FAIL is reached only if the call does not throw, and it returns from the test. An exception of
  // another type would pass the handler and fail the test as well.
  try {
    driver().get_routine_definition("p", "PROCEDURE", std::nullopt, std::nullopt, none_);
    FAIL();
  } catch (const DbError& e) {
    EXPECT_EQ(std::string(e.what()), sqlite::kNoRoutines);
  }
  EXPECT_THROW(driver().save_routine(RoutineDefinition{"p", "PROCEDURE", "x", {}, {}}, none_), DbError);
}

TEST_F(SqliteFileTest, DefaultTableIndexesAreTwoEmptyLists) {
  open_with("CREATE TABLE t (a); CREATE INDEX ix ON t(a);");
  // The table does have an index, so an empty answer from this driver does not mean that a table
  // has none.
  EXPECT_EQ(driver().get_table_indexes("t", std::nullopt, std::nullopt, none_), TableIndexes{});
}

TEST_F(SqliteFileTest, ViewsRoundTripAndABadDefinitionKeepsTheOldView) {
  open_with("CREATE TABLE t (a, b); INSERT INTO t VALUES (1, 2); CREATE VIEW v AS SELECT a FROM t;");
  ViewDefinition v = driver().get_view_definition("v", "main", std::nullopt, none_);
  EXPECT_EQ(v.definition, "CREATE VIEW v AS SELECT a FROM t");
  EXPECT_EQ(v.catalog, "main");
  // The definition is a whole CREATE VIEW statement, which SQLite refuses while a view of that
  // name exists. Saving it unchanged therefore works only if the old view is replaced.
  driver().save_view(v, none_);
  EXPECT_EQ(driver().get_view_definition("v", std::nullopt, std::nullopt, none_).definition, v.definition);

  // SELEC is a syntax error, so the new view cannot be created. The old one must still answer
  // afterwards, which it could not if its removal outlasted the failed save.
  ViewDefinition bad{"v", "CREATE VIEW v AS SELEC b FROM t", {}, {}};
  EXPECT_THROW(driver().save_view(bad, none_), DbError);
  EXPECT_EQ(rows("SELECT * FROM v").dump(), R"([{"a":1}])");

  // The name field holds the bare w"q while the definition holds it quoted. The first save creates
  // the view and the second replaces it, which needs the bare name quoted properly to find the old
  // one.
  driver().save_view({"w\"q", "CREATE VIEW \"w\"\"q\" AS SELECT b FROM t", {}, {}}, none_);
  EXPECT_EQ(rows("SELECT * FROM \"w\"\"q\"").dump(), R"([{"b":2}])");
  driver().save_view({"w\"q", "CREATE VIEW \"w\"\"q\" AS SELECT a, b FROM t", {}, {}}, none_);
  EXPECT_EQ(rows("SELECT * FROM \"w\"\"q\"").dump(), R"([{"a":1,"b":2}])");

  // Unlike an unknown table, an unknown view is an error, and its exact message is part of what is
  // checked.
  try {
    driver().get_view_definition("nosuch", std::nullopt, std::nullopt, none_);
    FAIL();
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "no rows returned by a query that expected to return at least one row");
  }
}

}  // namespace
}  // namespace tw::test
