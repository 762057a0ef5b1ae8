// How the routines of a PostgreSQL schema are named in the object tree, the
// routine list and the routine editor, and how such a name finds its
// routine again.
//
// The server tells routines apart by name and argument types: f(integer)
// and f(text) are two functions of one schema, each with a text of its own.
// A routine that is alone under its name keeps the bare name; one that
// shares it (with another function, procedure or aggregate of its schema)
// is named with its argument types, the way the server's regprocedure
// writes them: f(integer), "My Func"(text,public.mood). So does one whose
// bare name holds "(" and could read as such a name. The types are written
// alike whatever the search path (built-in ones as the server names them,
// any other after its schema), so the name one connection listed finds the
// same routine on a tab's session that switched its schema since.
#pragma once

#include <string>
#include <string_view>

namespace tw::postgres {

//! SQL: the signature name of the pg_proc row `p`: its quoted name and
//! argument types, "f(integer,text)", "f()" without arguments. One
//! catalog read per routine: for a few rows.
std::string routine_signature_sql();

//! SQL: the common table expressions that name every routine of the
//! schemas `schemas` (a condition on pg_namespace `n`) as the tree and the
//! routine list do: `routine_name` (oid, name) holds the bare name, or the
//! signature name when another routine of its schema has that name too or
//! the bare name holds "(". The argument types of all of them are read in
//! one pass, so a catalog of thousands of routines costs one join.
std::string routine_names_cte(std::string_view schemas);

//! Pure. The bare name inside a routine name as this driver writes it: the
//! part before the argument list of a signature name, unquoted
//! (f(integer) → f, "My ""Func"""(text) → My "Func"), else `name` itself.
std::string routine_bare_name(std::string_view name);

//! Pure. Whether `sql`, after white space and comments, is a CREATE [OR
//! REPLACE] FUNCTION, PROCEDURE or AGGREGATE statement (letter case aside).
bool creates_routine(std::string_view sql);

}  // namespace tw::postgres
