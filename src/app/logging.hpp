// The log facility: one set of sinks shared by every module's logger.
//
// Records go to standard output and to a log file of at most 40,000 bytes
// in the per-user log folder (rotated, one older file kept). Only records
// of level error and above are written. A logger is named by its module
// target ("app_lib::db::sqlite"); all loggers share the sinks, so a logger
// fetched before `init_logging` writes to the final sinks once they exist
// (before that, to standard error). Secrets are never logged: callers log
// names and causes, never values of passwords or keys.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace tw {

//! Largest size of one log file, in bytes.
inline constexpr std::size_t kLogFileMaxBytes = 40000;

//! Name of the log file inside the log folder.
inline constexpr const char* kLogFileName = "tarnwick.log";

//! The per-user log folder: $XDG_DATA_HOME (else ~/.local/share) joined with
//! the application identifier and "logs"; the temporary folder stands in
//! when neither variable is set.
std::filesystem::path default_log_dir();

//! Blocking (creates the folder and opens the file). Installs the standard
//! output and file sinks and the errors-only filter. A folder or file that
//! cannot be made leaves standard output alone; it never throws. Calling it
//! again replaces the sinks (tests point it at their own folder).
void init_logging(const std::filesystem::path& log_dir);

//! Sends the console records of the next `init_logging` to standard error
//! instead of standard output (the headless runner answers on stdout).
void console_log_to_stderr(bool on);

//! The logger of module `target`, created on first use; thread-safe, never
//! null, usable before `init_logging`.
std::shared_ptr<spdlog::logger> log_target(std::string_view target);

}  // namespace tw
