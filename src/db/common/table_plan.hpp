// How an edited table definition becomes a change of the table on the
// server, planned once for every driver: which old column each new column
// comes from, which are renamed, dropped and added, which renamed columns
// first move out of another one's way, and whether the primary key changes.
// A driver's ALTER builder only renders the plan in its dialect (and decides,
// column by column, which of its own attributes changed).
//
// Which old column a new one comes from. The table editor sends, with every
// column it loaded, the name the column had then (`TableColumn::
// originalName`); a column it added has none. One rule, so that a column is
// never renamed by guessing from its position or its name (which once moved
// a dropped column's data into a new one, and once left a renamed column's
// data under its old name while the renamed column came out empty):
// - a column whose `originalName` names a column of the old table comes
//   from that column (a rename when the names differ), whatever the other
//   columns are called;
// - only then, any other column comes from the old column of its own name,
//   when the table has one that no `originalName` claimed; otherwise it is
//   added;
// - an old column that no new column came from is dropped.
// Names are compared byte for byte; each old column feeds at most one new
// column (the first that claims it).
//
// Renames out of the way. A rename must not meet a name still in use: when
// a column is renamed away and another column takes its old name (a swap,
// a chain a->b->c, or an add that runs before the rename), the first one
// moves to a free name, and its final rename starts from there. Names are
// compared ignoring ASCII case here, as most of the servers do.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "models/table.hpp"

namespace tw::kit {

//! Which old column each new column comes from.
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

//! Pure. The names of the primary key's columns of `def`, in column order.
std::vector<std::string> key_columns(const TableDefinition& def);

//! Pure. Matches the columns of `new_def` to those of `old_def` by the rule above.
ColumnSources match_columns(const TableDefinition& old_def, const TableDefinition& new_def);

//! Pure. A column name not equal (ASCII case folded) to any name in `taken`,
//! for moving a column out of another one's way; adds what it returns to `taken`.
std::string free_column_name(std::vector<std::string>& taken);

//! The order in which a dialect runs the kinds of statements of a change,
//! which decides what a rename may meet.
struct PlanOrder {
  //! Dropped columns are gone before the renames run. False for a dialect
  //! that drops by rebuilding the table afterwards: a dropped column whose
  //! name a rename takes then moves out of the way too.
  bool drops_first = true;
  //! Added columns may be added before the renames of the columns after
  //! them (a dialect that writes the columns in their new order): a renamed
  //! column whose old name an added column takes then moves first.
  bool adds_before_renames = false;
};

//! One rename of an old column: from the name it has at that point to `to`.
struct ColumnMove {
  std::size_t old_index = 0;
  std::string from;
  std::string to;
};

//! The change from one definition of a table to another.
struct TablePlan {
  ColumnSources sources;
  //! The table's name changes.
  bool table_renamed = false;
  //! Old columns that go, in their old order.
  std::vector<std::size_t> dropped;
  //! Moves to free names that run before the renames, in old order.
  std::vector<ColumnMove> parked;
  //! The renames of renamed columns to their new names, in new column
  //! order; `from` is the name the column has after `parked`.
  std::vector<ColumnMove> renames;
  //! New columns that come from no old column, in new order.
  std::vector<std::size_t> added;
  //! For each old column, its name once `parked` ran (its old name when it
  //! did not move).
  std::vector<std::string> name_after_parking;
  //! The key's columns in the new definition, in order.
  std::vector<std::string> new_keys;
  //! The old key's columns under the names they get (a dropped one keeps
  //! its old name), in old order.
  std::vector<std::string> old_keys;
  //! The old key loses a column that is dropped.
  bool key_loses_a_column = false;
  //! The key is not the same columns in the same order after the change.
  bool key_changed = false;

  //! Nothing about the columns' identity changes (attributes may).
  bool only_attributes() const {
    return !table_renamed && dropped.empty() && renames.empty() && added.empty() && !key_changed;
  }
};

//! Pure. Plans the change from `old_def` to `new_def` for a dialect that
//! runs its statements in `order`.
TablePlan plan_table_change(const TableDefinition& old_def, const TableDefinition& new_def, PlanOrder order = {});

}  // namespace tw::kit
