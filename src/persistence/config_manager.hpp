// The saved connections: connections.json in the data folder.
//
// The file is a pretty-printed JSON array of `ConnectionConfig`, in the
// order the user added them. Nothing is cached: every operation reads the
// file anew. Writes replace the file atomically (util/atomic_file.hpp), and
// each read-modify-write (save one, delete one) holds the file's lock, which
// also keeps other processes (tarnwick-invoke, a second window) out, so two
// changes arriving together cannot overwrite each other.
//
// Passwords are written only in protected form (util/secret_store.hpp,
// key "connection:<id>:password"); a password found in clear, as an older
// file holds it, is read as it is and protected on the next write. A
// rewrite changes only the entry it is about: every other entry keeps its
// stored text byte for byte. A protected password that cannot be revealed
// right now (key file away, keyring locked, another machine's key) reads as
// `kLockedSecret`; saving the entry with `kLockedSecret` keeps its stored
// text, so the password comes back as soon as the key does.
//
// A file that cannot be read or parsed makes every operation fail with the
// reader's message (with its position) and is never overwritten.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "models/connection.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/secret_store.hpp"

namespace tw {

//! A failure to read or write connections.json; `message()` is the file
//! system's or the JSON reader's message.
struct ConfigError : Error {
  using Error::Error;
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

  //! Blocking. The saved connections, passwords in clear, or
  //! `kLockedSecret` for one that cannot be revealed right now; a missing
  //! file is an empty list. Throws `ConfigError`.
  std::vector<ConnectionConfig> load_connections(const std::filesystem::path& data_dir) const;

  //! Blocking. The first saved connection with `id`, its password revealed
  //! as in `load_connections` (no other entry's is); nullopt when none has
  //! it. Throws `ConfigError`.
  std::optional<ConnectionConfig> load_connection(const std::filesystem::path& data_dir, std::string_view id) const;

  //! Blocking. Replaces the file with `list`, passwords protected; an entry
  //! whose password is `kLockedSecret` keeps the stored password of the
  //! entry with its id. Throws `ConfigError` (`kLockedPasswordError` when
  //! there is no stored password to keep); nothing is written on failure.
  void save_connections(const std::filesystem::path& data_dir, const std::vector<ConnectionConfig>& list) const;

  //! Blocking. Replaces the first entry with `config.id` where it stands, or
  //! appends `config`; `kLockedSecret` as password keeps the stored one as
  //! in `save_connections`. Throws `ConfigError`; nothing is written on
  //! failure.
  void save_connection(const std::filesystem::path& data_dir, const ConnectionConfig& config) const;

  //! Blocking. The saved password of the first entry with `id`, revealed
  //! now (the key may have come back since the window read the list);
  //! nullopt when there is no such entry or it has no password. Throws
  //! `ConfigError`: the file's errors, or `kLockedPasswordError` when the
  //! password still cannot be revealed.
  std::optional<std::string> reveal_saved_password(const std::filesystem::path& data_dir, std::string_view id) const;

  //! Blocking. Removes every entry with `id` (and rewrites the file also
  //! when none had it). Throws `ConfigError`.
  void delete_connection(const std::filesystem::path& data_dir, std::string_view id) const;

 private:
  // Replaces a protected password of `c` by its clear text, or by
  // `kLockedSecret` when `store` cannot reveal it now.
  void reveal_password(SecretStore& store, ConnectionConfig& c) const;
  // The entries as the file holds them, passwords in their stored form.
  std::vector<ConnectionConfig> load_stored(const FileLock& held) const;
  // `given` (password in clear or `kLockedSecret`) in the form to store,
  // `on_disk` being the file's entries; adds the secret names it protected
  // anew to `fresh`.
  ConnectionConfig to_stored(const FileLock& held, const ConnectionConfig& given,
                             const std::vector<ConnectionConfig>& on_disk, std::vector<std::string>& fresh) const;
  // Writes `stored`, protecting the clear passwords of an older file first,
  // then retires the replaced keyring items of the names in `fresh`.
  void save_stored(const FileLock& held, std::vector<ConnectionConfig> stored, std::vector<std::string> fresh) const;

  SecretStore& secrets(const FileLock& held) const;
  SecretStore& secrets_for(const std::filesystem::path& file) const;  // the store of the file's folder

  std::shared_ptr<SecretStore> secrets_;
  mutable std::mutex mu_;  // guards the stores made per folder
  mutable std::map<std::filesystem::path, std::shared_ptr<SecretStore>> folder_secrets_;
};

}  // namespace tw
