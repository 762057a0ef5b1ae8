// The calls of the keyring module (keyring.cpp, built as
// tarnwick-keyring.so beside the programs), apart from libsecret's headers:
// `SecretStore` reaches the user's keyring through them, so a process that
// never asks for the keyring never loads libsecret and GIO. A program that
// links the module's code in (the tests) has the entry point itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::keyring {

//! The keyring operations; each is blocking (a D-Bus call) and must be
//! called under the store's lock.
struct Calls {
  //! Whether the Secret Service on the session bus answers a ping.
  bool (*reachable)();
  //! The reference (a uuid) of the item holding `plain` for `key` in
  //! `scope`, an existing item with the same secret if there is one; else
  //! nullopt with the keyring's reason in `why`.
  std::optional<std::string> (*store)(const std::string& scope, const std::string& key, std::string_view plain,
                                      std::string& why);
  //! The secret of the item `ref`; throws `SecretError`.
  std::string (*lookup)(const std::string& ref);
  //! Deletes the items of `key` in `scope` other than `keep`; failures are
  //! ignored.
  void (*retire)(const std::string& scope, const std::string& key, const std::string& keep);
};

//! The module's file name, beside the executable.
inline constexpr const char* kModuleFile = "tarnwick-keyring.so";

}  // namespace tw::keyring

//! The module's one entry point: its calls, alive for the process.
extern "C" const tw::keyring::Calls* tarnwick_keyring_calls();
