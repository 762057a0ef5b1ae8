// SettingsManager: the settings folder choice, reading with repair, writing
// through the crash-safe writer, and the data folder.
#include "settings/settings_manager.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/logging.hpp"
#include "app/text.hpp"
#include "json/json.hpp"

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

std::optional<fs::path> current_executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

SettingsManager::SettingsManager(ShellHost& shell, std::optional<fs::path> exe_path) {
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

fs::path SettingsManager::settings_dir() const {
  return path_.has_parent_path() ? path_.parent_path() : fs::path(".");
}

AppSettings SettingsManager::read_or_repair(const FileLock& held) const {
  std::error_code ec;
  if (fs::symlink_status(held.path(), ec).type() == fs::file_type::not_found) {
    (void)save_settings(held, AppSettings::defaults());
    return AppSettings::defaults();
  }
  std::optional<std::string> text = read_file(held);
  if (!text || !is_valid_utf8(*text)) {
    reset_corrupt_settings(held);
    return AppSettings::defaults();
  }
  try {
    return json::read_text<AppSettings>(*text);
  } catch (const json::JsonError&) {
    reset_corrupt_settings(held);
    return AppSettings::defaults();
  }
}

void SettingsManager::reset_corrupt_settings(const FileLock& held) const {
  fs::path backup = held.path();
  backup.replace_extension(".json.bak");
  std::error_code ec;
  fs::rename(held.path(), backup, ec);  // replaces an older backup
  if (ec) logger()->error("settings file {} could not be moved to its backup: {}", held.path().string(), ec.message());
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
    // Unreadable is treated as never entered: the settings stay usable and
    // the AI settings pane shows an empty key to fill in again.
    logger()->error("cloudApiKey in {} cannot be revealed and reads as unset: {}", path_.string(), e.what());
    settings.cloudApiKey.reset();
  }
}

std::optional<std::string> SettingsManager::render(const AppSettings& settings, std::string& text,
                                                   std::string* stored_key) const {
  AppSettings stored = settings;
  // An empty key is no secret; it stays an empty text in the file.
  if (stored.cloudApiKey && !stored.cloudApiKey->empty()) {
    try {
      stored.cloudApiKey = secrets_->protect(kApiKeyName, *stored.cloudApiKey);
    } catch (const SecretError& e) {
      // Writing the key in clear instead would defeat the protection.
      return std::string("cloudApiKey could not be protected: ") + e.what();
    }
  }
  try {
    text = json::write_pretty(stored);
    if (stored_key && stored.cloudApiKey) *stored_key = *stored.cloudApiKey;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

std::optional<std::string> SettingsManager::save_settings(const AppSettings& settings) const {
  std::string text, stored_key;
  if (auto err = render(settings, text, &stored_key)) return err;
  {
    FileLock lock = lock_file(path_);
    if (FileResult r = write_file_atomic(lock, text); !r) return r.error;
  }
  // Only once the file points at the new keyring item may the old ones go.
  if (!stored_key.empty()) secrets_->retire_others(kApiKeyName, stored_key);
  return std::nullopt;
}

std::optional<std::string> SettingsManager::save_settings(const FileLock& held, const AppSettings& settings) const {
  std::string text;
  if (auto err = render(settings, text, nullptr)) return err;
  if (FileResult r = write_file_atomic(held, text); !r) return r.error;
  return std::nullopt;
}

fs::path SettingsManager::get_data_dir() const {
  AppSettings settings = get_settings();
  if (settings.appDataPath) {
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
