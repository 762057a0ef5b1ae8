// Matching edited columns to the old table's; see column_sources.hpp.
#include "db/column_sources.hpp"

#include <algorithm>

#include "db/sql_text.hpp"

namespace tw {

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
    if (!i || s.to[*i] || s.from[j]) return;
    s.from[j] = *i;
    s.to[*i] = j;
  };
  // The editor's word first, so that a name given up by one column can be
  // taken by another ("a" renamed to "b" while the old "b" is dropped).
  for (std::size_t j = 0; j < new_def.columns.size(); ++j) {
    const auto& original = new_def.columns[j].originalName;
    if (original) claim(j, find_old(*original));
  }
  for (std::size_t j = 0; j < new_def.columns.size(); ++j) claim(j, find_old(new_def.columns[j].name));
  return s;
}

std::string free_column_name(std::vector<std::string>& taken) {
  for (std::size_t n = 1;; ++n) {
    std::string candidate = "_tw_moved_" + std::to_string(n);
    bool used = std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return sql::ieq(t, candidate); });
    if (!used) {
      taken.push_back(candidate);
      return candidate;
    }
  }
}

}  // namespace tw
