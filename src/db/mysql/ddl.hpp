// MySQL table DDL: CREATE TABLE and the ALTER statements between two
// definitions of a table, and reading a table's definition back.
//
// The builders are pure: they depend on the definitions and on the
// connection's current database only, so the preview (`generate_table_sql`)
// is exactly what `create_table` and `alter_table` run.
//
// Renames. A column is renamed (CHANGE COLUMN, which keeps its data and may
// change its type in the same step) only when its `originalName` names
// another column of the old table; see db/common/table_plan.hpp. Drops run
// first, so a rename may take a dropped column's name; a renamed column
// whose old name another column takes moves to a free name first.
//
// Defaults. The definition read back carries each default as an SQL
// expression: MariaDB writes COLUMN_DEFAULT that way already, while MySQL
// writes a text or date default without its quotes, which the reader adds,
// so a column written again by a MODIFY keeps its default.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/mysql/connection.hpp"
#include "models/table.hpp"

namespace tw::mysql {

//! A MySQL string literal: single quotes, with quotes and backslashes
//! inside doubled.
std::string string_literal(std::string_view text);

//! "`name` type(length) [NOT NULL] [AUTO_INCREMENT] [DEFAULT x] [COMMENT 'c']".
std::string column_clause(const TableColumn& c);

//! The CREATE TABLE statement of `def` (one line, no semicolon).
std::string build_create_table_sql(const TableDefinition& def, const std::optional<std::string>& current_database);

//! Pure. The statements that turn `old_def` into `new_def`, in order: rename
//! of the table, the old primary key when it loses a column, drops, renames
//! out of the way, adds / renames / changes in the new column order, the
//! primary key. Empty when nothing differs.
//!
//! `column_checks` holds, by old column name, the CHECK clause of each
//! column that has one of its own (MariaDB's column-level constraints, as
//! the server writes them): a CHANGE or MODIFY restates the whole column,
//! and the server drops a column's own CHECK that the statement leaves
//! out, so each such statement writes it again, a rename's under the new
//! name.
std::vector<std::string> build_alter_table_sql(const TableDefinition& old_def, const TableDefinition& new_def,
                                               const std::optional<std::string>& current_database,
                                               const std::map<std::string, std::string>& column_checks = {});

//! Pure. `clause` with every backquoted name equal to `from` (in any case,
//! as MariaDB compares column names) written as `to`; string literals are
//! left as they are.
std::string rename_in_check(std::string_view clause, std::string_view from, std::string_view to);

//! The error text of an ALTER save that failed after `applied` statements
//! had already taken effect: the server's `message`, then a line
//! "Applied before the failure:" and each applied statement on its own
//! line with a semicolon.
std::string applied_before_failure(std::string_view message, const std::vector<std::string>& applied);

//! The length of a column from its information_schema numbers and
//! COLUMN_TYPE: "10,2", "255", or the text inside COLUMN_TYPE's first
//! parentheses.
std::optional<std::string> column_length(std::optional<std::int64_t> char_max, std::optional<std::int64_t> precision,
                                         std::optional<std::int64_t> scale, std::string_view column_type);

//! The default of a column as an SQL expression. MariaDB's COLUMN_DEFAULT
//! is one already; MySQL's text and date defaults get their quotes back.
std::optional<std::string> default_expression(bool is_mariadb, std::string_view data_type,
                                              const std::optional<std::string>& column_default, std::string_view extra);

//! The data type with COLUMN_TYPE's attributes that DATA_TYPE drops
//! ("int" + "int(10) unsigned" gives "int unsigned").
std::string data_type_with_attributes(std::string_view data_type, std::string_view column_type);

//! The columns of a table from the rows of the column statement.
std::vector<TableColumn> table_columns(const Rows& rows, bool is_mariadb);

//! MariaDB's JSON is LONGTEXT in utf8mb4 with a column CHECK
//! (json_valid(`col`)) that the server adds, and information_schema calls
//! it longtext: written back as longtext by a MODIFY, the column would lose
//! the check. Marks each such column of `columns` json, without the
//! longtext's length, from the rows (constraint_name, check_clause) of the
//! table's column-level CHECK constraints; writing json keeps the check.
void mark_mariadb_json(std::vector<TableColumn>& columns, const Rows& column_checks);

}  // namespace tw::mysql
