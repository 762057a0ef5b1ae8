// The permission catalogue, the application's capability and their
// resolution into the access tables.
#include "shell/access.hpp"

#include <algorithm>
#include <functional>
#include <set>

namespace tw::shell {

namespace {

using Strings = std::vector<std::string>;

// Commands are spelt with underscores and permission ids with dashes, so read_text_file becomes
// read-text-file.
std::string dashed(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// A manifest whose permissions follow the command rule: allow-x and deny-x
// for every command x, each naming exactly that command, without scope.
PermissionManifest command_manifest(const Strings& commands, const Strings& defaults) {
  // Default members may name permissions or sets that are added later, because nothing is looked
  // up until resolve_capability expands them.
  PermissionManifest m;
  m.default_set = {"default", "", defaults};
  for (const auto& c : commands) {
    // The map key repeats the id, while the command inside keeps its underscores because
    // command_key builds the table key from it. For copy_file the key is allow-copy-file and the
    // allowed command copy_file.
    m.permissions["allow-" + dashed(c)] = {"allow-" + dashed(c), {c}, {}, std::nullopt, std::nullopt};
    m.permissions["deny-" + dashed(c)] = {"deny-" + dashed(c), {}, {c}, std::nullopt, std::nullopt};
  }
  return m;
}

// Spares the default lists from spelling out the prefix; the order given is kept and becomes the
// order of expansion.
Strings allow_all(const Strings& commands) {
  Strings out;
  for (const auto& c : commands) out.push_back("allow-" + dashed(c));
  return out;
}

// One entry with the single key "path". A variable such as $APPDATA stays plain text here; nothing
// in this catalogue replaces it by a real folder.
ScopeEntry path_entry(const std::string& p) { return ScopeEntry{{"path", p}}; }

// Starts from the plain allow and deny pairs, then layers three kinds of entry on top: groups of
// commands without paths, scopes with paths but no commands, and sets that join one of each. The
// manifest is moved into the catalogue last, so every change to it must come before that.
void add_fs(Catalogue& cat) {
  const Strings commands = {"copy_file",
                            "create",
                            "exists",
                            "fstat",
                            "ftruncate",
                            "lstat",
                            "mkdir",
                            "open",
                            "read",
                            "read_dir",
                            "read_file",
                            "read_text_file",
                            "read_text_file_lines",
                            "read_text_file_lines_next",
                            "remove",
                            "rename",
                            "seek",
                            "size",
                            "stat",
                            "truncate",
                            "unwatch",
                            "watch",
                            "write",
                            "write_file",
                            "write_text_file"};
  PermissionManifest m =
      command_manifest(commands, {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
  // Reading by lines takes a second command to fetch the next line, so one permission has to grant
  // both. Only the allowed list is replaced; the matching deny permission still names one command.
  m.permissions["allow-read-text-file-lines"].allowed = {"read_text_file_lines", "read_text_file_lines_next"};
  // Granting write_file also grants open and write, so a file can be written through a handle as
  // well as in one call.
  m.permissions["allow-write-file"].allowed = {"write_file", "open", "write"};

  // Adds a permission that only allows commands. Assigning by id would replace an entry of the
  // same name, so a new group must not reuse an allow- or deny- id made above.
  auto grouped = [&](const std::string& id, Strings cmds) {
    m.permissions[id] = {id, std::move(cmds), {}, std::nullopt, std::nullopt};
  };
  // The groups overlap on purpose of use: read-files is read-all without read_dir, watch and
  // unwatch, and read-meta is read-dirs plus size. A new read command has to be added to each
  // group that should carry it.
  grouped("read-all", {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
                       "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"});
  grouped("read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"});
  grouped("read-files", {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
                         "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"});
  grouped("read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"});
  // The same list as write-files with mkdir added.
  grouped("write-all", {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
                        "write_file", "write_text_file"});
  grouped("write-files", {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
                          "write_text_file"});
  grouped("create-app-specific-dirs", {"mkdir"});
  grouped("read-app-specific-dirs-recursive",
          {"read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "exists"});
  // These ids carry neither commands nor paths. They must still exist, because expanding a set
  // that names an unknown id throws; deny-default below names two of them.
  for (const char* id : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"}) grouped(id, {});

  // Adds a permission that holds only allowed paths. Its empty command lists are what make
  // resolve_capability put the entries into the plugin's global scope.
  auto scope = [&](const std::string& id, std::vector<ScopeEntry> entries) {
    m.permissions[id] = {id, {}, {}, std::move(entries), std::nullopt};
  };
  const Strings vars = {"APPCACHE", "APPCONFIG", "APPDATA", "APPLOCALDATA", "APPLOG",   "AUDIO",
                        "CACHE",    "CONFIG",    "DATA",    "DESKTOP",      "DOCUMENT", "DOWNLOAD",
                        "EXE",      "FONT",      "HOME",    "LOCALDATA",    "LOG",      "PICTURE",
                        "PUBLIC",   "RESOURCE",  "RUNTIME", "TEMP",         "TEMPLATE", "VIDEO"};
  auto lower = [](std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& v : vars) {
    const std::string x = lower(v), base = "$" + v;
    scope("scope-" + x, {path_entry(base), path_entry(base + "/*")});
    scope("scope-" + x + "-index", {path_entry(base)});
    scope("scope-" + x + "-recursive", {path_entry(base), path_entry(base + "/**")});
  }
  // The "app" scopes join the five application folders into one: ten entries for the plain and the
  // recursive form, five for the index form.
  std::vector<ScopeEntry> app, app_index, app_recursive;
  for (const char* v : {"APPCONFIG", "APPDATA", "APPLOCALDATA", "APPCACHE", "APPLOG"}) {
    const std::string base = std::string("$") + v;
    app.push_back(path_entry(base));
    app.push_back(path_entry(base + "/*"));
    app_index.push_back(path_entry(base));
    app_recursive.push_back(path_entry(base));
    app_recursive.push_back(path_entry(base + "/**"));
  }
  scope("scope-app", app);
  scope("scope-app-index", app_index);
  scope("scope-app-recursive", app_recursive);

  // Makes six sets for each folder: meta, read and write, each plain and recursive. The names must
  // be the lower-case forms of the variables above, plus "app"; a name without its scopes would
  // only fail when a capability asks for one of its sets.
  for (const char* d :
       {"app",     "appcache", "appconfig", "appdata",  "applocaldata", "applog",   "audio", "cache",     "config",
        "data",    "desktop",  "document",  "download", "exe",          "font",     "home",  "localdata", "log",
        "picture", "public",   "resource",  "runtime",  "temp",         "template", "video"}) {
    const std::string s = d;
    // A set pairs a command group with a scope: allow-appdata-read is read-all plus scope-appdata.
    // Once expanded the two are no longer tied, since the paths go to the scope of the whole fs
    // plugin and not to the commands of that set.
    auto set = [&](const std::string& id, Strings members) { m.sets[id] = {id, "", std::move(members)}; };
    set("allow-" + s + "-meta", {"read-meta", "scope-" + s + "-index"});
    set("allow-" + s + "-meta-recursive", {"read-meta", "scope-" + s + "-recursive"});
    set("allow-" + s + "-read", {"read-all", "scope-" + s});
    set("allow-" + s + "-read-recursive", {"read-all", "scope-" + s + "-recursive"});
    set("allow-" + s + "-write", {"write-all", "scope-" + s});
    set("allow-" + s + "-write-recursive", {"write-all", "scope-" + s + "-recursive"});
  }
  m.sets["deny-default"] = {"deny-default", "", {"deny-webview-data-linux", "deny-webview-data-windows"}};
  cat["fs"] = std::move(m);
}

}  // namespace

// Keys are the namespaces that stand before the last colon of a permission name. Every namespace
// named by a set or a capability must be present here, or resolving it throws.
Catalogue build_catalogue() {
  Catalogue cat;
  PermissionManifest core;
  // The core namespace has no commands of its own; its default set only points at the defaults of
  // others. The members are full names, split at the last colon: core:path:default is the id
  // default in core:path.
  core.default_set = {
      "default",
      "",
      {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
       "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}};
  cat["core"] = std::move(core);

  // The defaults take in half of the commands: the queries for name, version, identifier and
  // bundle type, and the two listener commands. Others, such as set_app_theme or
  // remove_data_store, need a permission of their own.
  cat["core:app"] =
      command_manifest({"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
                        "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
                        "set_app_theme", "set_dock_visibility", "shell_version", "version"},
                       {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
                        "allow-register-listener", "allow-remove-listener"});
  cat["core:event"] = command_manifest({"emit", "emit_to", "listen", "unlisten"},
                                       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"});
  cat["core:image"] =
      command_manifest({"from_bytes", "from_path", "new", "rgba", "size"},
                       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"});
  // Every menu command is also a default. A new command goes into the first list to get its
  // permissions, and into the second as well if it is to be a default; a name only in the second
  // makes expansion throw for an unknown permission.
  cat["core:menu"] = command_manifest({"append",
                                       "create_default",
                                       "get",
                                       "insert",
                                       "is_checked",
                                       "is_enabled",
                                       "items",
                                       "new",
                                       "popup",
                                       "prepend",
                                       "remove",
                                       "remove_at",
                                       "set_accelerator",
                                       "set_as_app_menu",
                                       "set_as_help_menu_for_nsapp",
                                       "set_as_window_menu",
                                       "set_as_windows_menu_for_nsapp",
                                       "set_checked",
                                       "set_enabled",
                                       "set_icon",
                                       "set_text",
                                       "text"},
                                      allow_all({"new",
                                                 "append",
                                                 "prepend",
                                                 "insert",
                                                 "remove",
                                                 "remove_at",
                                                 "items",
                                                 "get",
                                                 "popup",
                                                 "create_default",
                                                 "set_as_app_menu",
                                                 "set_as_window_menu",
                                                 "text",
                                                 "set_text",
                                                 "is_enabled",
                                                 "set_enabled",
                                                 "set_accelerator",
                                                 "set_as_windows_menu_for_nsapp",
                                                 "set_as_help_menu_for_nsapp",
                                                 "is_checked",
                                                 "set_checked",
                                                 "set_icon"}));
  cat["core:path"] = command_manifest(
      {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
      allow_all(
          {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}));
  cat["core:resources"] = command_manifest({"close"}, {"allow-close"});
  // All tray commands are defaults too; the second list differs from the first only in its order.
  cat["core:tray"] = command_manifest(
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
       "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
      allow_all({"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
                 "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}));
  // The defaults list webviews, read position and size, and toggle the developer tools. Creating a
  // webview window is not among them, which is why the application's capability names that
  // permission separately.
  cat["core:webview"] = command_manifest(
      {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
       "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
       "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
       "webview_hide", "webview_position", "webview_show", "webview_size"},
      {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"});
  // The defaults are the queries plus internal_toggle_maximize. Commands that change a window
  // otherwise, such as create, close and set_focus, stay refused until a capability names them, as
  // the application's does for these three.
  cat["core:window"] = command_manifest({"available_monitors",
                                         "center",
                                         "close",
                                         "create",
                                         "current_monitor",
                                         "cursor_position",
                                         "destroy",
                                         "get_all_windows",
                                         "hide",
                                         "inner_position",
                                         "inner_size",
                                         "internal_toggle_maximize",
                                         "is_always_on_top",
                                         "is_closable",
                                         "is_decorated",
                                         "is_enabled",
                                         "is_focused",
                                         "is_fullscreen",
                                         "is_maximizable",
                                         "is_maximized",
                                         "is_minimizable",
                                         "is_minimized",
                                         "is_resizable",
                                         "is_visible",
                                         "maximize",
                                         "minimize",
                                         "monitor_from_point",
                                         "outer_position",
                                         "outer_size",
                                         "primary_monitor",
                                         "request_user_attention",
                                         "scale_factor",
                                         "set_always_on_bottom",
                                         "set_always_on_top",
                                         "set_background_color",
                                         "set_badge_count",
                                         "set_badge_label",
                                         "set_closable",
                                         "set_content_protected",
                                         "set_cursor_grab",
                                         "set_cursor_icon",
                                         "set_cursor_position",
                                         "set_cursor_visible",
                                         "set_decorations",
                                         "set_effects",
                                         "set_enabled",
                                         "set_focus",
                                         "set_focusable",
                                         "set_fullscreen",
                                         "set_icon",
                                         "set_ignore_cursor_events",
                                         "set_max_size",
                                         "set_maximizable",
                                         "set_min_size",
                                         "set_minimizable",
                                         "set_overlay_icon",
                                         "set_position",
                                         "set_progress_bar",
                                         "set_resizable",
                                         "set_shadow",
                                         "set_simple_fullscreen",
                                         "set_size",
                                         "set_size_constraints",
                                         "set_skip_taskbar",
                                         "set_theme",
                                         "set_title",
                                         "set_title_bar_style",
                                         "set_visible_on_all_workspaces",
                                         "show",
                                         "start_dragging",
                                         "start_resize_dragging",
                                         "theme",
                                         "title",
                                         "toggle_maximize",
                                         "unmaximize",
                                         "unminimize"},
                                        allow_all({"get_all_windows",    "scale_factor",
                                                   "inner_position",     "outer_position",
                                                   "inner_size",         "outer_size",
                                                   "is_fullscreen",      "is_minimized",
                                                   "is_maximized",       "is_focused",
                                                   "is_decorated",       "is_resizable",
                                                   "is_maximizable",     "is_minimizable",
                                                   "is_closable",        "is_visible",
                                                   "is_enabled",         "title",
                                                   "current_monitor",    "primary_monitor",
                                                   "monitor_from_point", "available_monitors",
                                                   "cursor_position",    "theme",
                                                   "is_always_on_top",   "internal_toggle_maximize"}));
  cat["dialog"] = command_manifest({"ask", "confirm", "message", "open", "save"},
                                   {"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"});
  add_fs(cat);
  cat["log"] = command_manifest({"log"}, {"allow-log"});
  return cat;
}

// One capability serves all five windows, so a permission added here reaches each of them. The
// labels are read as glob patterns but hold no wildcard, so they match exactly. Some entries
// repeat a default, such as dialog:allow-save; that only adds a second grant for the same command,
// and the check stops at the first that matches.
Capability application_capability() {
  return {{"main", "settings", "import", "export", "history-detail"},
          {"core:default", "core:window:allow-create", "core:window:allow-close", "core:window:allow-set-focus",
           "core:webview:allow-create-webview-window", "core:event:allow-emit", "core:event:allow-listen",
           "dialog:default", "dialog:allow-save", "fs:default", "fs:allow-read-text-file"}};
}

// The form under which AccessAuthority::check looks a command up: core:window and create give
// plugin:window|create, fs and read give plugin:fs|read. Because the core: prefix is dropped, a
// plugin named like a core namespace would share its keys.
std::string command_key(std::string_view ns, std::string_view command) {
  if (ns.substr(0, 5) == "core:") ns.remove_prefix(5);
  return "plugin:" + std::string(ns) + "|" + std::string(command);
}

// The reverse of command_key for the plugin part: plugin:window|create gives window. A key without
// the prefix or without the bar gives an empty view. The result points into the key, so it must
// not outlive the key's text.
std::string_view plugin_of(std::string_view key) {
  if (key.substr(0, 7) != "plugin:") return {};
  key.remove_prefix(7);
  auto bar = key.find('|');
  return bar == std::string_view::npos ? std::string_view{} : key.substr(0, bar);
}

// ---- glob patterns ----

GlobPattern GlobPattern::compile(std::string_view text) {
  // Turns the text into tokens once, so matching need not parse again. A malformed pattern throws
  // here, while the capability is being resolved, and not at the first request.
  GlobPattern p;
  p.text_ = std::string(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '*') {
      p.tokens_.push_back({Token::Star, 0, false, {}});
    } else if (c == '?') {
      p.tokens_.push_back({Token::Any, 0, false, {}});
    } else if (c == '\\') {
      // The character after a backslash is taken literally, so \* matches a star. A backslash at
      // the very end has nothing to escape and is an error.
      if (i + 1 >= text.size()) throw AccessError("invalid window pattern `" + p.text_ + "`: trailing escape");
      p.tokens_.push_back({Token::Literal, text[++i], false, {}});
    } else if (c == '[') {
      // The members are kept as pairs of first and last character, a single character being a
      // range of one: [a-cx] is stored as "acxx".
      Token t{Token::Class, 0, false, {}};
      std::size_t j = i + 1;
      if (j < text.size() && (text[j] == '!' || text[j] == '^')) {
        t.negated = true;
        ++j;
      }
      bool closed = false;
      // A closing bracket in first place is a member and does not end the class: []a] matches ] or
      // a. It follows that [] and [!] count as unterminated.
      bool first = true;
      for (; j < text.size(); ++j) {
        if (text[j] == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        char lo = text[j], hi = lo;
        // A dash makes a range only between two members. In [a-] it stands before the closing
        // bracket, so the class holds a and the dash itself. A backslash has no special meaning
        // inside a class.
        if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
          hi = text[j + 2];
          j += 2;
          if (hi < lo) throw AccessError("invalid window pattern `" + p.text_ + "`: reversed range");
        }
        t.set += lo;
        t.set += hi;
      }
      if (!closed) throw AccessError("invalid window pattern `" + p.text_ + "`: unterminated [");
      p.tokens_.push_back(std::move(t));
      // Leaves i on the closing bracket; the loop's own increment then steps past it.
      i = j;
    } else {
      p.tokens_.push_back({Token::Literal, c, false, {}});
    }
  }
  return p;
}

// Matches the tokens from ti on against the bytes from si on, and both must end together. It works
// on bytes, so ? takes one byte and a character of several UTF-8 bytes needs as many.
bool GlobPattern::match_from(const std::vector<Token>& t, std::size_t ti, std::string_view s, std::size_t si) {
  for (; ti < t.size(); ++ti) {
    const Token& tok = t[ti];
    switch (tok.kind) {
      case Token::Star:
        // Tries each length the star can take, starting with none. The last try, at k equal to the
        // size, lets a star match nothing at the end: main* matches "main" with k = 4.
        for (std::size_t k = si; k <= s.size(); ++k) {
          if (match_from(t, ti + 1, s, k)) return true;
        }
        // The recursive call has already tried all the remaining tokens, so nothing is left for
        // this loop to go on with.
        return false;
      case Token::Any:
        if (si >= s.size()) return false;
        ++si;
        break;
      case Token::Literal:
        if (si >= s.size() || s[si] != tok.ch) return false;
        ++si;
        break;
      case Token::Class: {
        // A negated class still has to consume a byte, so [!a] does not match at the end of the
        // text.
        if (si >= s.size()) return false;
        bool in = false;
        // Steps through the pairs of first and last character stored by compile; both ends are
        // included.
        for (std::size_t k = 0; k + 1 < tok.set.size(); k += 2) {
          if (s[si] >= tok.set[k] && s[si] <= tok.set[k + 1]) in = true;
        }
        // Fails when a plain class does not contain the byte or a negated one does. For [!a]
        // against b, in is false and negated is true, so matching goes on.
        if (in == tok.negated) return false;
        ++si;
        break;
      }
    }
  }
  // Left-over text is a mismatch: the pattern main does not match "main2".
  return si == s.size();
}

bool GlobPattern::matches(std::string_view label) const { return match_from(tokens_, 0, label, 0); }

// ---- resolution ----

AccessTable resolve_capability(const Catalogue& catalogue, const Capability& capability) {
  // Flattens the capability into tables keyed by command, so that a check needs no knowledge of
  // sets or namespaces. An unknown name throws and no table is returned, so a misspelt permission
  // cannot go unnoticed.
  AccessTable table;
  Strings windows = capability.windows;
  // Sorted on a copy, so the order of the patterns in a grant does not depend on the order in the
  // capability.
  std::sort(windows.begin(), windows.end());

  // Each grant gets its own compiled patterns, for all windows of the capability. The webview
  // patterns and the origin keep the initial values of CommandGrant.
  auto make_grant = [&] {
    CommandGrant g;
    for (const auto& w : windows) g.window_patterns.push_back(GlobPattern::compile(w));
    return g;
  };

  // Expands a full name ("ns:id") into plain permissions, depth first, in
  // the stored order of each set.
  std::function<void(const std::string&, const std::string&, int)> expand;
  // Declared as a std::function first so that the lambda can call itself by reference.
  expand = [&](const std::string& ns, const std::string& id, int depth) {
    // Stops sets that contain each other, which would otherwise recurse without end; plain nesting
    // may go 16 levels below the capability.
    if (depth > 16) throw AccessError("permission sets nest too deeply at `" + ns + ":" + id + "`");
    auto mit = catalogue.find(ns);
    if (mit == catalogue.end()) throw AccessError("unknown permission namespace `" + ns + "`");
    const PermissionManifest& m = mit->second;
    const PermissionSet* set = nullptr;
    // The id default is taken before any lookup, so a permission or set stored under that name
    // would not be reached. After it permissions win over sets.
    if (id == "default") {
      set = &m.default_set;
    } else if (auto pit = m.permissions.find(id); pit != m.permissions.end()) {
      const Permission& p = pit->second;
      // plugin_of returns a view into the temporary key, so the text is copied before the
      // statement ends.
      const std::string plugin = std::string(plugin_of(command_key(ns, "")));
      // Grants pile up under a command instead of replacing each other. For example,
      // core:window:allow-create adds one to plugin:window|create.
      for (const auto& c : p.allowed) table.allowed[command_key(ns, c)].push_back(make_grant());
      for (const auto& c : p.denied) table.denied[command_key(ns, c)].push_back(make_grant());
      // Only a permission without commands adds to the global scope. A scope on a permission that
      // also names commands would not be carried over; the catalogue above has none of that kind.
      if (p.allowed.empty() && p.denied.empty()) {
        // Creates the entry even when there is nothing to add. Through deny-default, fs:default
        // thus leaves fs with empty lists rather than with no entry.
        ScopeLists& lists = table.global_scopes[plugin];
        if (p.scope_allow) lists.allow.insert(lists.allow.end(), p.scope_allow->begin(), p.scope_allow->end());
        if (p.scope_deny) lists.deny.insert(lists.deny.end(), p.scope_deny->begin(), p.scope_deny->end());
      }
      return;
    } else if (auto sit = m.sets.find(id); sit != m.sets.end()) {
      set = &sit->second;
    } else {
      throw AccessError("unknown permission `" + ns + ":" + id + "`");
    }
    for (const auto& member : set->members) {
      // A member without a colon belongs to the namespace of its set; one with a colon names its
      // own namespace, as the members of core's default set do.
      auto colon = member.rfind(':');
      if (colon == std::string::npos) {
        expand(ns, member, depth + 1);
      } else {
        expand(member.substr(0, colon), member.substr(colon + 1), depth + 1);
      }
    }
  };

  for (const auto& name : capability.permissions) {
    auto colon = name.rfind(':');
    // A capability stands outside any namespace, so a bare id, allowed inside a set, has nothing
    // to refer to here.
    if (colon == std::string::npos) throw AccessError("permission `" + name + "` names no namespace");
    expand(name.substr(0, colon), name.substr(colon + 1), 0);
  }
  // Every key written above starts with "plugin:", so the table holds no grants for the
  // application's own commands.
  table.app_commands_governed = false;
  return table;
}

// Answers nullopt when the request may go on, else the text of the refusal. Denials are looked at
// first, so one that matches wins over any number of grants.
std::optional<std::string> AccessAuthority::check(const AccessRequest& r) const {
  auto grant_matches = [&](const CommandGrant& g) {
    // The origin must be equal, so a grant for local pages never serves a remote one.
    if (g.local_origin != r.local_origin) return false;
    // Either a window or a webview pattern is enough. A grant with neither matches nothing.
    for (const auto& p : g.window_patterns) {
      if (p.matches(r.window)) return true;
    }
    for (const auto& p : g.webview_patterns) {
      if (p.matches(r.webview)) return true;
    }
    return false;
  };
  if (auto d = table_.denied.find(std::string(r.command)); d != table_.denied.end()) {
    for (const auto& g : d->second) {
      if (grant_matches(g)) return std::string(r.command) + " denied on window `" + std::string(r.window) + "`";
    }
  }
  auto it = table_.allowed.find(std::string(r.command));
  // A command that nobody listed is refused. It gets its own text, which tells a missing
  // permission apart from one granted to other windows only.
  if (it == table_.allowed.end()) {
    return std::string(r.command) + " not allowed: the command is not granted to any window";
  }
  for (const auto& g : it->second) {
    if (grant_matches(g)) return std::nullopt;
  }
  return std::string(r.command) + " not allowed on window `" + std::string(r.window) + "`" +
         (r.local_origin ? "" : " from a remote page");
}

// Null means that no scope permission was expanded for the plugin, which differs from an entry
// with empty lists. The pointer leads into this object's table and must not outlive it.
const ScopeLists* AccessAuthority::global_scope(std::string_view plugin) const {
  auto it = table_.global_scopes.find(std::string(plugin));
  return it == table_.global_scopes.end() ? nullptr : &it->second;
}

}  // namespace tw::shell
