// The application context: who the application is and what it starts with.
//
// Built exactly once per process by `generate_context`, on a thread of its
// own with an 8 MiB stack, before the shell or any window exists; read only
// afterwards. Everything in it is a constant of the build: the configuration
// with the one window "main", the package information, the embedded front
// end, the access authority and the default window icon. A constant that
// does not parse (the development address, the version, a window pattern) is
// a broken build: the context thread fails and the process ends with exit
// code 101 before any window opens.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/access.hpp"
#include "shell/assets.hpp"
#include "util/error.hpp"

namespace tw::shell {

//! A constant of the build failed to parse.
struct ContextError : Error {
  using Error::Error;
};

//! An absolute address, e.g. the development server "http://localhost:1424/".
struct Url {
  std::string scheme, host;
  std::optional<std::uint16_t> port;
  std::string path;
  //! Throws `ContextError` when `text` is not an absolute address.
  static Url parse(const std::string& text);
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  //! Throws `ContextError` when `text` is not a semantic version.
  static SemVer parse(const std::string& text);
};

//! One window of the configuration. Options that exist only on Windows or
//! macOS are kept for completeness and ignored by this shell.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // a path inside the embedded front end, or an absolute address
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::string title;
  bool fullscreen = false, focus = true, focusable = true, transparent = false, maximized = false;
  bool visible = true, decorations = true, always_on_bottom = false, always_on_top = false;
  bool visible_on_all_workspaces = false, content_protected = false, skip_taskbar = false;
  std::optional<std::string> theme;
  bool hidden_title = false, accept_first_mouse = false, shadow = true;
  bool incognito = false;  // the webview keeps its storage between runs
  std::optional<std::string> parent;
  bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false, use_https_scheme = false;
  bool scripting_disabled = false, allow_link_preview = true;
  std::optional<std::string> data_directory;
};

struct Config {
  std::string product_name;
  std::string version;  // as text
  std::string identifier;
  std::vector<WindowConfig> windows;
  Url dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  //! The policy sent with every page. (The original configuration sent none;
  //! this build always sends the strict policy of the asset layer.)
  std::string content_security_policy;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors, description, package_name;
};

struct Context {
  Config config;
  const AssetTable* assets = nullptr;
  PackageInfo package;
  AccessAuthority authority;
  std::span<const std::uint8_t> default_window_icon;  // 32x32 RGBA, read-only data
  static constexpr int kIconSize = 32;
};

//! The constants that `generate_context` parses; separate so that a test
//! can feed broken ones.
struct ContextConstants {
  std::string product_name = "Tarnwick";
  std::string version = "0.5.1";
  std::string identifier = "com.tarnwick.app";
  std::string dev_url = "http://localhost:1424/";
  Capability capability = application_capability();
};

//! Blocking. Assembles the context from `constants`; throws `ContextError`
//! or `AccessError` when one does not parse.
Context generate_context_from(const ContextConstants& constants);

//! Blocking. The application's context.
Context generate_context();

//! The 32x32 RGBA pixels of the default window icon (4096 bytes).
std::span<const std::uint8_t> default_icon_rgba();

//! Blocking. Runs `make` on a thread named for the context with an 8 MiB
//! stack and answers its result. When `make` fails, the failure and the line
//! "the generated application context failed during creation" go to stderr
//! and the process ends with exit code 101.
Context build_context_on_thread(const std::function<Context()>& make = generate_context);

inline constexpr std::size_t kContextStackSize = 8u * 1024u * 1024u;

}  // namespace tw::shell
