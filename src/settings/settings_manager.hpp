// SettingsManager: owner of settings.json and of the data-folder lookup.
//
// The settings folder is chosen once, at creation: the executable's folder
// when it already holds a settings.json and may be written (a portable
// installation), else the per-user configuration folder of the shell. The
// current working folder is never used: a program started from some other
// folder would otherwise scatter fresh settings files, and silently lose
// its real settings, wherever it was started from.
//
// There is no cached copy: every request reads the file, so a change saved
// by one window is seen by the next request of any other. Reads, repairs
// and writes run under the file's lock (util/atomic_file.hpp) and writes
// replace the file atomically, so a reader never takes a half-written file
// for a corrupt one and moves it to the backup.
//
// `cloudApiKey` is protected by the secret store when the file is written
// and revealed when it is read; a key found in clear is read as it is and
// protected on the next write. A protected key that cannot be revealed
// right now (the key file moved away, a locked keyring, another machine's
// key) reads as `kLockedSecret`; a save that sends `kLockedSecret` back
// keeps the stored text byte for byte, so the key returns with its key file
// or keyring. Paths (`appDataPath`, `oracleLibDir`) holding a NUL are
// refused on save.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "util/error.hpp"
#include "models/app_settings.hpp"
#include "util/atomic_file.hpp"
#include "util/executable_path.hpp"
#include "util/secret_store.hpp"

namespace tw {

//! Start-up cannot go on: the per-user configuration folder is unknown.
//! Its message is "Could not find app config directory: " and the cause.
struct ConfigDirNotFound : FatalError {
  using FatalError::FatalError;
};

//! The error of saving `kLockedSecret` as `cloudApiKey` when the file holds
//! no stored key to keep.
inline constexpr std::string_view kLockedApiKeyError =
    "cloudApiKey cannot be read right now and no stored key is left to keep; enter the key again";

//! Whether `dir` can hold our files: creates it with its parents, then
//! writes and deletes the empty file `.tarnlink_write_test` in it.
bool is_dir_writable(const std::filesystem::path& dir);

class SettingsManager {
 public:
  //! Blocking (file I/O). Chooses the settings folder, writes the defaults
  //! when settings.json is missing and resets a file that cannot be used.
  //! `exe_path` stands for the running executable (tests pass their own).
  //! Throws `ConfigDirNotFound` when the configuration folder is needed and
  //! the shell cannot give it.
  explicit SettingsManager(ShellHost& shell,
                           const std::optional<std::filesystem::path>& exe_path = current_executable_path());

  //! Blocking. The settings as the file holds them now, `cloudApiKey` in
  //! clear (or `kLockedSecret` when it cannot be revealed right now). A missing file is created with the defaults, an
  //! unusable one is moved to settings.json.bak and replaced by the defaults; both answer the defaults. Never fails.
  AppSettings get_settings() const;

  //! Blocking. Replaces the whole file with `settings`, pretty-printed,
  //! `cloudApiKey` protected (`kLockedSecret` keeps the stored one). Answers
  //! nullopt on success, else the error text: `nul_message` for a path
  //! holding a NUL, `kLockedApiKeyError`, or the OS message of the failed
  //! write, unchanged; nothing is written on failure.
  std::optional<std::string> save_settings(const AppSettings& settings) const;

  //! Blocking. Stores the settings named by `keys` with their values from
  //! `values` (an unset value clears that setting) and keeps every other
  //! setting as the file holds it at that moment: read, merge and write run
  //! under the file's lock, so two windows that change different settings at
  //! once both keep their change. `cloudApiKey` is protected as in
  //! `save_settings`, and `kLockedSecret` keeps the stored key. Answers
  //! nullopt on success, else the error text: "unknown setting `{key}`" for a
  //! key that names none of the nineteen settings, `nul_message` for a path
  //! holding a NUL, or the OS message of the failed write; nothing is written
  //! on failure.
  std::optional<std::string> update_settings(const AppSettings& values, const std::vector<std::string>& keys) const;

  //! Blocking. `appDataPath` when it names an existing entry (and holds no
  //! NUL), else the settings folder (created when missing). Never fails.
  std::filesystem::path get_data_dir() const;

  //! The full path of settings.json; fixed for the manager's life.
  const std::filesystem::path& settings_path() const { return path_; }

  //! The settings folder.
  std::filesystem::path settings_dir() const;

  //! The secret store of this installation (scoped to the settings folder);
  //! shared with the saved-connection store for its passwords.
  const std::shared_ptr<SecretStore>& secret_store() const { return secrets_; }

 private:
  AppSettings read_or_repair(const FileLock& held) const;
  void reset_corrupt_settings(const FileLock& held, std::string_view reason) const;
  std::optional<std::string> save_settings(const FileLock& held, const AppSettings& settings) const;
  // Replaces a clear `cloudApiKey` by its protected text; error text or nullopt.
  std::optional<std::string> protect_key(AppSettings& settings) const;
  // Writes `stored` (key protected or `kLockedSecret`, resolved here against
  // the file) under the held lock; error text or nullopt.
  std::optional<std::string> write_stored(const FileLock& held, AppSettings stored) const;
  // The non-empty `cloudApiKey` the file holds now, in its stored form.
  std::optional<std::string> stored_api_key(const FileLock& held) const;
  static std::optional<std::string> refuse_bad_paths(const AppSettings& settings);
  void reveal_secret(AppSettings& settings) const;

  std::filesystem::path path_;
  std::shared_ptr<SecretStore> secrets_;
};

}  // namespace tw
