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
#include "db/conformance/read_back.hpp"

namespace tw::test::conformance {
namespace {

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
    spec_ = entry().read_back.get();
    ASSERT_NE(spec_, nullptr) << "no read-back table for " << entry().name;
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
