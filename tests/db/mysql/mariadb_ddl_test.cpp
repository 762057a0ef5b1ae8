// MySQL ALTER planning when the table editor renames, drops, adds and moves
// columns in one save: the statements the builder plans, and what each
// column holds after they ran on a real MariaDB server. A column is renamed
// only when the editor names its former name; position never makes a rename.
#include <gtest/gtest.h>

#include "db/mysql/ddl.hpp"
#include "db/mysql/mariadb_fixture.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

TableColumn column(std::string name, std::string type, std::optional<std::string> was = std::nullopt) {
  TableColumn c;
  c.name = std::move(name);
  c.dataType = std::move(type);
  c.isNullable = true;
  c.originalName = std::move(was);
  return c;
}

TableColumn key(std::string name, std::optional<std::string> was = std::nullopt) {
  TableColumn c = column(std::move(name), "int", std::move(was));
  c.isNullable = false;
  c.isPrimaryKey = true;
  return c;
}

TableDefinition table(std::vector<TableColumn> cols) {
  TableDefinition d;
  d.name = "t";
  d.columns = std::move(cols);
  return d;
}

struct PlanCase {
  const char* what;
  std::vector<TableColumn> old_columns, new_columns;
  std::vector<std::string> statements;
};

TEST(MysqlAlterPlan, RenamesOnlyWhatTheEditorNamed) {
  auto id = column("id", "int");
  const PlanCase cases[] = {
      {"a new column at a dropped column's place is an add, not a rename",
       {id, column("note", "text"), column("qty", "int")},
       {id, column("column_3", "int"), column("qty", "int")},
       {"ALTER TABLE `t` DROP COLUMN `note`", "ALTER TABLE `t` ADD COLUMN `column_3` int AFTER `id`"}},
      {"rename and move in one save",
       {id, column("a", "text"), column("b", "text")},
       {id, column("b", "text", "b"), column("a2", "text", "a")},
       {"ALTER TABLE `t` MODIFY COLUMN `b` text AFTER `id`", "ALTER TABLE `t` CHANGE COLUMN `a` `a2` text"}},
      {"a rename takes the name of a dropped column",
       {id, column("a", "text"), column("b", "int")},
       {id, column("b", "text", "a")},
       {"ALTER TABLE `t` DROP COLUMN `b`", "ALTER TABLE `t` CHANGE COLUMN `a` `b` text"}},
      {"two columns swap names",
       {id, column("a", "text"), column("b", "int")},
       {id, column("b", "text", "a"), column("a", "int", "b")},
       {"ALTER TABLE `t` CHANGE COLUMN `a` `_tw_moved_1` text", "ALTER TABLE `t` CHANGE COLUMN `b` `_tw_moved_2` int",
        "ALTER TABLE `t` CHANGE COLUMN `_tw_moved_1` `b` text", "ALTER TABLE `t` CHANGE COLUMN `_tw_moved_2` `a` int"}},
      {"a new column takes the name a rename gave up, ahead of it",
       {id, column("a", "text")},
       {id, column("a", "int"), column("b", "text", "a")},
       {"ALTER TABLE `t` CHANGE COLUMN `a` `_tw_moved_1` text", "ALTER TABLE `t` ADD COLUMN `a` int AFTER `id`",
        "ALTER TABLE `t` CHANGE COLUMN `_tw_moved_1` `b` text"}},
      {"a dropped column of a key of two: the key goes first, then comes back on what is left",
       {key("a"), key("b"), column("c", "int")},
       {key("a", "a"), column("c", "int", "c")},
       {"ALTER TABLE `t` DROP PRIMARY KEY", "ALTER TABLE `t` DROP COLUMN `b`",
        "ALTER TABLE `t` ADD PRIMARY KEY (`a`)"}},
      {"the dropped key column was the whole key",
       {key("id"), column("v", "int")},
       {column("v", "int", "v")},
       {"ALTER TABLE `t` DROP PRIMARY KEY", "ALTER TABLE `t` DROP COLUMN `id`"}},
      {"an unchanged column the editor loaded plans nothing",
       {id, column("a", "text")},
       {column("id", "int", "id"), column("a", "text", "a")},
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mysql::build_alter_table_sql(table(c.old_columns), table(c.new_columns), std::nullopt), c.statements)
        << c.what;
  }
}

// One column of the edited table: a column the editor loaded (`was`, kept
// or renamed to `name`; `name` alone keeps a column) or, with `type`, a
// column it added.
struct Pick {
  const char* name;
  const char* was = nullptr;
  const char* type = nullptr;
};

struct EditCase {
  const char* label;
  std::vector<Pick> columns;
  const char* rows;  // SELECT * ORDER BY the first column, as JSON
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.label; }

class MariaDdl : public MariaDbTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(MariaDdl, EditorSaves) {
  const auto& c = GetParam();
  exec("CREATE TABLE t (id INT PRIMARY KEY, note VARCHAR(20), qty INT)");
  exec("INSERT INTO t VALUES (1, 'n1', 10), (2, 'n2', 20)");
  TableDefinition old = driver_->get_table_definition("t", {}, {}, none_);
  TableDefinition neu = old;
  neu.columns.clear();
  for (const auto& s : c.columns) {
    if (s.type) {
      neu.columns.push_back(column(s.name, s.type));
      continue;
    }
    std::string from = s.was ? s.was : s.name;
    auto it =
        std::find_if(old.columns.begin(), old.columns.end(), [&](const TableColumn& o) { return o.name == from; });
    ASSERT_NE(it, old.columns.end()) << from;
    TableColumn kept = *it;
    kept.originalName = from;
    kept.name = s.name;
    neu.columns.push_back(kept);
  }
  std::string preview = driver_->generate_table_sql(old, neu, OpContext{});
  driver_->alter_table(old, neu, none_);
  EXPECT_EQ(rows("SELECT * FROM t ORDER BY 1").dump(), c.rows) << preview;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                   "COLUMN_NAME LIKE '%tw_moved%'"),
            "0");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MariaDdl,
    ::testing::Values(EditCase{"drop_add",
                               {{"id"}, {"column_3", nullptr, "int"}, {"qty"}},
                               R"([{"id":1,"column_3":null,"qty":10},{"id":2,"column_3":null,"qty":20}])"},
                      EditCase{"rename_move",
                               {{"id"}, {"qty"}, {"memo", "note"}},
                               R"([{"id":1,"qty":10,"memo":"n1"},{"id":2,"qty":20,"memo":"n2"}])"},
                      EditCase{"take_dropped", {{"id"}, {"note", "qty"}}, R"([{"id":1,"note":10},{"id":2,"note":20}])"},
                      EditCase{"swap",
                               {{"id"}, {"qty", "note"}, {"note", "qty"}},
                               R"([{"id":1,"qty":"n1","note":10},{"id":2,"qty":"n2","note":20}])"},
                      EditCase{"drop_key", {{"note"}, {"qty"}}, R"([{"note":"n1","qty":10},{"note":"n2","qty":20}])"}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.label); });

// The server refuses to drop one column of a key of several while the key
// stands; the rest of the key is the key afterwards.
TEST_F(MariaDbTest, DroppingAColumnOfACompositeKeyKeepsTheRestAsTheKey) {
  exec("CREATE TABLE k2 (a INT NOT NULL, b INT NOT NULL, c INT, PRIMARY KEY (a, b))");
  exec("INSERT INTO k2 VALUES (1, 1, 10), (2, 1, 20)");
  TableDefinition old = driver_->get_table_definition("k2", {}, {}, none_);
  TableDefinition neu = old;
  for (auto& c : neu.columns) c.originalName = c.name;
  neu.columns.erase(neu.columns.begin() + 1);
  driver_->alter_table(old, neu, none_);
  TableDefinition after = driver_->get_table_definition("k2", {}, {}, none_);
  ASSERT_EQ(after.columns.size(), 2u);
  EXPECT_TRUE(after.columns[0].isPrimaryKey);
  EXPECT_FALSE(after.columns[1].isPrimaryKey);
  EXPECT_EQ(rows("SELECT * FROM k2 ORDER BY a").dump(), R"([{"a":1,"c":10},{"a":2,"c":20}])");
}

// MariaDB's JSON is a LONGTEXT with a CHECK (json_valid(…)) that the
// server adds, and information_schema calls it longtext: the definition
// says json, so a save that writes the column again (a MODIFY, a rename)
// writes JSON and keeps the check. A plain LONGTEXT stays longtext.
TEST_F(MariaDbTest, AJsonColumnReadsAsJsonAndASaveKeepsItJson) {
  exec("CREATE TABLE jt (id INT PRIMARY KEY, doc JSON, note LONGTEXT)");
  auto checks = [&] {
    return scalar(
        "SELECT GROUP_CONCAT(CHECK_CLAUSE ORDER BY CHECK_CLAUSE) FROM information_schema.CHECK_CONSTRAINTS "
        "WHERE CONSTRAINT_SCHEMA = DATABASE() AND TABLE_NAME = 'jt'");
  };
  auto refusal = [&](const std::string& insert) { return error_of<DbError>([&] { run(insert); }); };
  TableDefinition old = driver_->get_table_definition("jt", {}, {}, none_);
  ASSERT_EQ(old.columns.size(), 3u);
  EXPECT_EQ(old.columns[1].dataType, "json");
  EXPECT_EQ(old.columns[1].length, std::nullopt);
  EXPECT_EQ(old.columns[1].collation, "utf8mb4_bin");
  EXPECT_EQ(old.columns[2].dataType, "longtext");

  TableDefinition neu = old;
  for (auto& c : neu.columns) c.originalName = c.name;
  neu.columns[1].comment = "the document";
  EXPECT_EQ(driver_->generate_table_sql(old, neu, OpContext{}),
            "ALTER TABLE `" + db_ +
                "`.`jt` MODIFY COLUMN `doc` json COLLATE `utf8mb4_bin` DEFAULT NULL COMMENT 'the document'");
  driver_->alter_table(old, neu, none_);
  EXPECT_EQ(checks(), "json_valid(`doc`)");
  EXPECT_EQ(refusal("INSERT INTO jt (id, doc) VALUES (1, 'not json')"),
            "error returned from database: 4025 (23000): CONSTRAINT `jt.doc` failed for `" + db_ + "`.`jt`");

  old = driver_->get_table_definition("jt", {}, {}, none_);
  EXPECT_EQ(old.columns[1].dataType, "json");
  neu = old;
  for (auto& c : neu.columns) c.originalName = c.name;
  neu.columns[1].name = "body";
  driver_->alter_table(old, neu, none_);
  EXPECT_EQ(checks(), "json_valid(`body`)");
  run(R"(INSERT INTO jt (id, body) VALUES (2, '{"a":1}'))");
  EXPECT_EQ(rows("SELECT id, body FROM jt").dump(), R"([{"id":2,"body":"{\"a\":1}"}])");
}

// A column's own CHECK is part of the column on MariaDB: a MODIFY or
// CHANGE that leaves it out drops it, so a save that restates the column
// (a type, nullability or rename) writes it again, under the new name for
// a rename. Table constraints, which the server keeps, are not restated.
TEST_F(MariaDbTest, ASaveThatRestatesAColumnKeepsItsOwnCheck) {
  exec(
      "CREATE TABLE ck (id INT PRIMARY KEY, qty INT CHECK (qty > 0 AND qty <> 13), "
      "label VARCHAR(20) CHECK (label <> '`qty`'), CONSTRAINT small CHECK (qty < 100))");
  auto checks = [&] {
    return scalar(
        "SELECT GROUP_CONCAT(CONCAT(CONSTRAINT_NAME, ': ', CHECK_CLAUSE) ORDER BY CONSTRAINT_NAME SEPARATOR '; ') "
        "FROM information_schema.CHECK_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = DATABASE() AND TABLE_NAME = 'ck'");
  };
  auto change = [&](auto edit) {
    TableDefinition old = driver_->get_table_definition("ck", {}, {}, none_);
    TableDefinition neu = old;
    for (auto& c : neu.columns) c.originalName = c.name;
    edit(neu);
    std::string preview = driver_->generate_table_sql(old, neu, OpContext{});
    driver_->alter_table(old, neu, none_);
    return preview;
  };
  const std::string before = checks().value_or("");
  EXPECT_EQ(before, "label: `label` <> '`qty`'; qty: `qty` > 0 and `qty` <> 13; small: `qty` < 100");

  EXPECT_EQ(change([](TableDefinition& d) { d.columns[1].isNullable = false; }),
            "ALTER TABLE `" + db_ + "`.`ck` MODIFY COLUMN `qty` int(11) NOT NULL CHECK (`qty` > 0 and `qty` <> 13)");
  EXPECT_EQ(checks(), before);

  change([](TableDefinition& d) {
    d.columns[1].name = "amount";
    d.columns[2].length = "40";
  });
  EXPECT_EQ(checks(), "amount: `amount` > 0 and `amount` <> 13; label: `label` <> '`qty`'; small: `amount` < 100");
  EXPECT_EQ(error_of<DbError>([&] { run("INSERT INTO ck (id, amount) VALUES (1, 13)"); }),
            "error returned from database: 4025 (23000): CONSTRAINT `ck.amount` failed for `" + db_ + "`.`ck`");
  run("INSERT INTO ck (id, amount, label) VALUES (2, 5, 'x')");
  EXPECT_EQ(rows("SELECT id, amount, label FROM ck").dump(), R"([{"id":2,"amount":5,"label":"x"}])");
}

}  // namespace
}  // namespace tw::test
