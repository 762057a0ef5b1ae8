// How one SQL dialect writes names, parameters and literals.
//
// Every statement a driver builds names its dialect, so a driver can never
// fall back to another server's quoting by forgetting to say which it
// speaks: there is no default quote character anywhere. A new driver adds
// its constant here beside the others.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw::db {

//! The characters around a quoted identifier.
enum class IdentifierQuote {
  Backtick,     //!< `name`, a backtick inside doubled (MySQL, SQLite)
  DoubleQuote,  //!< "name", a double quote inside doubled (standard SQL, PostgreSQL)
  Bracket,      //!< [name], a closing bracket inside doubled (SQL Server)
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
  //! A string literal cannot hold a NUL byte (SQLite's script reader ends
  //! the literal there), so a text with one is written as its bytes cast
  //! to text.
  bool nul_as_cast_bytes = false;
  //! Statements (each ending in ";\n") that a script of INSERTs runs
  //! before its rows, so that the server takes every value back as it was
  //! read, and after them, to put the session's settings back; empty: none.
  std::string_view script_settings{};
  std::string_view script_settings_undo{};
  //! The column type names (upper case, separated by spaces) whose values
  //! need the script settings; a script without such a column has none.
  std::string_view script_settings_for{};
  //! The offset a TIMESTAMP cell ends with that the server's literals do
  //! not take (the script's settings read them in that zone); empty: none.
  std::string_view timestamp_offset{};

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

//! MySQL and MariaDB: backticks, ?, 0x… bytes (X'' for none), database.table.
//! A script of INSERTs reads TIMESTAMP literals in UTC, as the connection
//! reads them, and runs in a mode without strict checks, as mysqldump's
//! scripts do: what a table holds under the modes it was filled in (a
//! date of ALLOW_INVALID_DATES, the ENUM error value '', a 0 in an
//! AUTO_INCREMENT column) goes back in as it is, with backslash escapes on.
//! The script is UTF-8 and says so: a client whose own character set is
//! another (the client's default follows the locale; utf8mb3 turns a
//! character past U+FFFF into ????) reads its texts as written.
inline constexpr Dialect kMySqlDialect{
    .quote = IdentifierQuote::Backtick,
    .placeholder = PlaceholderStyle::Question,
    .bytes = BytesLiteral::HexPrefixOrEmptyX,
    .names = NameQualification::OneLevel,
    .backslash_escapes = true,
    .script_settings =
        "SET @OLD_SQL_MODE = @@SESSION.sql_mode, @OLD_TIME_ZONE = @@SESSION.time_zone, "
        "@OLD_CHARACTER_SET_CLIENT = @@character_set_client, @OLD_CHARACTER_SET_RESULTS = @@character_set_results, "
        "@OLD_COLLATION_CONNECTION = @@collation_connection;\n"
        "SET NAMES utf8mb4;\n"
        "SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO,ALLOW_INVALID_DATES', "
        "SESSION time_zone = '+00:00';\n",
    .script_settings_undo =
        "SET SESSION sql_mode = @OLD_SQL_MODE, SESSION time_zone = @OLD_TIME_ZONE, "
        "character_set_client = @OLD_CHARACTER_SET_CLIENT, character_set_results = @OLD_CHARACTER_SET_RESULTS, "
        "collation_connection = @OLD_COLLATION_CONNECTION;\n",
    .script_settings_for = "DATE DATETIME TIMESTAMP ENUM SET CHAR VARCHAR TINYTEXT TEXT MEDIUMTEXT LONGTEXT JSON",
    .timestamp_offset = "+00:00"};
//! SQLite: backticks, ?, X'…' bytes, the table alone; a text holding NUL
//! as CAST(X'…' AS TEXT).
inline constexpr Dialect kSqliteDialect{.quote = IdentifierQuote::Backtick,
                                        .placeholder = PlaceholderStyle::Question,
                                        .bytes = BytesLiteral::XQuoted,
                                        .names = NameQualification::TableOnly,
                                        .nul_as_cast_bytes = true};
//! PostgreSQL: double quotes, $n, '\x…'::bytea, schema.table, TRUE/FALSE.
//! Standard-conforming strings (the default since 9.1): a backslash is
//! an ordinary character.
inline constexpr Dialect kPostgresDialect{
    IdentifierQuote::DoubleQuote, PlaceholderStyle::Dollar, BytesLiteral::Bytea, NameQualification::SchemaOnly, false,
    BooleanLiteral::TrueFalse};
//! SQL Server: [brackets], @Pn, 0x… bytes, catalog.schema.table (dbo when
//! only the catalog is given), 1/0 bits, N'…' strings.
inline constexpr Dialect kSqlServerDialect{IdentifierQuote::Bracket,
                                           PlaceholderStyle::AtP,
                                           BytesLiteral::HexPrefix,
                                           NameQualification::CatalogSchema,
                                           false,
                                           BooleanLiteral::OneZero,
                                           true,
                                           "dbo"};
//! Standard SQL, for a connection whose server speaks SQL without saying
//! which: double quotes, ?, X'…' bytes, catalog.schema.table, TRUE/FALSE.
inline constexpr Dialect kStandardDialect{IdentifierQuote::DoubleQuote,
                                          PlaceholderStyle::Question,
                                          BytesLiteral::XQuoted,
                                          NameQualification::CatalogSchema,
                                          false,
                                          BooleanLiteral::TrueFalse};

}  // namespace tw::db
