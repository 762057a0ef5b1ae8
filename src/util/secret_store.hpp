// Protection of the secrets kept in the application's JSON files.
//
// `cloudApiKey` in settings.json and the passwords in connections.json are
// never written in clear. `SecretStore::protect` turns a secret into the
// text stored in the file, `reveal` turns that text back. Two forms exist:
//
//   tw-secret:v1:ref:<uuid>       the secret lies in the user's keyring
//                                 (Secret Service over the session bus), in
//                                 an item with the attributes application,
//                                 scope (the configuration folder), key and
//                                 ref;
//   tw-secret:v1:gcm:<base64>     the secret encrypted with AES-256-GCM
//                                 (12-byte random nonce | ciphertext | 16-byte
//                                 tag) under the 32-byte key in the 0600 file
//                                 `secret.key` of the configuration folder.
//
// The keyring is used when the session bus offers a Secret Service that
// answers a ping within two seconds; otherwise, and whenever storing in the
// keyring fails (a locked keyring, say), the encrypted form is written. The
// environment variable TARNWICK_SECRET_BACKEND=file|keyring forces a choice.
// Both forms are revealed whatever the current choice. A stored text without
// the "tw-secret:" marker is a secret written in clear by an earlier version
// and is revealed as it is. Secrets are never logged.
//
// A secret that is stored but cannot be revealed right now (the key file
// moved away, the keyring locked or unreachable) is not lost: the files keep
// its protected text through every rewrite, and the window is handed
// `kLockedSecret` in its place. A save that sends `kLockedSecret` back keeps
// the stored text; any other value replaces it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tw {

//! The text handed to the window in place of a secret that is stored but
//! cannot be revealed right now. It carries our marker, so `reveal` refuses
//! it and nothing takes it for a clear secret; it is never sent to a server.
inline constexpr std::string_view kLockedSecret = "tw-secret:locked";

//! True when `value` is `kLockedSecret`.
inline bool is_locked_secret(const std::optional<std::string>& value) { return value && *value == kLockedSecret; }

//! The error of using a saved password that cannot be revealed right now
//! (a connection opened, or saved, with `kLockedSecret` as its password).
inline constexpr std::string_view kLockedPasswordError =
    "The saved password cannot be read right now (its key file or keyring is not available); "
    "unlock the keyring or enter the password again";

//! The text handed to a window in place of a secret that is stored and
//! readable: the window never sees the secret itself, and a save that sends
//! this text back keeps the stored secret unchanged. Like `kLockedSecret` it
//! carries our marker and is never sent to a server.
inline constexpr std::string_view kStoredSecret = "tw-secret:stored";

//! True when `value` is `kStoredSecret`.
inline bool is_stored_secret(const std::optional<std::string>& value) { return value && *value == kStoredSecret; }

//! A secret that cannot be protected or revealed. The message names the
//! cause, never the secret.
struct SecretError : Error {
  using Error::Error;
};

class SecretStore {
 public:
  enum class Backend { kKeyring, kFile };

  //! `config_dir` holds `secret.key` and scopes the keyring items, so two
  //! installations (a portable one and the per-user one) keep apart.
  explicit SecretStore(std::filesystem::path config_dir);
  ~SecretStore();
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  //! Blocking (a keyring call or the key file). The protected text of
  //! `plain` for the secret named `key_name` ("cloudApiKey",
  //! "connection:<id>:password"). An unchanged secret keeps its keyring
  //! item and reference. Throws `SecretError` when neither form can be made.
  std::string protect(std::string_view key_name, std::string_view plain);

  //! Blocking. The secret behind `stored`; a text without our marker is
  //! returned unchanged. Throws `SecretError` when it cannot be revealed
  //! (wrong or missing key file, missing keyring item, keyring unreachable,
  //! damaged text).
  std::string reveal(std::string_view stored);

  //! Blocking. After `stored` has been written for `key_name`, deletes this
  //! scope's other keyring items of that name, so replaced secrets do not
  //! linger in the keyring. Does nothing for the encrypted form; failures
  //! are ignored.
  void retire_others(std::string_view key_name, std::string_view stored);

  //! True when `stored` carries our marker (it is not a clear value).
  static bool is_protected(std::string_view stored);

  //! Blocking on first call (probes the session bus once). The backend new
  //! secrets go to.
  Backend backend();

  //! The path of the key file of the encrypted form.
  std::filesystem::path key_file() const { return config_dir_ / "secret.key"; }

 private:
  std::string protect_gcm(std::string_view plain);
  std::string reveal_gcm(std::string_view payload);
  std::optional<std::string> protect_keyring(std::string_view key_name, std::string_view plain, std::string& why);
  std::string reveal_keyring(std::string_view ref);
  const std::string& file_key(bool create);  // loads (or creates) secret.key

  std::filesystem::path config_dir_;
  std::string scope_;
  std::mutex mu_;  // serialises keyring calls and the key file
  std::optional<Backend> backend_;
  std::string key_;  // 32 bytes once loaded
};

}  // namespace tw
