// The embedded front end: a read-only table of brotli-compressed files.
//
// The table is generated at build time (tools/assets) from the built front
// end; its bytes live in .rodata of the executable and every lookup unpacks
// the file anew into a buffer the caller owns, so nothing of the front end is
// read from disk or kept unpacked. Paths are absolute ("/index.html") and
// compared byte for byte. Lookups take no lock and may come from any thread.
//
// The serving rule shared by the window shell and the test bridge also lives
// here: a path that names no asset is answered with the entry page (so a
// window opened at "/settings?window=true" gets the application, whose router
// shows that route), with a content type chosen by extension and the strict
// content-security policy on pages.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::shell {

//! One embedded file: its path and its compressed bytes [begin, end).
struct AssetRecord {
  const char* path;
  const unsigned char* begin;
  const unsigned char* end;
  std::size_t raw_size;  // unpacked size, so the unpack is one call

  std::string_view key() const { return path; }
  std::span<const unsigned char> stored() const { return {begin, static_cast<std::size_t>(end - begin)}; }
};

//! A content-security-policy hash source of one embedded script or style.
struct CspHash {
  enum class Kind { Script, Style };
  Kind kind;
  std::string_view source;  // "'sha256-…'"
};

class AssetTable {
 public:
  //! `records` must be sorted by path in byte order; `script_hashes` are the
  //! hash sources of every ".js" asset in case-insensitive path order.
  AssetTable(std::span<const AssetRecord> records, std::span<const std::string_view> script_hashes)
      : records_(records), script_hashes_(script_hashes) {}

  //! Set-up hook of the provider interface; the table needs none.
  void setup() const {}

  //! The stored record of `path` (absolute, or relative like "index.html"),
  //! or null. Exact byte match, letter case included.
  const AssetRecord* find(std::string_view path) const;

  //! The unpacked bytes of the file, or nothing when no asset has that path or
  //! its stream does not unpack.
  std::optional<std::string> get(std::string_view path) const;

  //! Every (path, stored bytes) pair in the table's order, still compressed.
  std::vector<std::pair<std::string_view, std::span<const unsigned char>>> entries() const;

  //! The script-hash list followed by the inline-script hashes of `page`
  //! (there are none: no page carries an inline script).
  std::vector<CspHash> csp_hashes(std::string_view page) const;

  std::size_t size() const { return records_.size(); }
  std::span<const AssetRecord> records() const { return records_; }

 private:
  std::span<const AssetRecord> records_;
  std::span<const std::string_view> script_hashes_;
};

//! The table generated from the front end at build time.
const AssetTable& embedded_assets();

//! Unpacks one brotli stream whose unpacked size is known; nothing when the
//! stream is corrupt or its size differs.
std::optional<std::string> unpack_brotli(std::span<const unsigned char> stored, std::size_t raw_size);

//! The content type for a path's extension: pages, module scripts and
//! workers ("text/javascript"), styles, images, fonts, JSON, wasm; anything
//! else is "application/octet-stream".
std::string_view content_type_for(std::string_view path);

//! The policy sent with every page: scripts, workers and connections only
//! from our own origin, no inline or remote scripts, no plugins, no framing.
//! Inline styles are allowed because the code editor positions its lines with
//! style attributes.
extern const std::string_view kContentSecurityPolicy;

//! The path a window address names: "index.html" and "/" mean the entry page;
//! the query and fragment are dropped; %XX escapes are decoded.
std::string request_path(std::string_view address_or_path);

//! One answer of the serving rule.
struct ServedAsset {
  const AssetRecord* record = nullptr;  // null only when the table has no entry page
  std::string_view content_type;
  bool is_page = false;   // HTML: carries the content-security policy
  bool fallback = false;  // the path named no asset
};

//! The record to serve for a request path: the asset itself, else the entry
//! page "/index.html".
ServedAsset resolve_asset(const AssetTable& table, std::string_view path);

}  // namespace tw::shell
