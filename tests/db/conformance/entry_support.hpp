// What the conformance entries of several kinds share: opening through the
// registry, running a kind's own command-line client, and names and
// literals the fixtures build.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/driver_registry.hpp"

namespace tw::test::conformance {

//! Blocking. Opens `config` as the application does, through the driver
//! registry of this build.
OpenedDriver open_through_registry(const ConnectionConfig& config);

//! `text` as one word of a shell command.
std::string shell_word(std::string_view text);

//! Blocking. Runs the shell command `command` with the file `script` as its
//! input; what it printed when it failed, none when it succeeded.
std::optional<std::string> run_client(const std::string& command, const std::string& script);

//! A database name of at most 64 characters, distinct for every test id.
std::string database_for(const std::string& test_id);

//! X'<hex>': the byte-string literal of SQLite and MariaDB.
std::string hex_literal(std::string_view hex);

}  // namespace tw::test::conformance
