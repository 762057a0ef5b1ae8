// Planning a table change; see table_plan.hpp.
#include "db/common/table_plan.hpp"

#include <algorithm>

#include "db/sql_text.hpp"
#include "util/check.hpp"

namespace tw::kit {
namespace {

// Each old column feeds at most one new column, and each new column comes
// from at most one old one: `from` and `to` name each other.
bool sources_are_one_to_one(const ColumnSources& s) {
  // The range test comes first, so a bad index is reported as false instead of read.
  for (std::size_t j = 0; j < s.from.size(); ++j) {
    if (s.from[j] && (*s.from[j] >= s.to.size() || s.to[*s.from[j]] != j)) return false;
  }
  for (std::size_t i = 0; i < s.to.size(); ++i) {
    if (s.to[i] && (*s.to[i] >= s.from.size() || s.from[*s.to[i]] != i)) return false;
  }
  return true;
}

}  // namespace

ColumnSources match_columns(const TableDefinition& old_def, const TableDefinition& new_def) {
  ColumnSources s;
  s.from.assign(new_def.columns.size(), std::nullopt);
  s.to.assign(old_def.columns.size(), std::nullopt);
  auto find_old = [&](const std::string& name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < old_def.columns.size(); ++i) {
      if (old_def.columns[i].name == name) return i;
    }
    return std::nullopt;
  };
  auto claim = [&](std::size_t j, std::optional<std::size_t> i) {
    // The first claim wins: a column already paired on either side stays as it is, so a second
    // column naming the same original gets no source from it.
    if (!i || s.to[*i] || s.from[j]) return;
    s.from[j] = *i;
    s.to[*i] = j;
  };
  // The editor's word first, so that a name given up by one column can be
  // taken by another ("b" renamed to "c" while a new "b" is added).
  for (std::size_t j = 0; j < new_def.columns.size(); ++j) {
    const auto& original = new_def.columns[j].originalName;
    if (original) claim(j, find_old(*original));
  }
  // Only columns still unpaired can match by name. With old "b" renamed to "c" and a new "b"
  // added, the first pass gave old "b" to "c", so the new "b" stays without a source and is
  // planned as added.
  for (std::size_t j = 0; j < new_def.columns.size(); ++j) claim(j, find_old(new_def.columns[j].name));
  TW_ASSERT(sources_are_one_to_one(s), "each old column feeds at most one new column");
  return s;
}

std::string free_column_name(std::vector<std::string>& taken) {
  for (std::size_t n = 1;; ++n) {
    std::string candidate = "_tw_moved_" + std::to_string(n);
    bool used = std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return sql::ieq(t, candidate); });
    if (!used) {
      // Recorded as taken, so that the next call in the same plan answers another name.
      taken.push_back(candidate);
      return candidate;
    }
  }
}

std::vector<std::string> key_columns(const TableDefinition& def) {
  std::vector<std::string> out;
  for (const auto& c : def.columns) {
    if (c.isPrimaryKey) out.push_back(c.name);
  }
  return out;
}

TablePlan plan_table_change(const TableDefinition& old_def, const TableDefinition& new_def, PlanOrder order) {
  TablePlan plan;
  plan.sources = match_columns(old_def, new_def);
  const ColumnSources& src = plan.sources;
  plan.table_renamed = old_def.name != new_def.name;

  std::vector<std::string> taken;
  for (const auto& c : old_def.columns) {
    taken.push_back(c.name);
    plan.name_after_parking.push_back(c.name);
  }
  // New names count as taken too, or a parking name could block a column still to come.
  for (const auto& c : new_def.columns) taken.push_back(c.name);

  for (std::size_t i = 0; i < old_def.columns.size(); ++i) {
    const bool renamed_away = src.to[i] && src.renamed(*src.to[i], old_def, new_def);
    const bool dropped = !src.to[i];
    if (dropped) plan.dropped.push_back(i);
    // A column that keeps its name is in nobody's way, and a dropped one is only when drops do not
    // run first.
    if (!renamed_away && !(dropped && !order.drops_first)) continue;
    // Another column takes this one's name while it still holds it.
    bool wanted = false;
    for (std::size_t k = 0; k < new_def.columns.size(); ++k) {
      // For a dropped column `src.to[i]` is empty and equals no `k`, so every new column is
      // compared.
      if (k == src.to[i] || !sql::ieq(new_def.columns[k].name, old_def.columns[i].name)) continue;
      // Swapping "a" and "b" parks both, as "_tw_moved_1" and "_tw_moved_2", if those names are
      // free; the renames then go from there to "b" and "a".
      if (src.renamed(k, old_def, new_def) || (!src.from[k] && order.adds_before_renames)) wanted = true;
    }
    if (!wanted) continue;
    std::string free = free_column_name(taken);
    plan.parked.push_back({i, old_def.columns[i].name, free});
    plan.name_after_parking[i] = std::move(free);
  }

  for (std::size_t j = 0; j < new_def.columns.size(); ++j) {
    if (!src.from[j]) {
      plan.added.push_back(j);
    } else if (src.renamed(j, old_def, new_def)) {
      plan.renames.push_back({*src.from[j], plan.name_after_parking[*src.from[j]], new_def.columns[j].name});
    }
  }
  plan.new_keys = key_columns(new_def);

  for (std::size_t i = 0; i < old_def.columns.size(); ++i) {
    if (!old_def.columns[i].isPrimaryKey) continue;
    // Old keys are listed under their new names, so renaming key "id" to "uid" alone gives equal
    // lists and no key change.
    plan.old_keys.push_back(src.to[i] ? new_def.columns[*src.to[i]].name : old_def.columns[i].name);
    if (!src.to[i]) plan.key_loses_a_column = true;
  }
  // The lists alone can mislead: if key "id" is dropped and key "x" renamed to "id", a lost column
  // could hide behind an equal name. Order counts too: keys a, b against b, a are a change.
  plan.key_changed = plan.key_loses_a_column || plan.old_keys != plan.new_keys;
  return plan;
}

}  // namespace tw::kit
