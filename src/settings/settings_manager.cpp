// SettingsManager: the settings folder choice, reading with repair, writing
// through the crash-safe writer, and the data folder.
#include "settings/settings_manager.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/logging.hpp"
#include "app/text.hpp"
#include "json/json.hpp"
#include "util/c_text.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettingsFile = "settings.json";
constexpr const char* kWriteTestFile = ".tarnlink_write_test";
constexpr const char* kApiKeyName = "cloudApiKey";

std::shared_ptr<spdlog::logger> logger() { return log_target("app_lib::settings"); }

bool names_regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The settings folder: a portable installation keeps its settings beside
// the executable; everyone else uses the per-user configuration folder.
fs::path choose_settings_dir(ShellHost& shell, const std::optional<fs::path>& exe_path) {
  if (exe_path && exe_path->has_parent_path()) {
    fs::path exe_dir = exe_path->parent_path();
    if (names_regular_file(exe_dir / kSettingsFile) && is_dir_writable(exe_dir)) return exe_dir;
  }
  std::string why;
  std::optional<fs::path> config = shell.app_config_dir(why);
  if (!config) throw ConfigDirNotFound("Could not find app config directory: " + why);
  std::error_code ec;
  fs::create_directories(*config, ec);  // a failure shows later as failed writes
  return *config;
}

}  // namespace

bool is_dir_writable(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;
  const fs::path probe = dir / kWriteTestFile;
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

SettingsManager::SettingsManager(ShellHost& shell, const std::optional<fs::path>& exe_path) {
  const fs::path dir = choose_settings_dir(shell, exe_path);
  path_ = dir / kSettingsFile;
  std::error_code ec;
  fs::create_directories(dir, ec);
  secrets_ = std::make_shared<SecretStore>(dir);

  // A missing file gets the defaults now, an unusable one is repaired; the
  // settings read here are not kept.
  FileLock lock = lock_file(path_);
  (void)read_or_repair(lock);
}

fs::path SettingsManager::settings_dir() const { return path_.has_parent_path() ? path_.parent_path() : fs::path("."); }

AppSettings SettingsManager::read_or_repair(const FileLock& held) const {
  std::error_code ec;
  if (fs::symlink_status(held.path(), ec).type() == fs::file_type::not_found) {
    (void)save_settings(held, AppSettings::defaults());
    return AppSettings::defaults();
  }
  std::string error;
  std::optional<std::string> text = read_file(held, &error);
  if (!text) {
    reset_corrupt_settings(held, error);
    return AppSettings::defaults();
  }
  if (!is_valid_utf8(*text)) {
    reset_corrupt_settings(held, "stream did not contain valid UTF-8");
    return AppSettings::defaults();
  }
  try {
    return json::read_text<AppSettings>(*text);
  } catch (const json::JsonError& e) {
    reset_corrupt_settings(held, e.message());
    return AppSettings::defaults();
  }
}

void SettingsManager::reset_corrupt_settings(const FileLock& held, std::string_view reason) const {
  fs::path backup = held.path();
  backup.replace_extension(".json.bak");
  std::error_code ec;
  fs::rename(held.path(), backup, ec);  // replaces an older backup
  // Logged as errors: only errors reach the log, and the user's settings
  // just went back to the defaults.
  if (ec) {
    logger()->error("settings file {} cannot be read ({}) nor moved to its backup ({}); the defaults are used",
                    held.path().string(), reason, ec.message());
  } else {
    logger()->error("settings file {} cannot be read ({}); it was kept as {} and the defaults are used",
                    held.path().string(), reason, backup.string());
  }
  (void)save_settings(held, AppSettings::defaults());
}

AppSettings SettingsManager::get_settings() const {
  AppSettings settings;
  {
    FileLock lock = lock_file(path_);
    settings = read_or_repair(lock);
  }
  // The keyring may take a moment; the file lock is not held for it.
  reveal_secret(settings);
  return settings;
}

void SettingsManager::reveal_secret(AppSettings& settings) const {
  if (!settings.cloudApiKey) return;
  try {
    settings.cloudApiKey = secrets_->reveal(*settings.cloudApiKey);
  } catch (const SecretError& e) {
    // Stored but unreadable now (key file away, keyring locked): the window
    // gets the marker, the file keeps the stored text for when it is back.
    logger()->error("cloudApiKey in {} cannot be revealed now: {}", path_.string(), e.message());
    settings.cloudApiKey = std::string(kLockedSecret);
  }
}

std::optional<std::string> SettingsManager::stored_api_key(const FileLock& held) const {
  std::optional<std::string> text = read_file(held);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  try {
    auto key = json::read_text<AppSettings>(*text).cloudApiKey;
    if (key && !key->empty()) return key;
  } catch (const json::JsonError&) {
  }
  return std::nullopt;
}

std::optional<std::string> SettingsManager::refuse_bad_paths(const AppSettings& settings) {
  // Handed to the file system and to the dynamic loader, which would cut
  // them at the NUL and use some other folder.
  if (settings.appDataPath && has_nul(*settings.appDataPath)) return nul_message("appDataPath");
  if (settings.oracleLibDir && has_nul(*settings.oracleLibDir)) return nul_message("oracleLibDir");
  return std::nullopt;
}

std::optional<std::string> SettingsManager::protect_key(AppSettings& settings) const {
  // An empty key is no secret; it stays an empty text in the file. The
  // locked marker is resolved against the file, under its lock.
  if (!settings.cloudApiKey || settings.cloudApiKey->empty() || is_locked_secret(settings.cloudApiKey)) {
    return std::nullopt;
  }
  try {
    settings.cloudApiKey = secrets_->protect(kApiKeyName, *settings.cloudApiKey);
  } catch (const SecretError& e) {
    // Writing the key in clear instead would defeat the protection.
    return std::string("cloudApiKey could not be protected: ") + e.message();
  }
  return std::nullopt;
}

std::optional<std::string> SettingsManager::write_stored(const FileLock& held, AppSettings stored) const {
  if (is_locked_secret(stored.cloudApiKey)) {
    stored.cloudApiKey = stored_api_key(held);
    if (!stored.cloudApiKey) return std::string(kLockedApiKeyError);
  }
  std::string text;
  try {
    text = json::write_pretty(stored);
  } catch (const std::exception& e) {
    return std::string(message_of(e));
  }
  if (FileResult r = write_file_atomic(held, text); !r) return r.error;
  return std::nullopt;
}

std::optional<std::string> SettingsManager::save_settings(const AppSettings& settings) const {
  if (auto err = refuse_bad_paths(settings)) return err;
  AppSettings stored = settings;
  // The keyring may take a moment; the file lock is not held for it.
  if (auto err = protect_key(stored)) return err;
  const bool fresh_key = stored.cloudApiKey && stored.cloudApiKey != settings.cloudApiKey;
  {
    FileLock lock = lock_file(path_);
    if (auto err = write_stored(lock, stored)) return err;
  }
  // Only once the file points at the new keyring item may the old ones go.
  if (fresh_key) secrets_->retire_others(kApiKeyName, *stored.cloudApiKey);
  return std::nullopt;
}

std::optional<std::string> SettingsManager::update_settings(const AppSettings& values,
                                                            const std::vector<std::string>& keys) const {
  for (const auto& key : keys) {
    // Skipped silently, a misspelt key would be a change reported as stored.
    if (json::detail::find_field<AppSettings>(key) < 0) return "unknown setting `" + key + "`";
  }
  const auto changes = [&](std::string_view key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
  if (auto err = refuse_bad_paths(values)) return err;
  AppSettings sent = values;
  // The keyring may take a moment; the file lock is not held for it.
  if (changes(kApiKeyName)) {
    if (auto err = protect_key(sent)) return err;
  }
  const bool fresh_key = changes(kApiKeyName) && sent.cloudApiKey && sent.cloudApiKey != values.cloudApiKey;
  {
    FileLock lock = lock_file(path_);
    // The stored form, key protected: a key this change leaves alone is
    // written back as it is, never revealed.
    AppSettings stored = read_or_repair(lock);
    std::apply(
        [&](const auto&... field) {
          (
              [&] {
                if (!changes(field.key)) return;
                if (field.key == kApiKeyName && is_locked_secret(sent.cloudApiKey)) return;  // keeps the stored key
                stored.*(field.member) = sent.*(field.member);
              }(),
              ...);
        },
        json::Record<AppSettings>::fields);
    if (auto err = write_stored(lock, std::move(stored))) return err;
  }
  if (fresh_key) secrets_->retire_others(kApiKeyName, *sent.cloudApiKey);
  return std::nullopt;
}

std::optional<std::string> SettingsManager::save_settings(const FileLock& held, const AppSettings& settings) const {
  AppSettings stored = settings;
  if (auto err = protect_key(stored)) return err;
  return write_stored(held, std::move(stored));
}

fs::path SettingsManager::get_data_dir() const {
  // The stored settings: the folder needs no secret revealed.
  AppSettings settings;
  {
    FileLock lock = lock_file(path_);
    settings = read_or_repair(lock);
  }
  if (settings.appDataPath && has_nul(*settings.appDataPath)) {
    // Cut at the NUL it would name some other folder: the file was edited by
    // hand, since a save refuses it. The settings folder is used instead.
    logger()->error("{} in {}; the settings folder is used", nul_message("appDataPath"), path_.string());
  } else if (settings.appDataPath) {
    fs::path configured(*settings.appDataPath);
    std::error_code ec;
    // Taken as written, not trimmed; a file counts as well as a folder.
    if (!configured.empty() && fs::exists(configured, ec)) return configured;
  }
  fs::path dir = settings_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

}  // namespace tw
