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
#include <set>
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

//! The names, in ASCII lower case, of a table's columns that hold bytes
//! (binary, varbinary, image).
using ByteColumns = std::set<std::string>;

//! True for a text the grid shows bytes as: "0x" and hex digits.
bool is_hex_text(const json::Value& value);

//! The literal of `value` for column `column`: `literal(value)`, except that
//! a "0x…" text for a column in `bytes` is written as the bytes it names
//! (SQL Server converts no text to bytes by itself, and compares bytes with
//! a text as text).
std::string column_literal(const json::Value& value, std::string_view column, const ByteColumns& bytes);

//! "[name] = literal", or "[name] IS NULL" for a null value (an equality
//! with NULL is never true, so the row could not be matched otherwise);
//! the literal as `column_literal` writes it.
std::string key_condition(std::string_view name, const json::Value& value, const ByteColumns& bytes = {});

//! `text` as the content of a T-SQL string literal: every "'" doubled.
std::string escape_quotes(std::string_view text);

}  // namespace tw::sqlserver
