// Small SQL text helpers that every SQL driver shares: statement analysis,
// identifier quoting, literal escaping and the hex text of binary cells.
//
// All of them are pure functions: no state, no I/O, callable from any thread.
// Statement analysis is a classifier for the editor's statements, not a
// parser: it reads only as far as it needs to decide whether a statement
// returns rows and whether its rows come from one plain table (the only
// case in which the grid may offer them for editing).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/text_scan.hpp"
#include "db/common/dialect.hpp"

namespace tw::sql {

// The drivers' names for the general text helpers (app/text_scan.hpp).
using text::ascii_lower;
using text::ascii_upper;
using text::ieq;
using text::is_unicode_space;
using text::trim_unicode_space;

//! What `analyze_statement` found out about one statement.
struct StatementInfo {
  //! The statement trimmed of white space at both ends and upper-cased
  //! (full Unicode mapping); drivers run their own prefix tests on it.
  std::string upper_text;
  //! The one table the statement's rows come from: the caller's name when it
  //! gave one, else the table of a `SELECT * FROM <table>` that reads one
  //! plain table (no join, no comma list, no sub-select, no compound).
  std::optional<std::string> table_name;
  //! The text looks like a statement that returns rows. A driver that can
  //! prepare the statement asks the prepared statement instead.
  bool returns_rows = false;
};

//! Never fails. Classifies `query`; a given `table_name` is kept unchanged.
//! White space, comments and opening parentheses in front of the first word
//! are skipped before the row test.
StatementInfo analyze_statement(std::string_view query, std::optional<std::string> table_name);

//! The part of `query` after leading white space, `--` and `/* */`
//! comments and opening parentheses.
std::string_view skip_leading_noise(std::string_view query);

//! The offset of the first character at or after `at` that is neither
//! ASCII white space nor inside a comment: "--" to the line's end, and
//! "/* */" nested as PostgreSQL and T-SQL nest them.
std::size_t skip_space_and_comments(std::string_view text, std::size_t at);

//! The first of the three that is present and not empty (blanks count as
//! not empty).
std::optional<std::string> first_non_empty(std::optional<std::string> a, std::optional<std::string> b,
                                           std::optional<std::string> c);

//! Appends two lower-case hex digits per byte to `out`; no prefix.
void append_hex(std::string& out, std::span<const unsigned char> bytes);

//! The lower-case hex text of `bytes`; no prefix ("" for no bytes).
std::string bytes_to_hex(std::span<const unsigned char> bytes);

//! Parses "0x" followed by an even number of hex digits (either case) into
//! bytes; nullopt for any other text.
std::optional<std::vector<unsigned char>> parse_hex_literal(std::string_view text);

//! `text` with every single quote doubled, for use between single quotes.
std::string escape_sql_quotes(std::string_view text);

//! `s` with every invalid UTF-8 sequence replaced by U+FFFD (valid text
//! comes back unchanged).
std::string lossy_utf8(std::string_view s);

//! `'text'` with single quotes doubled: an SQL string literal.
std::string quote_literal(std::string_view text);

//! `name` between the `quote` characters, every closing one inside it
//! doubled. There is deliberately no default: each caller names its quote.
std::string quote_identifier(std::string_view name, db::IdentifierQuote quote);

//! `name` quoted by the identifier quote of `dialect`.
std::string quote_identifier(std::string_view name, const db::Dialect& dialect);

//! `name` between square brackets, every `]` inside it doubled.
std::string bracket_quote(std::string_view name);

//! For each name the text "`name` = ?" (backticks doubled inside); same order.
std::vector<std::string> backtick_set_item(std::span<const std::string> names);

//! `parts` joined with `separator`.
std::string join(std::span<const std::string> parts, std::string_view separator);

//! `text` without every leading and trailing `"`, `;`, `[`, `]` and backtick.
std::string_view trim_identifier_quotes(std::string_view text);

}  // namespace tw::sql
