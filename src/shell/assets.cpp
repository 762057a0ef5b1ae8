// Lookup, unpacking and the serving rule of the embedded front end.
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "util/utf8.hpp"

namespace tw::shell {

// Inline styles are allowed but inline scripts are not: script-src lacks 'unsafe-inline', so a
// browser blocks an inline script unless a matching hash or nonce is added to the directive.
const std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; worker-src 'self'; connect-src 'self'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
    "object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'";

namespace {

// The result views either `path` or `buf`, so both must outlive it. "app.js" becomes "/app.js",
// and an empty path becomes "/".
std::string_view absolute_key(std::string_view path, std::string& buf) {
  if (!path.empty() && path.front() == '/') return path;
  buf = "/";
  buf += path;
  return buf;
}

// The size test comes first because the unsigned subtraction would wrap for a string shorter than
// the suffix.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const AssetRecord* AssetTable::find(std::string_view path) const {
  std::string buf;
  std::string_view key = absolute_key(path, buf);
  // The binary search needs `records_` sorted ascending by key. It yields the first key not less
  // than the wanted one, which may be a different key, hence the equality test below.
  auto it = std::lower_bound(records_.begin(), records_.end(), key,
                             [](const AssetRecord& r, std::string_view k) { return r.key() < k; });
  if (it == records_.end() || it->key() != key) return nullptr;
  return &*it;
}

std::optional<std::string> unpack_brotli(std::span<const unsigned char> stored, std::size_t raw_size) {
  std::string out(raw_size, '\0');
  std::size_t decoded = raw_size;
  // An empty output buffer must still be a valid pointer for the decoder.
  uint8_t dummy = 0;
  uint8_t* dst = raw_size ? reinterpret_cast<uint8_t*>(out.data()) : &dummy;
  // `decoded` goes in as the buffer capacity and comes back as the bytes written. Data longer than
  // `raw_size` fails in the decoder; shorter data is caught by the comparison.
  if (BrotliDecoderDecompress(stored.size(), stored.data(), &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != raw_size) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  const AssetRecord* r = find(path);
  if (!r) return std::nullopt;
  return unpack_brotli(r->stored(), r->raw_size);
}

// The spans hold the bytes still compressed; only `get` unpacks.
std::vector<std::pair<std::string_view, std::span<const unsigned char>>> AssetTable::entries() const {
  std::vector<std::pair<std::string_view, std::span<const unsigned char>>> out;
  out.reserve(records_.size());
  for (const auto& r : records_) out.emplace_back(r.key(), r.stored());
  return out;
}

// Every page gets the same list, since the argument is ignored.
std::vector<CspHash> AssetTable::csp_hashes(std::string_view /*page*/) const {
  std::vector<CspHash> out;
  out.reserve(script_hashes_.size());
  for (auto h : script_hashes_) out.push_back({CspHash::Kind::Script, h});
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // Matching is case-sensitive, so "A.PNG" falls through to the generic binary type.
  for (const auto& t : kTypes) {
    if (ends_with(path, t.ext)) return t.type;
  }
  return "application/octet-stream";
}

std::string request_path(std::string_view address) {
  // Cutting before decoding keeps an escaped "%3F" as a literal "?" in the path.
  auto cut = address.find_first_of("?#");
  if (cut != std::string_view::npos) address = address.substr(0, cut);
  std::string out;
  if (address.empty() || address.front() != '/') out = "/";
  for (std::size_t i = 0; i < address.size(); ++i) {
    int hi = 0, lo = 0;
    // "%41" gives 4 * 16 + 1 = 65, "A". A truncated or non-hex escape is copied unchanged.
    // Decoding is single-pass, so "%2541" ends as "%41".
    if (address[i] == '%' && i + 2 < address.size() && (hi = hex_digit(address[i + 1])) >= 0 &&
        (lo = hex_digit(address[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += address[i];
    }
  }
  if (out == "/") out = "/index.html";
  return out;
}

ServedAsset resolve_asset(const AssetTable& table, std::string_view path) {
  ServedAsset s;
  s.record = table.find(path);
  if (!s.record) {
    // An unknown path gets the index page, flagged as a fallback. `path` changes too, so type and
    // `is_page` describe what is served. The record stays null if the index is also absent.
    s.fallback = true;
    s.record = table.find("/index.html");
    path = "/index.html";
  }
  s.content_type = content_type_for(path);
  s.is_page = ends_with(path, ".html");
  return s;
}

}  // namespace tw::shell
