// connections.json; see config_manager.hpp.
#include "db/config_manager.hpp"

#include <glib.h>

#include <spdlog/spdlog.h>

#include "json/json.hpp"

namespace tw {
namespace {

// Built from the id alone, so a connection whose other fields are edited keeps its name. `save`
// uses it both to protect a password and to retire the earlier ones.
std::string secret_name(const ConnectionConfig& c) { return "connection:" + c.id + ":password"; }

}  // namespace

// A store given to the constructor serves every folder. Otherwise the folder of the locked file
// picks one from the map; the reference stays good after `mu_` is released because entries are
// never removed.
SecretStore& ConfigManager::secrets(const FileLock& held) const {
  if (secrets_) return *secrets_;
  std::lock_guard lock(mu_);
  auto folder = held.path().parent_path();
  auto& store = folder_secrets_[folder];
  if (!store) store = std::make_shared<SecretStore>(folder);
  return *store;
}

std::filesystem::path ConfigManager::connections_file_path(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  return data_dir / "connections.json";
}

// The caller holds the file's lock, so that a change can keep it from this read through to the
// `save` that follows.
std::vector<ConnectionConfig> ConfigManager::load(const FileLock& held) const {
  std::error_code ec;
  if (!std::filesystem::exists(held.path(), ec) || ec) return {};
  std::string error;
  auto text = read_file(held, &error);
  if (!text) throw ConfigError(error);
  if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
    throw ConfigError("stream did not contain valid UTF-8");
  }
  std::vector<ConnectionConfig> list;
  try {
    list = json::read_text<std::vector<ConnectionConfig>>(*text);
  } catch (const json::JsonError& e) {
    throw ConfigError(e.message());
  }
  for (auto& c : list) {
    // A password in clear passes through unchanged; only the protected form goes to the store.
    if (!c.password || !SecretStore::is_protected(*c.password)) continue;
    try {
      c.password = secrets(held).reveal(*c.password);
    } catch (const SecretError& e) {
      spdlog::error("the saved password of connection {} cannot be revealed: {}", c.id, e.what());
      // Only this password is given up: the connection stays in the list and the remaining ones
      // are still read.
      c.password.reset();
    }
  }
  return list;
}

void ConfigManager::save(const FileLock& held, const std::vector<ConnectionConfig>& list) const {
  // Protection works on a copy, so the caller's list keeps its passwords in clear. All of them are
  // protected before the file is touched, so a `SecretError` leaves it as it was.
  std::vector<ConnectionConfig> stored = list;
  try {
    for (auto& c : stored) {
      if (c.password && !c.password->empty()) c.password = secrets(held).protect(secret_name(c), *c.password);
    }
  } catch (const SecretError& e) {
    throw ConfigError(e.what());
  }
  std::string text = stored.empty() ? std::string("[]") : json::write_pretty(stored);
  if (auto r = write_file_atomic(held, text); !r) throw ConfigError(r.error);
  // Must follow the successful write: until then the file on disk still refers to the earlier
  // protected forms.
  for (const auto& c : stored) {
    if (c.password && !c.password->empty()) secrets(held).retire_others(secret_name(c), *c.password);
  }
}

std::vector<ConnectionConfig> ConfigManager::load_connections(const std::filesystem::path& data_dir) const {
  FileLock lock = lock_file(connections_file_path(data_dir));
  return load(lock);
}

void ConfigManager::save_connections(const std::filesystem::path& data_dir,
                                     const std::vector<ConnectionConfig>& list) const {
  FileLock lock = lock_file(connections_file_path(data_dir));
  save(lock, list);
}

void ConfigManager::save_connection(const std::filesystem::path& data_dir, const ConnectionConfig& config) const {
  // One lock spans the read and the write. Without it, two additions to a list [X] could both read
  // [X], and the later write would drop the other's entry. If `load` throws, `save` is not
  // reached.
  FileLock lock = lock_file(connections_file_path(data_dir));
  auto list = load(lock);
  auto it = std::find_if(list.begin(), list.end(), [&](const ConnectionConfig& c) { return c.id == config.id; });
  if (it != list.end()) *it = config;
  else list.push_back(config);
  // Writes the whole list, so the passwords of the other connections are protected anew as well.
  save(lock, list);
}

void ConfigManager::delete_connection(const std::filesystem::path& data_dir, std::string_view id) const {
  FileLock lock = lock_file(connections_file_path(data_dir));
  auto list = load(lock);
  std::erase_if(list, [&](const ConnectionConfig& c) { return c.id == id; });
  save(lock, list);
}

}  // namespace tw
