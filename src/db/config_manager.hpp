// The saved connections: connections.json in the data folder.
//
// The file is a pretty-printed JSON array of `ConnectionConfig`, in the
// order the user added them. Nothing is cached: every operation reads the
// file anew. Writes replace the file atomically (util/atomic_file.hpp), and
// each read-modify-write (save one, delete one) holds the file's lock, so
// two changes arriving together cannot overwrite each other.
//
// Passwords are written only in protected form (util/secret_store.hpp,
// key "connection:<id>:password"); a password found in clear, as an older
// file holds it, is read as it is and protected on the next write. A
// protected password that can no longer be revealed (another machine's
// key) reads as no password, and the user enters it again.
//
// A file that cannot be read or parsed makes every operation fail with the
// reader's message (with its position) and is never overwritten.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "models/connection.hpp"
#include "util/atomic_file.hpp"
#include "util/secret_store.hpp"

namespace tw {

//! A failure to read or write connections.json; `what()` is the file
//! system's or the JSON reader's message.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ConfigManager {
 public:
  //! `secrets` protects and reveals the passwords (the settings manager's
  //! store, so one key file or keyring scope serves the installation).
  explicit ConfigManager(std::shared_ptr<SecretStore> secrets) : secrets_(std::move(secrets)) {}

  //! Without a store of its own: each data folder gets a store scoped to
  //! that folder, made on first use.
  ConfigManager() = default;

  //! Creates `data_dir` when missing (a failure shows in the read or write
  //! that follows) and answers its connections.json.
  static std::filesystem::path connections_file_path(const std::filesystem::path& data_dir);

  //! Blocking. The saved connections, passwords in clear; a missing file is
  //! an empty list. Throws `ConfigError`.
  std::vector<ConnectionConfig> load_connections(const std::filesystem::path& data_dir) const;

  //! Blocking. Replaces the file with `list`, passwords protected. Throws
  //! `ConfigError`.
  void save_connections(const std::filesystem::path& data_dir, const std::vector<ConnectionConfig>& list) const;

  //! Blocking. Replaces the first entry with `config.id` where it stands, or
  //! appends `config`. Throws `ConfigError`; nothing is written on failure.
  void save_connection(const std::filesystem::path& data_dir, const ConnectionConfig& config) const;

  //! Blocking. Removes every entry with `id` (and rewrites the file also
  //! when none had it). Throws `ConfigError`.
  void delete_connection(const std::filesystem::path& data_dir, std::string_view id) const;

 private:
  std::vector<ConnectionConfig> load(const FileLock& held) const;
  void save(const FileLock& held, const std::vector<ConnectionConfig>& list) const;

  SecretStore& secrets(const FileLock& held) const;

  std::shared_ptr<SecretStore> secrets_;
  mutable std::mutex mu_;  // guards the stores made per folder
  mutable std::map<std::filesystem::path, std::shared_ptr<SecretStore>> folder_secrets_;
};

}  // namespace tw
