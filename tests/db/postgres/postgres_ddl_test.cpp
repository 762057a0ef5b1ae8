// The PostgreSQL table editor, routine and view editors and catalog
// listings against the test server: definitions that round-trip, renames
// that keep data, a save that fails as a whole, auto-increment switched on
// over existing rows, a primary key of another name, routines and views
// saved in their schema, and the object tree.
#include <algorithm>
#include <functional>
#include <map>

#include "db/postgres/ddl.hpp"
#include "db/postgres/postgres_fixture.hpp"
#include "db/sql_text.hpp"

namespace tw::test {
namespace {

// The driver is called directly with table, view and routine definitions, and the results are
// checked against the server's catalogs, the data and definitions read back. The usual path is
// exec() to set up the tables, loaded() to read a definition, an edited copy of it, and
// alter_table() with the old definition first and the new one second. The old definition has to
// describe the table as it stands, so tests that save more than once load it again after a change.
class PostgresTableEditor : public PostgresTest {
 protected:
  // Sets each originalName to the current name, as a table editor holds it after loading. A later
  // change to name alone then reads as a rename of that column.
  TableDefinition loaded(const std::string& table, OptText schema = std::nullopt) {
    TableDefinition def = driver_->get_table_definition(table, std::nullopt, std::move(schema), OpContext{});
    for (auto& c : def.columns) c.originalName = c.name;
    return def;
  }
  // Looks up the current name, so a renamed column is no longer found under its old one. The
  // reference points into def.columns and is invalid once that vector grows or loses elements; an
  // unknown name throws and so fails the test.
  static TableColumn& column(TableDefinition& def, const std::string& name) {
    for (auto& c : def.columns) {
      if (c.name == name) return c;
    }
    throw std::runtime_error("no column " + name);
  }
};

TEST_F(PostgresTableEditor, DefinitionsReadBackTheRealTypesAndSaveBackToNothing) {
  exec(
      "CREATE TYPE mood AS ENUM ('sad', 'happy');"
      "CREATE TABLE d (id serial PRIMARY KEY, n integer NOT NULL DEFAULT 0, vc varchar(255), price numeric(10,2),"
      " whole numeric(10,0), note text, m mood, ints integer[], tags varchar(20)[], at timestamp(3) with time zone,"
      " ident bigint GENERATED ALWAYS AS IDENTITY);"
      "COMMENT ON COLUMN d.note IS 'free text'");
  TableDefinition def = loaded("d");
  // No schema was asked for; the definition still names the one where the table was found.
  EXPECT_EQ(def.schema, "public");
  struct Want {
    const char* name;
    const char* type;
    std::optional<std::string> length;
    bool auto_increment;
  };
  // id and ident both count as auto-increment, although one is a serial with a sequence default
  // and the other an identity column. A scale of zero is kept, so whole reads "10,0" and not "10".
  const Want want[] = {
      {"id", "integer", std::nullopt, true},
      {"n", "integer", std::nullopt, false},
      {"vc", "character varying", "255", false},
      {"price", "numeric", "10,2", false},
      {"whole", "numeric", "10,0", false},
      {"note", "text", std::nullopt, false},
      {"m", "mood", std::nullopt, false},
      {"ints", "integer[]", std::nullopt, false},
      {"tags", "character varying[]", "20", false},    // the length stands before the brackets
      {"at", "timestamp with time zone", "3", false},  // the length stands inside the words
      {"ident", "bigint", std::nullopt, true},
  };
  // Fatal on a mismatch, because the loop below indexes want by the position of the loaded column.
  ASSERT_EQ(def.columns.size(), std::size(want));
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    const auto& c = def.columns[i];
    EXPECT_EQ(c.name, want[i].name);
    EXPECT_EQ(c.dataType, want[i].type) << c.name;
    EXPECT_EQ(c.length, want[i].length) << c.name;
    EXPECT_EQ(c.isAutoIncrement, want[i].auto_increment) << c.name;
  }
  EXPECT_TRUE(def.columns[0].isPrimaryKey);
  EXPECT_FALSE(def.columns[1].isNullable);
  EXPECT_EQ(def.columns[1].defaultValue, "0");
  EXPECT_EQ(def.columns[5].comment, "free text");
  // Saved back unchanged: nothing to do, nothing run.
  EXPECT_EQ(driver_->generate_table_sql(def, def, OpContext{}), "");
  driver_->alter_table(def, def, OpContext{});
  // Created again from the definition, the table reads back the same.
  TableDefinition copy = def;
  copy.name = "d2";
  // Clearing originalName makes these new columns instead of ones carried over from d.
  for (auto& c : copy.columns) c.originalName.reset();
  driver_->create_table(copy, OpContext{});
  TableDefinition again = loaded("d2");
  // Starts at 1, so the serial id is left out, and compares only type and length.
  for (std::size_t i = 1; i < copy.columns.size(); ++i) {
    EXPECT_EQ(again.columns[i].dataType, copy.columns[i].dataType);
    EXPECT_EQ(again.columns[i].length, copy.columns[i].length);
  }
}

TEST_F(PostgresTableEditor, ARenamedColumnKeepsItsValues) {
  exec("CREATE TABLE rn (id int PRIMARY KEY, qty int, note text); INSERT INTO rn VALUES (1, 10, 'n1'), (2, 20, 'n2')");
  TableDefinition old_def = loaded("rn");
  TableDefinition new_def = old_def;
  // Only name changes; originalName stays "qty", and that tells a rename from a drop followed by
  // an add.
  column(new_def, "qty").name = "amount";
  // The columns are id, qty and note, so index 2 is note.
  new_def.columns.erase(new_def.columns.begin() + 2);  // drop note
  driver_->alter_table(old_def, new_def, OpContext{});
  // The values 10 and 20 show that the column was renamed in place; dropping qty and adding amount
  // would have left nulls. SELECT * also shows that note is gone.
  EXPECT_EQ(rows("SELECT * FROM rn ORDER BY id").dump(), R"([{"id":1,"amount":10},{"id":2,"amount":20}])");
}

TEST_F(PostgresTableEditor, AFailingSaveLeavesTheTableAsItWas) {
  exec("CREATE TABLE f (id int PRIMARY KEY, qty int); INSERT INTO f VALUES (1, 10)");
  TableDefinition old_def = loaded("f");
  TableDefinition new_def = old_def;
  // The rename is valid by itself and is there to be undone: the unknown type of the added column
  // has to take it back as well.
  column(new_def, "qty").name = "amount";
  TableColumn bad;
  bad.name = "broken";
  bad.dataType = "no_such_type";
  bad.isNullable = true;
  new_def.columns.push_back(bad);
  EXPECT_THROW(driver_->alter_table(old_def, new_def, OpContext{}), DbError);
  EXPECT_EQ(rows("SELECT * FROM f").dump(), R"([{"id":1,"qty":10}])");
  // The failed save must not leave a session inside a transaction. The pattern also matches the
  // state "idle in transaction (aborted)".
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                   "AND state LIKE 'idle in transaction%'"),
            "0");
}

TEST_F(PostgresTableEditor, AutoIncrementSwitchedOnContinuesPastTheHighestValue) {
  exec("CREATE TABLE ai (id int PRIMARY KEY, v text); INSERT INTO ai VALUES (1, 'a'), (7, 'b')");
  TableDefinition old_def = loaded("ai");
  TableDefinition new_def = old_def;
  column(new_def, "id").isAutoIncrement = true;
  driver_->alter_table(old_def, new_def, OpContext{});
  // No id is given, so the new sequence supplies it: the highest value is 7 and the row gets 8. A
  // sequence starting at 1 would collide with the row that has that key.
  RowChangeResult r = driver_->insert_row("ai", json::parse(R"({"v":"c"})"), std::nullopt, std::nullopt, OpContext{});
  EXPECT_EQ(r.affectedRows, 1u);
  EXPECT_EQ(scalar("SELECT id FROM ai WHERE v = 'c'"), "8");
  EXPECT_TRUE(loaded("ai").columns[0].isAutoIncrement);
  // And off again: the default and the sequence go.
  TableDefinition on = loaded("ai");
  TableDefinition off = on;
  off.columns[0].isAutoIncrement = false;
  // The loaded default is the call that draws from the sequence, so it has to go along with the
  // flag.
  off.columns[0].defaultValue.reset();
  driver_->alter_table(on, off, OpContext{});
  EXPECT_FALSE(loaded("ai").columns[0].isAutoIncrement);
  // ai_id_seq follows PostgreSQL's naming of a serial's sequence: table, column, then seq.
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_class WHERE relname = 'ai_id_seq'"), "0");
}

// Type changes as the table editor sends them (type names upper-cased, the
// length apart): each column keeps its values in the new type, a default
// changed with the type is the new one, and a value too long for the new
// length is refused rather than cut short.
TEST_F(PostgresTableEditor, TypeChangesConvertTheValues) {
  // The row holds values that can be read in the new types: '5' and '7' as integers, '{1,2}' as an
  // integer array, 1 as true. The generated g is 4 * 2 = 8.
  exec(
      "CREATE TABLE tc (id int PRIMARY KEY, a text, b text DEFAULT '1', c varchar(10), arr varchar(20)[],"
      " k int, g int GENERATED ALWAYS AS (k * 2) STORED, flag int, long text);"
      "INSERT INTO tc (id, a, b, c, arr, k, flag, long) VALUES (1, '5', '7', 'abc', '{1,2}', 4, 1, 'abcdefgh')");
  TableDefinition old_def = loaded("tc");
  // Done before new_def is copied, so the columns left alone (id, k and long) are spelled the same
  // in both definitions and do not count as changed.
  for (auto& col : old_def.columns) col.dataType = sql::ascii_upper(col.dataType);
  TableDefinition new_def = old_def;
  // An empty default_value means the column has no default after the change; want_type is spelled
  // as format_type prints it.
  struct Change {
    const char* column;
    const char* type;
    std::optional<std::string> length;
    std::optional<std::string> default_value;
    const char* want_type;
  };
  // Several of these need an explicit conversion: PostgreSQL has no assignment cast from text to
  // integer or from integer to boolean, so a bare type change would be refused. For b the old text
  // default '1' gives way to 0 in the same save.
  const Change changes[] = {
      {"a", "INTEGER", std::nullopt, std::nullopt, "integer"},
      {"b", "INTEGER", std::nullopt, "0", "integer"},
      {"c", "VARCHAR", "20", std::nullopt, "character varying(20)"},
      {"arr", "INTEGER[]", std::nullopt, std::nullopt, "integer[]"},
      {"g", "BIGINT", std::nullopt, std::nullopt, "bigint"},  // generated: no default
      {"flag", "BOOLEAN", std::nullopt, std::nullopt, "boolean"},
  };
  for (const auto& ch : changes) {
    TableColumn& col = column(new_def, ch.column);
    col.dataType = ch.type;
    col.length = ch.length;
    col.defaultValue = ch.default_value;
  }
  driver_->alter_table(old_def, new_def, OpContext{});
  for (const auto& ch : changes) {
    EXPECT_EQ(scalar("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = 'tc'::regclass"
                     " AND attname = '" +
                     std::string(ch.column) + "'"),
              ch.want_type)
        << ch.column;
  }
  // The types show in the JSON: a and b are now numbers, flag is a boolean, and the array is still
  // given in PostgreSQL's text form.
  EXPECT_EQ(rows("SELECT a, b, c, arr, g, flag FROM tc").dump(),
            R"([{"a":5,"b":7,"c":"abc","arr":"{1,2}","g":8,"flag":true}])");
  // Loaded again because the table has changed; the first old_def no longer describes it.
  old_def = loaded("tc");
  EXPECT_EQ(column(old_def, "b").defaultValue, "0");
  new_def = old_def;
  column(new_def, "long").dataType = "VARCHAR";
  // The value has eight characters. An explicit cast to varchar(5) would silently cut it to
  // "abcde", so the save has to fail and leave all eight in place.
  column(new_def, "long").length = "5";
  EXPECT_THROW(driver_->alter_table(old_def, new_def, OpContext{}), DbError);
  EXPECT_EQ(scalar("SELECT long FROM tc"), "abcdefgh");
}

// A column's own collation is read, kept by a type change (the server gives
// a retyped column its type's default unless told), dropped for a type that
// takes none, and written by create_table.
TEST_F(PostgresTableEditor, CollationsAreReadAndKept) {
  // v and w carry the collation "C", while plain is text with the default one.
  exec(
      "CREATE TABLE co (id int PRIMARY KEY, v varchar(10) COLLATE \"C\", w text COLLATE \"C\", plain text);"
      "INSERT INTO co VALUES (1, 'b', '3', 'p')");
  TableDefinition old_def = loaded("co");
  EXPECT_EQ(column(old_def, "v").collation, "C");
  EXPECT_EQ(column(old_def, "w").collation, "C");
  // An empty collation covers two cases: a text column with its type's default, and a type such as
  // integer that has no collation at all.
  EXPECT_EQ(column(old_def, "plain").collation, std::nullopt);
  EXPECT_EQ(column(old_def, "id").collation, std::nullopt);
  EXPECT_EQ(driver_->generate_table_sql(old_def, old_def, OpContext{}), "");

  TableDefinition copy = old_def;
  copy.name = "co2";
  for (auto& c : copy.columns) c.originalName.reset();
  driver_->create_table(copy, OpContext{});
  TableDefinition created = loaded("co2");
  EXPECT_EQ(column(created, "v").collation, "C");

  TableDefinition new_def = old_def;
  // Only the length changes here, yet that is still a type change on the server and would lose the
  // collation if it were not stated again.
  column(new_def, "v").length = "20";
  // The copied definition still says "C" for w. An integer accepts no COLLATE clause, so the
  // collation has to be left out of the statement.
  column(new_def, "w").dataType = "INTEGER";
  driver_->alter_table(old_def, new_def, OpContext{});
  TableDefinition after = loaded("co");
  EXPECT_EQ(column(after, "v").length, "20");
  EXPECT_EQ(column(after, "v").collation, "C");
  EXPECT_EQ(column(after, "w").dataType, "integer");
  EXPECT_EQ(column(after, "w").collation, std::nullopt);
  EXPECT_EQ(rows("SELECT v, w FROM co").dump(), R"([{"v":"b","w":3}])");
}

// A length given apart from a type of several words or an array is written
// where the server takes it, in a new table and a type change alike.
TEST_F(PostgresTableEditor, LengthsOfTypesOfSeveralWordsAndArrays) {
  // reads_as is the full type as format_type prints it, with the length inside the type's words or
  // before the array brackets.
  struct Want {
    const char* type;
    const char* length;
    const char* reads_as;
  };
  const Want want[] = {
      {"TIMESTAMP WITH TIME ZONE", "3", "timestamp(3) with time zone"},
      {"TIME WITHOUT TIME ZONE", "2", "time(2) without time zone"},
      {"VARCHAR[]", "20", "character varying(20)[]"},
      {"CHARACTER VARYING", "30", "character varying(30)"},
  };
  TableDefinition def;
  def.name = "lens";
  for (std::size_t i = 0; i < std::size(want); ++i) {
    TableColumn c;
    c.name = "c" + std::to_string(i);
    c.dataType = want[i].type;
    c.isNullable = true;
    def.columns.push_back(c);
  }
  // Two tables come from one definition: lens is created with its lengths, while lens2 is created
  // without them and gets them from alter_table. Both have to end with the same types.
  TableDefinition sized = def;
  for (std::size_t i = 0; i < std::size(want); ++i) sized.columns[i].length = want[i].length;
  driver_->create_table(sized, OpContext{});
  TableDefinition plain = def;
  plain.name = "lens2";
  driver_->create_table(plain, OpContext{});
  TableDefinition old_def = loaded("lens2");
  TableDefinition new_def = old_def;
  for (std::size_t i = 0; i < std::size(want); ++i) {
    // The type is set to the editor's upper-case spelling again, in place of the one the server
    // reported.
    new_def.columns[i].dataType = want[i].type;
    new_def.columns[i].length = want[i].length;
  }
  driver_->alter_table(old_def, new_def, OpContext{});
  for (const char* table : {"lens", "lens2"}) {
    for (std::size_t i = 0; i < std::size(want); ++i) {
      EXPECT_EQ(scalar("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = '" +
                       std::string(table) + "'::regclass AND attname = 'c" + std::to_string(i) + "'"),
                want[i].reads_as)
          << table << " " << want[i].type;
    }
  }
  // Read back, each length is apart from its type's words, so the editor
  // shows it in its own field, a save of the same definition runs nothing
  // and a new length lands where the server takes it.
  TableDefinition read = loaded("lens");
  // In the order of want, so the index i means column c0 to c3 in both arrays.
  const std::pair<const char*, const char*> split[] = {{"timestamp with time zone", "3"},
                                                       {"time without time zone", "2"},
                                                       {"character varying[]", "20"},
                                                       {"character varying", "30"}};
  for (std::size_t i = 0; i < std::size(split); ++i) {
    EXPECT_EQ(read.columns[i].dataType, split[i].first);
    EXPECT_EQ(read.columns[i].length, split[i].second) << split[i].first;
  }
  EXPECT_EQ(driver_->generate_table_sql(read, read, OpContext{}), "");
  TableDefinition longer = read;
  // The column is timestamp(3) with time zone, so the new 6 has to land between the words and not
  // after them.
  longer.columns[0].length = "6";
  driver_->alter_table(read, longer, OpContext{});
  EXPECT_EQ(scalar("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = 'lens'::regclass AND "
                   "attname = 'c0'"),
            "timestamp(6) with time zone");
}

// Generated and identity columns and arrays with a length: read as the
// catalog holds them, a table created from the definition is the same
// table, and an alter that changes nothing about them leaves them so.
TEST_F(PostgresTableEditor, GeneratedIdentityAndArrayColumnsKeepWhatTheyAre) {
  exec(
      "CREATE TABLE gen (id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
      " b bigint GENERATED BY DEFAULT AS IDENTITY, s serial, price numeric, qty integer NOT NULL DEFAULT 1,"
      " total numeric GENERATED ALWAYS AS (price * qty) STORED, tags varchar(20)[], ints integer[])");
  struct Want {
    const char* name;
    const char* type;
    std::optional<std::string> length;
    bool auto_increment;
    std::optional<std::string> generation;
    std::optional<std::string> identity;
    bool has_default;
    const char* attgenerated;  // as pg_attribute holds them, and format_type
    const char* attidentity;
    const char* format_type;
  };
  // In pg_attribute "a" is an identity ALWAYS, "d" one BY DEFAULT and "s" a stored generated
  // column. Identity columns report no default, unlike the serial s, whose default draws from its
  // sequence. The expression of total is in the server's own spelling, with the cast of qty added.
  const Want want[] = {
      {"id", "integer", std::nullopt, true, std::nullopt, "ALWAYS", false, "", "a", "integer"},
      {"b", "bigint", std::nullopt, true, std::nullopt, "BY DEFAULT", false, "", "d", "bigint"},
      {"s", "integer", std::nullopt, true, std::nullopt, std::nullopt, true, "", "", "integer"},
      {"price", "numeric", std::nullopt, false, std::nullopt, std::nullopt, false, "", "", "numeric"},
      {"qty", "integer", std::nullopt, false, std::nullopt, std::nullopt, true, "", "", "integer"},
      {"total", "numeric", std::nullopt, false, "(price * (qty)::numeric)", std::nullopt, false, "s", "", "numeric"},
      {"tags", "character varying[]", "20", false, std::nullopt, std::nullopt, false, "", "",
       "character varying(20)[]"},
      {"ints", "integer[]", std::nullopt, false, std::nullopt, std::nullopt, false, "", "", "integer[]"},
  };
  // Checks a table by name against want without going through the driver, so a mistake in reading
  // definitions cannot hide one in writing them.
  auto catalog_matches = [&](const std::string& table) {
    for (const Want& w : want) {
      const std::string where =
          " FROM pg_attribute WHERE attrelid = '" + table + "'::regclass AND attname = '" + w.name + "'";
      EXPECT_EQ(scalar("SELECT attgenerated::text" + where), w.attgenerated) << table << "." << w.name;
      EXPECT_EQ(scalar("SELECT attidentity::text" + where), w.attidentity) << table << "." << w.name;
      EXPECT_EQ(scalar("SELECT format_type(atttypid, atttypmod)" + where), w.format_type) << table << "." << w.name;
    }
    // PostgreSQL keeps a generated column's expression in pg_attrdef, where defaults are stored
    // too. That is why the definition has to tell the two apart.
    EXPECT_EQ(scalar("SELECT pg_get_expr(d.adbin, d.adrelid) FROM pg_attrdef d JOIN pg_attribute a"
                     " ON a.attrelid = d.adrelid AND a.attnum = d.adnum WHERE d.adrelid = '" +
                     table + "'::regclass AND a.attname = 'total'"),
              "(price * (qty)::numeric)")
        << table;
  };

  TableDefinition def = loaded("gen");
  ASSERT_EQ(def.columns.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const TableColumn& c = def.columns[i];
    const Want& w = want[i];
    EXPECT_EQ(c.name, w.name);
    EXPECT_EQ(c.dataType, w.type) << w.name;
    EXPECT_EQ(c.length, w.length) << w.name;
    EXPECT_EQ(c.isAutoIncrement, w.auto_increment) << w.name;
    EXPECT_EQ(c.generationExpression, w.generation) << w.name;
    EXPECT_EQ(c.identityGeneration, w.identity) << w.name;
    // Only the presence of a default is checked; the text is shown when that fails.
    EXPECT_EQ(c.defaultValue.has_value(), w.has_default) << w.name << ": " << c.defaultValue.value_or("");
  }

  // Created again from the definition (a new table's columns have no
  // loaded name), it is the same table.
  TableDefinition copy = def;
  copy.name = "gen2";
  for (auto& c : copy.columns) c.originalName.reset();
  driver_->create_table(copy, OpContext{});
  catalog_matches("gen2");
  // id, b and s are left to the server, and both identity columns start at 1. total is computed as
  // 2.5 * 4, which a numeric gives as 10.0.
  exec("INSERT INTO gen2 (price, qty, tags) VALUES (2.5, 4, '{ab}')");
  EXPECT_EQ(rows("SELECT id, b, total FROM gen2").dump(), R"([{"id":1,"b":1,"total":"10.0"}])");

  // Saved back unchanged, nothing is run; renamed, the table keeps them.
  EXPECT_EQ(driver_->generate_table_sql(def, def, OpContext{}), "");
  TableDefinition renamed = def;
  // Only the table's name differs, so the alter has to rename it and leave the identity, generated
  // and array columns alone.
  renamed.name = "gen3";
  driver_->alter_table(def, renamed, OpContext{});
  catalog_matches("gen3");
}

// The changes the editor can make to them: an array's length, an
// identity's kind, and such columns added to a table.
TEST_F(PostgresTableEditor, GeneratedIdentityAndArrayColumnsChangedAndAdded) {
  exec("CREATE TABLE chg (id integer GENERATED ALWAYS AS IDENTITY, price numeric, tags varchar(20)[])");
  TableDefinition old_def = loaded("chg");
  TableDefinition new_def = old_def;
  column(new_def, "tags").length = "30";
  column(new_def, "id").identityGeneration = "BY DEFAULT";
  // A copy and not a reference, so it brings numeric along and price stays as it is. With
  // originalName cleared it is an added column.
  TableColumn total = column(new_def, "price");
  total.name = "total";
  total.originalName.reset();
  total.generationExpression = "price * 2";
  // Copied after id was switched to BY DEFAULT, so it brings that along; ALWAYS is set again
  // below.
  TableColumn other = column(new_def, "id");
  other.name = "other";
  other.originalName.reset();
  other.identityGeneration = "ALWAYS";
  // A serial type on an identity column has to come down to plain bigint, because PostgreSQL does
  // not allow a sequence default and an identity on one column.
  other.dataType = "BIGSERIAL";
  new_def.columns.push_back(total);
  new_def.columns.push_back(other);
  driver_->alter_table(old_def, new_def, OpContext{});
  // attnum > 0 leaves out the system columns. The two added columns come last, in the order they
  // were pushed.
  EXPECT_EQ(rows("SELECT attname, attgenerated::text AS g, attidentity::text AS i,"
                 " format_type(atttypid, atttypmod) AS t FROM pg_attribute"
                 " WHERE attrelid = 'chg'::regclass AND attnum > 0 ORDER BY attnum")
                .dump(),
            R"([{"attname":"id","g":"","i":"d","t":"integer"},{"attname":"price","g":"","i":"","t":"numeric"},)"
            R"({"attname":"tags","g":"","i":"","t":"character varying(30)[]"},)"
            R"({"attname":"total","g":"s","i":"","t":"numeric"},{"attname":"other","g":"","i":"a","t":"bigint"}])");
  TableDefinition now = loaded("chg");
  EXPECT_EQ(column(now, "tags").length, "30");
  // The expression reads back as the server stores it, with brackets and a cast, and not as "price
  // * 2" was typed.
  EXPECT_EQ(column(now, "total").generationExpression, "(price * (2)::numeric)");

  // What the server cannot do or does not know is refused before anything runs.
  auto refused = [&](const TableDefinition& bad, const std::string& text) {
    try {
      driver_->alter_table(now, bad, OpContext{});
      ADD_FAILURE() << text << ": ran";
    } catch (const DbError& e) {
      EXPECT_EQ(e.message(), text);
    }
  };
  TableDefinition bad = now;
  column(bad, "other").identityGeneration = "SOMETIMES";
  refused(bad, "The identity of the column \"other\" must be ALWAYS or BY DEFAULT, not \"SOMETIMES\"");
  bad = now;
  column(bad, "price").generationExpression = "1";
  refused(bad,
          "The column \"price\" cannot become a generated column in place: drop it and add it again as a new column");
  // server_version_num is the major version times 10000 plus the minor one, so 170000 is the first
  // release of 17. On later servers this refusal does not apply and is not tried.
  if (std::stoi(scalar("SHOW server_version_num").value_or("0")) < 170000) {
    bad = now;
    column(bad, "total").generationExpression = "(price * (3)::numeric)";
    refused(bad,
            "Changing the expression of the generated column \"total\" needs PostgreSQL 17 or later: drop it and add "
            "it again as a new column");
  }
  // Compares the whole definition, so a partial effect of a refused save would show up here.
  EXPECT_EQ(loaded("chg"), now);
}

// Auto-increment switched off drops the sequence the column owns, whatever
// it is called, and no other: here the table was renamed after its serial
// was made, and a sequence of the name a serial of the new table would get
// belongs to nobody.
TEST_F(PostgresTableEditor, AutoIncrementOffDropsTheColumnsOwnSequenceOnly) {
  // Renaming a table does not rename its sequence: the column still owns before_name_id_seq, while
  // after_name_id_seq is a separate sequence without an owner.
  exec(
      "CREATE TABLE before_name (id serial PRIMARY KEY, v text); ALTER TABLE before_name RENAME TO after_name;"
      "CREATE SEQUENCE after_name_id_seq");
  TableDefinition on = loaded("after_name");
  ASSERT_TRUE(on.columns[0].isAutoIncrement);
  TableDefinition off = on;
  off.columns[0].isAutoIncrement = false;
  off.columns[0].defaultValue.reset();
  driver_->alter_table(on, off, OpContext{});
  EXPECT_FALSE(loaded("after_name").columns[0].isAutoIncrement);
  // Lists the remaining sequences of the database. A drop by constructed name would have removed
  // this one and left before_name_id_seq behind.
  EXPECT_EQ(scalar("SELECT string_agg(relname, ',' ORDER BY relname) FROM pg_class WHERE relkind = 'S'"),
            "after_name_id_seq");
}

// The editor's SERIAL and BIGSERIAL on an existing column (which also tick
// auto-increment) are its integer type with a sequence; the server has no
// such type in ALTER COLUMN ... TYPE.
TEST_F(PostgresTableEditor, ASerialTypeOnAnExistingColumnIsAnIntegerWithASequence) {
  exec("CREATE TABLE sr (id int PRIMARY KEY, big int, v text); INSERT INTO sr VALUES (3, 5, 'a')");
  TableDefinition old_def = loaded("sr");
  TableDefinition new_def = old_def;
  column(new_def, "id").dataType = "SERIAL";
  column(new_def, "id").isAutoIncrement = true;
  column(new_def, "big").dataType = "BIGSERIAL";
  column(new_def, "big").isAutoIncrement = true;
  // big was created nullable, whereas a serial column is NOT NULL.
  column(new_def, "big").isNullable = false;
  driver_->alter_table(old_def, new_def, OpContext{});
  TableDefinition after = loaded("sr");
  EXPECT_EQ(column(after, "id").dataType, "integer");
  EXPECT_TRUE(column(after, "id").isAutoIncrement);
  EXPECT_EQ(column(after, "big").dataType, "bigint");
  EXPECT_TRUE(column(after, "big").isAutoIncrement);
  driver_->insert_row("sr", json::parse(R"({"v":"b"})"), std::nullopt, std::nullopt, OpContext{});
  // Each sequence goes on from its own column: id had 3 and gets 4, big had 5 and gets 6.
  EXPECT_EQ(rows("SELECT id, big FROM sr WHERE v = 'b'").dump(), R"([{"id":4,"big":6}])");
}

// Inside the tab's open transaction the save asks the server about the new
// types in a savepoint: a type it cannot read fails the save alone, and
// the transaction and its row stay the user's.
TEST_F(PostgresTableEditor, ACollatedColumnIsRetypedInsideTheTabsTransaction) {
  exec("CREATE TABLE ct (id int PRIMARY KEY, w text COLLATE \"C\"); INSERT INTO ct VALUES (1, '3')");
  TableDefinition old_def = loaded("ct");
  // The same name "tab" is passed to run() below, which puts these saves in the transaction opened
  // there.
  const OpContext tab(CancelToken(), std::string("tab"));
  run("BEGIN", std::nullopt, std::nullopt, "tab");
  run("INSERT INTO ct VALUES (2, '4')", std::nullopt, std::nullopt, "tab");
  TableDefinition bad = old_def;
  // The open bracket makes the type unreadable. In PostgreSQL an error aborts the whole
  // transaction unless it is rolled back to a savepoint, and after that the next save would fail
  // too.
  column(bad, "w").dataType = "integer(";
  EXPECT_THROW(driver_->alter_table(old_def, bad, tab), DbError);
  TableDefinition new_def = old_def;
  column(new_def, "w").dataType = "INTEGER";
  driver_->alter_table(old_def, new_def, tab);
  // Read through the tab, since its transaction is still open. Row 2 shows that the insert before
  // the failed save survived, and both texts were converted.
  EXPECT_EQ(rows("SELECT id, w FROM ct ORDER BY id", std::nullopt, "tab").dump(), R"([{"id":1,"w":3},{"id":2,"w":4}])");
  run("COMMIT", std::nullopt, std::nullopt, "tab");
  // loaded() reads without the tab, so the commit has to come first for the new type to be seen
  // here.
  TableDefinition after = loaded("ct");
  EXPECT_EQ(column(after, "w").dataType, "integer");
}

// Auto-increment switched on never takes over a sequence of the name it
// would make: that one hands out another table's keys, and its owner and
// next value stay as they were; the save fails and changes nothing.
TEST_F(PostgresTableEditor, AutoIncrementOnLeavesAnotherTablesSequenceAlone) {
  // a_id_seq is the name a serial on a.id would get, but it belongs to b.id and has already handed
  // out 1, 2 and 3.
  exec(
      "CREATE SEQUENCE a_id_seq; CREATE TABLE b (id int PRIMARY KEY DEFAULT nextval('a_id_seq'), v text);"
      "ALTER SEQUENCE a_id_seq OWNED BY b.id; INSERT INTO b (v) VALUES ('1'), ('2'), ('3');"
      "CREATE TABLE a (id int PRIMARY KEY, v text)");
  TableDefinition old_def = loaded("a");
  TableDefinition new_def = old_def;
  column(new_def, "id").isAutoIncrement = true;
  EXPECT_THROW(driver_->alter_table(old_def, new_def, OpContext{}), DbError);
  EXPECT_FALSE(loaded("a").columns[0].isAutoIncrement);
  // pg_get_serial_sequence names the sequence a column owns, so this shows that b.id is still the
  // owner.
  EXPECT_EQ(scalar("SELECT pg_get_serial_sequence('b', 'id')"), "public.a_id_seq");
  // After three rows the next value is 4. The call itself advances the sequence, so it comes last.
  EXPECT_EQ(scalar("SELECT nextval('a_id_seq')"), "4");
}

TEST_F(PostgresTableEditor, APrimaryKeyOfAnotherNameIsDroppedByItsRealName) {
  // The constraint has a name of its own in place of pk_pkey, the one PostgreSQL would choose, so
  // a drop by the usual name would miss it.
  exec("CREATE TABLE pk (id int, code text NOT NULL, CONSTRAINT my_own_key PRIMARY KEY (id))");
  TableDefinition old_def = loaded("pk");
  TableDefinition new_def = old_def;
  // The key grows from (id) to (id, code). A table can have only one primary key, so the old
  // constraint has to be dropped before the new one is added.
  column(new_def, "code").isPrimaryKey = true;
  EXPECT_NE(driver_->generate_table_sql(old_def, new_def, OpContext{}).find("DROP CONSTRAINT IF EXISTS \"my_own_key\""),
            std::string::npos);
  driver_->alter_table(old_def, new_def, OpContext{});
  std::vector<std::string> keys;
  for (const auto& c : loaded("pk").columns) {
    if (c.isPrimaryKey) keys.push_back(c.name);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "code"}));
}

TEST_F(PostgresTableEditor, TablesOfAnotherSchemaAreCreatedAndAlteredThere) {
  exec("CREATE SCHEMA sales");
  TableDefinition def;
  def.name = "orders";
  def.schema = "sales";
  // The apostrophe checks the quoting: unescaped, it would end the string in the COMMENT
  // statement.
  def.comment = "it's ours";
  TableColumn id;
  id.name = "id";
  id.dataType = "bigint";
  id.isAutoIncrement = true;
  id.isPrimaryKey = true;
  def.columns = {id};
  driver_->create_table(def, OpContext{});
  EXPECT_EQ(scalar("SELECT obj_description('sales.orders'::regclass, 'pg_class')"), "it's ours");
  // The schema has to be passed because sales is not on the default search path.
  TableDefinition old_def = loaded("orders", "sales");
  EXPECT_EQ(old_def.schema, "sales");
  TableDefinition new_def = old_def;
  TableColumn v;
  v.name = "v";
  v.dataType = "text";
  v.isNullable = true;
  v.comment = "a value";
  // v has no originalName, so the save adds it as a new column.
  new_def.columns.push_back(v);
  driver_->alter_table(old_def, new_def, OpContext{});
  EXPECT_EQ(
      scalar("SELECT count(*) FROM information_schema.columns WHERE table_schema = 'sales' AND column_name = 'v'"),
      "1");
}

TEST_F(PostgresTableEditor, RoutinesAndViewsAreReadAndSavedInTheirSchema) {
  // The view's real name is Cheap "Items", with quotes in it; in SQL each of them is doubled
  // inside the quoted name.
  exec(
      "CREATE SCHEMA sales; CREATE TABLE sales.items (id int, price numeric);"
      "CREATE VIEW sales.\"Cheap \"\"Items\"\"\" AS SELECT id FROM sales.items WHERE price < 10");
  RoutineDefinition fn;
  fn.name = "twice";
  fn.routineType = "FUNCTION";
  fn.schema = "sales";
  // The text names no schema; the function has to end up in sales because of fn.schema.
  fn.definition = "CREATE FUNCTION twice(x int) RETURNS int LANGUAGE sql AS $$ SELECT x * 2 $$";
  driver_->save_routine(fn, OpContext{});
  EXPECT_EQ(scalar("SELECT sales.twice(21)"), "42");
  // The save must leave the search path at its default, or later unqualified names on that
  // connection would resolve in sales.
  EXPECT_EQ(rows("SHOW search_path").at(0)["search_path"], "\"$user\", public");

  RoutineDefinition read = driver_->get_routine_definition("twice", "FUNCTION", "cat", "sales", OpContext{});
  EXPECT_EQ(read.routineType, "FUNCTION");
  // The catalog comes back as it was passed in; "cat" is not the connected database here.
  EXPECT_EQ(read.catalog, "cat");
  EXPECT_NE(read.definition.find("CREATE OR REPLACE FUNCTION sales.twice(x integer)"), std::string::npos)
      << read.definition;

  fn.definition = "CREATE FUNCTION broken( RETURNS";
  try {
    driver_->save_routine(fn, OpContext{});
    // FAIL returns from the test, so a save that wrongly succeeds is not followed by the checks on
    // the view.
    FAIL() << "saved";
  } catch (const DbError& e) {
    EXPECT_EQ(e.message().rfind("Failed to save routine: ", 0), 0u) << e.message();
  }

  // The name is passed raw, with single quotes marks inside it; the definition that comes back has
  // them doubled and the schema in front.
  ViewDefinition view = driver_->get_view_definition("Cheap \"Items\"", std::nullopt, "sales", OpContext{});
  EXPECT_EQ(view.definition.rfind("CREATE OR REPLACE VIEW \"sales\".\"Cheap \"\"Items\"\"\" AS\n SELECT", 0), 0u)
      << view.definition;
  driver_->save_view(view, OpContext{});  // runs unchanged
  // Neither the view nor items is qualified now, so both have to be found in view.schema. The
  // limit goes from 10 to 5.
  view.definition = "CREATE OR REPLACE VIEW \"Cheap \"\"Items\"\"\" AS SELECT id FROM items WHERE price < 5";
  driver_->save_view(view, OpContext{});
  // The old condition contains no 5, so finding one in the stored text proves that the view was
  // replaced.
  EXPECT_NE(scalar("SELECT pg_get_viewdef('sales.\"Cheap \"\"Items\"\"\"'::regclass)")->find("5"), std::string::npos);
  EXPECT_THROW(driver_->get_view_definition("nope", std::nullopt, "sales", OpContext{}), DbError);
}

TEST_F(PostgresTableEditor, ListingsAndTheObjectTree) {
  // The set has edge cases in it: a is a table without columns, f exists twice with different
  // arguments, and s2 holds a table outside public.
  exec(
      "CREATE SCHEMA s2; CREATE TABLE b (id int, name varchar(20)); CREATE TABLE a (); COMMENT ON TABLE b IS 'bees';"
      "CREATE VIEW v AS SELECT id FROM b; CREATE TABLE s2.c (x int);"
      "CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'SELECT 1';"
      "CREATE FUNCTION f(int) RETURNS int LANGUAGE sql AS 'SELECT 1';"
      "CREATE PROCEDURE p() LANGUAGE sql AS 'SELECT 1'");
  QueryResult tables = driver_->get_table_list(std::nullopt, std::nullopt, OpContext{});
  EXPECT_EQ(tables.columns, (std::vector<std::string>{"Name", "Rows", "Comment"}));
  // Without a schema the list covers public alone and leaves out the view v. The missing comment
  // of a is null and not an empty string.
  EXPECT_EQ(tables.rows.joined(), R"([{"Name":"a","Rows":0,"Comment":null},{"Name":"b","Rows":0,"Comment":"bees"}])");
  EXPECT_EQ(driver_->get_table_list(std::nullopt, "s2", OpContext{}).rows.joined(),
            R"([{"Name":"c","Rows":0,"Comment":null}])");
  QueryResult routines = driver_->get_routine_list(std::nullopt, std::nullopt, OpContext{});
  // Both versions of f count separately, and the procedure makes three.
  EXPECT_EQ(json::parse(routines.rows.joined()).size(), 3u);

  std::vector<DbObject> objects = driver_->get_objects(OpContext{});
  std::vector<std::string> seen;
  for (const auto& o : objects) {
    // "none" means the optional itself is empty, which differs from a size of 0. Table a is such a
    // case: it has no columns and comes without a list.
    std::string cols = o.columns ? std::to_string(o.columns->size()) : "none";
    seen.push_back(o.objectType + " " + o.schema.value_or("") + "." + o.name + " " + cols);
  }
  std::sort(seen.begin(), seen.begin() + 4);  // the relations come in the server's order
  // The relations fill the first four places and the routines follow, so each part is sorted and
  // compared alone.
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
            (std::vector<std::string>{"table public.a none", "table public.b 2", "table s2.c 1", "view public.v 1"}));
  std::vector<std::string> rest(seen.begin() + 4, seen.end());
  std::sort(rest.begin(), rest.end());
  // Functions carry their argument types in the name, which keeps f() and f(integer) apart; the
  // procedure is listed by its bare name.
  EXPECT_EQ(rest, (std::vector<std::string>{"function public.f() none", "function public.f(integer) none",
                                            "procedure public.p none"}));
  for (const auto& o : objects) {
    if (o.name == "b") {
      EXPECT_EQ(o.description, "bees");
      // Here the length is part of the type text, unlike in a table definition, where it has a
      // field of its own.
      EXPECT_EQ((*o.columns)[1].dataType, "character varying(20)");
    }
  }
}

// Each relation's columns are its own, in their order, without the dropped
// ones, however the relations' catalog rows lie.
TEST_F(PostgresTableEditor, ObjectTreeColumnsKeepTheirOrderWithoutDroppedOnes) {
  // Dropping y leaves a gap in the column numbers: z is 1, x is 3 and the later w is 4. The view
  // lists x before z, and o2 gets its second column after o3 was made, so its catalog rows are not
  // written in one go.
  exec(
      "CREATE TABLE o1 (z int, y text, x date); ALTER TABLE o1 DROP COLUMN y; ALTER TABLE o1 ADD COLUMN w numeric(5,2);"
      "CREATE TABLE o2 (b int); CREATE VIEW o3 AS SELECT x, z FROM o1; ALTER TABLE o2 ADD COLUMN a bytea");
  std::map<std::string, std::vector<ColumnInfo>> columns;
  for (const auto& o : driver_->get_objects(OpContext{})) {
    // Keyed by the bare name, which works because the three relations have different names.
    // Objects without a column list are skipped.
    if (o.columns) columns[o.name] = *o.columns;
  }
  EXPECT_EQ(columns["o1"], (std::vector<ColumnInfo>{{"z", "integer"}, {"x", "date"}, {"w", "numeric(5,2)"}}));
  EXPECT_EQ(columns["o2"], (std::vector<ColumnInfo>{{"b", "integer"}, {"a", "bytea"}}));
  EXPECT_EQ(columns["o3"], (std::vector<ColumnInfo>{{"x", "date"}, {"z", "integer"}}));
}

// A schema without objects is listed on its own, so the tree shows it; a
// schema with objects is not listed twice.
TEST_F(PostgresTableEditor, AnEmptySchemaIsInTheObjectTree) {
  exec("CREATE SCHEMA empty_s; CREATE SCHEMA full_s; CREATE TABLE full_s.t (id int)");
  std::vector<std::string> schemas;
  for (const auto& o : driver_->get_objects(OpContext{})) {
    if (o.objectType != "schema") continue;
    schemas.push_back(o.name);
    // A schema entry gives its own name as its schema too, and the connected database as its
    // catalog.
    EXPECT_EQ(o.schema, o.name);
    EXPECT_EQ(o.catalog, db_->name());
    EXPECT_FALSE(o.columns);
  }
  std::sort(schemas.begin(), schemas.end());
  // public holds nothing in a fresh database.
  EXPECT_EQ(schemas, (std::vector<std::string>{"empty_s", "public"}));
}

// The server would cut a name over 63 bytes short; every operation that
// writes one refuses it before anything runs, and nothing changes.
TEST_F(PostgresTableEditor, NamesTheServerWouldCutShortAreRefusedBeforeAnythingRuns) {
  exec("CREATE TABLE t (id int PRIMARY KEY, v text); INSERT INTO t VALUES (1, 'one')");
  // One byte over the limit, in a letter that takes a single byte.
  const std::string l(64, 'n');
  const std::string refusal = "\"" + l + "\" is 64 bytes long; PostgreSQL keeps at most 63 bytes of a name";
  // The refusal has to be contained in the message, not equal to it, so text put in front by an
  // operation does not matter.
  auto refused = [&](const char* what, const std::function<void()>& op) {
    try {
      op();
      ADD_FAILURE() << what << ": ran";
    } catch (const DbError& e) {
      EXPECT_NE(e.message().find(refusal), std::string::npos) << what << ": " << e.message();
    }
  };
  TableDefinition def;
  def.name = l;
  def.columns = {TableColumn{}};
  def.columns[0].name = "id";
  def.columns[0].dataType = "integer";
  refused("create table", [&] { driver_->create_table(def, OpContext{}); });
  // Without an old definition the preview is for a new table, and it has to refuse just as the
  // creation does.
  refused("preview", [&] { driver_->generate_table_sql(std::nullopt, def, OpContext{}); });
  // The table's name is now valid and only the column's is too long. The count below looks for
  // "fresh" to show that nothing was created.
  def.name = "fresh";
  def.columns[0].name = l;
  refused("create column", [&] { driver_->create_table(def, OpContext{}); });
  TableDefinition old_def = loaded("t");
  TableDefinition new_def = old_def;
  // Index 1 is v. Its originalName is unchanged, so this is a rename.
  new_def.columns[1].name = l;
  refused("rename column", [&] { driver_->alter_table(old_def, new_def, OpContext{}); });
  // Starts again from the loaded definition, so that the long table name is the only fault left.
  new_def = old_def;
  new_def.name = l;
  refused("rename table", [&] { driver_->alter_table(old_def, new_def, OpContext{}); });
  refused("insert", [&] {
    json::Value data = json::Value::object();
    data["id"] = 2;
    data[l] = "x";
    driver_->insert_row("t", data, std::nullopt, std::nullopt, OpContext{});
  });
  refused("update", [&] {
    driver_->update_row("t", json::parse(R"({"id":1})"), l, json::Value("x"), std::nullopt, std::nullopt, OpContext{});
  });
  // The statement itself is harmless; the refusal has to come from the schema argument.
  refused("schema", [&] { driver_->execute_query("SELECT 1", std::nullopt, std::nullopt, l, OpContext{}); });
  ViewDefinition view;
  view.name = l;
  view.definition = "CREATE VIEW \"" + l + "\" AS SELECT 1 AS one";
  refused("view", [&] { driver_->save_view(view, OpContext{}); });
  RoutineDefinition fn;
  fn.name = l;
  fn.routineType = "FUNCTION";
  fn.definition = "CREATE FUNCTION " + l + "() RETURNS int LANGUAGE sql AS $$ SELECT 1 $$";
  refused("routine", [&] { driver_->save_routine(fn, OpContext{}); });

  // The pattern also catches a name that was cut to 63 letters, which an exact comparison with l
  // would miss.
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_class WHERE relname LIKE 'nnn%' OR relname = 'fresh'"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_proc WHERE proname LIKE 'nnn%'"), "0");
  EXPECT_EQ(scalar("SELECT string_agg(attname, ',' ORDER BY attnum) FROM pg_attribute "
                   "WHERE attrelid = 't'::regclass AND attnum > 0"),
            "id,v");
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), "1");
  // 63 bytes are kept whole.
  view.definition = "CREATE VIEW \"" + l.substr(1) + "\" AS SELECT 1 AS one";
  driver_->save_view(view, OpContext{});
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_class WHERE relname = '" + l.substr(1) + "'"), "1");
}

}  // namespace
}  // namespace tw::test
