// The shell's self-test, run only when TARNWICK_SHELL_SELFTEST=1 (the Xvfb
// smoke test sets it; normal runs never do). It drives the real windows
// through their pages: an invoke round trip, refused commands, event
// delivery (page to page and from a worker thread of the back end), a second
// window at a route with shared local storage and storage events in both
// directions, the "history" window refused every plugin command, the
// content-security policy and refused navigation. It prints one line
// "SELFTEST PASS" or "SELFTEST FAIL: …" followed by the JSON report, writes
// the file named by TARNWICK_SHELL_SELFTEST_READY (so the smoke test can take
// its screenshot), and ends the loop on SIGTERM or after
// TARNWICK_SHELL_SELFTEST_HOLD_MS (default 30000).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "shell/gtk_shell.hpp"

namespace tw::shell {

namespace {

using Next = std::function<void(const JsonValue&)>;

// Monotonic microseconds, set once in start_selftest before the first step. on_js_done subtracts
// it for the progress lines, so a difference of 2500000 prints as 2.5 s.
gint64 g_start_us = 0;

// Runs the test as a chain: each step sends a script to one window, and its callback checks the
// answer and starts the next step. Steps and callbacks run on the GTK main loop, so the members
// need no lock; the one worker thread touches only host_. Timers and callbacks hold a raw pointer
// to this object, so it must outlive them all.
class SelfTest {
 public:
  SelfTest(GtkShell& shell, ShellHost& host) : shell_(shell), host_(host) {}

  void start();

 private:
  void js(const std::string& label, const std::string& body, Next next);
  // A failed check is recorded but does not stop the chain, so one run can report several
  // failures. Passed checks go into the report too.
  void check(bool ok, const std::string& what) {
    report_["checks"].push_back({{"check", what}, {"ok", ok}});
    if (!ok) failures_.push_back(what);
  }
  // For a step that cannot go on: its callback will not run, so nothing later would end the test.
  // Finishing here still prints the report with the checks made so far.
  void fail(const std::string& why) {
    failures_.push_back(why);
    finish();
  }
  void finish();

  GtkShell& shell_;
  ShellHost& host_;
  // Each step adds its raw answer under a key of its own beside "checks", so the report shows what
  // a page really said when a check fails.
  JsonValue report_ = {{"checks", JsonValue::array()}};
  std::vector<std::string> failures_;
  // Set by the first finish(). It makes a second finish() do nothing and stops js() from starting
  // further steps.
  bool finished_ = false;
  std::string stamp_, live_, back_;  // unique values written by one window, read by the other
};

// What one asynchronous script call needs when it completes. It is allocated in js(), travels
// through WebKit as the user data pointer and is freed by on_js_done.
struct JsCall {
  SelfTest* test;
  std::string label;
  Next next;
  // Leads to the private SelfTest::fail, which the free function on_js_done cannot call itself.
  std::function<void(const std::string&)> on_error;
};

// The JS bodies. Each is an async function body returning JSON text.
constexpr const char* kMain1 = R"JS(
const T = window.__TARNWICK__;
const r = {};
const wait = (ms) => new Promise((res) => setTimeout(res, ms));
const settle = async (p) => { try { return { ok: await p }; } catch (e) { return { err: e }; } };
r.label = T.label;
r.transport = T.transport;
r.settings = await settle(T.invoke('get_app_settings', {}));
r.unknown = await settle(T.invoke('tw_no_such_command', {}));
// Arguments nested 50,000 deep, posted as the bridge posts them.
r.deep = await settle(window.webkit.messageHandlers.tarnwick.postMessage(
    { cmd: 'get_app_settings', args: '['.repeat(50000) + ']'.repeat(50000) })
    .catch((e) => { throw String(e && e.message !== undefined ? e.message : e); }));
r.afterDeep = await settle(T.invoke('get_app_settings', {}));
let got = null;
await T.listen('tw-selftest', (e) => { got = e; });
await T.emit('tw-selftest', { n: 42, big: 9007199254740993 });
for (let i = 0; i < 40 && !got; i++) await wait(25);
r.event = got;
window.__twBackend = [];
await T.listen('tw-selftest-backend', (e) => window.__twBackend.push(e));
const page = await fetch('/index.html');
r.csp = page.headers.get('Content-Security-Policy');
r.pageType = page.headers.get('Content-Type');
const fb = await fetch('/settings/deep/route?x=1');
r.fallbackType = fb.headers.get('Content-Type');
r.fallbackIsEntry = (await fb.text()) === (await (await fetch('/')).text());
window.__twInline = false;
const s = document.createElement('script');
s.textContent = 'window.__twInline = true;';
document.head.appendChild(s);
await wait(50);
r.inlineRan = window.__twInline;
r.secure = window.isSecureContext;
r.stamp = 'stamp-' + Date.now() + '-' + Math.random();
localStorage.setItem('tw-selftest-stamp', r.stamp);
r.open = await settle(T.invoke('open_settings', {}));
r.duplicate = await settle(T.invoke('open_settings', {}));
r.duplicatePlugin = await settle(T.invoke('plugin:webview|create_webview_window',
    { options: { label: 'settings', url: '/settings' } }));
r.badLabel = await settle(T.invoke('plugin:webview|create_webview_window', { options: { label: 'evil', url: '/' } }));
r.badRoute = await settle(T.invoke('plugin:webview|create_webview_window',
    { options: { label: 'import', url: 'https://example.com/' } }));
r.log = await settle(T.invoke('plugin:log|log', { level: 1, message: 'x' }));
r.setTitle = await settle(T.invoke('plugin:window|set_title', { title: 'x' }));
r.fs = await settle(T.invoke('plugin:fs|read_text_file', { path: '/etc/hostname' }));
r.windows = JSON.parse(await T.invoke('plugin:window|get_all_windows', {}));
return JSON.stringify(r);
)JS";

// Must finish before kMain2 runs, since neither storage events nor bridge events are repeated for
// late listeners. The promises are kept on window so that kSettings2, a separate script call in
// the same document, can await them. The first listen is not awaited; the second, sent after it
// for the same event, is awaited before the script answers.
constexpr const char* kSettings1 = R"JS(
const T = window.__TARNWICK__;
const r = { label: T.label, route: location.pathname + location.search };
r.stamp = localStorage.getItem('tw-selftest-stamp');
window.__twStorage = new Promise((res) => addEventListener('storage', (e) => {
  if (e.key === 'tw-selftest-live') res(e.newValue);
}));
window.__twEvent = new Promise((res) => { T.listen('tw-selftest-2', (e) => res(e)); });
await T.listen('tw-selftest-2', () => {});
return JSON.stringify(r);
)JS";

// Listens for the answer key before writing its own, because kSettings2 writes that key before
// kMain3 runs. A storage event fires only in other documents and only when the value changes.
// Local storage also survives restarts, so the time and random number keep a value left by an
// earlier run from matching.
constexpr const char* kMain2 = R"JS(
const T = window.__TARNWICK__;
window.__twBack = new Promise((res) => addEventListener('storage', (e) => {
  if (e.key === 'tw-selftest-back') res(e.newValue);
}));
const v = 'live-' + Date.now() + '-' + Math.random();
localStorage.setItem('tw-selftest-live', v);
await T.emit('tw-selftest-2', { from: 'main' });
return JSON.stringify({ live: v });
)JS";

// Each wait races against a 4 s timer that yields null, so a lost event shows up as a failed check
// and the script still answers.
constexpr const char* kSettings2 = R"JS(
const timeout = (ms) => new Promise((res) => setTimeout(() => res(null), ms));
const r = {};
r.storage = await Promise.race([window.__twStorage, timeout(4000)]);
r.event = await Promise.race([window.__twEvent, timeout(4000)]);
r.back = 'back-' + Date.now() + '-' + Math.random();
localStorage.setItem('tw-selftest-back', r.back);
return JSON.stringify(r);
)JS";

// The worker's event may arrive before or after this script starts, so it polls the list that
// kMain1 filled from its listener, for at most 80 times 25 ms, or 2 s. The history call is not
// wrapped in a settle helper: a refusal rejects the script and ends the test, as the next step
// needs that window.
constexpr const char* kMain3 = R"JS(
const T = window.__TARNWICK__;
const timeout = (ms) => new Promise((res) => setTimeout(() => res(null), ms));
const r = {};
r.back = await Promise.race([window.__twBack, timeout(4000)]);
for (let i = 0; i < 80 && window.__twBackend.length === 0; i++) await timeout(25);
r.backend = window.__twBackend;
r.history = await T.invoke('plugin:webview|create_webview_window',
    { options: { label: 'history', url: '/history', title: 'History', width: 600, height: 400 } });
return JSON.stringify(r);
)JS";

// Refusals are expected here, so settle turns a rejection into {err: …}, which can be checked like
// any answer. The last call should succeed, which shows that the refusals come from the rules for
// this window and not from a dead bridge.
constexpr const char* kHistory1 = R"JS(
const T = window.__TARNWICK__;
const settle = async (p) => { try { return { ok: await p }; } catch (e) { return { err: e }; } };
const r = { label: T.label };
r.listen = await settle(T.invoke('plugin:event|listen', { event: 'tw-theme-update' }));
r.emit = await settle(T.invoke('plugin:event|emit', { event: 'tw-theme-update', payload: null }));
r.app = await settle(T.invoke('get_app_settings', {}));
return JSON.stringify(r);
)JS";

// Assigning location.href only starts a navigation, so the script still returns its answer.
// Whether the page stayed is read later by kNav2.
constexpr const char* kNav1 = R"JS(
window.__twPopup = window.open('https://example.com/');
location.href = 'http://example.invalid/away';
return JSON.stringify({ popup: window.__twPopup === null });
)JS";

// close_window posts the close to the main loop and answers first, so the window may still be
// listed right after the call. The 300 ms pause lets the close run before the list is read.
constexpr const char* kNav2 = R"JS(
const T = window.__TARNWICK__;
const r = { href: location.href };
r.close = await T.invoke('plugin:window|close', { label: 'history' });
await new Promise((res) => setTimeout(res, 300));
r.windows = JSON.parse(await T.invoke('plugin:window|get_all_windows', {}));
return JSON.stringify(r);
)JS";

// True when a settled call was rejected with a string containing needle. {"err":"label already
// exists"} matches "already exists", while {"ok":"null"} does not. The empty default matches any
// string error, since find("") gives 0.
bool has_err(const JsonValue& v, const std::string& needle = "") {
  return v.is_object() && v.contains("err") && v["err"].is_string() &&
         v["err"].get<std::string>().find(needle) != std::string::npos;
}

// Takes ownership of the JsCall at once, so every return path frees it. It then leads either to
// on_error or to next.
void on_js_done(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<JsCall> call(static_cast<JsCall*>(data));
  GError* err = nullptr;
  // Null when the script threw or its promise was rejected; err then holds the reason.
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
  if (!v) {
    std::string why = "script in `" + call->label + "` failed: " + (err ? err->message : "?");
    g_clear_error(&err);
    call->on_error(why);
    return;
  }
  // A script must end by returning JSON text. One that returned nothing would become "undefined"
  // here and fail the parse below.
  char* text = jsc_value_to_string(v);
  std::string s = text ? text : "";
  g_free(text);
  g_object_unref(v);
  JsonValue parsed;
  try {
    parsed = JsonValue::parse(s);
  } catch (const std::exception& e) {
    call->on_error("script in `" + call->label + "` answered no JSON: " + s);
    return;
  }
  std::fprintf(stderr, "[SelfTest] step in `%s` done at %.1f s\n", call->label.c_str(),
               static_cast<double>(g_get_monotonic_time() - g_start_us) / 1e6);
  // The callback usually calls js(), which only sets a timer, so the chain does not nest deeper
  // with each step.
  call->next(parsed);
}

}  // namespace

// Returns at once; the answer reaches next later from the main loop. The arguments are copied into
// Wait because the caller's strings are gone when the timer fires.
void SelfTest::js(const std::string& label, const std::string& body, Next next) {
  if (finished_) return;
  // Wait (polling the loop) until the window exists and its page loaded.
  struct Wait {
    SelfTest* self;
    std::string label, body;
    Next next;
    int tries = 0;
  };
  // Owned by the timer: both paths that return G_SOURCE_REMOVE delete it, and G_SOURCE_CONTINUE
  // keeps it for the next try.
  auto* w = new Wait{this, label, body, std::move(next)};
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        // Looked up afresh on each tick, as the window may not exist yet or may have been closed
        // since the last one.
        ShellWindow* win = w->self->shell_.find(w->label);
        if (!win || !win->loaded) {
          // At 50 ms a try, the 401st unsuccessful one comes after about 20 s.
          if (++w->tries > 400) {
            w->self->fail("window `" + w->label + "` did not load within 20 s");
            delete w;
            return G_SOURCE_REMOVE;
          }
          return G_SOURCE_CONTINUE;
        }
        auto* call =
            new JsCall{w->self, w->label, w->next, [self = w->self](const std::string& why) { self->fail(why); }};
        webkit_web_view_call_async_javascript_function(win->view, w->body.c_str(), -1, nullptr, nullptr, nullptr,
                                                       nullptr, on_js_done, call);
        delete w;
        return G_SOURCE_REMOVE;
      },
      w);
}

// The order matters: kMain1 opens the settings window and registers the worker event's listener,
// and kSettings1 listens before kMain2 sends. An answer lives only during its own callback, so
// values compared in later steps are copied into stamp_, live_ and back_.
void SelfTest::start() {
  js("main", kMain1, [this](const JsonValue& r) {
    report_["main"] = r;
    check(r["label"] == "main", "the main window's bridge carries the label main");
    check(r["transport"] == "webkit", "the main window uses the webkit transport");
    // The answer is text that itself holds JSON, so it is parsed a second time. The type tests
    // come first because get would throw on another type.
    bool settings_ok = r["settings"].contains("ok") && r["settings"]["ok"].is_string() &&
                       JsonValue::parse(r["settings"]["ok"].get<std::string>()).is_object();
    check(settings_ok, "get_app_settings answers a JSON object as text");
    check(has_err(r["unknown"], "Command tw_no_such_command not found"), "an unknown command is rejected");
    check(has_err(r["deep"], "invalid args: JSON nested deeper than 127 levels") && r["afterDeep"].contains("ok"),
          "arguments nested too deep are refused and the bridge answers on");
    check(r["event"].is_object() && r["event"]["payload"]["n"] == 42 && r["event"]["windowLabel"] == "main",
          "an emitted event reaches its listener with the sender's label");
    check(r["csp"].is_string() && r["csp"].get<std::string>().find("default-src 'self'") != std::string::npos,
          "pages carry the content-security policy");
    // rfind with position 0 is a prefix test, so "text/html; charset=utf-8" passes as well.
    check(r["pageType"].is_string() && r["pageType"].get<std::string>().rfind("text/html", 0) == 0,
          "the entry page is served as HTML");
    check(r["fallbackIsEntry"] == true, "an unknown path answers the entry page");
    check(r["inlineRan"] == false, "an inline script is blocked by the policy");
    check(r["secure"] == true, "the page is a secure context");
    // The result is the four-letter text "null", not a JSON null. The worker waits in
    // open_window_blocking while the main loop creates the window.
    check(r["open"] == JsonValue::parse(R"({"ok":"null"})"),
          "open_settings (a command on a worker thread) opens the settings window");
    check(has_err(r["duplicate"], "already exists"), "a second open_settings answers that the label exists");
    check(has_err(r["duplicatePlugin"], "already exists"), "create_webview_window refuses a duplicate label");
    check(has_err(r["badLabel"], "not one of this application's windows"), "a foreign window label is refused");
    check(has_err(r["badRoute"], "not a route"), "an external window address is refused");
    check(has_err(r["log"], "not allowed"), "the log plugin is refused");
    check(has_err(r["setTitle"], "not allowed"), "plugin:window|set_title is refused");
    check(has_err(r["fs"], "forbidden path"), "the file-system plugin refuses every path");
    stamp_ = r.value("stamp", "");
    js("settings", kSettings1, [this](const JsonValue& s) {
      report_["settings1"] = s;
      check(s["label"] == "settings", "the second window carries its own label");
      check(s["route"] == "/settings?window=true", "the second window opened at its route");
      check(s["stamp"] == stamp_, "local storage is shared between windows");
      js("main", kMain2, [this](const JsonValue& m) {
        report_["main2"] = m;
        live_ = m.value("live", "");
        // An event from a worker thread of the back end.
        std::thread([this] { host_.emit("tw-selftest-backend", "{\"from\":\"worker\"}"); }).detach();
        js("settings", kSettings2, [this](const JsonValue& s2) {
          report_["settings2"] = s2;
          check(s2["storage"] == live_, "a storage event reaches the other window");
          check(s2["event"].is_object() && s2["event"]["windowLabel"] == "main",
                "an event of the main window reaches the settings window with its sender");
          back_ = s2.value("back", "");
          js("main", kMain3, [this](const JsonValue& m3) {
            report_["main3"] = m3;
            check(m3["back"] == back_, "a storage event reaches the main window");
            // Exactly one entry is required, so a double delivery fails too. emit_from_backend
            // passes no sender, hence the null label.
            check(m3["backend"].is_array() && m3["backend"].size() == 1 &&
                      m3["backend"][0]["payload"]["from"] == "worker" && m3["backend"][0]["windowLabel"].is_null(),
                  "an event emitted on a worker thread reaches the window once, without a sender");
            js("history", kHistory1, [this](const JsonValue& h) {
              report_["history"] = h;
              check(h["label"] == "history", "the history window carries its label");
              check(has_err(h["listen"], "not allowed"), "the history window may not listen");
              check(has_err(h["emit"], "not allowed"), "the history window may not emit");
              check(h["app"].contains("ok"), "application commands answer in the history window");
              js("main", kNav1, [this](const JsonValue& n) {
                report_["nav1"] = n;
                check(n["popup"] == true, "window.open makes no window");
                // js() would not wait by itself: a refused navigation commits no document, so the
                // window still counts as loaded. Without the delay, an unchanged address might
                // only mean that the navigation had not been decided yet.
                g_timeout_add(
                    700,
                    [](gpointer data) -> gboolean {
                      auto* self = static_cast<SelfTest*>(data);
                      self->js("main", kNav2, [self](const JsonValue& n2) {
                        self->report_["nav2"] = n2;
                        self->check(n2["href"].is_string() &&
                                        n2["href"].get<std::string>().rfind("tarnwick://localhost/", 0) == 0,
                                    "navigation away from the application is refused");
                        // Compares the whole list including its order, so it also fails if the
                        // settings window has gone.
                        self->check(n2["windows"] == JsonValue::parse(R"(["main","settings"])"),
                                    "plugin:window|close closes the history window");
                        self->finish();
                      });
                      return G_SOURCE_REMOVE;
                    },
                    this);
              });
            });
          });
        });
      });
    });
  });
}

// Reports once, then leaves the windows open for the hold time before ending the loop.
void SelfTest::finish() {
  if (finished_) return;
  finished_ = true;
  report_["failures"] = failures_;
  if (failures_.empty()) {
    std::printf("SELFTEST PASS (%zu checks)\n", report_["checks"].size());
  } else {
    std::string all;
    for (const auto& f : failures_) all += (all.empty() ? "" : "; ") + f;
    std::printf("SELFTEST FAIL: %s\n", all.c_str());
  }
  std::printf("SELFTEST REPORT %s\n", report_.dump().c_str());
  // Flushed before the ready file is written, so whoever waits for that file finds the report
  // already printed.
  std::fflush(stdout);
  // run() returns this value once gtk_main has ended.
  shell_.exit_code = failures_.empty() ? 0 : 1;
  if (const char* ready = std::getenv("TARNWICK_SHELL_SELFTEST_READY")) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // hold begins.
    std::ofstream(ready) << (failures_.empty() ? "pass\n" : "fail\n");
  }
  int hold = 30000;
  // atoi gives 0 for text that is no number, which ends the loop at once. The clamp below turns -5
  // into 0; cast unclamped to guint it would mean a wait of about 49 days.
  if (const char* h = std::getenv("TARNWICK_SHELL_SELFTEST_HOLD_MS")) hold = std::atoi(h);
  g_timeout_add(
      static_cast<guint>(std::max(hold, 0)),
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// Call it on the main thread before gtk_main: it only sets the first timer, and the steps run once
// the loop does.
void start_selftest(GtkShell& shell, ShellHost& host) {
  g_start_us = g_get_monotonic_time();
  auto* t = new SelfTest(shell, host);  // lives until the process ends
  t->start();
}

}  // namespace tw::shell
