// What a driver says of itself is what it does. Each capability it reports
// at connect (the front end offers a connection's actions by them) is
// checked against its operation: an ability it offers works, end to end
// through the driver (one it lacks is refused with a text:
// WhatTheCapabilitiesLeaveOutIsRefusedWithAText; where a new column lands:
// ANewColumnLandsWhereTheCapabilitiesSay). The facts of its kind name the
// quotes its server reads a name in, and each of them does.
#include "db/conformance/conformance.hpp"
#include "db/driver_registry.hpp"

namespace tw::test::conformance {
namespace {

std::vector<std::string> column_names(const TableDefinition& def) {
  std::vector<std::string> out;
  for (const auto& c : def.columns) out.push_back(c.name);
  return out;
}

TableColumn plain_column(std::string name, std::string type, bool key = false) {
  TableColumn c;
  c.name = std::move(name);
  c.dataType = std::move(type);
  c.isPrimaryKey = key;
  c.isNullable = !key;
  return c;
}

TEST_P(DriverConformance, WhatTheCapabilitiesOfferWorks) {
  TW_SKIP_UNLESS_APPLIES(Case::OfferedCapabilities);
  const DriverCapabilities c = driver().capabilities();
  const auto& d = dialect();

  if (c.createTable) {
    TableDefinition def;
    def.name = "cap_t";
    def.columns = {plain_column("id", d.int64, true), plain_column("v", d.text)};
    driver().create_table(def, OpContext{});
    EXPECT_TRUE(driver().table_exists("cap_t", std::nullopt, std::nullopt, OpContext{})) << "createTable";

    if (c.alterTable) {
      TableDefinition old = driver().get_table_definition("cap_t", std::nullopt, std::nullopt, OpContext{});
      for (auto& col : old.columns) col.originalName = col.name;
      TableDefinition neu = old;
      neu.columns.push_back(plain_column("w", d.text));
      EXPECT_NE(driver().generate_table_sql(old, neu, OpContext{}), "") << "alterTable: the preview";
      driver().alter_table(old, neu, OpContext{});
      EXPECT_EQ(column_names(driver().get_table_definition("cap_t", std::nullopt, std::nullopt, OpContext{})),
                (std::vector<std::string>{"id", "v", "w"}))
          << "alterTable";
    }
  }

  // A definition read back saves again unchanged (what the editor's Save of
  // an untouched text does), and the object still answers.
  if (c.views) {
    backend().setup("CREATE VIEW cap_v AS SELECT 1 AS a");
    ViewDefinition v = driver().get_view_definition("cap_v", std::nullopt, std::nullopt, OpContext{});
    EXPECT_NE(v.definition.find("cap_v"), std::string::npos) << "views: " << v.definition;
    driver().save_view(v, OpContext{});
    EXPECT_EQ(rows("SELECT a FROM cap_v").dump(), R"([{"a":1}])") << "views: after the save";
  }
  if (c.routines) {
    ASSERT_FALSE(d.routine.empty()) << "the entry names no routine fixture for a driver that offers routines";
    backend().setup(d.routine);
    RoutineDefinition r =
        driver().get_routine_definition("cap_r", d.routine_type, std::nullopt, std::nullopt, OpContext{});
    EXPECT_NE(r.definition.find("cap_r"), std::string::npos) << "routines: " << r.definition;
    driver().save_routine(r, OpContext{});
    EXPECT_NE(driver()
                  .get_routine_definition("cap_r", d.routine_type, std::nullopt, std::nullopt, OpContext{})
                  .definition.find("cap_r"),
              std::string::npos)
        << "routines: after the save";
  }
}

// A name written in each quote the kind's facts list reads the column of
// that name: its cell is the column's number, not the name as a string (as
// MariaDB reads a double-quoted one). The front end quotes names in one of
// these (its engines test).
TEST_P(DriverConformance, EachQuoteOfTheKindsFactsNamesAColumn) {
  TW_SKIP_UNLESS_APPLIES(Case::NameQuotes);
  const EngineFacts* facts = DriverRegistry::global().facts(entry().kind);
  ASSERT_NE(facts, nullptr);
  ASSERT_NE(facts->dialect, nullptr) << "a kind whose SQL the suite runs has a dialect";
  ASSERT_FALSE(facts->name_quotes.empty());
  backend().setup("CREATE TABLE nq (" + facts->dialect->identifier("a b") + " " + dialect().int64 + ");\n" +
                  "INSERT INTO nq VALUES (7)");
  for (char open : facts->name_quotes) {
    const std::string name = open == '[' ? "[a b]" : std::string(1, open) + "a b" + std::string(1, open);
    EXPECT_EQ(rows("SELECT " + name + " AS v FROM nq").dump(), R"([{"v":7}])") << name;
  }
}

}  // namespace
}  // namespace tw::test::conformance
