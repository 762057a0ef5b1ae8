// Row edits: typed binding, NULL and binary keys, the display text.
#include <gtest/gtest.h>

#include "db/sql_text.hpp"
#include "sqlite_fixture.hpp"
#include "db/sqlite/facts.hpp"

namespace tw::test {
namespace {

class SqliteEditTest : public SqliteFileTest {
 protected:
  void SetUp() override {
    open_with(
        "CREATE TABLE t (id INTEGER, k BLOB, n INTEGER, flag BOOLEAN, label TEXT, note, r REAL);"
        "INSERT INTO t VALUES (1, X'00FF', 1, 0, 'a', NULL, 1.5), (2, NULL, 2, 1, 'b', NULL, 2.5);");
  }

  RowChangeResult update(const json::Value& pks, const std::string& column, const json::Value& value) {
    return driver().update_row("t", pks, column, value, std::nullopt, std::nullopt, none_);
  }
};

TEST_F(SqliteEditTest, ABinaryKeyGivenAsHexTextMatchesItsBytes) {
  RowChangeResult r = update({{"k", "0x00ff"}}, "label", "changed");
  EXPECT_EQ(r.affectedRows, 1u);
  EXPECT_EQ(r.query, "UPDATE `t` SET `label` = 'changed' WHERE `k` = X'00ff'");
  EXPECT_EQ(rows("SELECT label FROM t WHERE n = 1").dump(), R"([{"label":"changed"}])");
}

TEST_F(SqliteEditTest, ANullKeyMatchesWithIsNull) {
  RowChangeResult r = update({{"k", nullptr}}, "label", "was null");
  EXPECT_EQ(r.affectedRows, 1u);
  EXPECT_EQ(r.query, "UPDATE `t` SET `label` = 'was null' WHERE `k` IS NULL");
  EXPECT_EQ(rows("SELECT label FROM t WHERE n = 2").dump(), R"([{"label":"was null"}])");
}

TEST_F(SqliteEditTest, AnEditThatMatchesNoRowAnswersZero) {
  EXPECT_EQ(update({{"n", 99}}, "label", "x").affectedRows, 0u);
  // Even right after an edit that did change a row.
  EXPECT_EQ(update({{"n", 1}}, "label", "y").affectedRows, 1u);
  EXPECT_EQ(update({{"n", 98}}, "label", "z").affectedRows, 0u);
}

TEST_F(SqliteEditTest, ValuesAreBoundByTheColumnsType) {
  struct Case {
    const char* column;
    json::Value value;
    const char* stored;   // typeof() and value as the grid reads them back
    const char* literal;  // as the display text writes it
  };
  const Case cases[] = {
      {"flag", true, R"([{"t":"integer","v":true}])", "1"},
      {"flag", false, R"([{"t":"integer","v":false}])", "0"},
      {"flag", "true", R"([{"t":"integer","v":true}])", "1"},  // the texts a boolean is shown as
      {"flag", "FALSE", R"([{"t":"integer","v":false}])", "0"},
      {"flag", 2, R"([{"t":"integer","v":2}])", "2"},
      {"flag", "yes", R"([{"t":"text","v":"yes"}])", "'yes'"},
      {"r", "Infinity", R"([{"t":"real","v":"Infinity"}])", "9e999"},  // the words the infinities are shown as
      {"r", "-Infinity", R"([{"t":"real","v":"-Infinity"}])", "-9e999"},
      // A decimal text goes as the nearest double (see
      // ADecimalTextIntoARealOrIntegerColumnIsStoredAsTheNearestDouble).
      {"r", "0.30000000000000004", R"([{"t":"real","v":0.30000000000000004}])", "0.30000000000000004"},
      {"r", "+.5", R"([{"t":"real","v":0.5}])", "0.5"},
      {"r", "12", R"([{"t":"real","v":12.0}])", "12.0"},
      {"r", " 1.5", R"([{"t":"real","v":1.5}])", "' 1.5'"},  // left to the column's affinity
      {"r", "1e", R"([{"t":"text","v":"1e"}])", "'1e'"},
      {"r", "0x10", R"([{"t":"text","v":"0x10"}])", "'0x10'"},
      {"r", "inf", R"([{"t":"text","v":"inf"}])", "'inf'"},
      {"label", "Infinity", R"([{"t":"text","v":"Infinity"}])", "'Infinity'"},
      {"n", 42, R"([{"t":"integer","v":42}])", "42"},
      {"n", "43", R"([{"t":"integer","v":43}])", "'43'"},
      {"n", "1e2", R"([{"t":"integer","v":100}])", "100.0"},  // a whole real: the column's integer
      {"n", "2.5", R"([{"t":"real","v":"2.5"}])", "2.5"},     // a real the column's type shows as text
      {"r", 2.25, R"([{"t":"real","v":2.25}])", "2.25"},
      {"r", 0.30000000000000004, R"([{"t":"real","v":0.30000000000000004}])", "0.30000000000000004"},
      // A TEXT column keeps a number's every digit; it would store the
      // real as a text of 15.
      {"label", 0.30000000000000004, R"([{"t":"text","v":"0.30000000000000004"}])", "'0.30000000000000004'"},
      {"label", 2.5, R"([{"t":"text","v":"2.5"}])", "'2.5'"},
      {"k", "0xdeadbeef", R"([{"t":"blob","v":"0xdeadbeef"}])", "X'deadbeef'"},
      {"k", "0x", R"([{"t":"blob","v":"0x"}])", "X''"},  // an empty blob, not NULL
      {"k", "0xnot hex", R"([{"t":"text","v":"0xnot hex"}])", "'0xnot hex'"},
      {"label", "0x41", R"([{"t":"text","v":"0x41"}])", "'0x41'"},  // only BLOB columns take bytes
      {"label", "O'Brien", R"([{"t":"text","v":"O'Brien"}])", "'O''Brien'"},
      {"note", json::Value::parse(R"({"a":[1,2]})"), R"([{"t":"text","v":"{\"a\":[1,2]}"}])", "'{\"a\":[1,2]}'"},
      {"label", nullptr, R"([{"t":"null","v":null}])", "NULL"},
  };
  for (const auto& c : cases) {
    RowChangeResult r = update({{"id", 1}}, c.column, c.value);
    EXPECT_EQ(r.affectedRows, 1u) << c.column;
    EXPECT_EQ(r.query, std::string("UPDATE `t` SET `") + c.column + "` = " + c.literal + " WHERE `id` = 1");
    std::string col = sql::quote_identifier(c.column, sqlite::kDialect);
    EXPECT_EQ(rows("SELECT typeof(" + col + ") AS t, " + col + " AS v FROM t WHERE id = 1").dump(), c.stored)
        << c.column << " = " << c.value.dump();
  }
}

// SQLite counts no change an INSTEAD OF trigger makes: an edit of a view
// answers the rows its key matched, and the row as the view then shows it.
TEST_F(SqliteEditTest, AnEditOfAViewThroughItsTriggerAnswersTheRow) {
  run_sql_on_file(path(),
                  "CREATE VIEW v AS SELECT id, label FROM t;"
                  "CREATE TRIGGER v_up INSTEAD OF UPDATE ON v BEGIN UPDATE t SET label = NEW.label WHERE id = OLD.id; "
                  "END;");
  RowChangeResult r = driver().update_row("v", {{"id", 2}}, "label", "via view", std::nullopt, std::nullopt, none_);
  EXPECT_EQ(r.affectedRows, 1u);
  ASSERT_TRUE(r.row.has_value());
  EXPECT_EQ(r.row->text, R"({"id":2,"label":"via view"})");
  EXPECT_EQ(rows("SELECT label FROM t WHERE id = 2").dump(), R"([{"label":"via view"}])");
  // A key that matches no row of the view changes nothing and says so.
  EXPECT_EQ(driver().update_row("v", {{"id", 9}}, "label", "x", std::nullopt, std::nullopt, none_).affectedRows, 0u);
  // Nor does one that matches two: the edit is undone.
  run_sql_on_file(path(), "UPDATE t SET id = 2");
  EXPECT_THROW(driver().update_row("v", {{"id", 2}}, "label", "both", std::nullopt, std::nullopt, none_), DbError);
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t WHERE label = 'both'").dump(), R"([{"n":0}])");
}

TEST_F(SqliteEditTest, KeysAreSortedByName) {
  RowChangeResult r = update({{"n", 2}, {"flag", true}}, "label", "x");
  EXPECT_EQ(r.query, "UPDATE `t` SET `label` = 'x' WHERE `flag` = 1 AND `n` = 2");
  EXPECT_EQ(r.affectedRows, 1u);
}

TEST_F(SqliteEditTest, AnEmptyKeyMapChangesNothing) {
  EXPECT_THROW(update(json::Value::object(), "label", "x"), DbError);
  EXPECT_EQ(rows("SELECT label FROM t ORDER BY n").dump(), R"([{"label":"a"},{"label":"b"}])");
}

TEST_F(SqliteEditTest, InsertBindsTypedValuesInTheGivenOrder) {
  json::Value data = json::Value::object();
  data["label"] = "it's";
  data["k"] = "0x01";
  data["flag"] = true;
  data["note"] = nullptr;
  RowChangeResult r = driver().insert_row("t", data, std::nullopt, std::nullopt, none_);
  EXPECT_EQ(r.affectedRows, 1u);
  EXPECT_EQ(r.query, "INSERT INTO `t` (`label`, `k`, `flag`, `note`) VALUES ('it''s', X'01', 1, NULL)");
  EXPECT_EQ(rows("SELECT typeof(k) AS t, k, flag FROM t WHERE label = 'it''s'").dump(),
            R"([{"t":"blob","k":"0x01","flag":true}])");
}

TEST_F(SqliteEditTest, NamesWithBackticksAreQuoted) {
  exec_sql("CREATE TABLE `we``ird` (`co``l` TEXT, id INTEGER PRIMARY KEY)");
  json::Value data = json::Value::object();
  data["co`l"] = "v";
  data["id"] = 1;
  RowChangeResult r = driver().insert_row("we`ird", data, std::nullopt, std::nullopt, none_);
  EXPECT_EQ(r.query, "INSERT INTO `we``ird` (`co``l`, `id`) VALUES ('v', 1)");
  RowChangeResult u = driver().update_row("we`ird", {{"id", 1}}, "co`l", "w", std::nullopt, std::nullopt, none_);
  EXPECT_EQ(u.affectedRows, 1u);
}

// The import's batches bind by the same rule as a row edit: texts where
// they lie, a hex text into a BLOB column as its bytes, booleans as 1/0, a
// number past SQLite's integer range as its digits; over several chunks of
// one prepared statement, the last one shorter.
TEST_F(SqliteEditTest, BatchRowsBindByTheColumnsType) {
  exec_sql("DELETE FROM t");
  db::RowBatch batch;
  batch.columns = {"id", "k", "flag", "label", "note", "n"};
  for (int i = 0; i < 1203; ++i) {
    if (i == 5) {
      batch.add_row({5, "0xzz", json::Value(), "0x01", 18446744073709551615ull, 1.5});
    } else {
      batch.add_row({i, "0x0a0b", i % 2 == 0, "it's " + std::to_string(i)});
    }
  }
  db::BatchOutcome out = driver().insert_rows("t", batch, std::nullopt, std::nullopt, none_);
  EXPECT_EQ(out.inserted, 1203u);
  EXPECT_TRUE(out.failures.empty());
  EXPECT_EQ(rows("SELECT COUNT(*) AS c, SUM(flag) AS f, COUNT(DISTINCT label) AS l FROM t").dump(),
            R"([{"c":1203,"f":602,"l":1203}])");
  const char* q =
      "SELECT id, typeof(k) AS tk, hex(k) AS k, flag, label, typeof(note) AS tn, note, typeof(n) AS tnum, n "
      "FROM t WHERE id IN (4, 5, 1202) ORDER BY id";
  EXPECT_EQ(
      rows(q).dump(),
      R"([{"id":4,"tk":"blob","k":"0A0B","flag":true,"label":"it's 4","tn":"null","note":null,"tnum":"null","n":null},)"
      R"({"id":5,"tk":"text","k":"30787A7A","flag":null,"label":"0x01","tn":"text","note":"18446744073709551615","tnum":"real","n":"1.5"},)"
      R"({"id":1202,"tk":"blob","k":"0A0B","flag":true,"label":"it's 1202","tn":"null","note":null,"tnum":"null","n":null}])");
}

// A REAL column's decimal text (an INTEGER column's with a fraction or an
// exponent), from an edit or from an import's rows, is stored as the
// nearest double, which SQLite's own reading of the text
// misses for these (one unit in the last place off). The rows are compared
// as the answer writes them, in the shortest digits of each double.
TEST_F(SqliteEditTest, ADecimalTextIntoARealOrIntegerColumnIsStoredAsTheNearestDouble) {
  const std::string texts[] = {"7.036870839547745e+177", "-2.505178385779365E-301", "8.507476961959075e-301"};
  const std::string shortest[] = {"7.036870839547745e+177", "-2.505178385779365e-301", "8.507476961959075e-301"};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    // An INTEGER column reads such a text as a real too (and shows it as
    // its text).
    for (const std::string column : {"r", "n"}) {
      const std::string shown = column == "r" ? shortest[i] : "\"" + shortest[i] + "\"";
      EXPECT_EQ(update({{"id", 1}}, column, texts[i]).affectedRows, 1u);
      EXPECT_EQ(run("SELECT typeof(" + column + ") AS t, " + column + " AS r FROM t WHERE id = 1").rows.joined(),
                R"([{"t":"real","r":)" + shown + "}]")
          << column << " = " << texts[i];
    }
  }
  exec_sql("DELETE FROM t");
  db::RowBatch batch;
  batch.columns = {"id", "r"};
  for (std::size_t i = 0; i < std::size(texts); ++i) batch.add_row({static_cast<int>(i), texts[i]});
  batch.add_row({9, "not a number"});
  db::BatchOutcome out = driver().insert_rows("t", batch, std::nullopt, std::nullopt, none_);
  EXPECT_EQ(out.inserted, 4u);
  EXPECT_EQ(run("SELECT typeof(r) AS t, r FROM t ORDER BY id").rows.joined(),
            R"([{"t":"real","r":)" + shortest[0] + R"(},{"t":"real","r":)" + shortest[1] + R"(},{"t":"real","r":)" +
                shortest[2] + R"(},{"t":"text","r":"not a number"}])");
  db::RowBatch integers;
  integers.columns = {"id", "n"};
  integers.add_row({20, texts[0]});
  EXPECT_EQ(driver().insert_rows("t", integers, std::nullopt, std::nullopt, none_).inserted, 1u);
  EXPECT_EQ(run("SELECT typeof(n) AS t, n FROM t WHERE id = 20").rows.joined(),
            R"([{"t":"real","n":")" + shortest[0] + "\"}]");
}

TEST_F(SqliteEditTest, AFailedInsertAnswersSqlitesMessage) {
  json::Value data = json::Value::object();
  data["missing"] = 1;
  try {
    driver().insert_row("t", data, std::nullopt, std::nullopt, none_);
    FAIL();
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "table t has no column named missing");
  }
}

}  // namespace
}  // namespace tw::test
