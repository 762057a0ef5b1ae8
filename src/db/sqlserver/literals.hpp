// How SQL Server statements write names and values: bracket-quoted names,
// two- and three-part table references and T-SQL literals.
//
// The row edits write every value into the statement text, so these rules
// are what keeps a cell's text from changing the statement: names are
// bracket-quoted with `]` doubled, texts are `N'…'` literals with `'`
// doubled, and nothing else is written unquoted except numbers, NULL and
// the bit values 1 and 0.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace tw::sqlserver {

//! "[name]" with every "]" inside doubled; no other character changed.
std::string quote_ident(std::string_view name);

//! "[schema].[table]", or "[catalog].[schema].[table]" with a catalog; the
//! schema is "dbo" when absent (a present empty schema stays empty).
std::string table_ref(std::string_view table, const std::optional<std::string>& catalog,
                      const std::optional<std::string>& schema);

//! The T-SQL literal of one JSON value: NULL, 1/0, a bare number, or
//! N'…' (texts as they are, arrays and objects as compact JSON) with every
//! single quote doubled.
std::string literal(const json::Value& value);

//! "[name] = literal", or "[name] IS NULL" for a null value (an equality
//! with NULL is never true, so the row could not be matched otherwise).
std::string key_condition(std::string_view name, const json::Value& value);

//! `text` as the content of a T-SQL string literal: every "'" doubled.
std::string escape_quotes(std::string_view text);

}  // namespace tw::sqlserver
