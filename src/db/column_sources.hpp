// Which column of the old table each column of an edited table comes from.
//
// The table editor sends, with every column it loaded, the name the column
// had then (`TableColumn::originalName`); a column it added has none. The
// ALTER planners of all drivers turn that into renames, kept columns, adds
// and drops by one rule, so that a column is never renamed by guessing from
// its position (which once moved a dropped column's data into a new one):
// - a column whose `originalName` names a column of the old table comes
//   from that column (a rename when the names differ);
// - any other column comes from the old column of its own name, when the
//   table has one that no `originalName` claimed; otherwise it is added;
// - an old column that no new column came from is dropped.
// Names are compared byte for byte; each old column feeds at most one new
// column (the first that claims it).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "models/table.hpp"

namespace tw {

struct ColumnSources {
  //! For each new column, the index of the old column it comes from; none
  //! for an added column.
  std::vector<std::optional<std::size_t>> from;
  //! For each old column, the index of the new column it becomes; none for
  //! a dropped column.
  std::vector<std::optional<std::size_t>> to;

  //! True when new column `j` comes from an old column of another name.
  bool renamed(std::size_t j, const TableDefinition& old_def, const TableDefinition& new_def) const {
    return from[j] && old_def.columns[*from[j]].name != new_def.columns[j].name;
  }
};

//! Pure. Matches the columns of `new_def` to those of `old_def` by the rule above.
ColumnSources match_columns(const TableDefinition& old_def, const TableDefinition& new_def);

//! Pure. A column name not equal (ASCII case folded) to any name in `taken`,
//! for moving a column out of another one's way; adds what it returns to `taken`.
std::string free_column_name(std::vector<std::string>& taken);

}  // namespace tw
