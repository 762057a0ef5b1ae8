// What the program knows of PostgreSQL without a connection: the kind's
// name, its port, its SQL dialect and its table listing. Compiled into the
// core (the driver itself is a module), so reading these loads nothing.
#pragma once

#include <string_view>

#include "db/engine_facts.hpp"

namespace tw::postgres {

//! Double quotes, $n, '\x…'::bytea, schema.table, TRUE/FALSE.
//! Standard-conforming strings (the default since 9.1): a backslash is
//! an ordinary character. Every numeric literal is exact, so a negative
//! zero goes as a text the column's float type reads.
inline constexpr db::Dialect kDialect{.quote = db::IdentifierQuote::DoubleQuote,
                                      .placeholder = db::PlaceholderStyle::Dollar,
                                      .bytes = db::BytesLiteral::Bytea,
                                      .names = db::NameQualification::SchemaOnly,
                                      .booleans = db::BooleanLiteral::TrueFalse,
                                      .negative_zero = "'-0'"};

//! The columns of the table listing (catalog.cpp).
inline constexpr std::string_view kTableListColumns[] = {"Name", "Rows", "Comment"};

inline constexpr EngineFacts kFacts{.kind = DbType::PostgreSQL,
                                    .label = "PostgreSQL",
                                    .prompt_name = "PostgreSQL",
                                    .default_port = 5432,
                                    .dialect = &kDialect,
                                    .name_quotes = "\"",
                                    .table_list = kTableListColumns};

}  // namespace tw::postgres
