// The GTK shell: run(), windows, the tarnwick:// scheme and the bridge.
#include "shell/gtk_shell.hpp"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include "shell/bridge_script.hpp"
#include "shell/page_json.hpp"
#include "startup/setup.hpp"

namespace tw::shell {

namespace {

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string_view(v) != "0";
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Replies to the page are JSC values; a value made in a context of its own
// is copied into the page's context by WebKit.
JSCContext* reply_context() {
  static JSCContext* ctx = jsc_context_new();
  return ctx;
}

std::string js_string_literal(const std::string& s) { return nlohmann::json(s).dump(); }

gboolean on_script_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  return w->shell->handle_message(*w, msg, reply);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkShell*>(data)->handle_scheme(request);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  return w->shell->decide_policy(*w, d, type);
}

// window.open and target=_blank never make a window of their own: the
// policy above already sent external links to the browser.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Camera, microphone, location, notifications: the application needs none.
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document replaces the old one: its listeners are gone with it.
    w->loaded = false;
    w->shell->router().events().forget(w->label);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    w->loaded = true;
  }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  std::fprintf(stderr, "[Shell] web process of window `%s` ended (%s)\n", w->label.c_str(),
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  w->shell->router().events().forget(w->label);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  gtk_window_close(GTK_WINDOW(w->window));
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  w->shell->window_destroyed(w);
}

void open_in_browser(const std::string& uri) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::fprintf(stderr, "[Shell] cannot open %s in the browser: %s\n", uri.c_str(), err ? err->message : "?");
    g_clear_error(&err);
  }
}

// The ShellHost the back end sees: every call may come from any thread.
class GtkShellHost final : public ShellHost {
 public:
  void attach(GtkShell* shell) { shell_ = shell; }
  void emit(const std::string& name, const std::string& payload) override {
    if (GtkShell* s = shell_.load()) s->emit_from_backend(name, payload);
  }
  std::optional<std::string> open_window(const WindowOptions& options) override {
    GtkShell* s = shell_.load();
    if (!s) return "the window shell is not running";
    return s->open_window_blocking(options);
  }
  std::optional<std::filesystem::path> app_config_dir(std::string& why) override { return xdg_app_config_dir(why); }
  std::optional<std::string> open_folder(const std::filesystem::path& dir) override {
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(dir.c_str(), nullptr, &err);
    if (!uri) {
      std::string why = err ? err->message : "the folder has no file URI";
      g_clear_error(&err);
      return why;
    }
    const bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &err);
    g_free(uri);
    if (ok) return std::nullopt;
    std::string why = err ? err->message : "no file manager could be started";
    g_clear_error(&err);
    return why;
  }

 private:
  std::atomic<GtkShell*> shell_{nullptr};
};

}  // namespace

bool has_gpu_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (!starts_with(name, "renderD")) continue;
    std::string path = std::string("/dev/dri/") + name;
    if (g_access(path.c_str(), R_OK | W_OK) == 0) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

bool is_own_uri(std::string_view uri) {
  constexpr std::string_view origin = kOrigin;
  if (!starts_with(uri, origin)) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

GtkShell::GtkShell(Context context, App& app, const Dispatcher& dispatcher, ShellOptions options)
    : context_(std::move(context)),
      app_(app),
      dispatcher_(dispatcher),
      options_(options),
      router_(context_.authority, *this, context_.config.product_name, context_.config.version,
              context_.config.identifier),
      main_thread_(std::this_thread::get_id()) {
  const std::string id = context_.config.identifier;
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + id + "/webview";
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + id + "/webview";
  // Persistent: local storage (theme, display preferences) survives restarts
  // and is shared by every window, which all use this one context.
  WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                  "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);
  // A memory cache, however small: without one, every file that WebKit's
  // preload scanner asks for while the page's first script loads (the entry
  // script, the style sheet, the stand-in's logo) was thrown away and asked
  // for, unpacked and sent again by the page itself, the style sheet that
  // holds the first frame back among them.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // Web processes run in a bubblewrap sandbox. TARNWICK_WEBKIT_SANDBOX=0
  // turns it off on a machine where bubblewrap cannot start (the windows
  // would stay blank there).
  webkit_web_context_set_sandbox_enabled(web_context_, options_.sandbox);
  webkit_web_context_register_uri_scheme(web_context_, kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);

  auto icon = context_.default_window_icon;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, Context::kIconSize,
                                               Context::kIconSize, Context::kIconSize * 4, nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

void GtkShell::post(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

ShellWindow* GtkShell::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkShell::open_configured_windows() {
  for (const auto& wc : context_.config.windows) {
    if (!wc.create) continue;
    build_window(wc.label, wc.url, wc.title, wc.width, wc.height, wc.resizable, wc.center, wc.min_width, wc.min_height);
  }
}

ShellWindow* GtkShell::build_window(const std::string& label, const std::string& url, const std::string& title,
                                    double width, double height, bool resizable, bool center,
                                    std::optional<double> min_width, std::optional<double> min_height) {
  auto w = std::make_unique<ShellWindow>();
  w->label = label;
  w->shell = this;

  w->ucm = webkit_user_content_manager_new();
  g_signal_connect(w->ucm, (std::string("script-message-with-reply-received::") + kMessageHandlerName).c_str(),
                   G_CALLBACK(on_script_message), w.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, kMessageHandlerName, nullptr);
  // The bridge exists only on our own pages.
  static const char* const kAllow[] = {"tarnwick://localhost/*", nullptr};
  std::string source = webkit_bridge_script(label);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
  webkit_user_content_manager_add_script(w->ucm, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, options_.devtools);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.selftest || options_.devtools);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // Without a GPU, accelerated compositing runs on Mesa's software OpenGL:
  // its shaders are compiled by LLVM in the web process, and every layer is
  // rasterised through it. That was most of the web process's CPU time to the
  // first paint (about 4 s of 5 on a loaded machine), and twice as much again
  // whenever Mesa's shader cache missed. Painting on the CPU needs none of it.
  // The settings go in with the view: a view that shares its web process
  // and changes its compositing afterwards ends that process.
  if (!options_.gpu_compositing) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  // Later windows share the web process of an open one: a second process
  // costs a few hundred MB and most of a window's start-up time.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second->view;
  w->view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                                   "user-content-manager", w->ucm, nullptr))
                    : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "settings",
                                                   settings, "user-content-manager", w->ucm, nullptr));
  g_object_unref(settings);

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), w.get());
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission_request), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w.get());
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w.get());

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->window), static_cast<int>(width), static_cast<int>(height));
  gtk_window_set_resizable(GTK_WINDOW(w->window), resizable);
  if (center) gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
  if (min_width || min_height) {
    GdkGeometry g{};
    g.min_width = static_cast<int>(min_width.value_or(1));
    g.min_height = static_cast<int>(min_height.value_or(1));
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroy), w.get());

  // "index.html" is the entry page at the root route.
  std::string route = url == "index.html" || url == "/index.html" ? "/" : url;
  if (route.empty() || route.front() != '/') route = "/" + route;
  webkit_web_view_load_uri(w->view, (std::string(kOrigin) + route).c_str());
  gtk_widget_show_all(w->window);
  gtk_window_present(GTK_WINDOW(w->window));

  ShellWindow* raw = w.get();
  windows_[label] = std::move(w);
  return raw;
}

void GtkShell::window_destroyed(ShellWindow* w) {
  std::string label = w->label;
  g_signal_handlers_disconnect_by_data(w->ucm, w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  router_.events().forget(label);
  windows_.erase(label);
  if (windows_.empty()) gtk_main_quit();
}

// ---- WindowHost ----

std::vector<std::string> GtkShell::window_labels() {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

std::optional<std::string> GtkShell::create_window(const WindowOptions& o) {
  if (auto err = check_window_options(o)) return err;
  if (windows_.count(o.label)) return "a window with label `" + o.label + "` already exists";
  build_window(o.label, o.url, o.title, o.width, o.height, o.resizable, o.center, o.min_width, o.min_height);
  return std::nullopt;
}

std::optional<std::string> GtkShell::focus_window(const std::string& label) {
  ShellWindow* w = find(label);
  if (!w) return "window not found: `" + label + "`";
  gtk_window_present(GTK_WINDOW(w->window));
  return std::nullopt;
}

std::optional<std::string> GtkShell::close_window(const std::string& label) {
  ShellWindow* w = find(label);
  if (!w) return "window not found: `" + label + "`";
  // Closing inside the calling window's own message handler would free the
  // view that is still answering; close once the handler has returned (by
  // label: the user may have closed the window in between).
  post([this, label] {
    if (ShellWindow* target = find(label)) gtk_window_close(GTK_WINDOW(target->window));
  });
  return std::nullopt;
}

std::optional<std::string> GtkShell::window_title(const std::string& label, std::string& title) {
  ShellWindow* w = find(label);
  if (!w) return "window not found: `" + label + "`";
  const char* t = gtk_window_get_title(GTK_WINDOW(w->window));
  title = t ? t : "";
  return std::nullopt;
}

void GtkShell::show_dialog(const DialogRequest& request, std::function<void(Answer)> reply) {
  ShellWindow* w = find(request.parent);
  show_native_dialog(w ? GTK_WINDOW(w->window) : nullptr, request, std::move(reply));
}

void GtkShell::deliver(const std::vector<std::string>& labels, const std::string& envelope) {
  std::string js = "window.__TARNWICK__ && window.__TARNWICK__.__deliver(" + js_string_literal(envelope) + ");";
  for (const auto& label : labels) {
    ShellWindow* w = find(label);
    if (!w) continue;
    webkit_web_view_evaluate_javascript(w->view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

std::string GtkShell::engine_version() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
         "." + std::to_string(webkit_get_micro_version());
}

// ---- cross-thread entry points ----

std::optional<std::string> GtkShell::open_window_blocking(const WindowOptions& options) {
  if (on_main_thread()) return create_window(options);
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  auto result = done->get_future();
  post([this, options, done] { done->set_value(create_window(options)); });
  return result.get();
}

void GtkShell::emit_from_backend(const std::string& name, const std::string& payload) {
  post([this, name, payload] { router_.emit(name, payload, std::nullopt); });
}

// ---- bridge ----

std::function<void(Answer)> GtkShell::reply_later(WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [reply, answered](Answer a) {
    if (answered->exchange(true)) return;
    post([reply, a = std::move(a)]() mutable {
      if (a.ok) {
        // The page's string is made from one NUL-terminated UTF-8 text
        // (jsc_value_new_string copies it into a JavaScript string; the
        // API takes no pieces): a large answer's parts are joined here and
        // only here, each of the rows' chunks going as it is copied.
        const std::string text = std::move(a).whole();
        JSCValue* v = jsc_value_new_string(reply_context(), text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply, a.text.c_str());
      }
      webkit_script_message_reply_unref(reply);
    });
  };
}

gboolean GtkShell::handle_message(ShellWindow& w, JSCValue* msg, WebKitScriptMessageReply* reply) {
  const char* uri = webkit_web_view_get_uri(w.view);
  if (!uri || !is_own_uri(uri)) {
    webkit_script_message_reply_return_error_message(reply, "the bridge answers only pages of this application");
    return TRUE;
  }
  if (!jsc_value_is_object(msg)) {
    webkit_script_message_reply_return_error_message(reply, "invalid bridge message");
    return TRUE;
  }
  JSCValue* cmd_v = jsc_value_object_get_property(msg, "cmd");
  JSCValue* args_v = jsc_value_object_get_property(msg, "args");
  bool well_formed = jsc_value_is_string(cmd_v) && jsc_value_is_string(args_v);
  std::string cmd, args_text;
  if (well_formed) {
    char* c = jsc_value_to_string(cmd_v);
    char* a = jsc_value_to_string(args_v);
    cmd = c;
    args_text = a;
    g_free(c);
    g_free(a);
  }
  g_object_unref(cmd_v);
  g_object_unref(args_v);
  if (!well_formed) {
    webkit_script_message_reply_return_error_message(reply, "invalid bridge message");
    return TRUE;
  }
  JsonValue args;
  try {
    args = parse_page_json(args_text);
  } catch (const std::exception& e) {
    webkit_script_message_reply_return_error_message(reply, (std::string("invalid args: ") + message_of(e)).c_str());
    return TRUE;
  }
  auto answer = reply_later(reply);
  if (starts_with(cmd, "plugin:")) {
    router_.handle(PluginCall{cmd, std::move(args), w.label, true}, answer);
  } else {
    Invocation inv;
    inv.command = cmd;
    inv.args = std::move(args);
    inv.window = w.label;
    inv.reply = std::move(answer);
    dispatcher_.dispatch(app_, std::move(inv));
  }
  return TRUE;
}

void GtkShell::handle_scheme(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  auto fail = [&](int code, const char* text) {
    GError* err = g_error_new_literal(G_IO_ERROR, code, text);
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  };
  if (!uri || !is_own_uri(uri)) return fail(G_IO_ERROR_NOT_FOUND, "unknown host");
  if (method && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
    return fail(G_IO_ERROR_NOT_SUPPORTED, "method not allowed");
  }
  std::string path = request_path(webkit_uri_scheme_request_get_path(request));
  ServedAsset served = resolve_asset(*context_.assets, path);
  if (!served.record) return fail(G_IO_ERROR_NOT_FOUND, "no entry page");
  auto body = unpack_brotli(served.record->stored(), served.record->raw_size);
  if (!body) return fail(G_IO_ERROR_INVALID_DATA, "embedded asset does not unpack");

  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  std::string type(served.content_type);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // set_content_type alone does not give fetch() a Content-Type header.
  soup_message_headers_append(h, "Content-Type", type.c_str());
  soup_message_headers_append(h, "Cache-Control", "no-cache");
  soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(h, "Access-Control-Allow-Origin", kOrigin);
  if (served.is_page) {
    soup_message_headers_append(h, "Content-Security-Policy", context_.config.content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkShell::decide_policy(ShellWindow& w, WebKitPolicyDecision* d, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_uri(uri)) {
    webkit_policy_decision_use(d);
    return TRUE;
  }
  bool external = starts_with(uri, "http://") || starts_with(uri, "https://");
  bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                 webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (external && by_user && options_.open_external) {
    open_in_browser(uri);
  } else {
    std::fprintf(stderr, "[Shell] navigation of window `%s` to %s refused\n", w.label.c_str(), uri.c_str());
  }
  webkit_policy_decision_ignore(d);
  return TRUE;
}

// ---- run ----

int run() {
  // The context first, on its own thread with an 8 MiB stack; a broken
  // constant ends the process there with exit code 101.
  Context context = build_context_on_thread();

  ShellOptions options;
  options.selftest = env_flag("TARNWICK_SHELL_SELFTEST");
  options.devtools = env_flag("TARNWICK_DEVTOOLS");
  options.open_external = !options.selftest;
  if (const char* v = std::getenv("TARNWICK_WEBKIT_SANDBOX")) options.sandbox = std::string_view(v) != "0";
  // TARNWICK_WEBKIT_GPU=1 or 0 overrides the detection.
  options.gpu_compositing = has_gpu_render_node();
  if (const char* v = std::getenv("TARNWICK_WEBKIT_GPU")) options.gpu_compositing = std::string_view(v) != "0";
  // Painted on the CPU, a frame is handed to the window without a GPU
  // buffer: WebKit's DMA-BUF renderer would share each one as a buffer that
  // the window then draws through Mesa's software OpenGL, which held every
  // frame back, the window's first among them. Set before GTK and WebKit
  // start (the web processes inherit it); a value the user set is kept.
  if (!options.gpu_compositing) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("running the application failed: cannot open the display\n", stderr);
    return 101;
  }

  auto host = std::make_shared<GtkShellHost>();
  App app(host);
  const Dispatcher& dispatcher = command_dispatcher();
  // Lives until the process ends: work posted from other threads may still
  // reach it while the process exits.
  auto* shell = new GtkShell(std::move(context), app, dispatcher, options);
  host->attach(shell);

  shell->open_configured_windows();
  // Setup runs on the main thread before the loop handles any message, so
  // every command finds its managers registered.
  try {
    setup_app(app);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to setup app: %s\n", tw::message_of(e).c_str());
    return 101;
  }

  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  g_unix_signal_add(
      SIGINT,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  if (options.selftest) start_selftest(*shell, *host);
  gtk_main();
  std::fflush(stdout);
  return shell->exit_code;
}

}  // namespace tw::shell
