// SecretStore: the keyring form (libsecret, in the keyring module) and the
// encrypted form (AES-256-GCM with OpenSSL, in the cipher module) of the
// secrets kept in our files.
#include "util/secret_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/atomic_file.hpp"
#include "util/cipher.hpp"
#include "util/keyring.hpp"
#include "util/module.hpp"

// Defined when the program links the modules' code in (the tests).
extern "C" decltype(tarnwick_keyring_calls) tarnwick_keyring_calls __attribute__((weak));
extern "C" decltype(tarnwick_cipher_calls) tarnwick_cipher_calls __attribute__((weak));

namespace tw {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = "tw-secret:";
constexpr std::string_view kRefPrefix = "tw-secret:v1:ref:";
constexpr std::string_view kGcmPrefix = "tw-secret:v1:gcm:";
constexpr std::string_view kAad = "tw-secret:v1";
constexpr std::size_t kKeyLen = cipher::kKeyBytes;
// The temporary files of a new key file: this prefix, the writer's pid, a dot
// and a counter.
constexpr std::string_view kKeyTempPrefix = ".secret.key.tmp.";

// The keyring module's calls, the module loaded on the first; throws
// `SecretError` when it cannot be loaded.
const keyring::Calls& keyring_calls() {
  static const ModuleEntry<decltype(tarnwick_keyring_calls)> entry{tarnwick_keyring_calls, keyring::kModuleFile,
                                                                   "tarnwick_keyring_calls"};
  return *entry.get_or_throw<SecretError>("the keyring support could not be loaded: ")();
}

// Whether the session bus offers a Secret Service that answers at once. A
// machine without a session bus (a server, a test container) must not wait
// for D-Bus autolaunch or activation timeouts on every secret, nor load the
// keyring module. Without the module there is no keyring to use.
bool keyring_reachable() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!addr || !*addr) return false;
  try {
    return keyring_calls().reachable();
  } catch (const SecretError&) {
    return false;
  }
}

// The cipher module's calls, the module loaded on the first; throws
// `SecretError` when it cannot be loaded.
const cipher::Calls& cipher_calls() {
  static const ModuleEntry<decltype(tarnwick_cipher_calls)> entry{tarnwick_cipher_calls, cipher::kModuleFile,
                                                                  "tarnwick_cipher_calls"};
  return *entry.get_or_throw<SecretError>("the encryption support could not be loaded: ")();
}

std::optional<std::string> read_key_file(const fs::path& path, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    why = "the key file " + path.string() + " cannot be read: " + os_error_text(errno);
    return std::nullopt;
  }
  struct stat st {};
  // A key readable by others protects nothing; narrow it back.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  std::string key(kKeyLen + 1, '\0');
  ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(kKeyLen)) {
    why = "the key file " + path.string() + " is damaged";
    return std::nullopt;
  }
  key.resize(kKeyLen);
  return key;
}

}  // namespace

SecretStore::SecretStore(fs::path config_dir) : config_dir_(std::move(config_dir)) {
  std::error_code ec;
  fs::path canon = fs::weakly_canonical(fs::absolute(config_dir_, ec), ec);
  scope_ = ec ? config_dir_.string() : canon.string();
}

SecretStore::~SecretStore() {
  if (!key_.empty()) explicit_bzero(key_.data(), key_.size());
}

bool SecretStore::is_protected(std::string_view stored) { return stored.substr(0, kMarker.size()) == kMarker; }

SecretStore::Backend SecretStore::backend() {
  std::lock_guard g(mu_);
  if (!backend_) {
    const char* forced = std::getenv("TARNWICK_SECRET_BACKEND");
    std::string_view f = forced ? forced : "";
    if (f == "file") {
      backend_ = Backend::kFile;
    } else if (f == "keyring") {
      backend_ = Backend::kKeyring;
    } else {
      backend_ = keyring_reachable() ? Backend::kKeyring : Backend::kFile;
    }
  }
  return *backend_;
}

std::string SecretStore::protect(std::string_view key_name, std::string_view plain) {
  if (backend() == Backend::kKeyring) {
    std::string why;
    std::lock_guard g(mu_);
    if (auto ref = protect_keyring(key_name, plain, why)) return *ref;
    // A keyring that refuses (locked, no default collection) must not cost
    // the user the secret: fall back to the encrypted form. If the keyring
    // was forced, say so instead.
    const char* forced = std::getenv("TARNWICK_SECRET_BACKEND");
    if (forced && std::string_view(forced) == "keyring") {
      throw SecretError("the secret could not be stored in the keyring: " + why);
    }
  }
  std::lock_guard g(mu_);
  return protect_gcm(plain);
}

std::string SecretStore::reveal(std::string_view stored) {
  if (!is_protected(stored)) return std::string(stored);
  std::lock_guard g(mu_);
  if (stored.substr(0, kGcmPrefix.size()) == kGcmPrefix) return reveal_gcm(stored.substr(kGcmPrefix.size()));
  if (stored.substr(0, kRefPrefix.size()) == kRefPrefix) return reveal_keyring(stored.substr(kRefPrefix.size()));
  throw SecretError("the protected value has an unknown form");
}

const std::string& SecretStore::file_key(bool create) {
  if (!key_.empty()) return key_;
  const fs::path path = key_file();
  // A writer killed while making the key (below) leaves its temporary file;
  // the next store that writes sweeps those of writers no longer running.
  if (create) sweep_dead_writer_files(config_dir_, kKeyTempPrefix);
  std::string why;
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
    auto k = read_key_file(path, why);
    if (!k) throw SecretError(why);
    key_ = std::move(*k);
    return key_;
  }
  // Revealing never makes a key: a new key could not open old values.
  if (!create) throw SecretError("the key file " + path.string() + " is missing");

  // First use: make the key in a private temporary file and link it into
  // place. link() fails when another process won the race, and then its key
  // is the one; nobody ever sees a partly written key file.
  fs::create_directories(config_dir_, ec);
  unsigned char bytes[kKeyLen];
  if (!cipher_calls().random_bytes(bytes, sizeof bytes)) throw SecretError("no random bytes for a new key");
  static std::atomic<unsigned> counter{0};
  fs::path temp = config_dir_ / (std::string(kKeyTempPrefix) + std::to_string(::getpid()) + "." +
                                 std::to_string(counter.fetch_add(1)));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw SecretError("the key file cannot be created: " + os_error_text(errno));
  bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes) &&
            ::fsync(fd) == 0;
  int err = errno;
  ::close(fd);
  explicit_bzero(bytes, sizeof bytes);
  if (!ok) {
    ::unlink(temp.c_str());
    throw SecretError("the key file cannot be written: " + os_error_text(err));
  }
  if (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    err = errno;
    ::unlink(temp.c_str());
    throw SecretError("the key file cannot be created: " + os_error_text(err));
  }
  ::unlink(temp.c_str());
  int dfd = ::open(config_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  auto k = read_key_file(path, why);
  if (!k) throw SecretError(why);
  key_ = std::move(*k);
  return key_;
}

std::string SecretStore::protect_gcm(std::string_view plain) {
  const cipher::Calls& calls = cipher_calls();
  const std::string& key = file_key(/*create=*/true);
  auto sealed = calls.seal(key, kAad, plain);
  if (!sealed) throw SecretError("the secret could not be encrypted");
  return std::string(kGcmPrefix) + *sealed;
}

std::string SecretStore::reveal_gcm(std::string_view payload) {
  const cipher::Calls& calls = cipher_calls();
  if (!calls.well_formed(payload)) throw SecretError("the protected value is damaged");
  const std::string& key = file_key(/*create=*/false);
  std::string plain;
  switch (calls.open(key, kAad, payload, plain)) {
    case cipher::Opened::kOk:
      return plain;
    case cipher::Opened::kDamaged:
      throw SecretError("the protected value is damaged");
    case cipher::Opened::kMismatch:
      break;
  }
  // A failed tag check means another key (secret.key replaced or copied
  // from another machine) or a changed text.
  throw SecretError("the protected value does not match the key in " + key_file().string());
}

std::optional<std::string> SecretStore::protect_keyring(std::string_view key_name, std::string_view plain,
                                                        std::string& why) {
  try {
    auto ref = keyring_calls().store(scope_, std::string(key_name), plain, why);
    if (!ref) return std::nullopt;
    return std::string(kRefPrefix) + *ref;
  } catch (const SecretError& e) {
    why = e.message();
    return std::nullopt;
  }
}

std::string SecretStore::reveal_keyring(std::string_view ref) {
  if (!keyring_reachable()) throw SecretError("the keyring that holds the secret is not reachable");
  return keyring_calls().lookup(std::string(ref));
}

void SecretStore::retire_others(std::string_view key_name, std::string_view stored) {
  if (stored.substr(0, kRefPrefix.size()) != kRefPrefix) return;
  if (backend() != Backend::kKeyring) return;
  const std::string keep(stored.substr(kRefPrefix.size()));
  std::lock_guard g(mu_);
  try {
    keyring_calls().retire(scope_, std::string(key_name), keep);
  } catch (const SecretError&) {
    // Failures are ignored: a replaced item that lingers loses nothing.
  }
}

}  // namespace tw
