// How one SQL dialect writes names, parameters and literals.
//
// Every statement a driver builds names its dialect, so a driver can never
// fall back to another server's quoting by forgetting to say which it
// speaks: there is no default quote character anywhere. Each driver folder
// states its kind's dialect among its facts (<kind>/facts.hpp); the kit
// keeps only the standard one, for a connection that names none.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw::db {

//! The characters around a quoted identifier.
enum class IdentifierQuote {
  Backtick,     //!< `name`, a backtick inside doubled
  DoubleQuote,  //!< "name", a double quote inside doubled (standard SQL)
  Bracket,      //!< [name], a closing bracket inside doubled
};

//! How the n-th bound parameter is written.
enum class PlaceholderStyle {
  Question,  //!< ? for every parameter
  Dollar,    //!< $1, $2, …
  AtP,       //!< @P1, @P2, …
};

//! How a byte-string literal is written.
enum class BytesLiteral {
  XQuoted,    //!< X'00ff'
  HexPrefix,  //!< 0x00ff; 0x alone for no bytes (SQL Server)
  //! 0x00ff, but X'' for no bytes: MySQL reads a bare 0x as a column name
  HexPrefixOrEmptyX,
  Bytea,  //!< '\x00ff'::bytea
};

//! Which parts of a catalog / schema / table name a dialect writes.
enum class NameQualification {
  TableOnly,      //!< the table alone; catalog and schema are not used
  OneLevel,       //!< the catalog, else the schema, then the table (MySQL's database)
  CatalogSchema,  //!< catalog, schema and table, each written when given
  SchemaOnly,     //!< the schema (when given), then the table; a catalog is another database and is not written
};

//! How a boolean literal is written.
enum class BooleanLiteral {
  OneZero,    //!< 1 / 0 (MySQL, SQLite, SQL Server's bit)
  TrueFalse,  //!< TRUE / FALSE (PostgreSQL, standard SQL)
};

//! How a script's INSERTs write a text holding a NUL byte.
enum class NulInText {
  InLiteral,  //!< inside the string literal, as any other byte
  //! As its bytes cast to text: a string literal cannot hold a NUL
  //! (SQLite's script reader ends the literal there), nor a CR before a LF
  //! (the reader takes the pair for a line's end and drops the CR); such a
  //! text is written so as well.
  CastBytes,
  //! As the literals of the text around each NUL joined by `+ NCHAR(0) +`:
  //! the script client reads a batch as a C string and ends it at a NUL
  //! (FreeTDS's tsql, sqlcmd).
  NCharJoin,
  //! As a Unicode escape literal, U&'a\0000b': standard SQL's own form of
  //! a character a plain literal cannot hold, all printable ASCII around the
  //! text's characters, so no script client cuts it.
  UnicodeEscape,
};

//! One dialect. A plain value: immutable, callable from any thread.
struct Dialect {
  IdentifierQuote quote;
  PlaceholderStyle placeholder;
  BytesLiteral bytes;
  NameQualification names;
  //! The server reads backslash escapes in string literals (MySQL and
  //! MariaDB by default), so a text written for it escapes backslash and NUL.
  bool backslash_escapes = false;
  //! How `boolean_literal` writes true and false.
  BooleanLiteral booleans = BooleanLiteral::OneZero;
  //! String literals are written N'…', so the server reads them as Unicode
  //! whatever the database's code page (SQL Server).
  bool national_strings = false;
  //! The schema written between a catalog and a table when a name has a
  //! catalog but no schema ("dbo" on SQL Server); empty: none.
  std::string_view default_schema{};
  //! How a script writes a text that holds a NUL byte.
  NulInText nul_in_text = NulInText::InLiteral;
  //! Statements (each ending in ";\n") that a script of INSERTs runs
  //! before its rows, so that the server takes every value back as it was
  //! read, and after them, to put the session's settings back; empty: none.
  std::string_view script_settings{};
  std::string_view script_settings_undo{};
  //! The column type names (upper case, separated by spaces) whose values
  //! need the script settings; a script without such a column has none.
  //! AUTO_INCREMENT among them stands for a table's numbered column.
  std::string_view script_settings_for{};
  //! The offset a TIMESTAMP cell ends with that the server's literals do
  //! not take (the script's settings read them in that zone); empty: none.
  std::string_view timestamp_offset{};
  //! The literal of a floating-point negative zero: `-0` and `-0.0` are
  //! the integer and the exact numeric 0 negated, which hold no sign, and
  //! a float column stores them as 0.
  std::string_view negative_zero = "-0e0";
  //! Whether the server reads the literal `digits` (a real's digits) back
  //! as `value`; none: it always does. A script of INSERTs writes a real it
  //! would not read back so as an exact expression of it.
  bool (*reads_real)(std::string_view digits, double value) = nullptr;

  //! `name` quoted and escaped by this dialect's identifier quote.
  std::string identifier(std::string_view name) const;
  //! Each of `names` as `identifier` writes it, joined by ", " (a key's or
  //! a constraint's column list).
  std::string identifier_list(std::span<const std::string> names) const;
  //! The text of the `n`-th (1-based) bound parameter.
  std::string parameter(std::size_t n) const;
  //! An SQL string literal: single quotes, single quotes inside doubled;
  //! with `backslash_escapes` also \\ for a backslash and \0, \n, \r, \Z
  //! for NUL, LF, CR and Ctrl-Z; with `national_strings` an N before it.
  std::string string_literal(std::string_view text) const;
  //! Appends `string_literal(text)` to `out`.
  void append_string_literal(std::string& out, std::string_view text) const;
  //! The literal of `value` as this dialect writes booleans.
  std::string_view boolean_literal(bool value) const;
  //! An SQL literal of `bytes` in this dialect's form (lower-case hex).
  std::string bytes_literal(std::span<const unsigned char> bytes) const;
  //! The quoted, qualified name of `table` by this dialect's rule; an
  //! absent part is left out.
  std::string qualified(const std::optional<std::string>& catalog, const std::optional<std::string>& schema,
                        std::string_view table) const;
};

//! Standard SQL, for a connection whose server speaks SQL without saying
//! which: double quotes, ?, X'…' bytes, catalog.schema.table, TRUE/FALSE,
//! a text holding NUL as a Unicode escape literal.
inline constexpr Dialect kStandardDialect{.quote = IdentifierQuote::DoubleQuote,
                                          .placeholder = PlaceholderStyle::Question,
                                          .bytes = BytesLiteral::XQuoted,
                                          .names = NameQualification::CatalogSchema,
                                          .booleans = BooleanLiteral::TrueFalse,
                                          .nul_in_text = NulInText::UnicodeEscape};

}  // namespace tw::db
