// An update answers the edited row as the database then holds it: a value
// the server rounds, pads, converts or normalises, and a column a trigger
// sets, come back as `execute_query` shows them, cell for cell and byte for
// byte, so the grid shows what is stored and not what was typed. Also: an
// edited key column (the row is read by its new key), a key whose stored
// form no longer equals the typed one (no row answered, the edit kept), an
// update the server refuses (rolled back, nothing answered), and every
// column type of a table read back exactly as a query shows it.
#include <variant>

#include "db/conformance/conformance.hpp"

namespace tw::test::conformance {
namespace {

// One edit of row 1 of table `rb` whose stored form differs from the typed one.
struct StoredEdit {
  const char* column;
  const char* typed;  // the JSON the grid sends
  const char* shown;  // the JSON of the cell a query then shows
};

// A key edit the server stores in another form than typed: afterwards the
// key SELECT finds no row. `check` reads on the fixture's own connection
// what was stored, which must be `stored`.
struct LostKey {
  std::string setup;
  const char* key;
  const char* column;
  const char* typed;
  std::string check;
  const char* stored;
};

// A column type and a literal of it, for the table of every type.
struct TypedValue {
  const char* type;
  const char* literal;
};

std::string select_by_id(const std::string& id) { return "SELECT * FROM rb WHERE id = " + id; }
std::string key_by_id(const std::string& id) { return R"({"id":)" + id + "}"; }

struct ReadBackSpec {
  //! Makes table `rb`: key `id`, the columns the edits name, a column `nn`
  //! that must not be NULL, and the row id 1.
  std::function<void(Backend&, DbDriver&)> setup;
  std::vector<StoredEdit> edits;
  //! The column a trigger sets on every update of `rb` and the cell it then
  //! shows; none where the kind has no trigger to set it.
  std::optional<std::pair<const char*, const char*>> trigger;
  //! The text that reads row `id` of `rb` through `execute_query`, and the
  //! key map of that row.
  std::function<std::string(const std::string& id)> select_row = select_by_id;
  std::function<std::string(const std::string& id)> key_of = key_by_id;
  //! An update the server refuses: the column and the typed JSON.
  std::pair<const char*, const char*> refused = {"nn", "null"};
  //! None with the reason where the case cannot happen.
  std::variant<LostKey, std::string> lost_key;
  //! Why a key column cannot be edited; none: it can.
  std::optional<std::string> no_key_edit;
  //! The table of every type: column types with a literal each.
  std::vector<TypedValue> types;
};

std::function<void(Backend&, DbDriver&)> sql_setup(std::string sql) {
  return [sql = std::move(sql)](Backend& b, DbDriver&) { b.setup(sql); };
}

const std::vector<TypedValue> kMariaDbTypes = {
    {"BOOLEAN", "0"},
    {"BOOLEAN", "2"},
    {"TINYINT(1)", "-128"},
    {"TINYINT UNSIGNED", "255"},
    {"SMALLINT", "-32768"},
    {"MEDIUMINT UNSIGNED", "16777215"},
    {"INT", "-2147483648"},
    {"INT UNSIGNED", "4294967295"},
    {"BIGINT", "-9223372036854775808"},
    {"BIGINT UNSIGNED", "18446744073709551615"},
    {"INT(5) ZEROFILL", "42"},
    {"DECIMAL(10,2)", "5"},
    {"DECIMAL(65,30)", "'99999999999999999999999999999999999.999999999999999999999999999999'"},
    {"DECIMAL(65,30)", "'0.000000000000000000000000000001'"},
    {"FLOAT", "0.1"},
    {"FLOAT", "3.40282e38"},
    {"FLOAT", "-1.5"},
    {"FLOAT(10,3)", "1.5"},
    {"DOUBLE", "0.1"},
    {"DOUBLE", "5e-324"},
    {"DOUBLE", "1.7976931348623157e308"},
    {"DOUBLE", "-2.5e-300"},
    {"DOUBLE", "123456789.12345679"},
    {"DOUBLE", "0.1e0 + 0.2e0"},
    {"DOUBLE(10,4)", "2.5"},
    {"BIT(1)", "b'1'"},
    {"BIT(5)", "b'10110'"},
    {"BIT(64)", "b'1111111111111111111111111111111111111111111111111111111111111111'"},
    {"DATE", "'2024-02-29'"},
    {"DATE", "'0000-00-00'"},
    {"DATETIME(6)", "'2024-05-01 13:45:00.123456'"},
    {"DATETIME(6)", "'1000-01-01 00:00:00.000001'"},
    {"DATETIME", "'9999-12-31 23:59:59'"},
    {"DATETIME(3)", "'2024-05-01 13:45:00'"},
    {"TIMESTAMP(6) NULL", "'2000-01-01 00:00:00.500000'"},
    {"TIMESTAMP NULL", "'2038-01-19 03:14:07'"},
    {"TIME(6)", "'-838:59:59.000001'"},
    {"TIME", "'08:05:03'"},
    {"TIME(3)", "'23:59:59.999'"},
    {"YEAR", "2024"},
    {"CHAR(3)", "'abc'"},
    {"CHAR(5)", "'ab'"},
    {"VARCHAR(40) CHARACTER SET utf8mb4", "'☃ snow é 😀'"},
    {"VARCHAR(10) CHARACTER SET latin1", "'é ü ß'"},
    {"VARCHAR(10) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin", "'Aa ä'"},
    {"TEXT", "'O''Brien \"q\" \\\\ back'"},
    {"ENUM('small','big')", "'big'"},
    {"SET('x','y','z')", "'x,z'"},
    {"BINARY(4)", "0x61000000"},
    {"VARBINARY(8)", "0x0D0A"},
    {"VARBINARY(8)", "'abc'"},
    {"BLOB", "'plain text'"},
    {"BLOB", "''"},
    {"JSON", "'{\"big\": 12345678901234567890, \"big\": 1.0, \"arr\": [1.50, 2e3]}'"},
    {"JSON", "'null'"},
    {"GEOMETRY", "ST_GeomFromText('POINT(1 2)')"},
    {"VARCHAR(5) NULL", "NULL"},
};

// By the entry's name; a driver without one fails every case here.
const std::map<std::string, ReadBackSpec>& specs() {
  static const std::map<std::string, ReadBackSpec> all = [] {
    std::map<std::string, ReadBackSpec> out;

    ReadBackSpec sqlite;
    // The trigger's WHEN keeps its own update from firing it again when
    // recursive triggers are on.
    sqlite.setup = sql_setup(
        "CREATE TABLE rb (id INTEGER PRIMARY KEY, n INTEGER, r REAL, t TEXT, b BOOLEAN, updated TEXT, "
        "nn TEXT NOT NULL);\n"
        "INSERT INTO rb (id, nn) VALUES (1, 'kept');\n"
        "CREATE TRIGGER rb_touch AFTER UPDATE ON rb WHEN NEW.updated IS NOT 'touched' BEGIN "
        "UPDATE rb SET updated = 'touched' WHERE id = NEW.id; END;");
    sqlite.edits = {
        {"n", R"("12")", "12"},        // INTEGER affinity turns the text into an integer
        {"n", R"("1e2")", "100"},      // and so a whole number written with an exponent
        {"r", "3", "3.0"},             // REAL affinity: a real
        {"t", "5", R"("5")"},          // TEXT affinity: a text
        {"b", R"("FALSE")", "false"},  // stored as 0, shown as false
    };
    sqlite.trigger = std::make_pair("updated", R"("touched")");
    sqlite.lost_key = LostKey{
        "CREATE TABLE nr (id INTEGER PRIMARY KEY, v TEXT);\n"
        "INSERT INTO nr VALUES (1, 'a');\n"
        "CREATE TRIGGER nr_move AFTER UPDATE OF v ON nr BEGIN UPDATE nr SET id = id + 100 WHERE id = NEW.id; END;",
        R"({"id":1})",
        "v",
        R"("x")",
        "SELECT id || ':' || v FROM nr",
        "101:x"};
    sqlite.types = {{"INTEGER", "9223372036854775807"},
                    {"REAL", "0.1"},
                    {"REAL", "1e308 * 10"},
                    {"TEXT", "'ünï ☃'"},
                    {"BLOB", "X'00ff'"},
                    {"BOOLEAN", "0"},
                    {"DATE", "'2024-02-29'"},
                    {"DATETIME", "1.5"},
                    {"NUMERIC", "'12.50'"},
                    {"", "'no type'"},
                    {"INTEGER", "1.5"},
                    {"TEXT", "NULL"}};
    out["sqlite"] = std::move(sqlite);

    ReadBackSpec maria;
    maria.setup = sql_setup(
        "CREATE TABLE rb (id BIGINT PRIMARY KEY, dec5 DECIMAL(5,2), y YEAR, e ENUM('small','big'), dt DATETIME, "
        "ts TIMESTAMP NULL, ch CHAR(5), f FLOAT, updated VARCHAR(20), nn VARCHAR(20) NOT NULL);\n"
        "INSERT INTO rb (id, nn) VALUES (1, 'kept');\n"
        "CREATE TRIGGER rb_touch BEFORE UPDATE ON rb FOR EACH ROW SET NEW.updated = 'touched'");
    maria.edits = {
        {"dec5", R"("1.234")", R"("1.23")"},
        {"y", "24", "2024"},
        {"e", R"("BIG")", R"("big")"},
        {"dt", R"("2024-05-01 13:45:00.6")", R"("2024-05-01 13:45:00")"},
        {"ts", R"("2024-05-01 13:45:00+02:00")", R"("2024-05-01 11:45:00+00:00")"},
        {"ch", R"("ab  ")", R"("ab")"},
        // A FLOAT holds 16777216 (the server's text would be "16777200").
        {"f", "16777217", "16777216.0"},
    };
    maria.trigger = std::make_pair("updated", R"("touched")");
    maria.lost_key = LostKey{
        "CREATE TABLE nr (k DECIMAL(5,2) PRIMARY KEY, v VARCHAR(20));\n"
        "INSERT INTO nr VALUES (1, 'a')",
        R"({"k":"1.00"})",
        "k",
        R"("1.234")",
        "SELECT k FROM nr",
        "1.23"};
    maria.types = kMariaDbTypes;
    out["mariadb"] = std::move(maria);

    ReadBackSpec pg;
    pg.setup = sql_setup(
        "CREATE DOMAIN rb_bytes AS bytea;\n"
        "CREATE TABLE rb (id BIGINT PRIMARY KEY, num NUMERIC(5,2), ch CHAR(5), ts TIMESTAMP(0), j JSONB, "
        "b BOOLEAN, hx rb_bytes, updated TEXT, nn TEXT NOT NULL);\n"
        "INSERT INTO rb (id, nn) VALUES (1, 'kept');\n"
        "CREATE FUNCTION rb_touch() RETURNS trigger LANGUAGE plpgsql AS "
        "$$BEGIN NEW.updated := 'touched'; RETURN NEW; END$$;\n"
        "CREATE TRIGGER rb_touch BEFORE UPDATE ON rb FOR EACH ROW EXECUTE FUNCTION rb_touch();");
    pg.edits = {
        {"num", R"("1.234")", R"("1.23")"},
        {"ch", R"("ab")", R"("ab   ")"},
        {"ts", R"("2024-05-01 13:45:00.6")", R"("2024-05-01 13:45:01")"},
        {"j", R"("{\"b\": 1,   \"a\": [2]}")", R"("{\"a\": [2], \"b\": 1}")"},
        {"b", R"("yes")", "true"},
        // A domain over bytea takes the grid's hex as the bytes it names.
        {"hx", R"("0xDEADBEEF")", R"("0xdeadbeef")"},
    };
    pg.trigger = std::make_pair("updated", R"("touched")");
    pg.lost_key = LostKey{
        "CREATE TABLE nr (k NUMERIC(5,2) PRIMARY KEY, v TEXT);\n"
        "INSERT INTO nr VALUES (1, 'a')",
        R"({"k":"1.00"})",
        "k",
        R"("1.234")",
        "SELECT k::text FROM nr",
        "1.23"};
    pg.types = {{"numeric(10,2)", "1.5"},
                {"float4", "0.1"},
                {"float8", "0.1::float8 + 0.2::float8"},
                {"float8", "'-Infinity'"},
                {"money", "'-12.5'"},
                {"bit(5)", "B'10110'"},
                {"char(4)", "'ab'"},
                {"bytea", "'\\x00abff'"},
                {"uuid", "'8B0F1E4C-0000-4000-8000-000000000001'"},
                {"date", "'0044-03-15 BC'"},
                {"timestamp(6)", "'2024-05-01 12:00:00.123456'"},
                {"timestamptz", "'2024-05-01 12:00:00.5+02'"},
                {"interval", "'1 year 2 mons -3 days 04:05:06.789'"},
                {"int[]", "'{1,NULL,3}'"},
                {"jsonb", "'{\"big\": 12345678901234567890}'"},
                {"inet", "'10.0.0.1/8'"},
                {"text", "NULL"}};
    out["postgres"] = std::move(pg);

    ReadBackSpec mssql;
    mssql.setup = sql_setup(
        "CREATE TABLE rb (id BIGINT PRIMARY KEY, dec5 DECIMAL(5,2), dt DATETIME, sdt SMALLDATETIME, r REAL, "
        "ch CHAR(5), m MONEY, nn NVARCHAR(20) NOT NULL); "
        "INSERT INTO rb (id, nn) VALUES (1, N'kept')");
    mssql.edits = {
        {"dec5", "1.234", R"("1.23")"},
        {"dt", R"("2024-05-01 13:45:00.001")", R"("2024-05-01 13:45:00.000")"},
        {"sdt", R"("2024-05-01 13:45:40")", R"("2024-05-01 13:46:00")"},
        {"r", "1.23456789", "1.2345679"},
        {"ch", R"("ab")", R"("ab   ")"},
        {"m", "1.23456", R"("1.2346")"},
    };
    mssql.lost_key =
        LostKey{"CREATE TABLE nr (k DECIMAL(5,2) PRIMARY KEY, v NVARCHAR(20)); INSERT INTO nr VALUES (1, N'a')",
                R"({"k":"1.00"})",
                "k",
                "1.234",
                "SELECT CAST(k AS NVARCHAR(100)) FROM nr",
                "1.23"};
    mssql.types = {{"decimal(38,0)", "99999999999999999999999999999999999999"},
                   {"numeric(10,4)", "-12.5"},
                   {"money", "0.0001"},
                   {"float", "'0.1'"},
                   {"real", "'0.1'"},
                   {"bit", "1"},
                   {"date", "'0001-01-01'"},
                   {"time(7)", "'23:59:59.9999999'"},
                   {"datetime", "'2024-01-15 23:59:59.997'"},
                   {"datetime2(3)", "'2024-01-15 10:30:00.500'"},
                   {"datetimeoffset(7)", "'2024-01-15 10:30:00.1234567 +05:30'"},
                   {"uniqueidentifier", "'6f9619ff-8b86-d011-b42d-00c04fc964ff'"},
                   {"binary(4)", "0xAB"},
                   {"nchar(4)", "N'é'"},
                   {"nvarchar(20)", "N'😀 𝄞'"},
                   {"nvarchar(20)", "NULL"}};
    out["sqlserver"] = std::move(mssql);

    ReadBackSpec mongo;
    // The document's `_id` is an ObjectId: the test peer takes no other.
    mongo.setup = [](Backend&, DbDriver& driver) {
      driver.insert_row(
          "rb",
          json::parse(R"({"_id": {"$oid": "000000000000000000000001"}, "d": 1.5, "when": null, "n": 0, "nn": "kept"})"),
          std::nullopt, std::nullopt, OpContext{});
    };
    mongo.edits = {
        {"d", "5", "5.0"},  // a plain number keeps the kind of the double it replaces
        {"when", R"({"$date": "2024-05-01T00:00:00Z"})", R"({"$date":{"$numberLong":"1714521600000"}})"},
        {"n", R"({"$numberLong": "7"})", "7"},
    };
    mongo.key_of = [](const std::string& id) {
      return R"({"_id":{"$oid":")" + std::string(24 - id.size(), '0') + id + R"("}})";
    };
    mongo.select_row = [key_of = mongo.key_of](const std::string& id) { return "rb " + key_of(id); };
    mongo.refused = {"nn", "18446744073709551615"};
    mongo.lost_key = std::string("a document holds the value set as it was given, so its key always finds it again");
    mongo.no_key_edit = "the _id of a document cannot be changed";
    out["mongo"] = std::move(mongo);
    return out;
  }();
  return all;
}

// The one row `text` answers through `execute_query`, as its JSON text.
std::string shown_row(DbDriver& driver, const std::string& text) {
  QueryResult r = driver.execute_query(text, std::nullopt, std::nullopt, std::nullopt, OpContext{});
  EXPECT_EQ(r.rows.count, 1u) << text;
  const std::string rows = r.rows.joined();
  return rows.size() >= 2 ? rows.substr(1, rows.size() - 2) : rows;
}

class ReadBack : public DriverConformance {
 protected:
  void SetUp() override {
    DriverConformance::SetUp();
    if (IsSkipped()) return;
    auto it = specs().find(entry().name);
    ASSERT_NE(it, specs().end()) << "no read-back table for " << entry().name;
    spec_ = &it->second;
  }
  const ReadBackSpec& spec() const { return *spec_; }
  RowChangeResult update(const std::string& table, const std::string& key, const char* column, const char* typed) {
    return driver().update_row(table, json::parse(key), column, json::parse(typed), std::nullopt, std::nullopt,
                               OpContext{});
  }

 private:
  const ReadBackSpec* spec_ = nullptr;
};

TEST_P(ReadBack, StoredFormsAndTriggerEffectsAreAnsweredAsAQueryShowsThem) {
  spec().setup(backend(), driver());
  for (const auto& e : spec().edits) {
    const std::string what = std::string(e.column) + " = " + e.typed;
    RowChangeResult r = update("rb", spec().key_of("1"), e.column, e.typed);
    EXPECT_EQ(r.affectedRows, 1u) << what;
    ASSERT_TRUE(r.row.has_value()) << what;
    EXPECT_EQ(r.row->text, shown_row(driver(), spec().select_row("1"))) << what;
    const json::Value row = json::parse(r.row->text);
    ASSERT_TRUE(row.contains(e.column)) << what << ": " << r.row->text;
    EXPECT_EQ(json::write_compact(row[e.column]), e.shown) << what;
    // What the grid showed before: the typed value, which the database does not hold.
    EXPECT_NE(json::write_compact(row[e.column]), json::write_compact(json::parse(e.typed))) << what;
    if (spec().trigger) {
      EXPECT_EQ(json::write_compact(row[spec().trigger->first]), spec().trigger->second) << what;
    }
  }
}

TEST_P(ReadBack, AKeyThatMatchesNothingAnswersNoRow) {
  spec().setup(backend(), driver());
  const StoredEdit& e = spec().edits.front();
  RowChangeResult r = update("rb", spec().key_of("2"), e.column, e.typed);
  EXPECT_EQ(r.affectedRows, 0u);
  EXPECT_FALSE(r.row.has_value());
}

TEST_P(ReadBack, AnEditedKeyColumnIsReadByItsNewKey) {
  if (spec().no_key_edit) GTEST_SKIP() << "not applicable to " << entry().name << ": " << *spec().no_key_edit;
  spec().setup(backend(), driver());
  RowChangeResult r = update("rb", spec().key_of("1"), "id", "5");
  EXPECT_EQ(r.affectedRows, 1u);
  ASSERT_TRUE(r.row.has_value());
  EXPECT_EQ(r.row->text, shown_row(driver(), spec().select_row("5")));
  EXPECT_EQ(json::parse(r.row->text)["id"], 5);
}

TEST_P(ReadBack, AKeyStoredInAnotherFormAnswersNoRowAndKeepsTheEdit) {
  if (const auto* why = std::get_if<std::string>(&spec().lost_key))
    GTEST_SKIP() << "not applicable to " << entry().name << ": " << *why;
  const LostKey& c = std::get<LostKey>(spec().lost_key);
  backend().setup(c.setup);
  RowChangeResult r = update("nr", c.key, c.column, c.typed);
  EXPECT_EQ(r.affectedRows, 1u);
  EXPECT_FALSE(r.row.has_value()) << r.row->text;
  const auto stored = backend().texts(c.check);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].value_or("NULL"), c.stored);
}

TEST_P(ReadBack, ARefusedUpdateChangesNothingAndAnswersNothing) {
  spec().setup(backend(), driver());
  const std::string before = shown_row(driver(), spec().select_row("1"));
  EXPECT_THROW(update("rb", spec().key_of("1"), spec().refused.first, spec().refused.second), DbError);
  // Nothing of the update is left, not even what a trigger would have set.
  EXPECT_EQ(shown_row(driver(), spec().select_row("1")), before);
}

// Whatever protocol or format the read-back runs in, each cell is the one a
// query shows: a table with a column of every type, read back after an
// edit of another column of the row (one row of values, one of NULLs).
TEST_P(ReadBack, EveryColumnTypeIsReadBackAsAQueryShowsIt) {
  if (spec().types.empty()) GTEST_SKIP() << "not applicable to " << entry().name << ": documents have no column types";
  std::string columns, values;
  for (std::size_t i = 0; i < spec().types.size(); ++i) {
    columns += ", c" + std::to_string(i) + " " + spec().types[i].type;
    values += std::string(", ") + spec().types[i].literal;
  }
  backend().setup("CREATE TABLE rt (id INT PRIMARY KEY, v " + dialect().text + columns + ");\n" +
                  "INSERT INTO rt VALUES (1, 'a'" + values + ");\n" + "INSERT INTO rt (id) VALUES (2)");
  for (const char* id : {"1", "2"}) {
    RowChangeResult r = update("rt", key_by_id(id), "v", R"("edited")");
    EXPECT_EQ(r.affectedRows, 1u) << id;
    ASSERT_TRUE(r.row.has_value()) << id;
    EXPECT_EQ(r.row->text, shown_row(driver(), std::string("SELECT * FROM rt WHERE id = ") + id)) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, ReadBack, ::testing::ValuesIn(entry_params()), entry_name);

}  // namespace
}  // namespace tw::test::conformance
