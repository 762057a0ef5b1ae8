// The texts around SQL Server modules (procedures, functions, views): the
// query that reads a module's source, and the CREATE OR ALTER statement a
// saved text is run as.
#pragma once

#include <string>
#include <string_view>

#include "models/routine.hpp"

namespace tw::sqlserver {

//! The query answering one row with the column `Definition`: the source of
//! `schema`.`name`, addressed as the bracket-quoted two-part name inside a
//! string literal (so a "." or "]" in a name cannot address another object).
std::string module_source_query(std::string_view schema, std::string_view name);

//! The statement `save_routine` runs: the trimmed text unchanged when its
//! first word (white space and comments before it skipped and kept, as the
//! server keeps a module's header comment) is CREATE followed by OR ALTER,
//! "OR ALTER" put after that CREATE when it is CREATE alone, else the text as
//! the body of CREATE OR ALTER <TYPE> [schema].[name] AS. Throws `DbError`
//! for a body whose routine type is not procedure or function (any case).
std::string routine_save_statement(const RoutineDefinition& definition);

//! The same for `save_view` (CREATE OR ALTER VIEW [schema].[name] AS body).
std::string view_save_statement(const ViewDefinition& definition);

}  // namespace tw::sqlserver
