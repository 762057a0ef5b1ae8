// CREATE TABLE, the ALTER plan, and ALTER by rebuild on a real file with a
// child table, an index and a trigger.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "db/sql_text.hpp"
#include "db/sqlite/ddl.hpp"
#include "sqlite_fixture.hpp"

namespace tw::test {
namespace {

TableColumn col(std::string name, std::string type, bool nullable = true, bool pk = false,
                std::optional<std::string> def = std::nullopt, std::optional<std::string> len = std::nullopt) {
  TableColumn c;
  c.name = std::move(name);
  c.dataType = std::move(type);
  c.isNullable = nullable;
  c.isPrimaryKey = pk;
  c.defaultValue = std::move(def);
  c.length = std::move(len);
  return c;
}

// `c` as the table editor sends a column it loaded under the name `was`.
TableColumn was(std::string was, TableColumn c) {
  c.originalName = std::move(was);
  return c;
}

TableDefinition table(std::string name, std::vector<TableColumn> cols) {
  TableDefinition d;
  d.name = std::move(name);
  d.columns = std::move(cols);
  return d;
}

TEST(SqliteDdlBuilderTest, CreateTableWritesTheKeyAsATableConstraint) {
  auto t = table("t", {col("id", "INTEGER", false, true), col("name", "TEXT", true, false, "'x'", "50")});
  EXPECT_EQ(sqlite::build_create_table_sql(t),
            "CREATE TABLE `t` (`id` INTEGER NOT NULL, `name` TEXT(50) DEFAULT 'x', PRIMARY KEY (`id`))");
  auto u =
      table("u`1", {col("a`b", "INT", true, true, "", "0"), col("c", "DECIMAL", true, true, std::nullopt, "10,2")});
  EXPECT_EQ(sqlite::build_create_table_sql(u),
            "CREATE TABLE `u``1` (`a``b` INT, `c` DECIMAL(10,2), PRIMARY KEY (`a``b`, `c`))");
}

struct PlanCase {
  const char* what;
  TableDefinition old_def;
  TableDefinition new_def;
  std::vector<std::string> statements;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.what; }

class SqliteAlterPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(SqliteAlterPlanTest, Statements) {
  const auto& c = GetParam();
  EXPECT_EQ(sqlite::build_alter_table_sql(c.old_def, c.new_def), c.statements) << c.what;
}

const auto kOrders = table("orders", {col("id", "INTEGER", false, true), col("item", "TEXT")});

INSTANTIATE_TEST_SUITE_P(
    Cases, SqliteAlterPlanTest,
    ::testing::Values(
        PlanCase{"no change", kOrders, kOrders, {}},
        PlanCase{"table rename", kOrders, table("sales", kOrders.columns), {"ALTER TABLE `orders` RENAME TO `sales`"}},
        PlanCase{"rename and NOT NULL: the NOT NULL is applied too",
                 kOrders,
                 table("sales", {col("id", "INTEGER", false, true), col("item", "TEXT", false)}),
                 {"ALTER TABLE `orders` RENAME TO `sales`",
                  "CREATE TABLE `_sales_new` (`id` INTEGER NOT NULL, `item` TEXT NOT NULL, PRIMARY KEY (`id`))",
                  "INSERT INTO `_sales_new` (`id`, `item`) SELECT `id`, `item` FROM `sales`", "DROP TABLE `sales`",
                  "ALTER TABLE `_sales_new` RENAME TO `sales`"}},
        PlanCase{"column rename keeps data",
                 kOrders,
                 table("orders", {col("id", "INTEGER", false, true), was("item", col("product", "TEXT"))}),
                 {"ALTER TABLE `orders` RENAME COLUMN `item` TO `product`"}},
        PlanCase{"appended nullable column",
                 kOrders,
                 table("orders", {col("id", "INTEGER", false, true), col("item", "TEXT"),
                                  col("qty", "INTEGER", false, false, "1")}),
                 {"ALTER TABLE `orders` ADD COLUMN `qty` INTEGER NOT NULL DEFAULT 1"}},
        PlanCase{"appended column with an expression default rebuilds",
                 kOrders,
                 table("orders", {col("id", "INTEGER", false, true), col("item", "TEXT"),
                                  col("at", "TEXT", true, false, "CURRENT_TIMESTAMP")}),
                 {"CREATE TABLE `_orders_new` (`id` INTEGER NOT NULL, `item` TEXT, `at` TEXT DEFAULT "
                  "CURRENT_TIMESTAMP, PRIMARY KEY (`id`))",
                  "INSERT INTO `_orders_new` (`id`, `item`) SELECT `id`, `item` FROM `orders`", "DROP TABLE `orders`",
                  "ALTER TABLE `_orders_new` RENAME TO `orders`"}},
        PlanCase{"dropped column and reorder rebuild",
                 table("orders", {col("id", "INTEGER", false, true), col("item", "TEXT"), col("qty", "INTEGER")}),
                 table("orders", {col("qty", "INTEGER"), col("id", "INTEGER", false, true)}),
                 {"CREATE TABLE `_orders_new` (`qty` INTEGER, `id` INTEGER NOT NULL, PRIMARY KEY (`id`))",
                  "INSERT INTO `_orders_new` (`qty`, `id`) SELECT `qty`, `id` FROM `orders`", "DROP TABLE `orders`",
                  "ALTER TABLE `_orders_new` RENAME TO `orders`"}},
        PlanCase{"no surviving column leaves the copy out",
                 table("t", {col("a", "TEXT"), col("b", "TEXT")}),
                 table("t", {col("x", "TEXT")}),
                 {"CREATE TABLE `_t_new` (`x` TEXT)", "DROP TABLE `t`", "ALTER TABLE `_t_new` RENAME TO `t`"}},
        PlanCase{"renamed and retyped column is renamed, then rebuilt",
                 kOrders,
                 table("orders", {col("id", "INTEGER", false, true), was("item", col("code", "INTEGER"))}),
                 {"ALTER TABLE `orders` RENAME COLUMN `item` TO `code`",
                  "CREATE TABLE `_orders_new` (`id` INTEGER NOT NULL, `code` INTEGER, PRIMARY KEY (`id`))",
                  "INSERT INTO `_orders_new` (`id`, `code`) SELECT `id`, `code` FROM `orders`", "DROP TABLE `orders`",
                  "ALTER TABLE `_orders_new` RENAME TO `orders`"}},
        // Names alone never make a rename: only the editor's former name does.
        PlanCase{"a new column at a dropped column's place is an add, not a rename",
                 table("t", {col("id", "INTEGER", false, true), col("note", "TEXT"), col("qty", "INTEGER")}),
                 table("t", {col("id", "INTEGER", false, true), col("c", "TEXT"), col("qty", "INTEGER")}),
                 {"CREATE TABLE `_t_new` (`id` INTEGER NOT NULL, `c` TEXT, `qty` INTEGER, PRIMARY KEY (`id`))",
                  "INSERT INTO `_t_new` (`id`, `qty`) SELECT `id`, `qty` FROM `t`", "DROP TABLE `t`",
                  "ALTER TABLE `_t_new` RENAME TO `t`"}},
        PlanCase{"rename and move in one save",
                 table("t", {col("id", "INTEGER", false, true), col("a", "TEXT"), col("b", "TEXT")}),
                 table("t", {col("id", "INTEGER", false, true), col("b", "TEXT"), was("a", col("a2", "TEXT"))}),
                 {"ALTER TABLE `t` RENAME COLUMN `a` TO `a2`",
                  "CREATE TABLE `_t_new` (`id` INTEGER NOT NULL, `b` TEXT, `a2` TEXT, PRIMARY KEY (`id`))",
                  "INSERT INTO `_t_new` (`id`, `b`, `a2`) SELECT `id`, `b`, `a2` FROM `t`", "DROP TABLE `t`",
                  "ALTER TABLE `_t_new` RENAME TO `t`"}},
        PlanCase{"a rename takes the name of a dropped column, which moves out of the way",
                 table("t", {col("id", "INTEGER", false, true), col("a", "TEXT"), col("b", "TEXT")}),
                 table("t", {col("id", "INTEGER", false, true), was("a", col("b", "TEXT"))}),
                 {"ALTER TABLE `t` RENAME COLUMN `b` TO `_tw_moved_1`", "ALTER TABLE `t` RENAME COLUMN `a` TO `b`",
                  "CREATE TABLE `_t_new` (`id` INTEGER NOT NULL, `b` TEXT, PRIMARY KEY (`id`))",
                  "INSERT INTO `_t_new` (`id`, `b`) SELECT `id`, `b` FROM `t`", "DROP TABLE `t`",
                  "ALTER TABLE `_t_new` RENAME TO `t`"}},
        PlanCase{
            "two columns swap names without a rebuild",
            table("t", {col("a", "TEXT"), col("b", "TEXT")}),
            table("t", {was("a", col("b", "TEXT")), was("b", col("a", "TEXT"))}),
            {"ALTER TABLE `t` RENAME COLUMN `a` TO `_tw_moved_1`", "ALTER TABLE `t` RENAME COLUMN `b` TO `_tw_moved_2`",
             "ALTER TABLE `t` RENAME COLUMN `_tw_moved_1` TO `b`",
             "ALTER TABLE `t` RENAME COLUMN `_tw_moved_2` TO `a`"}},
        PlanCase{"a new column may take the name a rename gave up",
                 table("t", {col("a", "TEXT")}),
                 table("t", {was("a", col("b", "TEXT")), col("a", "INTEGER")}),
                 {"ALTER TABLE `t` RENAME COLUMN `a` TO `b`", "ALTER TABLE `t` ADD COLUMN `a` INTEGER"}},
        PlanCase{"a former name the old table lacks falls back to the column's own name",
                 kOrders,
                 table("orders", {col("id", "INTEGER", false, true), was("gone", col("item", "TEXT"))}),
                 {}}));

// The editor's saves on a real file: what each column holds afterwards.
struct EditCase {
  const char* what;
  std::vector<TableColumn> columns;
  const char* rows;  // SELECT * ORDER BY id, as JSON
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.what; }

class SqliteEditorAlterTest : public SqliteFileTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(SqliteEditorAlterTest, ColumnsKeepOrLoseTheirDataAsTheEditorSays) {
  const auto& c = GetParam();
  open_with(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT, qty INTEGER);"
      "INSERT INTO t VALUES (1, 'n1', 10), (2, 'n2', 20);");
  TableDefinition old = driver().get_table_definition("t", std::nullopt, std::nullopt, none_);
  TableDefinition neu = table("t", c.columns);
  driver().alter_table(old, neu, none_);
  EXPECT_EQ(rows("SELECT * FROM t ORDER BY 1").dump(), c.rows) << c.what;
  EXPECT_EQ(
      rows("SELECT count(*) AS n FROM sqlite_master WHERE name LIKE '%tw_moved%' OR name LIKE '\\_t%' ESCAPE '\\'")
          .dump(),
      R"([{"n":0}])")
      << c.what;
}

const TableColumn kId = col("id", "INTEGER", true, true);

INSTANTIATE_TEST_SUITE_P(
    Cases, SqliteEditorAlterTest,
    ::testing::Values(EditCase{"drop note, add c at its place: c starts empty",
                               {kId, col("c", "TEXT"), col("qty", "INTEGER")},
                               R"([{"id":1,"c":null,"qty":10},{"id":2,"c":null,"qty":20}])"},
                      EditCase{"rename note to memo and move it last",
                               {kId, col("qty", "INTEGER"), was("note", col("memo", "TEXT"))},
                               R"([{"id":1,"qty":10,"memo":"n1"},{"id":2,"qty":20,"memo":"n2"}])"},
                      EditCase{"rename qty to note while note is dropped",
                               {kId, was("qty", col("note", "INTEGER"))},
                               R"([{"id":1,"note":10},{"id":2,"note":20}])"},
                      EditCase{"swap note and qty",
                               {kId, was("qty", col("note", "INTEGER")), was("note", col("qty", "TEXT"))},
                               R"([{"id":1,"note":10,"qty":"n1"},{"id":2,"note":20,"qty":"n2"}])"}));

class SqliteAlterTest : public SqliteFileTest {
 protected:
  void SetUp() override {
    open_with(
        "CREATE TABLE parent (id INTEGER PRIMARY KEY, name TEXT, code TEXT UNIQUE, "
        "  owner INTEGER REFERENCES people(id) ON DELETE SET NULL);"
        "CREATE TABLE people (id INTEGER PRIMARY KEY);"
        "CREATE TABLE child (id INTEGER PRIMARY KEY, pid INTEGER NOT NULL REFERENCES parent(id) ON DELETE CASCADE);"
        "CREATE INDEX parent_name ON parent(name);"
        "CREATE TABLE audit (msg TEXT);"
        "CREATE TRIGGER parent_ins AFTER INSERT ON parent BEGIN INSERT INTO audit VALUES ('ins ' || new.name); END;"
        "CREATE VIEW parent_names AS SELECT name FROM parent;"
        "INSERT INTO people VALUES (7);"
        "INSERT INTO parent VALUES (1, 'one', 'c1', 7), (2, 'two', 'c2', NULL);"
        "INSERT INTO child VALUES (10, 1), (11, 1), (12, 2);"
        "DELETE FROM audit;");
    old_ = driver().get_table_definition("parent", std::nullopt, std::nullopt, none_);
  }

  std::string schema_sql(const std::string& type, const std::string& name) {
    auto r = rows("SELECT sql FROM sqlite_master WHERE type = '" + type + "' AND name = '" + name + "'");
    return r.empty() ? "" : r[0]["sql"].get<std::string>();
  }

  TableDefinition old_;
};

TEST_F(SqliteAlterTest, RebuildKeepsChildRowsIndexesTriggersAndConstraints) {
  TableDefinition neu = old_;
  neu.columns[1].originalName = "name";
  neu.columns[1].name = "title";      // renamed: keeps its data
  neu.columns[1].isNullable = false;  // and a change that needs the rebuild
  neu.columns.push_back(col("added", "INTEGER", true, false, "CURRENT_TIMESTAMP"));
  driver().alter_table(old_, neu, none_);

  EXPECT_EQ(rows("SELECT id, title, code, owner FROM parent ORDER BY id").dump(),
            R"([{"id":1,"title":"one","code":"c1","owner":7},{"id":2,"title":"two","code":"c2","owner":null}])");
  EXPECT_EQ(rows("SELECT count(*) AS n FROM child").dump(), R"([{"n":3}])");
  EXPECT_EQ(schema_sql("index", "parent_name"), "CREATE INDEX parent_name ON parent(\"title\")");
  EXPECT_NE(schema_sql("trigger", "parent_ins").find("new.\"title\""), std::string::npos);
  EXPECT_EQ(rows("SELECT * FROM parent_names ORDER BY 1").dump(), R"([{"title":"one"},{"title":"two"}])");
  EXPECT_EQ(rows("SELECT count(*) AS n FROM sqlite_master WHERE name LIKE '\\_parent%' ESCAPE '\\'").dump(),
            R"([{"n":0}])");

  // Foreign keys are on again and still hold both ways.
  EXPECT_EQ(rows("PRAGMA foreign_keys").dump(), R"([{"foreign_keys":1}])");
  EXPECT_THROW(run("INSERT INTO child VALUES (13, 99)"), DbError);
  EXPECT_THROW(run("INSERT INTO parent (id, title, code, owner) VALUES (3, 'x', 'c3', 12345)"), DbError);
  EXPECT_THROW(run("INSERT INTO parent (id, title, code) VALUES (4, 'y', 'c1')"), DbError);  // UNIQUE kept
  run("INSERT INTO parent (id, title, code) VALUES (5, 'five', 'c5')");
  EXPECT_EQ(rows("SELECT msg FROM audit").dump(), R"([{"msg":"ins five"}])");
  // The cascade still works after the rebuild.
  run("DELETE FROM parent WHERE id = 1");
  EXPECT_EQ(rows("SELECT count(*) AS n FROM child").dump(), R"([{"n":1}])");
}

TEST_F(SqliteAlterTest, AFailedRebuildLeavesTheOldTableAsItWas) {
  std::string before = schema_sql("table", "parent");
  TableDefinition neu = old_;
  neu.columns.push_back(col("must", "TEXT", false));  // NOT NULL without default, rows exist
  try {
    driver().alter_table(old_, neu, none_);
    FAIL();
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "NOT NULL constraint failed: _parent_new.must");
  }
  EXPECT_EQ(schema_sql("table", "parent"), before);
  EXPECT_EQ(schema_sql("index", "parent_name"), "CREATE INDEX parent_name ON parent(name)");
  EXPECT_EQ(schema_sql("table", "_parent_new"), "");
  EXPECT_EQ(rows("SELECT count(*) AS n FROM child").dump(), R"([{"n":3}])");
  EXPECT_EQ(rows("PRAGMA foreign_keys").dump(), R"([{"foreign_keys":1}])");
  // And the next attempt is not blocked by leftovers.
  neu.columns.back().defaultValue = "'-'";
  driver().alter_table(old_, neu, none_);
  EXPECT_EQ(rows("SELECT DISTINCT must FROM parent").dump(), R"([{"must":"-"}])");
}

TEST_F(SqliteAlterTest, ABrokenForeignKeyRollsBack) {
  // Dropping the key of the parent leaves the children's references without
  // a unique parent column: the check refuses, and nothing changes.
  TableDefinition neu = old_;
  neu.columns[0].isPrimaryKey = false;
  neu.columns[0].name = "id";
  neu.columns.erase(neu.columns.begin());
  EXPECT_THROW(driver().alter_table(old_, neu, none_), DbError);
  EXPECT_EQ(rows("SELECT count(*) AS n FROM parent").dump(), R"([{"n":2}])");
  EXPECT_EQ(driver().get_table_definition("parent", std::nullopt, std::nullopt, none_), old_);
}

TEST_F(SqliteAlterTest, TableRenameIsFollowedByTheChildren) {
  TableDefinition neu = old_;
  neu.name = "owners";
  neu.columns[2].isNullable = false;  // forces a rebuild after the rename
  driver().alter_table(old_, neu, none_);
  EXPECT_NE(schema_sql("table", "child").find("REFERENCES \"owners\""), std::string::npos);
  EXPECT_EQ(rows("SELECT count(*) AS n FROM owners").dump(), R"([{"n":2}])");
  EXPECT_THROW(run("INSERT INTO child VALUES (20, 42)"), DbError);
}

TEST_F(SqliteAlterTest, PreviewShowsTheRebuildWithWhatItCarries) {
  TableDefinition neu = old_;
  neu.columns[1].originalName = "name";
  neu.columns[1].name = "title";
  neu.columns[1].isNullable = false;
  std::string sql = driver().generate_table_sql(old_, neu, OpContext{});
  EXPECT_EQ(
      sql,
      "ALTER TABLE `parent` RENAME COLUMN `name` TO `title`;\n"
      "CREATE TABLE `_parent_new` (`id` INTEGER PRIMARY KEY, `title` TEXT NOT NULL, `code` TEXT UNIQUE, `owner` "
      "INTEGER REFERENCES people(id) ON DELETE SET NULL);\n"
      "INSERT INTO `_parent_new` (`id`, `title`, `code`, `owner`) SELECT `id`, `title`, `code`, `owner` FROM "
      "`parent`;\n"
      "DROP TABLE `parent`;\n"
      "ALTER TABLE `_parent_new` RENAME TO `parent`;\n"
      "CREATE INDEX parent_name ON parent(\"title\");\n"
      "CREATE TRIGGER parent_ins AFTER INSERT ON parent BEGIN INSERT INTO audit VALUES ('ins ' || new.\"title\"); END");
  // The preview changed nothing.
  EXPECT_EQ(driver().get_table_definition("parent", std::nullopt, std::nullopt, none_), old_);
  EXPECT_EQ(driver().generate_table_sql(std::nullopt, table("n", {col("a", "TEXT")}), OpContext{}),
            "CREATE TABLE `n` (`a` TEXT)");
}

// What a rebuild keeps although a table definition cannot say it: CHECK
// constraints (named or not, of a column or of the table), a column's
// COLLATE, AUTOINCREMENT with its counter, and the table options. The
// failures are the ones the sqlite3 shell gives on the original table.
class SqliteKeptByRebuildTest : public SqliteFileTest {
 protected:
  static TableColumn& named(TableDefinition& d, const std::string& name) {
    auto it = std::find_if(d.columns.begin(), d.columns.end(), [&](const TableColumn& c) { return c.name == name; });
    if (it == d.columns.end()) throw std::runtime_error("no column " + name);
    return *it;
  }

  std::string table_sql(const std::string& name) {
    auto r = rows("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '" + name + "'");
    return r.empty() ? "" : r[0]["sql"].get<std::string>();
  }

  std::string failure(const std::string& sql) {
    return error_of<DbError>([&] { run(sql); });
  }

  // Changes `table` as the editor does: `edit` applied to its definition.
  template <class Edit>
  void change(const std::string& table, Edit edit) {
    TableDefinition old = driver().get_table_definition(table, std::nullopt, std::nullopt, none_);
    TableDefinition neu = old;
    for (auto& c : neu.columns) c.originalName = c.name;
    edit(neu);
    driver().alter_table(old, neu, none_);
  }
};

TEST_F(SqliteKeptByRebuildTest, ChecksCollationsAndTheAutoIncrementCounterStay) {
  open_with(
      "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "name TEXT NOT NULL COLLATE NOCASE CONSTRAINT named CHECK (length(name) > 1), "
      "qty INTEGER CHECK (qty >= 0), price REAL, CONSTRAINT cheap CHECK (qty * price < 1000));"
      "INSERT INTO items (name, qty, price) VALUES ('ab', 1, 2), ('cd', 2, 3), ('ef', 3, 4);"
      "DELETE FROM items WHERE id = 3;");
  auto edit = [](TableDefinition& d) {
    d.columns[3].isNullable = false;  // price NOT NULL: a rebuild
    d.columns[3].defaultValue = "0";
  };
  TableDefinition old = driver().get_table_definition("items", std::nullopt, std::nullopt, none_);
  TableDefinition neu = old;
  edit(neu);
  EXPECT_EQ(driver().generate_table_sql(old, neu, OpContext{}),
            "CREATE TABLE `_items_new` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `name` TEXT NOT NULL COLLATE NOCASE "
            "CONSTRAINT named CHECK (length(name) > 1), `qty` INTEGER CHECK (qty >= 0), `price` REAL NOT NULL "
            "DEFAULT 0, CONSTRAINT cheap CHECK (qty * price < 1000));\n"
            "INSERT INTO `_items_new` (`id`, `name`, `qty`, `price`) SELECT `id`, `name`, `qty`, `price` FROM "
            "`items`;\n"
            "DROP TABLE `items`;\n"
            "ALTER TABLE `_items_new` RENAME TO `items`;\n"
            "UPDATE sqlite_sequence SET seq = 3 WHERE name = 'items' AND seq < 3;\n"
            "INSERT INTO sqlite_sequence (name, seq) SELECT 'items', 3 WHERE NOT EXISTS (SELECT 1 FROM "
            "sqlite_sequence WHERE name = 'items')");
  change("items", edit);

  EXPECT_EQ(table_sql("items"),
            "CREATE TABLE \"items\" (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `name` TEXT NOT NULL COLLATE NOCASE "
            "CONSTRAINT named CHECK (length(name) > 1), `qty` INTEGER CHECK (qty >= 0), `price` REAL NOT NULL "
            "DEFAULT 0, CONSTRAINT cheap CHECK (qty * price < 1000))");
  EXPECT_EQ(failure("INSERT INTO items (name, qty, price) VALUES ('gh', -1, 1)"), "CHECK constraint failed: qty >= 0");
  EXPECT_EQ(failure("INSERT INTO items (name, qty, price) VALUES ('g', 1, 1)"), "CHECK constraint failed: named");
  EXPECT_EQ(failure("INSERT INTO items (name, qty, price) VALUES ('gh', 100, 100)"), "CHECK constraint failed: cheap");
  EXPECT_EQ(rows("SELECT count(*) AS n FROM items WHERE name = 'AB'").dump(), R"([{"n":1}])");
  // The key of the deleted row is not handed out again.
  run("INSERT INTO items (name, qty, price) VALUES ('gh', 1, 1)");
  EXPECT_EQ(rows("SELECT max(id) AS id FROM items").dump(), R"([{"id":4}])");

  // An emptied table keeps its counter too.
  run("DELETE FROM items");
  change("items", [](TableDefinition& d) { d.columns[3].isNullable = true; });
  run("INSERT INTO items (name, qty, price) VALUES ('ij', 1, 1)");
  EXPECT_EQ(rows("SELECT id FROM items").dump(), R"([{"id":5}])");
}

TEST_F(SqliteKeptByRebuildTest, TableOptionsStayAndTheWordAloneMakesNoAutoIncrement) {
  open_with(
      "CREATE TABLE kv (k TEXT PRIMARY KEY, v INTEGER) STRICT, WITHOUT ROWID;"
      "CREATE TABLE n (id INTEGER PRIMARY KEY, note TEXT DEFAULT 'no autoincrement' CHECK (note <> 'AUTOINCREMENT'));"
      "INSERT INTO kv VALUES ('a', 1);");
  change("kv", [](TableDefinition& d) { d.columns[1].isNullable = false; });
  EXPECT_EQ(rows("SELECT wr, strict FROM pragma_table_list WHERE name = 'kv'").dump(), R"([{"wr":1,"strict":1}])");
  EXPECT_EQ(failure("INSERT INTO kv VALUES ('b', 'text')"), "cannot store TEXT value in INTEGER column kv.v");

  EXPECT_FALSE(driver().get_table_definition("n", std::nullopt, std::nullopt, none_).columns[0].isAutoIncrement);
  change("n", [](TableDefinition& d) { d.columns[1].isNullable = false; });
  EXPECT_EQ(table_sql("n"),
            "CREATE TABLE \"n\" (`id` INTEGER PRIMARY KEY, `note` TEXT NOT NULL DEFAULT 'no autoincrement' CHECK "
            "(note <> 'AUTOINCREMENT'))");
}

// A CHECK follows a renamed column; a column's own CHECK goes with it; a
// CHECK that names a column the change drops refuses the change, whether it
// names it bare or quoted (SQLite would take a quoted name of no column for
// a string, and the constraint would hold for every row).
TEST_F(SqliteKeptByRebuildTest, ChecksFollowRenamesAndAChangeThatWouldBreakOneIsRefused) {
  open_with(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, a INT CHECK (a > 0), b INT, c INT, CHECK (b < c));"
      "INSERT INTO t VALUES (1, 1, 1, 2);");
  auto drop = [](const char* name) {
    return [name](TableDefinition& d) {
      std::erase_if(d.columns, [name](const TableColumn& c) { return c.name == name; });
    };
  };
  auto refusal = [&](const char* name) { return error_of<DbError>([&] { change("t", drop(name)); }); };
  std::string before = table_sql("t");
  EXPECT_EQ(refusal("b"),
            "cannot drop the column `b`: the constraint CHECK (b < c) uses it; change or drop that constraint first");
  EXPECT_EQ(table_sql("t"), before);

  change("t", drop("a"));
  EXPECT_EQ(table_sql("t"), "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY, `b` INT, `c` INT, CHECK (b < c))");

  // A rename with a rebuild in the same save: the CHECK names the new name.
  change("t", [](TableDefinition& d) {
    d.columns[1].name = "bee";
    d.columns[2].isNullable = false;
    d.columns[2].defaultValue = "9";
  });
  EXPECT_EQ(table_sql("t"),
            "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY, `bee` INT, `c` INT NOT NULL DEFAULT 9, CHECK (\"bee\" "
            "< c))");
  // SQLite's own text for this constraint (the sqlite3 shell says the same).
  EXPECT_EQ(failure("INSERT INTO t VALUES (2, 5, 1)"), "CHECK constraint failed: bee");
  EXPECT_EQ(refusal("bee"),
            "cannot drop the column `bee`: the constraint CHECK (\"bee\" < c) uses it; change or drop that "
            "constraint first");
  EXPECT_EQ(rows("SELECT * FROM t").dump(), R"([{"id":1,"bee":1,"c":2}])");
}

// Generated columns are in a table's definition with their expressions,
// but the definition cannot say how they are generated, so a rebuild
// brings them from the stored statement, each in its place, or they are
// gone: the values of a STORED one are then computed anew. A rename
// reaches their expressions; a column one of them uses cannot be dropped.
TEST_F(SqliteKeptByRebuildTest, GeneratedColumnsStayInTheirPlaceAndFollowRenames) {
  open_with(
      "CREATE TABLE g (twice INT AS (a * 2), id INTEGER PRIMARY KEY, a INT, "
      "plus INT GENERATED ALWAYS AS (a + 1) STORED CHECK (plus > 0), b TEXT,"
      "tag TEXT AS ('<' || b || '>') VIRTUAL);"
      "INSERT INTO g (id, a, b) VALUES (1, 5, 'x');");
  auto names = [&] {
    std::string out;
    for (const auto& r : rows("SELECT name FROM pragma_table_xinfo('g')")) out += r["name"].get<std::string>() + " ";
    return out;
  };
  change("g", [](TableDefinition& d) { named(d, "a").isNullable = false; });  // rebuilds
  EXPECT_EQ(table_sql("g"),
            "CREATE TABLE \"g\" (twice INT AS (a * 2), `id` INTEGER PRIMARY KEY, `a` INT NOT NULL, plus INT GENERATED "
            "ALWAYS AS (a + 1) STORED CHECK (plus > 0), `b` TEXT, tag TEXT AS ('<' || b || '>') VIRTUAL)");
  EXPECT_EQ(names(), "twice id a plus b tag ");
  EXPECT_EQ(rows("SELECT * FROM g").dump(), R"([{"twice":10,"id":1,"a":5,"plus":6,"b":"x","tag":"<x>"}])");

  change("g", [](TableDefinition& d) {
    named(d, "a").name = "n";  // a rename and a rebuild in one save
    named(d, "b").defaultValue = "'y'";
  });
  run("INSERT INTO g (id, n) VALUES (2, 3)");
  EXPECT_EQ(rows("SELECT id, n, plus, twice, tag FROM g ORDER BY id").dump(),
            R"([{"id":1,"n":5,"plus":6,"twice":10,"tag":"<x>"},{"id":2,"n":3,"plus":4,"twice":6,"tag":"<y>"}])");
  EXPECT_EQ(failure("INSERT INTO g (id, n) VALUES (3, -3)"), "CHECK constraint failed: plus > 0");

  std::string before = table_sql("g");
  // The editor gets each generated column with its expression and no
  // default, and a save that changes one is refused: nothing would say how
  // it is generated, and a change left undone must not read as done.
  TableDefinition def = driver().get_table_definition("g", std::nullopt, std::nullopt, none_);
  std::string listed;
  for (const auto& c : def.columns) listed += c.name + "=" + c.generationExpression.value_or("-") + " ";
  EXPECT_EQ(listed, "twice=\"n\" * 2 id=- n=- plus=\"n\" + 1 b=- tag='<' || b || '>' ");
  EXPECT_FALSE(named(def, "plus").defaultValue);
  struct Refused {
    const char* what;
    void (*edit)(TableDefinition&);
    const char* text;
  };
  for (const Refused& r : std::initializer_list<Refused>{
           {"renamed", [](TableDefinition& d) { named(d, "plus").name = "p"; },
            "The generated column `plus` cannot be renamed here"},
           {"retyped", [](TableDefinition& d) { named(d, "twice").dataType = "TEXT"; },
            "The generated column `twice` cannot be changed here"},
           {"recomputed", [](TableDefinition& d) { named(d, "tag").generationExpression = "b"; },
            "The generated column `tag` cannot be changed here"},
           {"dropped", [](TableDefinition& d) { std::erase_if(d.columns, [](auto& c) { return c.name == "twice"; }); },
            "The generated column `twice` cannot be dropped here"},
           {"added",
            [](TableDefinition& d) {
              TableColumn more;
              more.name = "more";
              more.dataType = "INT";
              more.isNullable = true;
              more.generationExpression = "n";
              d.columns.push_back(more);
            },
            "The generated column `more` cannot be added here"},
       }) {
    EXPECT_EQ(error_of<DbError>([&] { change("g", r.edit); }),
              std::string(r.text) + ": the table keeps it as its statement writes it; change it with SQL")
        << r.what;
    EXPECT_EQ(table_sql("g"), before) << r.what;
  }
  EXPECT_EQ(error_of<DbError>([&] {
              change("g", [](TableDefinition& d) { std::erase_if(d.columns, [](auto& c) { return c.name == "b"; }); });
            }),
            "cannot drop the column `b`: the generated column `tag` uses it; change or drop that column first");
  EXPECT_EQ(table_sql("g"), before);
}

// An index goes with a dropped column it is made of, as a term of its own
// or inside an expression term; a partial index that stays but whose
// condition names the dropped column is refused before anything runs,
// naming it (SQLite would only say "no such column" once halfway).
TEST_F(SqliteKeptByRebuildTest, IndexesOnADroppedColumnGoAndAConditionOnOneIsRefused) {
  open_with(
      "CREATE TABLE x (id INTEGER PRIMARY KEY, a INT, b INT, c INT);"
      "CREATE INDEX on_b ON x (b DESC);"
      "CREATE INDEX on_sum ON x (a + \"b\");"
      "CREATE INDEX kept ON x (a COLLATE BINARY) WHERE c > 0;"
      "CREATE INDEX partial ON x (a) WHERE b IS NOT NULL;"
      "INSERT INTO x VALUES (1, 1, 2, 3);");
  auto drop = [](const char* name) {
    return [name](TableDefinition& d) {
      std::erase_if(d.columns, [name](const TableColumn& c) { return c.name == name; });
    };
  };
  auto indexes = [&] {
    std::string out;
    for (const auto& r : rows("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"))
      out += r["name"].get<std::string>() + " ";
    return out;
  };
  EXPECT_EQ(error_of<DbError>([&] { change("x", drop("b")); }),
            "cannot drop the column `b`: the index `partial` uses it in its condition (WHERE b IS NOT NULL); change "
            "or drop that index first");
  EXPECT_EQ(indexes(), "kept on_b on_sum partial ");

  run("DROP INDEX partial");
  change("x", drop("b"));
  EXPECT_EQ(indexes(), "kept ");
  EXPECT_EQ(rows("SELECT * FROM x").dump(), R"([{"id":1,"a":1,"c":3}])");
}

// PRIMARY KEY, UNIQUE and FOREIGN KEY table constraints, named or not, come
// out of a rebuild as written: their names, column order, collations and
// clauses (ON DELETE, DEFERRABLE, ON CONFLICT), with the column names a
// rename in the same save gave them. One on a dropped column goes (a key
// then is the one the definition states). A column's own UNIQUE and
// REFERENCES stay in its column, as written, and go with a dropped column. Each case runs the
// editor's save on a file and compares the table's stored text, and the
// pragmas SQLite answers from it with what they were before (or, after a
// rename, with what they are after SQLite's own RENAME COLUMN alone).
struct NamedCase {
  const char* what;
  const char* create;  // the table t, beside owners (id, code UNIQUE)
  std::function<void(TableDefinition&)> edit;
  const char* table_sql;  // sqlite_master's text of t afterwards
  //! For the pragmas: null to leave them out; otherwise the statements that
  //! bring the original table where the save should leave it ("" for none).
  const char* reference;
};

void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.what; }

// What SQLite reads from the text of the table t: its foreign keys in
// their order (SQLite numbers them from the last one written) and its
// indexes with their columns, collations and order, sorted (a rebuild
// names them anew); with `columns`, first its columns as table_xinfo reads
// them (type, NOT NULL, default, place in the key).
std::string schema_facts(sqlite::SqliteDriver& on, bool columns = false) {
  CancelToken none;
  auto rows = [&](const std::string& q) {
    return json::parse(on.execute_query(q, std::nullopt, std::nullopt, std::nullopt, none).rows.joined());
  };
  std::vector<std::string> parts, indexes;
  if (columns) parts.push_back("columns " + rows("SELECT * FROM pragma_table_xinfo('t')").dump());
  for (const auto& r : rows("SELECT id, \"table\", \"from\", \"to\", on_update, on_delete, \"match\", seq FROM "
                            "pragma_foreign_key_list('t') ORDER BY id, seq"))
    parts.push_back("fk " + r.dump());
  for (const auto& r : rows("SELECT name, \"unique\", origin, partial FROM pragma_index_list('t')")) {
    std::string name = r["name"].get<std::string>();
    indexes.push_back("index " + std::to_string(r["unique"].get<std::int64_t>()) + " " +
                      r["origin"].get<std::string>() + " " +
                      rows("SELECT name, \"desc\", coll, key FROM pragma_index_xinfo('" + name + "')").dump());
  }
  std::sort(indexes.begin(), indexes.end());
  parts.insert(parts.end(), indexes.begin(), indexes.end());
  return sql::join(parts, "\n");
}

class SqliteNamedConstraintTest : public SqliteKeptByRebuildTest, public ::testing::WithParamInterface<NamedCase> {};

TEST_P(SqliteNamedConstraintTest, RebuildKeepsTheNamesAsWritten) {
  const auto& c = GetParam();
  const std::string create =
      std::string(
          "PRAGMA foreign_keys = ON; CREATE TABLE owners (id INTEGER PRIMARY KEY, code TEXT UNIQUE);"
          "INSERT INTO owners VALUES (1, 'o1'), (2, 'o2');") +
      c.create;
  std::string expected;
  if (c.reference) {
    run_sql_on_file(dir_ / "reference.db", create + c.reference);
    expected = schema_facts(*sqlite::SqliteDriver::open((dir_ / "reference.db").string()));
  }
  open_with(create);
  change("t", c.edit);
  EXPECT_EQ(table_sql("t"), c.table_sql) << c.what;
  if (c.reference) {
    EXPECT_EQ(schema_facts(driver()), expected) << c.what;
  }
  EXPECT_EQ(rows("SELECT count(*) AS n FROM sqlite_master WHERE name LIKE '\\_t%' ESCAPE '\\'").dump(), R"([{"n":0}])");
  EXPECT_EQ(rows("PRAGMA foreign_key_check").dump(), "[]") << c.what;
}

// The change that makes each save a rebuild: `note` becomes NOT NULL.
void note_not_null(TableDefinition& d) {
  for (auto& c : d.columns) {
    if (c.name == "note") {
      c.isNullable = false;
      c.defaultValue = "''";
    }
  }
}

void rename_column(TableDefinition& d, const char* from, const char* to) {
  for (auto& c : d.columns) {
    if (c.name == from) c.name = to;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqliteNamedConstraintTest,
    ::testing::Values(
        NamedCase{"named UNIQUE with a collation, over two columns in their written order",
                  "CREATE TABLE t (id INTEGER PRIMARY KEY, email TEXT, note TEXT, "
                  "CONSTRAINT uq_email UNIQUE (note, email COLLATE NOCASE) ON CONFLICT ABORT);"
                  "INSERT INTO t VALUES (1, 'a@x', 'n');",
                  note_not_null,
                  "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY, `email` TEXT, `note` TEXT NOT NULL DEFAULT '', "
                  "CONSTRAINT uq_email UNIQUE (note, email COLLATE NOCASE) ON CONFLICT ABORT)",
                  ""},
        NamedCase{"named composite PRIMARY KEY in its own column order, with COLLATE and DESC",
                  "CREATE TABLE t (a INT, b TEXT, note TEXT, CONSTRAINT pk_ba PRIMARY KEY (b COLLATE NOCASE, a DESC));"
                  "INSERT INTO t VALUES (1, 'b', 'n');",
                  note_not_null,
                  "CREATE TABLE \"t\" (`a` INT, `b` TEXT, `note` TEXT NOT NULL DEFAULT '', "
                  "CONSTRAINT pk_ba PRIMARY KEY (b COLLATE NOCASE, a DESC))",
                  ""},
        NamedCase{"named FOREIGN KEY with ON DELETE CASCADE and DEFERRABLE",
                  "CREATE TABLE t (id INTEGER PRIMARY KEY, owner_id INT, note TEXT, CONSTRAINT fk_owner FOREIGN KEY "
                  "(owner_id) REFERENCES owners(id) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED);"
                  "INSERT INTO t VALUES (1, 1, 'n');",
                  note_not_null,
                  "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY, `owner_id` INT, `note` TEXT NOT NULL DEFAULT '', "
                  "CONSTRAINT fk_owner FOREIGN KEY (owner_id) REFERENCES owners(id) ON DELETE "
                  "CASCADE DEFERRABLE INITIALLY DEFERRED)",
                  ""},
        NamedCase{"a rename of columns the named constraints use, in the same save as the rebuild",
                  "CREATE TABLE t (a INT, b TEXT, email TEXT, owner_id INT, note TEXT, "
                  "CONSTRAINT pk_ba PRIMARY KEY (b, a), CONSTRAINT uq_email UNIQUE (email COLLATE NOCASE), "
                  "CONSTRAINT \"fk owner\" FOREIGN KEY (owner_id) REFERENCES owners (id) ON UPDATE SET NULL);",
                  [](TableDefinition& d) {
                    note_not_null(d);
                    rename_column(d, "email", "mail");
                    rename_column(d, "owner_id", "owner");
                    rename_column(d, "b", "bee");
                  },
                  "CREATE TABLE \"t\" (`a` INT, `bee` TEXT, `mail` TEXT, `owner` INT, `note` TEXT "
                  "NOT NULL DEFAULT '', CONSTRAINT pk_ba PRIMARY KEY (\"bee\", a), CONSTRAINT \"fk owner\" FOREIGN "
                  "KEY (\"owner\") REFERENCES owners (id) ON UPDATE SET NULL, CONSTRAINT uq_email UNIQUE (\"mail\" "
                  "COLLATE NOCASE))",
                  "ALTER TABLE t RENAME COLUMN email TO mail; ALTER TABLE t RENAME COLUMN owner_id TO owner;"
                  "ALTER TABLE t RENAME COLUMN b TO bee;"},
        NamedCase{"unnamed ones beside named ones of the same columns are kept as written too",
                  "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b INT, c INT, note TEXT, UNIQUE (a), "
                  "CONSTRAINT uq_a UNIQUE (a COLLATE NOCASE), FOREIGN KEY (b) REFERENCES owners (id) ON DELETE "
                  "CASCADE, CONSTRAINT fk_b FOREIGN KEY (b) REFERENCES owners (id), CONSTRAINT fk_c FOREIGN KEY (c) "
                  "REFERENCES owners (id) ON DELETE SET NULL);",
                  note_not_null,
                  "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY, `a` TEXT, `b` INT, `c` INT, `note` TEXT NOT NULL "
                  "DEFAULT '', FOREIGN KEY (b) REFERENCES owners (id) ON DELETE CASCADE, CONSTRAINT fk_b FOREIGN KEY "
                  "(b) REFERENCES owners (id), CONSTRAINT fk_c FOREIGN KEY (c) REFERENCES owners (id) ON DELETE SET "
                  "NULL, CONSTRAINT uq_a UNIQUE (a COLLATE NOCASE), UNIQUE (a))",
                  ""},
        // Written anew from the pragmas these were a unique key that
        // compares case by case, a foreign key checked at once and a key of
        // the columns in table order.
        NamedCase{"unnamed ones keep their collation, DEFERRABLE, ON CONFLICT and the key's column order",
                  "CREATE TABLE t (a INT, b TEXT, email TEXT, owner_id INT, note TEXT, PRIMARY KEY (b, a), "
                  "UNIQUE (email COLLATE NOCASE) ON CONFLICT IGNORE, "
                  "FOREIGN KEY (owner_id) REFERENCES owners(id) DEFERRABLE INITIALLY DEFERRED);"
                  "INSERT INTO t VALUES (1, 'b', 'e@x', 1, 'n');",
                  note_not_null,
                  "CREATE TABLE \"t\" (`a` INT, `b` TEXT, `email` TEXT, `owner_id` INT, `note` TEXT NOT NULL DEFAULT "
                  "'', PRIMARY KEY (b, a), FOREIGN KEY (owner_id) REFERENCES owners(id) DEFERRABLE INITIALLY "
                  "DEFERRED, UNIQUE (email COLLATE NOCASE) ON CONFLICT IGNORE)",
                  ""},
        NamedCase{
            "named ones on a dropped column go as unnamed ones do; the others keep their names",
            "CREATE TABLE t (a INT, b INT, c TEXT, note TEXT, CONSTRAINT pk_ab PRIMARY KEY (b, a), "
            "CONSTRAINT uq_c UNIQUE (c), CONSTRAINT uq_bc UNIQUE (b, c), "
            "CONSTRAINT fk_b FOREIGN KEY (b) REFERENCES owners (id), "
            "CONSTRAINT fk_a FOREIGN KEY (a) REFERENCES owners (id) ON DELETE CASCADE);",
            [](TableDefinition& d) { std::erase_if(d.columns, [](const TableColumn& c) { return c.name == "b"; }); },
            "CREATE TABLE \"t\" (`a` INT, `c` TEXT, `note` TEXT, PRIMARY KEY (`a`), CONSTRAINT fk_a "
            "FOREIGN KEY (a) REFERENCES owners (id) ON DELETE CASCADE, CONSTRAINT uq_c UNIQUE (c))",
            nullptr},
        NamedCase{"a key whose columns the save changes is the definition's key, as without a name",
                  "CREATE TABLE t (a INT, b INT, c TEXT, CONSTRAINT pk_ab PRIMARY KEY (b, a), "
                  "CONSTRAINT uq_c UNIQUE (c));",
                  [](TableDefinition& d) { d.columns[1].isPrimaryKey = false; },
                  "CREATE TABLE \"t\" (`a` INT, `b` INT, `c` TEXT, PRIMARY KEY (`a`), CONSTRAINT uq_c UNIQUE (c))",
                  nullptr},
        NamedCase{"table constraints written without commas between them",
                  "CREATE TABLE t (id INTEGER PRIMARY KEY, a INT, note TEXT, CONSTRAINT uq_a UNIQUE (a) "
                  "CONSTRAINT pos CHECK (a > 0) CONSTRAINT fk_a FOREIGN KEY (a) REFERENCES owners (id));",
                  note_not_null,
                  "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY, `a` INT, `note` TEXT NOT NULL DEFAULT '', "
                  "CONSTRAINT fk_a FOREIGN KEY (a) REFERENCES owners (id), CONSTRAINT uq_a UNIQUE (a), "
                  "CONSTRAINT pos CHECK (a > 0))",
                  ""},
        // Written anew from the pragmas these lost their names, DEFERRABLE,
        // ON CONFLICT and MATCH, and came out as table constraints.
        NamedCase{"a column's own named REFERENCES with DEFERRABLE",
                  "CREATE TABLE t (id INTEGER PRIMARY KEY, owner INTEGER CONSTRAINT fk_owner REFERENCES owners(id) "
                  "ON DELETE SET NULL DEFERRABLE INITIALLY DEFERRED, note TEXT);"
                  "INSERT INTO t VALUES (1, 1, 'n');",
                  note_not_null,
                  "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY, `owner` INTEGER CONSTRAINT fk_owner REFERENCES "
                  "owners(id) ON DELETE SET NULL DEFERRABLE INITIALLY DEFERRED, `note` TEXT NOT NULL DEFAULT '')",
                  ""},
        NamedCase{"a column's own unnamed REFERENCES with ON DELETE, before and after other clauses",
                  "CREATE TABLE t (id INTEGER PRIMARY KEY, a INT REFERENCES owners (id) ON DELETE CASCADE, "
                  "b INT DEFAULT 1 REFERENCES owners ON DELETE SET DEFAULT ON UPDATE CASCADE MATCH SIMPLE NOT NULL, "
                  "note TEXT);",
                  note_not_null,
                  "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY, `a` INT REFERENCES owners (id) ON DELETE CASCADE, "
                  "`b` INT DEFAULT 1 REFERENCES owners ON DELETE SET DEFAULT ON UPDATE CASCADE MATCH SIMPLE NOT NULL, "
                  "`note` TEXT NOT NULL DEFAULT '')",
                  ""},
        NamedCase{"a column's own UNIQUE ON CONFLICT REPLACE under its collation, and one a table UNIQUE repeats",
                  "CREATE TABLE t (id INTEGER PRIMARY KEY, code TEXT COLLATE NOCASE CONSTRAINT uq_code UNIQUE ON "
                  "CONFLICT REPLACE, email TEXT UNIQUE, note TEXT, UNIQUE (email));"
                  "INSERT INTO t VALUES (1, 'c', 'e', 'n');",
                  note_not_null,
                  "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY, `code` TEXT COLLATE NOCASE CONSTRAINT uq_code UNIQUE "
                  "ON CONFLICT REPLACE, `email` TEXT UNIQUE, `note` TEXT NOT NULL DEFAULT '', UNIQUE (email))",
                  ""},
        NamedCase{"a column's own REFERENCES and UNIQUE go with their dropped column",
                  "CREATE TABLE t (id INTEGER PRIMARY KEY, a INT CONSTRAINT fk_a REFERENCES owners(id) DEFERRABLE "
                  "INITIALLY DEFERRED, b TEXT CONSTRAINT uq_b UNIQUE ON CONFLICT REPLACE, c INT REFERENCES owners "
                  "ON DELETE CASCADE, d TEXT UNIQUE, note TEXT);"
                  "INSERT INTO t VALUES (1, 1, 'b', 2, 'd', 'n');",
                  [](TableDefinition& d) {
                    std::erase_if(d.columns, [](const TableColumn& c) { return c.name == "a" || c.name == "b"; });
                  },
                  "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY, `c` INT REFERENCES owners ON DELETE CASCADE, `d` "
                  "TEXT UNIQUE, `note` TEXT)",
                  // SQLite's DROP COLUMN refuses a UNIQUE or referencing
                  // column: the table as the user would write it instead.
                  "DROP TABLE t; CREATE TABLE t (id INTEGER PRIMARY KEY, c INT REFERENCES owners ON DELETE CASCADE, "
                  "d TEXT UNIQUE, note TEXT);"},
        NamedCase{"a rename of columns with their own REFERENCES and UNIQUE, and of the column one references",
                  "CREATE TABLE t (id INTEGER PRIMARY KEY, owner_id INT CONSTRAINT fk_owner REFERENCES owners (id) "
                  "DEFERRABLE INITIALLY DEFERRED, code TEXT CONSTRAINT uq_code UNIQUE ON CONFLICT REPLACE, "
                  "up INT REFERENCES t (id) ON DELETE CASCADE, note TEXT);",
                  [](TableDefinition& d) {
                    note_not_null(d);
                    rename_column(d, "owner_id", "owner");
                    rename_column(d, "code", "tag");
                    rename_column(d, "id", "ident");
                  },
                  "CREATE TABLE \"t\" (`ident` INTEGER PRIMARY KEY, `owner` INT CONSTRAINT fk_owner REFERENCES owners "
                  "(id) DEFERRABLE INITIALLY DEFERRED, `tag` TEXT CONSTRAINT uq_code UNIQUE ON CONFLICT REPLACE, `up` "
                  "INT REFERENCES t (\"ident\") ON DELETE CASCADE, `note` TEXT NOT NULL DEFAULT '')",
                  "ALTER TABLE t RENAME COLUMN owner_id TO owner; ALTER TABLE t RENAME COLUMN code TO tag;"
                  "ALTER TABLE t RENAME COLUMN id TO ident;"}));

// A column's own deferred key still waits for the commit after a rebuild,
// and its own UNIQUE still replaces the row it conflicts with, under the
// column's collation.
TEST_F(SqliteKeptByRebuildTest, AColumnsOwnKeysStillActAfterARebuild) {
  open_with(
      "CREATE TABLE owners (id INTEGER PRIMARY KEY);"
      "CREATE TABLE t (id INTEGER PRIMARY KEY, owner INTEGER CONSTRAINT fk_owner REFERENCES owners(id) "
      "DEFERRABLE INITIALLY DEFERRED, code TEXT COLLATE NOCASE UNIQUE ON CONFLICT REPLACE, note TEXT);"
      "INSERT INTO owners VALUES (1); INSERT INTO t VALUES (1, 1, 'c', 'n');");
  change("t", note_not_null);
  run_sql_on_file(path(),
                  "PRAGMA foreign_keys = ON; BEGIN; INSERT INTO t VALUES (2, 5, 'd', 'n'); "
                  "INSERT INTO owners VALUES (5); COMMIT;");
  run("INSERT INTO t VALUES (3, 1, 'C', 'replaced')");
  EXPECT_EQ(rows("SELECT id, code FROM t ORDER BY id").dump(), R"([{"id":2,"code":"d"},{"id":3,"code":"C"}])");
}

// The named constraints keep working: the key and the unique constraint
// refuse duplicates under their collations, and the foreign key still
// cascades and refuses a missing parent.
TEST_F(SqliteKeptByRebuildTest, NamedConstraintsStillActAfterARebuild) {
  open_with(
      "PRAGMA foreign_keys = ON; CREATE TABLE owners (id INTEGER PRIMARY KEY);"
      "CREATE TABLE t (a INT, b TEXT, email TEXT, owner_id INT, note TEXT, "
      "CONSTRAINT pk_ba PRIMARY KEY (b COLLATE NOCASE, a), CONSTRAINT uq_email UNIQUE (email COLLATE NOCASE), "
      "CONSTRAINT fk_owner FOREIGN KEY (owner_id) REFERENCES owners(id) ON DELETE CASCADE DEFERRABLE INITIALLY "
      "DEFERRED);"
      "INSERT INTO owners VALUES (1), (2); INSERT INTO t VALUES (1, 'x', 'e@x', 1, 'n'), (2, 'y', 'f@x', 2, 'n');");
  TableDefinition old = driver().get_table_definition("t", std::nullopt, std::nullopt, none_);
  TableDefinition neu = old;
  for (auto& c : neu.columns) c.originalName = c.name;
  note_not_null(neu);
  std::string preview = driver().generate_table_sql(old, neu, OpContext{});
  EXPECT_NE(preview.find("CONSTRAINT pk_ba PRIMARY KEY (b COLLATE NOCASE, a), CONSTRAINT fk_owner FOREIGN KEY "
                         "(owner_id) REFERENCES owners(id) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED, "
                         "CONSTRAINT uq_email UNIQUE (email COLLATE NOCASE))"),
            std::string::npos)
      << preview;
  driver().alter_table(old, neu, none_);
  EXPECT_EQ(failure("INSERT INTO t VALUES (1, 'X', 'g@x', 1, 'n')"), "UNIQUE constraint failed: t.b, t.a");
  EXPECT_EQ(failure("INSERT INTO t VALUES (3, 'z', 'E@X', 1, 'n')"), "UNIQUE constraint failed: t.email");
  run("DELETE FROM owners WHERE id = 1");
  EXPECT_EQ(rows("SELECT a FROM t").dump(), R"([{"a":2}])");
  EXPECT_EQ(failure("INSERT INTO t VALUES (4, 'w', 'h@x', 99, 'n')"), "FOREIGN KEY constraint failed");
}

// A column's own constraints come out of a rebuild as written, in their
// places: its PRIMARY KEY with its order (an INTEGER PRIMARY KEY DESC is no
// alias of the rowid, the same key written as a table key is one), its ON
// CONFLICT and AUTOINCREMENT, its NOT NULL with its ON CONFLICT, and the
// names written before them (SQLite gives a name to every CHECK after it in
// the column). Where the save changes an aspect of a column, only that
// aspect is written anew. Each case runs the editor's save on a file and
// compares the table's stored text, what the pragmas read from it and the
// answers of `probe` with the same on a reference copy: the original table
// after SQLite's own ALTER TABLE alone (DROP COLUMN for a save that drops
// `note`), or as the user would write the changed table.
struct ColumnCase {
  const char* what;
  const char* create;  // the table t and its rows, beside owners (id, code UNIQUE)
  std::function<void(TableDefinition&)> edit;
  const char* table_sql;  // sqlite_master's text of t afterwards
  const char* reference;  // the statements that bring the original where the save should leave it
  std::vector<std::string> probe;
};

void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.what; }

class SqliteColumnConstraintTest : public SqliteKeptByRebuildTest, public ::testing::WithParamInterface<ColumnCase> {
 protected:
  // The answers of `statements`, run one after another on `on`: the rows
  // of each, or its error.
  static std::string answers(sqlite::SqliteDriver& on, const std::vector<std::string>& statements) {
    CancelToken none;
    std::string out;
    for (const auto& s : statements) {
      try {
        out += on.execute_query(s, std::nullopt, std::nullopt, std::nullopt, none).rows.joined();
      } catch (const DbError& e) {
        out += std::string("error: ") + e.what();
      }
      out += "\n";
    }
    return out;
  }
};

TEST_P(SqliteColumnConstraintTest, RebuildKeepsWhatTheSaveLeaves) {
  const auto& c = GetParam();
  const std::string create =
      std::string(
          "PRAGMA foreign_keys = ON; CREATE TABLE owners (id INTEGER PRIMARY KEY, code TEXT UNIQUE);"
          "INSERT INTO owners VALUES (1, 'o1'), (2, 'o2');") +
      c.create;
  run_sql_on_file(dir_ / "reference.db", create + c.reference);
  auto reference = sqlite::SqliteDriver::open((dir_ / "reference.db").string());
  open_with(create);
  change("t", c.edit);
  EXPECT_EQ(table_sql("t"), c.table_sql) << c.what;
  EXPECT_EQ(schema_facts(driver(), true), schema_facts(*reference, true)) << c.what;
  EXPECT_EQ(answers(driver(), c.probe), answers(*reference, c.probe)) << c.what;
}

void drop_note(TableDefinition& d) {
  std::erase_if(d.columns, [](const TableColumn& c) { return c.name == "note"; });
}

constexpr const char* kDropNote = "ALTER TABLE t DROP COLUMN note;";

INSTANTIATE_TEST_SUITE_P(
    Cases, SqliteColumnConstraintTest,
    ::testing::Values(
        // Written anew as PRIMARY KEY (`id`), the key failed on a duplicate.
        ColumnCase{"a key's ON CONFLICT REPLACE still replaces",
                   "CREATE TABLE t (id INTEGER PRIMARY KEY ON CONFLICT REPLACE, v TEXT, note TEXT);"
                   "INSERT INTO t VALUES (1, 'a', 'n');",
                   drop_note,
                   "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY ON CONFLICT REPLACE, `v` TEXT)",
                   kDropNote,
                   {"INSERT INTO t VALUES (1, 'b')", "SELECT rowid, * FROM t"}},
        // Written anew, the key became the rowid.
        ColumnCase{"INTEGER PRIMARY KEY DESC stays a key of its own beside the rowid",
                   "CREATE TABLE t (id INTEGER PRIMARY KEY DESC, v TEXT, note TEXT);"
                   "INSERT INTO t VALUES (20, 'a', 'n'), (10, 'b', 'n');",
                   drop_note,
                   "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY DESC, `v` TEXT)",
                   kDropNote,
                   {"INSERT INTO t VALUES (5, 'c')", "SELECT id, rowid = id AS is_rowid FROM t ORDER BY id",
                    "INSERT INTO t VALUES (5, 'd')"}},
        ColumnCase{"PRIMARY KEY ASC with ON CONFLICT IGNORE",
                   "CREATE TABLE t (id INTEGER PRIMARY KEY ASC ON CONFLICT IGNORE, v TEXT, note TEXT);"
                   "INSERT INTO t VALUES (1, 'a', 'n');",
                   drop_note,
                   "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY ASC ON CONFLICT IGNORE, `v` TEXT)",
                   kDropNote,
                   {"INSERT INTO t VALUES (1, 'b')", "INSERT INTO t (v) VALUES ('c')", "SELECT rowid, * FROM t"}},
        ColumnCase{"a named key with AUTOINCREMENT keeps its name and its counter",
                   "CREATE TABLE t (id INTEGER CONSTRAINT pk_t PRIMARY KEY AUTOINCREMENT, v TEXT, note TEXT);"
                   "INSERT INTO t (v, note) VALUES ('a', 'n'), ('b', 'n'), ('c', 'n'); DELETE FROM t WHERE id = 3;",
                   drop_note,
                   "CREATE TABLE \"t\" (`id` INTEGER CONSTRAINT pk_t PRIMARY KEY AUTOINCREMENT, `v` TEXT)",
                   kDropNote,
                   {"INSERT INTO t (v) VALUES ('d')", "SELECT * FROM t"}},
        // Written anew, a key that ignored a duplicate failed on it.
        ColumnCase{"a named text key with its ON CONFLICT under the column's collation",
                   "CREATE TABLE t (code TEXT CONSTRAINT pk_code PRIMARY KEY ON CONFLICT IGNORE COLLATE NOCASE, "
                   "v TEXT, note TEXT);"
                   "INSERT INTO t VALUES ('a', 'x', 'n');",
                   drop_note,
                   "CREATE TABLE \"t\" (`code` TEXT CONSTRAINT pk_code PRIMARY KEY ON CONFLICT IGNORE COLLATE "
                   "NOCASE, `v` TEXT)",
                   kDropNote,
                   {"INSERT INTO t VALUES ('A', 'y')", "SELECT * FROM t"}},
        // A WITHOUT ROWID table's key is NOT NULL in the pragmas though
        // the text does not say it: nothing is added.
        ColumnCase{"the key of a WITHOUT ROWID table",
                   "CREATE TABLE t (k TEXT CONSTRAINT pk PRIMARY KEY ON CONFLICT REPLACE, v INT, note TEXT) "
                   "WITHOUT ROWID;"
                   "INSERT INTO t VALUES ('a', 1, 'n');",
                   drop_note,
                   "CREATE TABLE \"t\" (`k` TEXT CONSTRAINT pk PRIMARY KEY ON CONFLICT REPLACE, `v` INT) WITHOUT ROWID",
                   kDropNote,
                   {"INSERT INTO t VALUES ('a', 2)", "SELECT * FROM t"}},
        // Written anew as plain NOT NULL, the insert of a NULL failed.
        ColumnCase{"NOT NULL ON CONFLICT REPLACE still takes the default",
                   "CREATE TABLE t (id INTEGER PRIMARY KEY, a INT CONSTRAINT a_nn NOT NULL ON CONFLICT REPLACE "
                   "CONSTRAINT a_def DEFAULT 7, note TEXT);"
                   "INSERT INTO t VALUES (1, 1, 'n');",
                   drop_note,
                   "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY, `a` INT CONSTRAINT a_nn NOT NULL ON CONFLICT REPLACE "
                   "CONSTRAINT a_def DEFAULT 7)",
                   kDropNote,
                   {"INSERT INTO t VALUES (2, NULL)", "SELECT * FROM t"}},
        // Written anew, the names went and the CHECKs that took them failed
        // under their expressions.
        ColumnCase{"names before NOT NULL, COLLATE and DEFAULT, and the CHECKs after them that take them",
                   "CREATE TABLE t (id INTEGER PRIMARY KEY, a INT CONSTRAINT a_nn NOT NULL CHECK (a > 0), "
                   "b TEXT CONSTRAINT b_coll COLLATE NOCASE CONSTRAINT b_def DEFAULT 'x' CHECK (b <> ''), note TEXT);"
                   "INSERT INTO t VALUES (1, 1, 'b', 'n');",
                   drop_note,
                   "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY, `a` INT CONSTRAINT a_nn NOT NULL CHECK (a > 0), `b` "
                   "TEXT CONSTRAINT b_coll COLLATE NOCASE CONSTRAINT b_def DEFAULT 'x' CHECK (b <> ''))",
                   kDropNote,
                   {"INSERT INTO t VALUES (2, -1, 'c')", "INSERT INTO t VALUES (3, 1, '')",
                    "INSERT INTO t (id, a) VALUES (4, 1)", "SELECT count(*) AS n FROM t WHERE b = 'X'"}},
        // Read from the pragmas, which number them from the last one, they
        // came out last first.
        ColumnCase{"foreign keys of the column and of the table in their written order",
                   "CREATE TABLE t (id INTEGER PRIMARY KEY, a INT, b INT, c INT REFERENCES owners (id), note TEXT, "
                   "FOREIGN KEY (a) REFERENCES owners (id) ON DELETE CASCADE, "
                   "CONSTRAINT fk_b FOREIGN KEY (b) REFERENCES owners (id) ON DELETE SET NULL);"
                   "INSERT INTO t VALUES (1, 1, 1, 2, 'n'), (2, 2, 1, 2, 'n');",
                   drop_note,
                   "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY, `a` INT, `b` INT, `c` INT REFERENCES owners (id), "
                   "FOREIGN KEY (a) REFERENCES owners (id) ON DELETE CASCADE, CONSTRAINT fk_b FOREIGN KEY (b) "
                   "REFERENCES owners (id) ON DELETE SET NULL)",
                   kDropNote,
                   {"DELETE FROM t WHERE id = 1", "UPDATE t SET c = NULL", "DELETE FROM owners WHERE id = 1",
                    "SELECT * FROM t"}},
        ColumnCase{"a rename of the key column in the same save",
                   "CREATE TABLE t (id INTEGER CONSTRAINT pk PRIMARY KEY DESC ON CONFLICT REPLACE, v TEXT, note TEXT);"
                   "INSERT INTO t VALUES (1, 'a', 'n');",
                   [](TableDefinition& d) {
                     drop_note(d);
                     rename_column(d, "id", "ident");
                   },
                   "CREATE TABLE \"t\" (`ident` INTEGER CONSTRAINT pk PRIMARY KEY DESC ON CONFLICT REPLACE, `v` TEXT)",
                   "ALTER TABLE t RENAME COLUMN id TO ident; ALTER TABLE t DROP COLUMN note;",
                   {"INSERT INTO t VALUES (1, 'b')", "SELECT ident, v, rowid = ident AS is_rowid FROM t"}},
        // The save changes one aspect of a column; the others stay as
        // written.
        ColumnCase{"a new default: the NOT NULL's ON CONFLICT, the key and the names stay",
                   "CREATE TABLE t (id INTEGER PRIMARY KEY DESC ON CONFLICT REPLACE, a INT CONSTRAINT a_nn NOT NULL "
                   "ON CONFLICT REPLACE CONSTRAINT a_def DEFAULT 7 CHECK (a > 0), note TEXT);"
                   "INSERT INTO t VALUES (1, 1, 'n');",
                   [](TableDefinition& d) { d.columns[1].defaultValue = "8"; },
                   "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY DESC ON CONFLICT REPLACE, `a` INT DEFAULT 8 "
                   "CONSTRAINT a_nn NOT NULL ON CONFLICT REPLACE CONSTRAINT a_def CHECK (a > 0), `note` TEXT)",
                   "DROP TABLE t; CREATE TABLE t (id INTEGER PRIMARY KEY DESC ON CONFLICT REPLACE, a INT CONSTRAINT "
                   "a_nn NOT NULL ON CONFLICT REPLACE CONSTRAINT a_def DEFAULT 8 CHECK (a > 0), note TEXT);"
                   "INSERT INTO t VALUES (1, 1, 'n');",
                   {"INSERT INTO t VALUES (1, NULL, 'm')", "INSERT INTO t VALUES (2, -1, 'm')",
                    "SELECT id, a, note, rowid = id AS is_rowid FROM t"}},
        ColumnCase{"a new type: the NOT NULL's ON CONFLICT, the default and the collation stay",
                   "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT CONSTRAINT a_nn NOT NULL ON CONFLICT REPLACE "
                   "DEFAULT 'x' COLLATE NOCASE, note TEXT);"
                   "INSERT INTO t VALUES (1, 'a', 'n');",
                   [](TableDefinition& d) {
                     d.columns[1].dataType = "VARCHAR";
                     d.columns[1].length = "10";
                   },
                   "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY, `a` VARCHAR(10) CONSTRAINT a_nn NOT NULL ON "
                   "CONFLICT REPLACE DEFAULT 'x' COLLATE NOCASE, `note` TEXT)",
                   "DROP TABLE t; CREATE TABLE t (id INTEGER PRIMARY KEY, a VARCHAR(10) CONSTRAINT a_nn NOT NULL ON "
                   "CONFLICT REPLACE DEFAULT 'x' COLLATE NOCASE, note TEXT); INSERT INTO t VALUES (1, 'a', 'n');",
                   {"INSERT INTO t VALUES (2, NULL, 'm')", "SELECT id FROM t WHERE a = 'X' ORDER BY id"}},
        // The key numbers itself now: it is written anew, the other
        // column's constraints stay.
        ColumnCase{"auto-increment turned on for a column's own key",
                   "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT CONSTRAINT v_nn NOT NULL ON CONFLICT REPLACE "
                   "DEFAULT 'x', note TEXT);"
                   "INSERT INTO t VALUES (1, 'a', 'n'), (2, 'b', 'n'); DELETE FROM t WHERE id = 2;",
                   [](TableDefinition& d) { d.columns[0].isAutoIncrement = true; },
                   "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `v` TEXT CONSTRAINT v_nn NOT NULL ON "
                   "CONFLICT REPLACE DEFAULT 'x', `note` TEXT)",
                   "DROP TABLE t; CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT CONSTRAINT v_nn NOT "
                   "NULL ON CONFLICT REPLACE DEFAULT 'x', note TEXT); INSERT INTO t VALUES (1, 'a', 'n');",
                   {"INSERT INTO t (v, note) VALUES (NULL, 'm')", "SELECT * FROM t"}},
        // A name whose NOT NULL goes stays while a CHECK after it takes it.
        ColumnCase{
            "NOT NULL dropped: a name that a CHECK takes stays, one that names nothing goes",
            "CREATE TABLE t (id INTEGER PRIMARY KEY, a INT CONSTRAINT a_nn NOT NULL ON CONFLICT REPLACE "
            "DEFAULT 7 CHECK (a > 0), b INT CONSTRAINT b_nn NOT NULL, note TEXT);"
            "INSERT INTO t VALUES (1, 1, 1, 'n');",
            [](TableDefinition& d) {
              d.columns[1].isNullable = true;
              d.columns[2].isNullable = true;
            },
            "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY, `a` INT CONSTRAINT a_nn DEFAULT 7 CHECK (a > 0), "
            "`b` INT, `note` TEXT)",
            "DROP TABLE t; CREATE TABLE t (id INTEGER PRIMARY KEY, a INT DEFAULT 7 CONSTRAINT a_nn CHECK "
            "(a > 0), b INT, note TEXT); INSERT INTO t VALUES (1, 1, 1, 'n');",
            {"INSERT INTO t VALUES (2, NULL, NULL, 'm')", "INSERT INTO t VALUES (3, -1, 1, 'm')", "SELECT * FROM t"}},
        ColumnCase{"NOT NULL added beside a written NULL and a name",
                   "CREATE TABLE t (id INTEGER PRIMARY KEY, a INT CONSTRAINT a_null NULL CHECK (a > 0), note TEXT);"
                   "INSERT INTO t VALUES (1, 1, 'n');",
                   [](TableDefinition& d) { d.columns[1].isNullable = false; },
                   "CREATE TABLE \"t\" (`id` INTEGER PRIMARY KEY, `a` INT NOT NULL CONSTRAINT a_null CHECK (a > 0), "
                   "`note` TEXT)",
                   "DROP TABLE t; CREATE TABLE t (id INTEGER PRIMARY KEY, a INT NOT NULL CONSTRAINT a_null CHECK "
                   "(a > 0), note TEXT); INSERT INTO t VALUES (1, 1, 'n');",
                   {"INSERT INTO t VALUES (2, NULL, 'm')", "INSERT INTO t VALUES (3, -1, 'm')"}},
        // The key over two columns is the definition's; the column's own
        // key goes, its name stays for the CHECK after it.
        ColumnCase{"a key that the save widens gives way to the definition's",
                   "CREATE TABLE t (id INTEGER CONSTRAINT pk PRIMARY KEY DESC ON CONFLICT REPLACE CHECK (id > 0), "
                   "k INT NOT NULL, note TEXT);"
                   "INSERT INTO t VALUES (1, 1, 'n');",
                   [](TableDefinition& d) { d.columns[1].isPrimaryKey = true; },
                   "CREATE TABLE \"t\" (`id` INTEGER CONSTRAINT pk CHECK (id > 0), `k` INT NOT NULL, `note` TEXT, "
                   "PRIMARY KEY (`id`, `k`))",
                   "DROP TABLE t; CREATE TABLE t (id INTEGER CONSTRAINT pk CHECK (id > 0), k INT NOT NULL, note TEXT, "
                   "PRIMARY KEY (id, k)); INSERT INTO t VALUES (1, 1, 'n');",
                   {"INSERT INTO t VALUES (1, 2, 'm')", "INSERT INTO t VALUES (1, 1, 'm')",
                    "INSERT INTO t VALUES (-1, 1, 'm')", "SELECT * FROM t"}}));

// A type, length or default that ends the built statement and begins
// another is refused before anything runs, whether it creates a table, adds
// a column or rebuilds one: the statement after it would run as well. A
// field that fits one statement form breaks the others' syntax, so every
// case is tried in all three.
TEST_F(SqliteAlterTest, AFieldThatEndsTheStatementIsRefusedAndRunsNothing) {
  const std::string drop = "; DROP TABLE people; --";
  const std::vector<std::pair<const char*, TableColumn>> cases = {
      {"length in parentheses", col("x", "VARCHAR", true, false, std::nullopt, "10))" + drop)},
      {"length", col("x", "VARCHAR", true, false, std::nullopt, "10)" + drop)},
      {"type in parentheses", col("x", "INT)" + drop)},
      {"type", col("x", "INT" + drop)},
      {"default in parentheses", col("x", "INT", true, false, "1)" + drop)},
      {"default", col("x", "INT", true, false, "1" + drop)},
  };
  for (const auto& [what, column] : cases) {
    SCOPED_TRACE(what);
    EXPECT_NE(error_of([&] { driver().create_table(table("made", {column}), none_); }), "(no error)");
    TableDefinition added = old_;  // an appended column: ADD COLUMN
    added.columns.push_back(column);
    EXPECT_NE(error_of([&] { driver().alter_table(old_, added, none_); }), "(no error)");
    TableDefinition rebuilt = added;  // and with a change that rebuilds
    rebuilt.columns[1].isNullable = false;
    EXPECT_NE(error_of([&] { driver().alter_table(old_, rebuilt, none_); }), "(no error)");
    error_of([&] { driver().generate_table_sql(old_, rebuilt, none_); });  // a preview runs nothing either
    EXPECT_EQ(rows("SELECT count(*) AS n FROM people").dump(), R"([{"n":1}])");
    EXPECT_EQ(schema_sql("table", "made"), "");
    EXPECT_EQ(driver().get_table_definition("parent", std::nullopt, std::nullopt, none_), old_);
  }
  EXPECT_EQ(error_of([&] { driver().create_table(table("made", {cases[0].second}), none_); }),
            sqlite::kNotOneStatement);
}

TEST_F(SqliteFileTest, CreateTableRunsTheBuiltStatement) {
  open_with("CREATE TABLE x (a);");
  driver().create_table(table("made", {col("id", "INTEGER", false, true), col("v", "TEXT", true, false, "'d'")}),
                        none_);
  run("INSERT INTO made (id) VALUES (1)");
  EXPECT_EQ(rows("SELECT * FROM made").dump(), R"([{"id":1,"v":"d"}])");
  EXPECT_THROW(driver().create_table(table("made", {col("id", "INTEGER")}), none_), DbError);
  EXPECT_THROW(driver().create_table(table("empty", {}), none_), DbError);
}

// A key marked auto-increment must number itself, whatever integer type the
// editor offered; reading the table back reports the flag, so a later alter
// keeps it.
TEST_F(SqliteFileTest, AnAutoIncrementKeyNumbersItselfAndReadsBack) {
  open_with("CREATE TABLE x (a);");
  TableColumn id = col("id", "INT", false, true);
  id.isAutoIncrement = true;
  auto made = table("made", {id, col("v", "TEXT")});
  EXPECT_EQ(sqlite::build_create_table_sql(made),
            "CREATE TABLE `made` (`id` INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, `v` TEXT)");
  driver().create_table(made, none_);
  run("INSERT INTO made (v) VALUES ('a')");
  run("INSERT INTO made (id, v) VALUES (NULL, 'b')");
  EXPECT_EQ(rows("SELECT * FROM made").dump(), R"([{"id":1,"v":"a"},{"id":2,"v":"b"}])");
  auto read = driver().get_table_definition("made", std::nullopt, std::nullopt, none_);
  EXPECT_TRUE(read.columns[0].isAutoIncrement);
  EXPECT_FALSE(read.columns[0].isNullable);
  EXPECT_FALSE(read.columns[1].isAutoIncrement);

  // A rebuild (a new NOT NULL column with a default expression) keeps the numbering.
  TableDefinition neu = read;
  neu.columns.push_back(col("w", "TEXT", false, false, "(lower('X'))"));
  driver().alter_table(read, neu, none_);
  run("INSERT INTO made (v) VALUES ('c')");
  EXPECT_EQ(rows("SELECT id, w FROM made WHERE v = 'c'").dump(), R"([{"id":3,"w":"x"}])");

  // Only a lone integer key numbers itself; the flag elsewhere writes nothing.
  TableColumn a = col("a", "INT", false, true), b = col("b", "TEXT", false, true);
  a.isAutoIncrement = true;
  EXPECT_EQ(sqlite::build_create_table_sql(table("two", {a, b})),
            "CREATE TABLE `two` (`a` INT NOT NULL, `b` TEXT NOT NULL, PRIMARY KEY (`a`, `b`))");
  TableColumn t = col("t", "TEXT", false, true);
  t.isAutoIncrement = true;
  EXPECT_EQ(sqlite::build_create_table_sql(table("txt", {t})),
            "CREATE TABLE `txt` (`t` TEXT NOT NULL, PRIMARY KEY (`t`))");
}

}  // namespace
}  // namespace tw::test
