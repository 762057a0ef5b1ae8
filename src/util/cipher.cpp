// The cipher module: AES-256-GCM and random bytes on OpenSSL; see
// cipher.hpp.
#include "util/cipher.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

namespace tw::cipher {
namespace {

// Sizes the text at four characters per three bytes, rounded up, so 28 bytes give 40.
// EVP_EncodeBlock also writes a NUL after them, which lands on the string's own terminator.
std::string base64_encode(const std::vector<unsigned char>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3);
  int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t pad = 0;
  // For 28 encoded bytes the 40 characters decode to n = 30; the two trailing "=" bring that back
  // to 28. Without this the tag would be read from the wrong place.
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Frees the context on every return path. `p` is null when allocation fails, so users test it
// before the first call.
struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool random_bytes(unsigned char* out, std::size_t count) { return RAND_bytes(out, static_cast<int>(count)) == 1; }

// The result is base64 of nonce, ciphertext and tag, in that order. `aad` is authenticated but not
// stored, so `open` needs the same value again.
std::optional<std::string> seal(std::string_view key, std::string_view aad, std::string_view plain) {
  if (key.size() != kKeyBytes) return std::nullopt;
  std::vector<unsigned char> out(kNonceBytes + plain.size() + kTagBytes);
  // A fresh nonce for each call: repeating one under the same key breaks GCM.
  if (RAND_bytes(out.data(), kNonceBytes) != 1) return std::nullopt;
  CipherCtx c;
  int len = 0;
  // The order matters: nonce length before key and nonce, `aad` (null output) before the text, and
  // the tag only after the final step.
  bool ok =
      c.p && EVP_EncryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
      EVP_EncryptInit_ex(c.p, nullptr, nullptr, bytes_of(key), out.data()) == 1 &&
      EVP_EncryptUpdate(c.p, nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(c.p, out.data() + kNonceBytes, &len, bytes_of(plain), static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(c.p, out.data() + kNonceBytes + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + kNonceBytes + plain.size()) == 1;
  if (!ok) return std::nullopt;
  return base64_encode(out);
}

// Checks encoding and minimum length only; without a key it cannot tell whether `open` would
// succeed.
bool well_formed(std::string_view sealed) {
  auto bytes = base64_decode(sealed);
  return bytes && bytes->size() >= kNonceBytes + kTagBytes;
}

Opened open(std::string_view key, std::string_view aad, std::string_view sealed, std::string& plain) {
  plain.clear();
  auto bytes = base64_decode(sealed);
  if (!bytes || bytes->size() < kNonceBytes + kTagBytes) return Opened::kDamaged;
  if (key.size() != kKeyBytes) return Opened::kMismatch;
  // Cannot wrap, given the length check above; 0 means an empty text was sealed.
  const std::size_t n = bytes->size() - kNonceBytes - kTagBytes;
  plain.assign(n, '\0');
  CipherCtx c;
  int len = 0;
  unsigned char* data = bytes->data();
  bool ok = c.p && EVP_DecryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(c.p, nullptr, nullptr, bytes_of(key), data) == 1 &&
            EVP_DecryptUpdate(c.p, nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(c.p, reinterpret_cast<unsigned char*>(plain.data()), &len, data + kNonceBytes,
                              static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, kTagBytes, data + kNonceBytes + n) == 1;
  int fin = 0;
  // The final step compares the tag, after decrypted bytes are already in `plain`. On failure they
  // are unauthenticated, so they are wiped before the caller can see them.
  if (!ok || EVP_DecryptFinal_ex(c.p, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    plain.clear();
    return Opened::kMismatch;
  }
  return Opened::kOk;
}

// Filled by position, so the order must follow the fields of `Calls`.
constexpr Calls kCalls{random_bytes, seal, well_formed, open};

}  // namespace
}  // namespace tw::cipher

// Unmangled name; the table is static, so callers must not free it.
extern "C" const tw::cipher::Calls* tarnwick_cipher_calls() { return &tw::cipher::kCalls; }
