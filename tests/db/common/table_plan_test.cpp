// The table-change plan every ALTER builder renders: which old column each
// new one comes from, the renames with their moves out of the way for each
// statement order, and the key change.
#include "db/common/table_plan.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tw::test {
namespace {

// "name" a loaded column, "old>new" a rename, "+name" an added column,
// "*…" a key column.
TableDefinition table(std::initializer_list<const char*> specs) {
  TableDefinition d;
  d.name = "t";
  // Each spec is copied into a string because the star is cut off before the rest is read. So
  // "*id>key" becomes a key column named "key" whose original name is "id".
  for (std::string s : specs) {
    TableColumn c;
    if (s[0] == '*') {
      c.isPrimaryKey = true;
      s.erase(0, 1);
    }
    if (s[0] == '+') {
      // The original name stays unset, which marks the column as new even if an old column has the
      // same name.
      c.name = s.substr(1);
    } else if (auto arrow = s.find('>'); arrow != std::string::npos) {
      c.originalName = s.substr(0, arrow);
      c.name = s.substr(arrow + 1);
    } else {
      c.name = s;
      // A loaded column carries its own name as the original one, so it matches its old self and
      // yields no rename.
      c.originalName = s;
    }
    d.columns.push_back(c);
  }
  return d;
}

// The plan as one line: drops, moves out of the way, renames and adds.
std::string summary(const kit::TablePlan& p, const TableDefinition& old_def, const TableDefinition& new_def) {
  // Dropped indexes count in the old definition, added ones in the new. The groups are printed in
  // a fixed order that doesn't show when each step runs: "drop b" comes first even for a plan
  // whose drops come later. A plan with nothing to do gives an empty string.
  std::ostringstream out;
  for (std::size_t i : p.dropped) out << "drop " << old_def.columns[i].name << "; ";
  for (const auto& m : p.parked) out << "park " << m.from << ">" << m.to << "; ";
  for (const auto& m : p.renames) out << "rename " << m.from << ">" << m.to << "; ";
  for (std::size_t j : p.added) out << "add " << new_def.columns[j].name << "; ";
  return out.str();
}

TEST(TablePlan, MatchesByFormerNamesFirstAndMovesRenamesOutOfTheWay) {
  const kit::PlanOrder drops_first{};
  // The dropped column still holds its name while the renames run, so turning a into b must first
  // park the old b.
  const kit::PlanOrder rebuild{.drops_first = false};
  // With adds ahead of renames, a new b needs the old b gone earlier, so b is parked even though
  // its target c is free.
  const kit::PlanOrder in_column_order{.drops_first = true, .adds_before_renames = true};
  struct Case {
    const char* what;
    TableDefinition old_def, new_def;
    kit::PlanOrder order;
    const char* plan;
  } cases[] = {
      {"a new column at a dropped one's place is an add", table({"id", "note"}), table({"id", "+fresh"}), drops_first,
       "drop note; add fresh; "},
      {"b renamed to c, a new b listed first", table({"a", "b"}), table({"a", "+b", "b>c"}), drops_first,
       "rename b>c; add b; "},
      {"b renamed to c, a new b listed after", table({"a", "b"}), table({"a", "b>c", "+b"}), drops_first,
       "rename b>c; add b; "},
      {"the new b may come before the rename when columns go in order", table({"a", "b"}), table({"a", "+b", "b>c"}),
       in_column_order, "park b>_tw_moved_1; rename _tw_moved_1>c; add b; "},
      {"a swap passes through free names", table({"a", "b"}), table({"a>b", "b>a"}), drops_first,
       "park a>_tw_moved_1; park b>_tw_moved_2; rename _tw_moved_1>b; rename _tw_moved_2>a; "},
      {"a chain moves only the column whose name is taken", table({"a", "b"}), table({"a>b", "b>c"}), drops_first,
       "park b>_tw_moved_1; rename a>b; rename _tw_moved_1>c; "},
      {"a rename may take a name dropped first", table({"a", "b"}), table({"a>b"}), drops_first,
       "drop b; rename a>b; "},
      {"a dropped column moves away when the drop comes later", table({"a", "b"}), table({"a>b"}), rebuild,
       "drop b; park b>_tw_moved_1; rename a>b; "},
      {"a former name the table lacks falls back to the column's own", table({"a"}), table({"gone>a"}), drops_first,
       ""},
  };
  for (const auto& c : cases) {
    // In the swap, a wants b and b wants a, so both are parked first, and each rename then starts
    // from its parked name: _tw_moved_1 becomes b and _tw_moved_2 becomes a.
    EXPECT_EQ(summary(kit::plan_table_change(c.old_def, c.new_def, c.order), c.old_def, c.new_def), c.plan) << c.what;
  }
}

TEST(TablePlan, KeyChangesAreNamedByTheColumnsAfterTheChange) {
  struct Case {
    const char* what;
    TableDefinition old_def, new_def;
    // Joining the key changes it without a loss; dropping k from the key of id and k does both.
    bool changed, loses;
  } cases[] = {
      {"a renamed key column is the same key", table({"*id", "v"}), table({"*id>key", "v"}), false, false},
      {"a column joins the key", table({"*id", "v"}), table({"*id", "*v"}), true, false},
      {"the key loses a dropped column", table({"*id", "*k", "v"}), table({"*id", "v"}), true, true},
      {"the only key column is dropped", table({"*id", "v"}), table({"v"}), true, true},
  };
  for (const auto& c : cases) {
    // No order is passed, as the key result is checked under the default one. Old key columns are
    // compared by their new names: id renamed to key is still the same key.
    auto plan = kit::plan_table_change(c.old_def, c.new_def);
    EXPECT_EQ(plan.key_changed, c.changed) << c.what;
    EXPECT_EQ(plan.key_loses_a_column, c.loses) << c.what;
  }
}

}  // namespace
}  // namespace tw::test
