// Access control for the shell's plugin commands.
//
// Three layers, all built once while the application context is created and
// only read afterwards (no locks needed):
//   * the permission catalogue: per plugin namespace ("core:window", "fs", …)
//     the permissions (allow-x / deny-x per command, grouped and scope
//     permissions) and permission sets that a capability may name;
//   * the application's one capability: the windows it covers and the
//     permissions it grants;
//   * the access tables resolved from both: for each command key
//     ("plugin:window|close") the grants with their compiled window-label
//     patterns, plus the global scopes of scoped plugins.
// An invocation of a "plugin:" command is allowed only when a grant under its
// key matches the page's origin and the calling window's label. The
// application's own commands are not governed by the tables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace tw::shell {

//! A scope entry, e.g. {"path": "$APPDATA/*"}.
using ScopeEntry = nlohmann::ordered_json;

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
  std::optional<std::vector<ScopeEntry>> scope_allow;
  std::optional<std::vector<ScopeEntry>> scope_deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // same-manifest identifiers, or full "ns:id" names
};

struct PermissionManifest {
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

//! Namespace key -> manifest, in ascending key order.
using Catalogue = std::map<std::string, PermissionManifest>;

//! Blocking, pure. The catalogue of every plugin the application registers.
Catalogue build_catalogue();

//! A pattern failed to compile, or a capability names an unknown permission.
struct AccessError : Error {
  using Error::Error;
};

//! A glob over labels: "*" any run, "?" one character, "[…]" a class,
//! "\\" escapes. Compiled once; matching is allocation-free.
class GlobPattern {
 public:
  //! Throws `AccessError` for an unterminated class or a trailing escape.
  static GlobPattern compile(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum Kind { Literal, Any, Star, Class } kind;
    char ch = 0;
    bool negated = false;
    std::string set;  // Class: pairs (lo, hi)
  };
  static bool match_from(const std::vector<Token>& t, std::size_t ti, std::string_view s, std::size_t si);
  std::string text_;
  std::vector<Token> tokens_;
};

struct CommandGrant {
  bool local_origin = true;  // pages of the application itself
  std::string remote_url;    // unused: no grant names a remote origin
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope_ref;
};

struct ScopeLists {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

struct AccessTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> global_scopes;
  bool app_commands_governed = false;
};

struct Capability {
  std::vector<std::string> windows;      // window-label patterns
  std::vector<std::string> permissions;  // "core:default", "fs:allow-read-text-file", …
};

//! The application's one capability.
Capability application_capability();

//! "plugin:" + namespace without "core:" + "|" + command.
std::string command_key(std::string_view ns, std::string_view command);

//! The plugin name of a command key ("plugin:window|close" -> "window"), or
//! empty when `key` is not a plugin command.
std::string_view plugin_of(std::string_view key);

//! Blocking. Resolves a capability against the catalogue. Throws
//! `AccessError` when it names an unknown permission or a pattern fails.
AccessTable resolve_capability(const Catalogue& catalogue, const Capability& capability);

//! One invocation to judge.
struct AccessRequest {
  std::string_view command;  // full key, "plugin:event|listen"
  std::string_view window;   // label of the calling window
  std::string_view webview;  // label of its webview (same as the window here)
  bool local_origin = true;  // the page is one of ours
};

//! The shell's access authority: catalogue plus tables.
class AccessAuthority {
 public:
  AccessAuthority(Catalogue catalogue, AccessTable table)
      : catalogue_(std::move(catalogue)), table_(std::move(table)) {}

  //! Thread-safe (read only). Nothing when allowed, else the refusal text.
  std::optional<std::string> check(const AccessRequest& request) const;

  //! The global scope lists of `plugin` ("fs"), or null.
  const ScopeLists* global_scope(std::string_view plugin) const;

  const Catalogue& catalogue() const { return catalogue_; }
  const AccessTable& table() const { return table_; }

 private:
  Catalogue catalogue_;
  AccessTable table_;
};

}  // namespace tw::shell
