// connections.json; see config_manager.hpp.
#include "persistence/config_manager.hpp"

#include <glib.h>

#include <algorithm>

#include <spdlog/spdlog.h>

#include "json/json.hpp"
#include "util/unreadable_file.hpp"

namespace tw {
namespace {

// Loads and saves take the file's lock and work on the entries that load_stored parses, passwords
// still in stored form. On the way out reveal_password turns them into clear text; on the way in
// to_stored and save_stored protect them. The `fresh` list ties those two together: it names each
// password protected anew, so that old keyring items are retired for these alone, after the file
// is written. The lock, passed as `held`, also supplies the path whose folder selects the secret
// store.
std::string secret_name(const ConnectionConfig& c) { return "connection:" + c.id + ":password"; }

}  // namespace

SecretStore& ConfigManager::secrets(const FileLock& held) const { return secrets_for(held.path()); }

// A store given to the constructor serves every folder and needs no locking. Otherwise the mutex
// covers only the map lookup; the returned reference stays valid after it is released because
// entries are never erased and each store sits behind its own pointer.
SecretStore& ConfigManager::secrets_for(const std::filesystem::path& file) const {
  if (secrets_) return *secrets_;
  std::lock_guard lock(mu_);
  auto folder = file.parent_path();
  auto& store = folder_secrets_[folder];
  // operator[] has just inserted an empty pointer for a new folder. Filling it under the same lock
  // gives two threads asking for one folder the same store.
  if (!store) store = std::make_shared<SecretStore>(folder);
  return *store;
}

std::filesystem::path ConfigManager::connections_file_path(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  return data_dir / "connections.json";
}

std::vector<ConnectionConfig> ConfigManager::load_stored(const FileLock& held) const {
  std::error_code ec;
  if (!std::filesystem::exists(held.path(), ec) || ec) return {};
  std::string error;
  auto text = read_file(held, &error);
  if (!text) throw ConfigError(error);
  // Nothing replaces a file that does not read: the saved connections in
  // it are the user's to repair or give up.
  auto damaged = [&](std::string_view reason) {
    return ConfigError(unreadable_file_text(held.path(), reason,
                                            "Repair it, or move it away to start with no saved connections; "
                                            "until then no connection is saved or deleted."));
  };
  // The explicit length makes a NUL byte inside the file fail the check too, instead of ending the
  // text early.
  if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
    throw damaged("stream did not contain valid UTF-8");
  }
  try {
    return json::read_text<std::vector<ConnectionConfig>>(*text);
  } catch (const json::JsonError& e) {
    throw damaged(e.message());
  }
}

// An absent or empty password passes through unchanged and adds nothing to `fresh`; so does a kept
// one, since its keyring item is still in use.
ConnectionConfig ConfigManager::to_stored(const FileLock& held, const ConnectionConfig& given,
                                          const std::vector<ConnectionConfig>& on_disk,
                                          std::vector<std::string>& fresh) const {
  ConnectionConfig stored = given;
  // Tested before the clear-text case: the placeholder is itself a non-empty string and would
  // otherwise be protected as if it were the password.
  if (is_locked_secret(given.password)) {
    // The window could not see the password and did not replace it: keep
    // what the file holds for this connection, whatever its form.
    auto it = std::find_if(on_disk.begin(), on_disk.end(), [&](const ConnectionConfig& c) { return c.id == given.id; });
    if (it == on_disk.end() || !it->password || it->password->empty())
      throw ConfigError(std::string(kLockedPasswordError));
    stored.password = it->password;
  } else if (given.password && !given.password->empty()) {
    try {
      stored.password = secrets(held).protect(secret_name(given), *given.password);
    } catch (const SecretError& e) {
      throw ConfigError(e.message());
    }
    fresh.push_back(secret_name(given));
  }
  return stored;
}

void ConfigManager::save_stored(const FileLock& held, std::vector<ConnectionConfig> stored,
                                std::vector<std::string> fresh) const {
  try {
    for (auto& c : stored) {
      // Entries already protected, whether just converted by to_stored or untouched since the file
      // was read, keep their text as it is.
      if (!c.password || c.password->empty() || SecretStore::is_protected(*c.password)) continue;
      // All protecting happens before the write, so a SecretError here leaves the file as it was.
      c.password = secrets(held).protect(secret_name(c), *c.password);
      fresh.push_back(secret_name(c));
    }
  } catch (const SecretError& e) {
    throw ConfigError(e.message());
  }
  std::string text = stored.empty() ? std::string("[]") : json::write_pretty(stored);
  if (auto r = write_file_atomic(held, text); !r) throw ConfigError(r.error);
  // Only once the file points at the new keyring items may the old ones go.
  for (const auto& c : stored) {
    // Saving A into a file of A, B and C, where only C's password is still in clear, gives `fresh`
    // A from to_stored and C from the loop above. B is not in it, so its item is left alone.
    if (c.password && std::find(fresh.begin(), fresh.end(), secret_name(c)) != fresh.end()) {
      secrets(held).retire_others(secret_name(c), *c.password);
    }
  }
}

// A failure stays with its entry: the placeholder takes the password's place and nothing is
// thrown, so one unreadable secret does not cost the caller the whole list.
void ConfigManager::reveal_password(SecretStore& store, ConnectionConfig& c) const {
  if (!c.password || !SecretStore::is_protected(*c.password)) return;
  try {
    c.password = store.reveal(*c.password);
  } catch (const SecretError& e) {
    spdlog::error("the saved password of connection {} cannot be revealed now: {}", c.id, e.message());
    c.password = std::string(kLockedSecret);
  }
}

std::vector<ConnectionConfig> ConfigManager::load_connections(const std::filesystem::path& data_dir) const {
  std::vector<ConnectionConfig> list;
  std::filesystem::path file;
  {
    FileLock lock = lock_file(connections_file_path(data_dir));
    list = load_stored(lock);
    // Copied out because the lock ends with this block, while the path is still needed to find the
    // store.
    file = lock.path();
  }
  // Revealing may wait on the keyring: other writers need not wait for it.
  SecretStore& store = secrets_for(file);
  for (auto& c : list) reveal_password(store, c);
  return list;
}

std::optional<ConnectionConfig> ConfigManager::load_connection(const std::filesystem::path& data_dir,
                                                               std::string_view id) const {
  std::optional<ConnectionConfig> found;
  std::filesystem::path file;
  {
    FileLock lock = lock_file(connections_file_path(data_dir));
    for (auto& c : load_stored(lock)) {
      if (c.id != id) continue;
      // Moving is fine here, as the list is a temporary that lives only for this loop. The first
      // match ends the search, so a later duplicate id is ignored.
      found = std::move(c);
      break;
    }
    file = lock.path();
  }
  // Only this entry's password is revealed: the others stay protected.
  if (found) reveal_password(secrets_for(file), *found);
  return found;
}

void ConfigManager::save_connections(const std::filesystem::path& data_dir,
                                     const std::vector<ConnectionConfig>& list) const {
  FileLock lock = lock_file(connections_file_path(data_dir));
  const bool keeps_some =
      std::any_of(list.begin(), list.end(), [](const ConnectionConfig& c) { return is_locked_secret(c.password); });
  const std::vector<ConnectionConfig> on_disk = keeps_some ? load_stored(lock) : std::vector<ConnectionConfig>{};
  std::vector<ConnectionConfig> stored;
  std::vector<std::string> fresh;
  for (const auto& c : list) stored.push_back(to_stored(lock, c, on_disk, fresh));
  save_stored(lock, std::move(stored), std::move(fresh));
}

void ConfigManager::save_connection(const std::filesystem::path& data_dir, const ConnectionConfig& config) const {
  FileLock lock = lock_file(connections_file_path(data_dir));
  auto list = load_stored(lock);
  std::vector<std::string> fresh;
  // Must run before the entry is replaced below: a locked password is copied from the old entry,
  // which is still in `list` at this point.
  ConnectionConfig stored = to_stored(lock, config, list, fresh);
  auto it = std::find_if(list.begin(), list.end(), [&](const ConnectionConfig& c) { return c.id == config.id; });
  if (it != list.end())
    *it = std::move(stored);
  else
    list.push_back(std::move(stored));
  save_stored(lock, std::move(list), std::move(fresh));
}

void ConfigManager::delete_connection(const std::filesystem::path& data_dir, std::string_view id) const {
  FileLock lock = lock_file(connections_file_path(data_dir));
  auto list = load_stored(lock);
  std::erase_if(list, [&](const ConnectionConfig& c) { return c.id == id; });
  // No password is new here, yet save_stored still protects any remaining entry that is in clear
  // and adds its name itself.
  save_stored(lock, std::move(list), {});
}

std::optional<std::string> ConfigManager::reveal_saved_password(const std::filesystem::path& data_dir,
                                                                std::string_view id) const {
  std::optional<ConnectionConfig> c = load_connection(data_dir, id);
  if (!c) return std::nullopt;
  // load_connection reports a failed reveal through the placeholder, not an exception. Turning it
  // into an error here keeps the caller from using the placeholder as a password.
  if (is_locked_secret(c->password)) throw ConfigError(std::string(kLockedPasswordError));
  return c->password;
}

}  // namespace tw
