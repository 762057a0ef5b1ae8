// ScriptManager: the saved SQL scripts. It keeps no state of its own; the
// script files live in the data folder's `scripts` folder:
// `scripts/<connectionId>[/<database>[/<schema>]]/<name>.sql`.
//
// The connection id must be a plain folder name and a script name a plain
// file name; database and schema names are encoded so any name stays one
// folder level (util/confined_path.hpp). No level below `scripts` may be a
// symbolic link, and a path handed back by the front end (to read a script
// or to save it back) must resolve inside the connection's folder.
//
// A save under a new name never replaces an existing script unless the
// caller says so (`overwrite`), so the editor can ask first; saving an
// opened script goes back to the file it came from (`path`). Files are
// written whole through the crash-safe writer under the file's lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/script.hpp"

namespace tw {

//! The error text of a save under a name whose file already exists.
inline constexpr std::string_view kScriptExists = "Script already exists";

//! The error text of a read of a script that is not there.
inline constexpr std::string_view kScriptNotFound = "Script not found";

//! What `save_script` is asked to do.
struct ScriptSave {
  std::string connectionId;
  std::string name;
  std::string content;
  std::optional<std::string> database;
  std::optional<std::string> schema;
  std::optional<std::string> path;  // the file an opened script came from
  bool overwrite = false;           // replace an existing file of `name`
};

struct ScriptManager {
  //! Blocking. The folder of a connection's scripts with the database and
  //! schema levels; created when `create`. Throws `StoreError`.
  static std::filesystem::path scripts_dir(const std::filesystem::path& data_dir, const std::string& connection_id,
                                           const std::optional<std::string>& database,
                                           const std::optional<std::string>& schema, bool create);

  //! Blocking. Writes the script and answers its `ScriptInfo`. Throws
  //! `StoreError` (`kScriptExists` for a taken new name).
  ScriptInfo save_script(const std::filesystem::path& data_dir, const ScriptSave& request) const;

  //! Blocking. The text of the script file at `path`, which must lie in
  //! the folder of `connection_id`. Throws `StoreError` (`kScriptNotFound`).
  std::string read_script(const std::filesystem::path& data_dir, const std::string& connection_id,
                          const std::string& path) const;

  //! Blocking. The scripts of a connection: the whole folder tree, or only
  //! the folder of `database` (and `schema`). Throws `StoreError`.
  std::vector<ScriptInfo> list_scripts(const std::filesystem::path& data_dir, const std::string& connection_id,
                                       const std::optional<std::string>& database,
                                       const std::optional<std::string>& schema) const;
};

//! The RFC 3339 UTC text ("+00:00") of a file time given as seconds and
//! nanoseconds since 1970; the fraction has 3, 6 or 9 digits, none when 0.
std::string rfc3339_utc(long long seconds, long nanos);

}  // namespace tw
