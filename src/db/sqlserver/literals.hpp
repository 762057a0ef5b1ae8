// How SQL Server statements write names and values: bracket-quoted names,
// two- and three-part table references and T-SQL literals.
//
// The row edits write every value into the statement text, so these rules
// are what keeps a cell's text from changing the statement: names are
// bracket-quoted with `]` doubled, texts are `N'…'` literals with `'`
// doubled, and nothing else is written unquoted except numbers, NULL and
// the bit values 1 and 0.
//
// A number keeps its digits in any column: T-SQL reads "1e+21" as a float,
// which a text column takes as a text of six digits ("1.23457e+025") and a
// decimal one by way of a float, and reads "-0.0" as a decimal, which has
// no sign of zero. So where the column is known, a float goes into a text
// column as its JSON text, and into a decimal one in plain digits.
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

//! The columns of a table whose literals differ from `literal`'s, by name
//! in ASCII lower case.
struct ColumnKinds {
  std::set<std::string> bytes;     //!< binary, varbinary, image
  std::set<std::string> texts;     //!< char, varchar, nchar, nvarchar, text, ntext
  std::set<std::string> decimals;  //!< decimal, numeric, money, smallmoney

  //! Files the column `name` of type `type_name` (sys.types' name).
  void add(std::string_view name, std::string_view type_name);
};

//! True for a text the grid shows bytes as: "0x" and hex digits.
bool is_hex_text(const json::Value& value);

//! True for a value whose literal depends on its column's kind: a "0x…"
//! text or a float.
bool literal_depends_on_column(const json::Value& value);

//! The literal of `value` for column `column`: `literal(value)`, except that
//! a "0x…" text for a column in `kinds.bytes` is written as the bytes it
//! names (SQL Server converts no text to bytes by itself, and compares
//! bytes with a text as text), and a float for a column in `kinds.texts` as
//! the N'…' of its JSON text, for one in `kinds.decimals` in plain digits
//! (when they are at most the 38 a decimal literal holds).
std::string column_literal(const json::Value& value, std::string_view column, const ColumnKinds& kinds);

//! "[name] = literal", or "[name] IS NULL" for a null value (an equality
//! with NULL is never true, so the row could not be matched otherwise);
//! the literal as `column_literal` writes it.
std::string key_condition(std::string_view name, const json::Value& value, const ColumnKinds& kinds = {});

//! The plain digits of a number text in exponent form ("1.5e-7" gives
//! "0.00000015", "-1.25e+3" "-1250"); nullopt for a text without an
//! exponent or of more than 38 digits so written.
std::optional<std::string> plain_digits(std::string_view number);

//! `text` as the content of a T-SQL string literal: every "'" doubled.
std::string escape_quotes(std::string_view text);

}  // namespace tw::sqlserver
