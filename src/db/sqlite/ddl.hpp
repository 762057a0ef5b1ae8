// CREATE TABLE and ALTER TABLE for SQLite, whose ALTER TABLE can only
// rename tables and columns and add columns: every other change rebuilds
// the table (create a new one, copy the rows, drop the old, rename).
//
// A change is planned from the old and the new definition:
// - the table is renamed first with ALTER TABLE … RENAME TO, so that the
//   foreign keys of other tables follow it;
// - a column whose `originalName` names another column of the old table is
//   renamed with ALTER TABLE … RENAME COLUMN, which keeps its data and also
//   rewrites indexes, triggers, views and foreign keys that name it (see
//   db/common/table_plan.hpp: names alone never make a rename); a column that
//   is dropped or renamed away and whose name a rename takes first moves to
//   a free name;
// - columns only appended (nullable or with a constant default, not in the
//   key) are added with ADD COLUMN; anything else rebuilds;
// - a definition equal to the old one plans nothing.
//
// The rebuild runs on one connection in one transaction, with foreign-key
// enforcement switched off before it begins (so dropping the old table does
// not cascade into child tables) and checked with PRAGMA foreign_key_check
// before the commit. It carries over what the definition cannot express
// but the old table had: its indexes and triggers, its FOREIGN KEY and
// UNIQUE constraints (those on dropped columns go with them; a table
// constraint, PRIMARY KEY included, is written as the table's statement
// has it, with its name, its columns' order and collations and all its
// clauses, the foreign keys in their written order), and from the table's
// stored statement (table_text.hpp) its CHECK constraints, each column's
// own constraints as written and in their places (a column's PRIMARY KEY
// with its order and ON CONFLICT, its NOT NULL with its ON CONFLICT, its
// COLLATE, the names before them) while the definition leaves their aspect
// alone, the table options (WITHOUT ROWID, STRICT) and the AUTOINCREMENT
// counter, which the copy alone would lower to the largest key left (a
// deleted key would then be handed out again). A dropped column's
// constraints go with it; a change that drops a column another CHECK still
// names is refused before anything runs, naming the constraint (renamed
// columns need no care: RENAME COLUMN rewrites the constraints). A failure
// at any step rolls back and leaves the old table as it was.
//
// Each built statement runs as exactly one statement, as the servers'
// protocols run it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite/table_text.hpp"
#include "models/table.hpp"

namespace tw::sqlite {

//! The answer of a table change whose statement, built from the
//! definition's fields, holds more than one statement: a type, length or
//! default that closes the statement would otherwise run what follows it.
inline constexpr std::string_view kNotOneStatement =
    "Refused: the table definition makes more than one SQL statement (a type, length or default holds a \";\" "
    "that ends the statement)";

//! "`name` TYPE(length) NOT NULL DEFAULT x" for one column.
std::string column_clause(const TableColumn& column);

//! A PRIMARY KEY table constraint as the table's statement writes it.
struct WrittenKey {
  std::vector<std::string> columns;  //!< its columns, ASCII lower-cased, in the order written
  std::string text;                  //!< "[CONSTRAINT name] PRIMARY KEY (…) …" as written
};

//! A column of the table a rebuild replaces: its constraints as the
//! table's statement writes them and what the pragmas read from them. A
//! constraint of an aspect that the new definition states as the table has
//! it (its nullability, its default, its being the key alone) is written
//! as it was, in its place; one of an aspect the definition changes gives
//! way to the definition's. The others (COLLATE, CHECK, UNIQUE, REFERENCES,
//! the names) stay as written.
struct WrittenColumn {
  std::vector<ColumnConstraintText> constraints;  //!< in the order written
  bool not_null = false;                          //!< PRAGMA table_info's notnull
  std::optional<std::string> default_value;       //!< PRAGMA table_info's dflt_value
  bool autoincrement = false;                     //!< its PRIMARY KEY says AUTOINCREMENT
};

//! What a rebuild carries over from the table it replaces.
struct Dependents {
  std::vector<std::string> constraints;  // FOREIGN KEY / UNIQUE / CHECK clauses for the new table
  //! Written in place of the key clause while the new definition's key is
  //! exactly its columns (in any order); otherwise the definition's key is
  //! written, in column order.
  std::optional<WrittenKey> written_key;
  //! By column name, ASCII lower-cased: the columns the rebuild keeps, as
  //! the table has them.
  std::map<std::string, WrittenColumn> columns;
  //! The generated columns, which a definition does not hold, each as
  //! (the column it follows in the table, ASCII lower-cased, "" for the
  //! first place; its definition as written).
  std::vector<std::pair<std::string, std::string>> generated;
  std::string options;                   // table options after the closing bracket
  std::optional<std::int64_t> sequence;  // the old AUTOINCREMENT counter
  std::vector<std::string> recreate;     // CREATE INDEX / CREATE TRIGGER statements
};

//! Pure. The CREATE TABLE statement of `def`, the key as a table constraint
//! (or as `kept` writes it in its column), with the written columns, table
//! constraints and options of `kept` (its other parts are statements of
//! their own).
std::string build_create_table_sql(const TableDefinition& def, const Dependents& kept = {});

//! What an ALTER has to do.
struct AlterPlan {
  std::string old_name;
  std::string new_name;
  std::vector<std::pair<std::string, std::string>> column_renames;  // from -> to, statement by statement
  //! RENAME TO, RENAME COLUMN and ADD COLUMN statements, run first.
  std::vector<std::string> direct;
  bool rebuild = false;
  std::vector<std::string> copied;             // columns the rebuild copies (after the renames)
  std::vector<std::string> dropped;            // old columns the rebuild leaves out (after the renames)
  std::vector<std::string> dropped_old_names;  // the same columns under their names in the old table

  bool empty() const { return direct.empty() && !rebuild; }
};

//! Pure. Plans the change from `old_def` to `new_def`.
AlterPlan plan_alter(const TableDefinition& old_def, const TableDefinition& new_def);

//! The two definitions of a change without their generated columns (those
//! with a `generationExpression`), which a rebuild carries whole from the
//! table's own statement.
struct PlainDefinitions {
  TableDefinition old_def;
  TableDefinition new_def;
};

//! Pure. `old_def` and `new_def` without their generated columns. Throws
//! `DbError` when `new_def` renames, changes, drops or adds one: the
//! definition cannot state how it is generated, so such a change is
//! refused rather than left undone.
PlainDefinitions without_generated(const TableDefinition& old_def, const TableDefinition& new_def);

//! The name of the table a rebuild fills: "_" + new name + "_new".
std::string temporary_name(const std::string& new_name);

//! Pure. The rebuild's statements: create the temporary table, copy the
//! surviving columns (left out when none survives), drop the old table,
//! rename the temporary table, then re-create the dependents and, for a new
//! table that numbers its key, raise its counter back to the old one.
std::vector<std::string> rebuild_statements(const AlterPlan& plan, const TableDefinition& new_def,
                                            const Dependents& dependents);

//! Pure. Every statement of the change, in order (the preview).
std::vector<std::string> build_alter_table_sql(const TableDefinition& old_def, const TableDefinition& new_def,
                                               const Dependents& dependents = {});

}  // namespace tw::sqlite
