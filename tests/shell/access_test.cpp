// The permission catalogue, the resolved access tables and the checks of
// plugin invocations by window label.
#include <gtest/gtest.h>

#include <set>

#include "shell/access.hpp"

namespace tw::shell {
namespace {

// Kept in alphabetical order, because the grants' patterns are compared with this list as a
// sequence and not as a set.
const std::vector<std::string> kCoveredWindows = {"export", "history-detail", "import", "main", "settings"};

// Drops the grants and keeps the command keys, so that two tables can be compared by what they
// allow, whatever number of grants stands behind a key.
std::set<std::string> keys_of(const AccessTable& t) {
  std::set<std::string> out;
  for (const auto& [k, g] : t.allowed) out.insert(k);
  return out;
}

// Resolves the given permissions for the single window "main" against a fresh catalogue, so a test
// sees the effect of those permissions and of nothing else.
AccessTable resolve(std::vector<std::string> permissions) {
  return resolve_capability(build_catalogue(), {{"main"}, std::move(permissions)});
}

TEST(PermissionCatalogue, HoldsThirteenNamespacesAndTheCountedPermissions) {
  Catalogue cat = build_catalogue();
  std::vector<std::string> keys;
  std::size_t permissions = 0, sets = 0;
  for (const auto& [k, m] : cat) {
    keys.push_back(k);
    permissions += m.permissions.size();
    sets += m.sets.size();
    EXPECT_EQ(m.default_set.identifier, "default");
    // Since every other namespace must have no sets, the 151 sets counted below all belong to fs.
    if (k != "fs") {
      EXPECT_TRUE(m.sets.empty()) << k;
    }
  }
  // Compared as a sequence, so the catalogue has to yield its namespaces in this order as well as
  // hold exactly these names.
  EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                            "core:resources", "core:tray", "core:webview", "core:window", "dialog",
                                            "fs", "log"}));
  EXPECT_EQ(permissions, 466u);
  EXPECT_EQ(sets, 151u);
  EXPECT_TRUE(cat["core"].permissions.empty());
  // The core namespace has no permissions of its own, and its default set has nine members, the
  // same number as the core: namespaces listed above, from core:app to core:window.
  EXPECT_EQ(cat["core"].default_set.members.size(), 9u);
}

TEST(PermissionCatalogue, FsExceptionsAndEmptyDenySets) {
  Catalogue cat = build_catalogue();
  auto& fs = cat["fs"];
  // One permission can open several commands. Reading by lines needs the call that fetches the
  // next line, and writing a file needs open and write besides write_file; without them the named
  // command could be started but not carried through.
  EXPECT_EQ(fs.permissions["allow-read-text-file-lines"].allowed,
            (std::vector<std::string>{"read_text_file_lines", "read_text_file_lines_next"}));
  EXPECT_EQ(fs.permissions["allow-write-file"].allowed, (std::vector<std::string>{"write_file", "open", "write"}));
  for (const char* id : {"deny-webview-data-linux", "deny-webview-data-windows", "scope"}) {
    EXPECT_TRUE(fs.permissions[id].allowed.empty()) << id;
    EXPECT_TRUE(fs.permissions[id].denied.empty()) << id;
    EXPECT_FALSE(fs.permissions[id].scope_allow.has_value()) << id;
  }
  // The scope is optional, so its presence is asserted before it is dereferenced for the sizes and
  // paths below.
  ASSERT_TRUE(fs.permissions["scope-app-recursive"].scope_allow);
  EXPECT_EQ(fs.permissions["scope-app-recursive"].scope_allow->size(), 10u);
  EXPECT_EQ(fs.permissions["scope-app-index"].scope_allow->size(), 5u);
  EXPECT_EQ((*fs.permissions["scope-app"].scope_allow)[1]["path"], "$APPCONFIG/*");
}

TEST(ResolveCapability, FsDefaultGivesSevenCommandsAndAnEmptyGlobalScope) {
  AccessTable t = resolve({"fs:default"});
  EXPECT_EQ(keys_of(t),
            (std::set<std::string>{"plugin:fs|exists", "plugin:fs|mkdir", "plugin:fs|read_dir", "plugin:fs|read_file",
                                   "plugin:fs|read_text_file", "plugin:fs|read_text_file_lines",
                                   "plugin:fs|read_text_file_lines_next"}));
  // A namespace gets its global scope entry even when its permissions bring no paths: fs is
  // present here with both lists empty, which differs from having no entry.
  ASSERT_EQ(t.global_scopes.size(), 1u);
  EXPECT_TRUE(t.global_scopes["fs"].allow.empty());
  EXPECT_TRUE(t.global_scopes["fs"].deny.empty());
  EXPECT_TRUE(t.denied.empty());
}

TEST(ResolveCapability, AppdataReadGivesReadAllAndItsScope) {
  // This set brings commands and paths together: 14 commands, twice the seven of fs:default, and a
  // scope of two entries, the directory itself and the pattern for what lies in it. The order of
  // the two entries is checked too.
  AccessTable t = resolve({"fs:allow-appdata-read"});
  EXPECT_EQ(t.allowed.size(), 14u);
  EXPECT_TRUE(t.allowed.count("plugin:fs|watch"));
  ASSERT_EQ(t.global_scopes["fs"].allow.size(), 2u);
  EXPECT_EQ(t.global_scopes["fs"].allow[0]["path"], "$APPDATA");
  EXPECT_EQ(t.global_scopes["fs"].allow[1]["path"], "$APPDATA/*");
}

TEST(ResolveCapability, WindowDefaultAllowsOnlyQueries) {
  AccessTable t = resolve({"core:window:default"});
  // The application's table further down lists 29 window commands, among them the three refused
  // here, which leaves the same 26.
  EXPECT_EQ(t.allowed.size(), 26u);
  for (const char* c : {"plugin:window|create", "plugin:window|close", "plugin:window|set_focus"}) {
    EXPECT_FALSE(t.allowed.count(c)) << c;
  }
}

// Resolving stops with an exception instead of skipping what it cannot read. The four inputs fail
// for different reasons: an unknown permission in a known namespace, an unknown namespace, a name
// without a colon, and a window pattern with an unclosed bracket. The last one uses a valid
// permission, so the pattern alone must cause the failure.
TEST(ResolveCapability, UnknownNamesAndBadPatternsFail) {
  Catalogue cat = build_catalogue();
  EXPECT_THROW(resolve_capability(cat, {{"main"}, {"core:window:allow-fly"}}), AccessError);
  EXPECT_THROW(resolve_capability(cat, {{"main"}, {"nope:default"}}), AccessError);
  EXPECT_THROW(resolve_capability(cat, {{"main"}, {"nocolon"}}), AccessError);
  EXPECT_THROW(resolve_capability(cat, {{"[main"}, {"log:default"}}), AccessError);
}

// Holds the authority built from the application's own capability, so the tests below check the
// real grants and not a made-up table. A change to application_capability has to be matched in
// their expected lists.
class ApplicationTables : public ::testing::Test {
 protected:
  ApplicationTables()
      : authority_(build_catalogue(), resolve_capability(build_catalogue(), application_capability())) {}
  AccessAuthority authority_;
};

TEST_F(ApplicationTables, AllowedKeysAreExactlyTheGrantedCommands) {
  std::set<std::string> expected;
  // The keys are spelled out here instead of being made with command_key, so a change in the key
  // format fails this test too. The plugin name is given without its core: prefix.
  auto add = [&](const std::string& plugin, std::vector<std::string> cmds) {
    for (const auto& c : cmds) expected.insert("plugin:" + plugin + "|" + c);
  };
  add("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"});
  add("dialog", {"ask", "confirm", "message", "open", "save"});
  add("event", {"emit", "emit_to", "listen", "unlisten"});
  add("fs", {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
             "read_text_file_lines_next"});
  add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  // The menu is granted whole: every command of its manifest, all 22.
  const Catalogue catalogue = build_catalogue();
  std::vector<std::string> menu;
  for (const auto& [id, p] : catalogue.at("core:menu").permissions) {
    menu.insert(menu.end(), p.allowed.begin(), p.allowed.end());
  }
  // Counted while still a vector, before the set drops duplicates: a command allowed by two menu
  // permissions would push the number above 22.
  EXPECT_EQ(menu.size(), 22u);
  add("menu", menu);
  add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  add("resources", {"close"});
  add("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
               "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  add("webview",
      {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  add("window", {"available_monitors",
                 "close",
                 "create",
                 "current_monitor",
                 "cursor_position",
                 "get_all_windows",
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
                 "monitor_from_point",
                 "outer_position",
                 "outer_size",
                 "primary_monitor",
                 "scale_factor",
                 "set_focus",
                 "theme",
                 "title"});
  // Equality of the two sets fails in both directions, for a command granted beyond the list and
  // for one that is missing from it.
  EXPECT_EQ(keys_of(authority_.table()), expected);
}

TEST_F(ApplicationTables, EveryGrantIsLocalWithTheFiveWindowsAndTwoGrantsOnlyWhereGrantedTwice) {
  // Grants for the same command are kept side by side and not merged. These four keys carry two
  // grants, every other key has exactly one.
  const std::set<std::string> twice = {"plugin:dialog|save", "plugin:event|emit", "plugin:event|listen",
                                       "plugin:fs|read_text_file"};
  for (const auto& [key, grants] : authority_.table().allowed) {
    EXPECT_EQ(grants.size(), twice.count(key) ? 2u : 1u) << key;
    for (const auto& g : grants) {
      EXPECT_TRUE(g.local_origin);
      // With no webview patterns and no scope reference, a grant here is decided by its window
      // patterns and the local origin.
      EXPECT_TRUE(g.webview_patterns.empty());
      EXPECT_FALSE(g.scope_ref);
      std::vector<std::string> labels;
      for (const auto& p : g.window_patterns) labels.push_back(p.text());
      EXPECT_EQ(labels, kCoveredWindows) << key;
    }
  }
  const AccessTable& t = authority_.table();
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.command_scopes.empty());
  ASSERT_EQ(t.global_scopes.size(), 1u);
  // global_scope hands back a pointer, so it is asserted to be non-null before the two lines below
  // look through it. The entry exists although it lists no paths.
  ASSERT_NE(authority_.global_scope("fs"), nullptr);
  EXPECT_TRUE(authority_.global_scope("fs")->allow.empty());
  EXPECT_TRUE(authority_.global_scope("fs")->deny.empty());
  EXPECT_FALSE(t.app_commands_governed);
}

TEST_F(ApplicationTables, ChecksByCommandAndWindow) {
  struct Case {
    const char* command;
    const char* window;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:event|listen", "main", true},
      {"plugin:event|emit", "settings", true},
      {"plugin:event|listen", "import", true},
      {"plugin:event|emit", "export", true},
      {"plugin:event|listen", "history-detail", true},
      {"plugin:dialog|open", "import", true},
      {"plugin:window|close", "import", true},
      {"plugin:dialog|save", "export", true},
      {"plugin:webview|create_webview_window", "main", true},
      {"plugin:window|set_focus", "main", true},
      {"plugin:fs|read_text_file", "main", true},
      {"plugin:webview|create_webview_window", "history-detail", true},
      // The history window is covered by no grant.
      {"plugin:event|listen", "history", false},
      {"plugin:event|emit", "history", false},
      {"plugin:event|unlisten", "history", false},
      {"plugin:window|close", "history", false},
      {"plugin:dialog|open", "history", false},
      // Commands outside the table, in every window.
      {"plugin:log|log", "main", false},
      {"plugin:log|log", "settings", false},
      {"plugin:window|set_title", "main", false},
      {"plugin:webview|create_webview", "main", false},
      {"plugin:fs|write_text_file", "main", false},
      // Labels are matched exactly.
      {"plugin:event|listen", "Main", false},
      {"plugin:event|listen", "main ", false},
      {"plugin:event|listen", "", false},
  };
  for (const auto& c : cases) {
    // The label is passed for both label fields, and the last value marks the request as local.
    // The result is a refusal message, or empty when the command is allowed, hence the negation in
    // the comparison.
    auto refused = authority_.check({c.command, c.window, c.window, true});
    EXPECT_EQ(!refused.has_value(), c.allowed) << c.command << " from " << c.window;
    if (refused) {
      // A refusal has to name the command, so that whoever reads the message can tell which call
      // was turned down.
      EXPECT_NE(refused->find(c.command), std::string::npos);
    }
  }
}

TEST_F(ApplicationTables, RemotePagesGetNothing) {
  // The same command and window pass in the cases above when the origin is local. Only that flag
  // differs here, and a returned value means refusal.
  EXPECT_TRUE(authority_.check({"plugin:event|listen", "main", "main", /*local_origin=*/false}));
}

TEST(GlobPattern, CompilesAndMatches) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  // The star also matches an empty run, so "*" covers the empty label, yet "history-*" still needs
  // the hyphen and leaves out "history". The question mark takes one character, brackets take one
  // from a list or range, "!" turns the list around, and a backslash makes the star literal. The
  // whole label has to match, as "mainx" against "main" shows.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "mainx", false},
      {"main", "Main", false},
      {"*", "", true},
      {"*", "history", true},
      {"history-*", "history-detail", true},
      {"history-*", "history", false},
      {"?ain", "main", true},
      {"[ms]ain", "sain", true},
      {"[!m]ain", "main", false},
      {"[a-c]x", "bx", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GlobPattern::compile(c.pattern).matches(c.label), c.match) << c.pattern << " ~ " << c.label;
  }
  // An unclosed bracket, a backslash with nothing after it and a range running backwards are
  // refused while compiling, before there is any label to match.
  for (const char* bad : {"[main", "main\\", "[z-a]"}) {
    EXPECT_THROW(GlobPattern::compile(bad), AccessError) << bad;
  }
}

TEST(CommandKey, DropsTheCorePrefix) {
  // The core: prefix belongs to permission names and not to invocations, so core:window becomes
  // plain window in the key.
  EXPECT_EQ(command_key("core:window", "close"), "plugin:window|close");
  EXPECT_EQ(command_key("dialog", "open"), "plugin:dialog|open");
  EXPECT_EQ(plugin_of("plugin:fs|read_file"), "fs");
  // A command without the plugin: form belongs to no plugin, and the answer is an empty name and
  // not an error.
  EXPECT_EQ(plugin_of("get_app_settings"), "");
}

}  // namespace
}  // namespace tw::shell
