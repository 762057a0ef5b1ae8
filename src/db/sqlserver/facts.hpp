// What the program knows of SQL Server without a connection: the kind's
// name, its port, its SQL dialect and its table listing. Compiled into the
// core (the driver itself is a module), so reading these loads nothing.
#pragma once

#include <string_view>

#include "db/engine_facts.hpp"

namespace tw::sqlserver {

//! [Brackets], @Pn, 0x… bytes, catalog.schema.table (dbo when only the
//! catalog is given), 1/0 bits, N'…' strings (a NUL in one as NCHAR(0)).
inline constexpr db::Dialect kDialect{.quote = db::IdentifierQuote::Bracket,
                                      .placeholder = db::PlaceholderStyle::AtP,
                                      .bytes = db::BytesLiteral::HexPrefix,
                                      .names = db::NameQualification::CatalogSchema,
                                      .booleans = db::BooleanLiteral::OneZero,
                                      .national_strings = true,
                                      .default_schema = "dbo",
                                      .nul_in_text = db::NulInText::NCharJoin};

//! The columns of the table listing (catalog_sql.hpp).
inline constexpr std::string_view kTableListColumns[] = {"Name", "Schema", "Type"};

inline constexpr EngineFacts kFacts{.kind = DbType::SqlServer,
                                    .label = "SQL Server",
                                    .prompt_name = "SQLServer",
                                    .default_port = 1433,
                                    .dialect = &kDialect,
                                    // Double quotes name only under QUOTED_IDENTIFIER ON, which
                                    // db-lib's sessions do not set.
                                    .name_quotes = "[",
                                    .table_list = kTableListColumns};

}  // namespace tw::sqlserver
