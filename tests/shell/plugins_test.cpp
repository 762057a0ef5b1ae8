// The plugin commands over a recording window host: access checks by window,
// event delivery only to listening windows with the sender's label, window
// requests limited to our labels and routes, the file-system plugin with
// empty scopes, dialogs handed to the host.
#include <gtest/gtest.h>

#include "shell/bridge_script.hpp"
#include "shell/context.hpp"
#include "shell/plugins.hpp"

namespace tw::shell {
namespace {

// Stands in for the real windows so that the plugin commands can be tested without any. A test
// sends a command through the fixture's call, or to PluginRouter directly; the router checks the
// calling window's access and turns permitted work into calls on this host, which records them.
// Tests then compare the answer with the record, and an empty record shows that a refused command
// got no further. In the host's calls that return an optional string, no value means success and a
// string is the error.
class RecordingHost : public WindowHost {
 public:
  std::vector<std::string> labels = {"main"};
  std::vector<WindowOptions> created;
  std::vector<std::pair<std::vector<std::string>, std::string>> delivered;
  std::vector<DialogRequest> dialogs;
  std::function<void(Answer)> pending_dialog;

  std::vector<std::string> window_labels() override { return labels; }
  std::optional<std::string> create_window(const WindowOptions& o) override {
    for (const auto& l : labels) {
      if (l == o.label) return "a window with label `" + o.label + "` already exists";
    }
    labels.push_back(o.label);
    created.push_back(o);
    return std::nullopt;
  }
  std::optional<std::string> focus_window(const std::string&) override { return std::nullopt; }
  std::optional<std::string> close_window(const std::string& l) override {
    auto it = std::find(labels.begin(), labels.end(), l);
    if (it == labels.end()) return "window not found: `" + l + "`";
    labels.erase(it);
    return std::nullopt;
  }
  std::optional<std::string> window_title(const std::string&, std::string& t) override {
    t = "Tarnwick";
    return std::nullopt;
  }
  void show_dialog(const DialogRequest& r, std::function<void(Answer)> reply) override {
    dialogs.push_back(r);
    pending_dialog = std::move(reply);
  }
  void deliver(const std::vector<std::string>& l, const std::string& envelope) override {
    delivered.emplace_back(l, envelope);
  }
  std::string engine_version() override { return "test"; }
};

// GoogleTest builds a new fixture for each test, so listeners, windows and records never carry
// over from one test to the next.
class Plugins : public ::testing::Test {
 protected:
  Plugins()
      : context_(generate_context()), router_(context_.authority, host_, "Tarnwick", "0.5.1", "com.tarnwick.app") {}

  // Only for commands that answer before handle returns. The reply writes to locals of this
  // function, so a dialog left open must not go through here: its answer would arrive after they
  // are gone. The dialog test calls handle itself for that reason.
  Answer call(const std::string& window, const std::string& command, JsonValue args = JsonValue::object()) {
    // If no reply comes, ok stays false, just as for a refusal; the text is what tells the two
    // apart.
    Answer got{false, "(no answer)"};
    int replies = 0;
    router_.handle({command, std::move(args), window, true}, [&](Answer a) {
      got = std::move(a);
      ++replies;
    });
    // None is allowed as well as one, but a second reply would overwrite the first unnoticed
    // without this check.
    EXPECT_LE(replies, 1);
    return got;
  }

  // Members are built in the order they are declared, and router_ is built from the other two, so
  // it has to stay last.
  Context context_;
  RecordingHost host_;
  PluginRouter router_;
};

TEST_F(Plugins, HistoryWindowMayInvokeNoPluginCommand) {
  for (const char* cmd : {"plugin:event|listen", "plugin:event|emit", "plugin:window|get_all_windows",
                          "plugin:window|close", "plugin:dialog|open", "plugin:webview|create_webview_window"}) {
    // All commands get the same event argument, even those for dialogs and windows. The "not
    // allowed" text below shows that the refusal is about access and not about unsuitable
    // arguments.
    Answer a = call("history", cmd, {{"event", "tw-theme-update"}});
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_NE(a.text.find("not allowed"), std::string::npos) << a.text;
  }
  EXPECT_TRUE(host_.dialogs.empty());
  EXPECT_TRUE(host_.created.empty());
}

TEST_F(Plugins, EventsReachOnlyListeningWindowsWithTheSendersLabel) {
  // The host lists only main as open, yet settings can listen: the router goes by the label in the
  // request, not by the list of open windows.
  Answer id = call("settings", "plugin:event|listen", {{"event", "tw-theme-update"}});
  ASSERT_TRUE(id.ok) << id.text;
  call("history", "plugin:event|listen", {{"event", "tw-theme-update"}});  // refused, so never a target
  ASSERT_TRUE(call("main", "plugin:event|emit", {{"event", "tw-theme-update"}, {"payload", "light"}}).ok);
  // Main emits but does not listen, so one delivery naming settings alone shows that the sender is
  // not added to the targets.
  ASSERT_EQ(host_.delivered.size(), 1u);
  EXPECT_EQ(host_.delivered[0].first, std::vector<std::string>{"settings"});
  EXPECT_EQ(host_.delivered[0].second, R"({"event":"tw-theme-update","payload":"light","windowLabel":"main"})");

  // Events of the back end carry no sender.
  router_.emit("import-progress", R"({"current":1})", std::nullopt);
  EXPECT_EQ(host_.delivered.size(), 1u);  // nobody listens for it
  call("import", "plugin:event|listen", {{"event", "import-progress"}});
  router_.emit("import-progress", R"({"current":1})", std::nullopt);
  ASSERT_EQ(host_.delivered.size(), 2u);
  // The payload is passed as JSON text and lands in the envelope as an object, not as a quoted
  // string. The missing sender becomes a plain null.
  EXPECT_EQ(host_.delivered[1].second, R"({"event":"import-progress","payload":{"current":1},"windowLabel":null})");
}

TEST_F(Plugins, UnlistenRemovesOnlyTheCallersOwnListener) {
  Answer id = call("settings", "plugin:event|listen", {{"event", "tw-x"}});
  // The answer to listen is the listener's number as text, which unlisten wants back as eventId.
  std::uint64_t n = std::stoull(id.text);
  // Main gives the right number for a listener it does not own. The answer is still ok, so only
  // the target list shows that nothing was removed.
  EXPECT_TRUE(call("main", "plugin:event|unlisten", {{"event", "tw-x"}, {"eventId", n}}).ok);
  EXPECT_EQ(router_.events().targets("tw-x"), std::vector<std::string>{"settings"});
  EXPECT_TRUE(call("settings", "plugin:event|unlisten", {{"event", "tw-x"}, {"eventId", n}}).ok);
  EXPECT_TRUE(router_.events().targets("tw-x").empty());
}

// Both windows listen for the event, so a plain emit would reach the two of them; only the target
// may get this one.
TEST_F(Plugins, EmitToReachesTheTargetAlone) {
  call("main", "plugin:event|listen", {{"event", "tw-history-detail-update"}});
  call("history-detail", "plugin:event|listen", {{"event", "tw-history-detail-update"}});
  ASSERT_TRUE(call("main", "plugin:event|emit_to",
                   {{"target", "history-detail"}, {"event", "tw-history-detail-update"}, {"payload", 1}})
                  .ok);
  ASSERT_EQ(host_.delivered.size(), 1u);
  EXPECT_EQ(host_.delivered[0].first, std::vector<std::string>{"history-detail"});
}

TEST_F(Plugins, BadEventNamesAreRefused) {
  for (const char* name : {"", "a b", "tw<script>", "x\"y"}) {
    Answer a = call("main", "plugin:event|emit", {{"event", name}});
    EXPECT_FALSE(a.ok) << name;
  }
  EXPECT_TRUE(host_.delivered.empty());
}

TEST_F(Plugins, WebviewWindowsOnlyWithOurLabelsAndRoutes) {
  Answer ok = call("main", "plugin:webview|create_webview_window",
                   {{"options",
                     {{"label", "history-detail"},
                      {"url", "/history-detail"},
                      {"title", "Query History Detail"},
                      {"width", 600},
                      {"height", 700}}}});
  // This window must exist before the table runs, because the first row expects to collide with
  // it.
  ASSERT_TRUE(ok.ok) << ok.text;
  ASSERT_EQ(host_.created.size(), 1u);
  EXPECT_EQ(host_.created[0].width, 600);
  EXPECT_EQ(host_.created[0].title, "Query History Detail");

  struct Case {
    JsonValue options;
    const char* error;
  };
  // The first row has a good label and route and fails only at the host, which already holds that
  // label. The others are refused for what they ask: labels match by exact case, so Main is
  // unknown, and //example.com/import is no route although it starts with a slash, as a browser
  // would read it as another host.
  const Case cases[] = {
      {{{"label", "history-detail"}, {"url", "/history-detail"}}, "already exists"},
      {{{"label", "evil"}, {"url", "/"}}, "not one of this application's windows"},
      {{{"label", "Main"}, {"url", "/"}}, "not one of this application's windows"},
      {{{"label", "import"}, {"url", "https://example.com/"}}, "not a route"},
      {{{"label", "import"}, {"url", "//example.com/import"}}, "not a route"},
      {{{"label", "import"}, {"url", "/../etc/passwd"}}, "not a route"},
      {{{"label", "import"}, {"url", "/import?x=<script>"}}, "not a route"},
      {{{"label", "import"}, {"url", "/import"}, {"width", "wide"}}, "expected a number"},
      {{{"url", "/import"}}, "needs a label"},
  };
  for (const auto& c : cases) {
    Answer a = call("main", "plugin:webview|create_webview_window", {{"options", c.options}});
    EXPECT_FALSE(a.ok) << c.options.dump();
    EXPECT_NE(a.text.find(c.error), std::string::npos) << a.text;
  }
  // Still only the window made at the start, so none of the refused rows reached the point of
  // creating one.
  EXPECT_EQ(host_.created.size(), 1u);
}

// Two refusals at different stages. Main holds the right to these commands, but with empty scopes
// no path is permitted, hence "forbidden path".
TEST_F(Plugins, FileSystemWithEmptyScopesRefusesEveryPath) {
  for (const char* cmd : {"plugin:fs|read_text_file", "plugin:fs|exists", "plugin:fs|read_dir", "plugin:fs|mkdir"}) {
    Answer a = call("main", cmd, {{"path", "/etc/hostname"}});
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_NE(a.text.find("forbidden path"), std::string::npos) << a.text;
  }
  // Writing is not granted to main at all, so it fails with "not allowed", the access error and
  // not the path one.
  EXPECT_NE(call("main", "plugin:fs|write_text_file", {{"path", "/tmp/x"}}).text.find("not allowed"),
            std::string::npos);
}

TEST_F(Plugins, GrantedButUnbuiltCommandsSayNotSupported) {
  Answer a = call("main", "plugin:menu|new");
  EXPECT_FALSE(a.ok);
  // Not "not allowed": main passes the access check, and the command is turned down only
  // afterwards.
  EXPECT_NE(a.text.find("not supported"), std::string::npos);
  // Answers are JSON text, so a string comes with its quotes: five characters of version make
  // seven here.
  EXPECT_EQ(call("main", "plugin:app|version").text, "\"0.5.1\"");
  EXPECT_EQ(call("main", "plugin:window|get_all_windows").text, "[\"main\"]");
}

TEST_F(Plugins, DialogsGoToTheHostWithTheCallersLabel) {
  bool answered = false;
  // The reply is kept by the host and runs later, so it captures a local of this test, which is
  // still alive when the dialog is answered.
  router_.handle(
      {"plugin:dialog|open",
       {{"options",
         {{"title", "Pick"}, {"directory", true}, {"filters", {{{"name", "CSV"}, {"extensions", {"csv"}}}}}}}},
       "import",
       true},
      [&](Answer a) {
        answered = true;
        EXPECT_EQ(a.text, "\"/tmp/a.csv\"");
      });
  ASSERT_EQ(host_.dialogs.size(), 1u);
  EXPECT_FALSE(answered);  // the answer comes when the user has chosen
  EXPECT_EQ(host_.dialogs[0].parent, "import");
  EXPECT_TRUE(host_.dialogs[0].directory);
  ASSERT_EQ(host_.dialogs[0].filters.size(), 1u);
  EXPECT_EQ(host_.dialogs[0].filters[0].extensions, std::vector<std::string>{"csv"});
  // Plays the user's choice by running the reply that the host kept. The text must reach the
  // caller unchanged.
  host_.pending_dialog({true, "\"/tmp/a.csv\""});
  EXPECT_TRUE(answered);
  // Filters must be a list of objects; a bare string is refused.
  EXPECT_FALSE(call("import", "plugin:dialog|open", {{"options", {{"filters", "csv"}}}}).ok);
}

TEST(Routes, KnownLabelsAndRoutes) {
  for (const char* l : {"main", "settings", "import", "export", "history", "history-detail"}) {
    EXPECT_TRUE(is_known_label(l)) << l;
  }
  for (const char* l : {"", "Main", "history-detail2", "devtools"}) EXPECT_FALSE(is_known_label(l)) << l;
  // A query may follow a route, and escaped characters such as %2C are accepted in it.
  for (const char* u : {"/", "index.html", "/settings?window=true", "/history-detail", "/export?tables=a%2Cb"}) {
    EXPECT_TRUE(is_app_route(u)) << u;
  }
  // A trailing slash makes a different, unknown route, and a raw space in the query is refused, as
  // is anything with a scheme.
  for (const char* u :
       {"", "http://x/", "/settings/", "//x", "/settings?a b", "javascript:alert(1)", "tarnwick://localhost/"}) {
    EXPECT_FALSE(is_app_route(u)) << u;
  }
}

TEST(BridgeScript, LabelAndTokenAreJsonQuoted) {
  std::string s = webkit_bridge_script("history-detail");
  EXPECT_NE(s.find("var LABEL = \"history-detail\";"), std::string::npos);
  EXPECT_NE(s.find("messageHandlers.tarnwick"), std::string::npos);
  // The quote inside the token must come out escaped, or it would end the script's string early. A
  // missing label has to become the bare word null, not a quoted one.
  std::string h = http_bridge_script(std::nullopt, "ab\"cd");
  EXPECT_NE(h.find("var TOKEN = \"ab\\\"cd\";"), std::string::npos);
  EXPECT_NE(h.find("var explicitLabel = null;"), std::string::npos);
}

// Only the loopback transport hands an answer over in pieces; the page falls
// back to the one answer string where the method is absent.
TEST(BridgeScript, OnlyTheHttpTransportOffersAnswersInPieces) {
  // Absence matters here as much as presence does below, because the page picks its way of reading
  // answers by whether this method exists.
  EXPECT_EQ(webkit_bridge_script("main").find("invokePieces"), std::string::npos);
  std::string h = http_bridge_script(std::nullopt, "t");
  EXPECT_NE(h.find("api.invokePieces = function"), std::string::npos);
  EXPECT_NE(h.find("r.body.getReader()"), std::string::npos);
}

}  // namespace
}  // namespace tw::shell
