// The table DDL of SQL Server: portable type names mapped to server
// types, CREATE TABLE, and the ALTER statements that turn one table
// definition into another.
//
// Rules the builders keep, because the editor's definitions are outside
// input and a wrong ALTER loses data:
// - A type length enters the text only when it reads as digits,
//   "digits,digits", "max" (any case) or "-1"; anything else is refused.
// - A column whose type the user did not change keeps its server type
//   (varchar stays varchar, datetime stays datetime) when only its
//   nullability or default changes.
// - A renamed table or column (`originalName`) is renamed with sp_rename,
//   never dropped and added; which columns are renamed, dropped and added
//   is the shared plan's (db/common/table_plan.hpp), so a column renamed
//   away while a new one takes its old name keeps its data.
// - A change SQL Server cannot apply in place (a column gaining or losing
//   IDENTITY, a table moving to another schema) is refused with an error
//   before anything runs, never reported as done.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/table.hpp"

namespace tw::sqlserver {

//! Throws `DbError` unless `length` (when present) is digits, "digits,digits",
//! "max" in any case, or "-1"; `column` names the column in the message.
void check_length(std::string_view column, const std::optional<std::string>& length);

//! The SQL Server type of a portable type name (INT, TEXT, BOOLEAN, …;
//! upper-cased for the lookup); an unknown name is written unchanged and
//! its length ignored. Throws `DbError` for a length `check_length` refuses.
std::string map_type(std::string_view data_type, const std::optional<std::string>& length,
                     std::string_view column = {});

//! The type as the server spells it from a read definition ("varchar" +
//! "50" gives "varchar(50)", "nvarchar" + "MAX" gives "nvarchar(MAX)").
//! Throws `DbError` for a length `check_length` refuses.
std::string server_type(const TableColumn& column);

//! The CREATE TABLE statement of `definition`. Throws `DbError` for a bad length.
std::string create_table_sql(const TableDefinition& definition);

//! The statements, in order, that turn `old_definition` into
//! `new_definition` (none when they are equal). Throws `DbError` for a bad
//! length or a change that cannot be applied in place.
std::vector<std::string> alter_table_sql(const TableDefinition& old_definition, const TableDefinition& new_definition);

//! One statement that drops the primary-key constraint of `table_ref`
//! when it has one (its name read from sys.key_constraints).
std::string drop_primary_key_script(std::string_view table_name, std::string_view table_ref);

//! One statement that drops the default constraint of `column` of
//! `table_ref` when it has one.
std::string drop_default_script(std::string_view table_ref, std::string_view column);

}  // namespace tw::sqlserver
