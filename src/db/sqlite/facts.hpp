// What the program knows of SQLite without a connection: the kind's name,
// its SQL dialect and its table listing. A database is a file, so the kind
// has no port.
#pragma once

#include <string_view>

#include "db/engine_facts.hpp"
#include "db/sqlite/real_reading.hpp"

namespace tw::sqlite {

//! Backticks, ?, X'…' bytes, the table alone; a text holding NUL as
//! CAST(X'…' AS TEXT); a real whose digits SQLite reads as another as an
//! exact expression.
inline constexpr db::Dialect kDialect{.quote = db::IdentifierQuote::Backtick,
                                      .placeholder = db::PlaceholderStyle::Question,
                                      .bytes = db::BytesLiteral::XQuoted,
                                      .names = db::NameQualification::TableOnly,
                                      .nul_in_text = db::NulInText::CastBytes,
                                      .reads_real = &reads_real};

//! The columns of the table listing (catalog.cpp).
inline constexpr std::string_view kTableListColumns[] = {"Name", "Type"};

inline constexpr EngineFacts kFacts{.kind = DbType::Sqlite,
                                    .label = "SQLite",
                                    .prompt_name = "SQLite",
                                    .default_port = 0,
                                    .dialect = &kDialect,
                                    // SQLite reads a name in any of the three quotes.
                                    .name_quotes = "`\"[",
                                    .table_list = kTableListColumns};

}  // namespace tw::sqlite
