// What the program knows of MySQL and MariaDB without a connection: the
// kind's name, its port, its SQL dialect and its table listing. Compiled
// into the core (the driver itself is a module), so reading these loads
// nothing.
#pragma once

#include <string_view>

#include "db/engine_facts.hpp"

namespace tw::mysql {

//! Backticks, ?, 0x… bytes (X'' for none), database.table.
//! A script of INSERTs reads TIMESTAMP literals in UTC, as the connection
//! reads them, and runs in a mode without strict checks, as mysqldump's
//! scripts do: what a table holds under the modes it was filled in (a
//! date of ALLOW_INVALID_DATES, the ENUM error value '', a 0 in an
//! AUTO_INCREMENT column) goes back in as it is, with backslash escapes on.
//! The script is UTF-8 and says so: a client whose own character set is
//! another (the client's default follows the locale; utf8mb3 turns a
//! character past U+FFFF into ????) reads its texts as written.
inline constexpr db::Dialect kDialect{
    .quote = db::IdentifierQuote::Backtick,
    .placeholder = db::PlaceholderStyle::Question,
    .bytes = db::BytesLiteral::HexPrefixOrEmptyX,
    .names = db::NameQualification::OneLevel,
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
    .script_settings_for =
        "DATE DATETIME TIMESTAMP ENUM SET CHAR VARCHAR TINYTEXT TEXT MEDIUMTEXT LONGTEXT JSON AUTO_INCREMENT",
    .timestamp_offset = "+00:00"};

//! The columns of the table listing (execute.cpp).
inline constexpr std::string_view kTableListColumns[] = {"Name",           "Engine",      "Rows",      "Data Length",
                                                         "Auto Increment", "Modified At", "Collation", "Comment"};

inline constexpr EngineFacts kFacts{.kind = DbType::MySQL,
                                    .label = "MySQL",
                                    .prompt_name = "MySQL",
                                    .default_port = 3306,
                                    .dialect = &kDialect,
                                    // Double quotes enclose a string unless the session has ANSI_QUOTES.
                                    .name_quotes = "`",
                                    .table_list = kTableListColumns};

}  // namespace tw::mysql
