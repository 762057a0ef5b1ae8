// The calls of the cipher module (cipher.cpp, built as tarnwick-cipher.so
// beside the programs): the AES-256-GCM form of the secrets in our files,
// on OpenSSL. Mapping and initialising libcrypto costs a process start a
// few milliseconds, and most commands never reveal a secret, so
// `SecretStore` loads the module on the first secret it encrypts or opens.
// A program that links the module's code in (the tests) has the entry
// point itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tw::cipher {

//! Bytes of the key, the nonce and the tag of the sealed form.
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

//! What `open` found.
enum class Opened {
  kOk,        // the plain text is in `plain`
  kDamaged,   // the text is not the base64 of a sealed value
  kMismatch,  // sealed under another key, or changed since
};

//! The cipher operations. Each is non-blocking and thread-safe.
struct Calls {
  //! `count` random bytes from the library's generator into `out`; false
  //! when it has none.
  bool (*random_bytes)(unsigned char* out, std::size_t count);
  //! The base64 of nonce | ciphertext | tag of `plain` under `key`
  //! (`kKeyBytes`) with a random nonce and `aad` as associated data; nullopt
  //! when the library fails.
  std::optional<std::string> (*seal)(std::string_view key, std::string_view aad, std::string_view plain);
  //! Whether `sealed` has the form `seal` gives (`open` would not answer
  //! `kDamaged`), whatever the key.
  bool (*well_formed)(std::string_view sealed);
  //! Opens the base64 text `sealed` that `seal` made under `key` and `aad`
  //! into `plain` (left empty unless the answer is `kOk`).
  Opened (*open)(std::string_view key, std::string_view aad, std::string_view sealed, std::string& plain);
};

//! The module's file name, beside the executable.
inline constexpr const char* kModuleFile = "tarnwick-cipher.so";

}  // namespace tw::cipher

//! The module's one entry point: its calls, alive for the process.
extern "C" const tw::cipher::Calls* tarnwick_cipher_calls();
