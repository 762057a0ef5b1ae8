// The desktop shell on GTK 3 + WebKitGTK 4.1: windows by label, the
// tarnwick:// scheme that serves the embedded front end from memory, the
// script-message bridge and event delivery. The only code that knows GTK.
//
// Threading: every GTK and WebKit call happens on the main thread. Work from
// other threads (command answers, events of the back end, window requests of
// command handlers) is posted to the main loop with `post`.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "shell/context.hpp"
#include "shell/plugins.hpp"

namespace tw::shell {

//! Blocking. The application: builds the context on its thread, opens the
//! main window, runs setup and the event loop. Answers the exit code.
int run();

//! The scheme and origin of our pages.
inline constexpr const char* kScheme = "tarnwick";
inline constexpr const char* kOrigin = "tarnwick://localhost";

//! True for "tarnwick://localhost" and addresses below it.
bool is_own_uri(std::string_view uri);

class GtkShell;

struct ShellWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  GtkShell* shell = nullptr;
  bool loaded = false;  // the current page finished loading
};

struct ShellOptions {
  bool selftest = false;      // run the built-in self-test (tests only)
  bool open_external = true;  // hand http/https links to the system browser
  bool devtools = false;
  bool sandbox = true;  // web processes in a bubblewrap sandbox
  // Pages composited through OpenGL; off where no GPU is present, because
  // there the OpenGL is a software rasteriser that costs more than it saves.
  bool gpu_compositing = true;
};

//! Whether the machine offers a GPU to draw with: a DRM render node that this
//! process may open (/dev/dri/renderD*).
bool has_gpu_render_node();

class GtkShell final : public WindowHost {
 public:
  //! Main thread, after gtk_init. Creates the shared web context.
  GtkShell(Context context, App& app, const Dispatcher& dispatcher, ShellOptions options);

  // WindowHost, main thread only.
  std::vector<std::string> window_labels() override;
  std::optional<std::string> create_window(const WindowOptions& options) override;
  std::optional<std::string> focus_window(const std::string& label) override;
  std::optional<std::string> close_window(const std::string& label) override;
  std::optional<std::string> window_title(const std::string& label, std::string& title) override;
  void show_dialog(const DialogRequest& request, std::function<void(Answer)> reply) override;
  void deliver(const std::vector<std::string>& labels, const std::string& envelope) override;
  std::string engine_version() override;

  //! Main thread. Opens the windows of the configuration.
  void open_configured_windows();

  //! Any thread. Runs `fn` on the main loop.
  static void post(std::function<void()> fn);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  //! Any thread; blocks until the window exists or failed (main thread: at once).
  std::optional<std::string> open_window_blocking(const WindowOptions& options);
  //! Any thread. Delivers a back-end event to every listening window.
  void emit_from_backend(const std::string& name, const std::string& payload);

  ShellWindow* find(const std::string& label);
  PluginRouter& router() { return router_; }
  const Context& context() const { return context_; }
  const ShellOptions& options() const { return options_; }
  int exit_code = 0;

  // Signal entry points (main thread).
  gboolean handle_message(ShellWindow& w, JSCValue* msg, WebKitScriptMessageReply* reply);
  void handle_scheme(WebKitURISchemeRequest* request);
  gboolean decide_policy(ShellWindow& w, WebKitPolicyDecision* d, WebKitPolicyDecisionType type);
  void window_destroyed(ShellWindow* w);

 private:
  std::function<void(Answer)> reply_later(WebKitScriptMessageReply* reply);
  ShellWindow* build_window(const std::string& label, const std::string& url, const std::string& title, double width,
                            double height, bool resizable, bool center, std::optional<double> min_width,
                            std::optional<double> min_height);

  Context context_;
  App& app_;
  const Dispatcher& dispatcher_;
  ShellOptions options_;
  PluginRouter router_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
  std::thread::id main_thread_;
};

//! Shows a native dialog for `request` above `parent` (may be null).
void show_native_dialog(GtkWindow* parent, const DialogRequest& request, std::function<void(Answer)> reply);

//! Starts the self-test (TARNWICK_SHELL_SELFTEST=1); it ends the loop itself.
void start_selftest(GtkShell& shell, ShellHost& host);

}  // namespace tw::shell
