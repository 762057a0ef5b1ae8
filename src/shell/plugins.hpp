// The shell's plugin commands ("plugin:event|emit", "plugin:window|close", …),
// independent of the window toolkit.
//
// `PluginRouter` checks every plugin invocation against the access authority
// (command key + calling window label + page origin), validates its
// arguments and runs it against a `WindowHost`: the GTK shell in the
// application, a set of pseudo windows in the loopback test bridge. The
// event registry lives here too, so both hosts deliver events the same way:
// only to windows that registered a listener for the event (a window refused
// `plugin:event|listen` receives nothing), each delivery carrying the label
// of the window that sent it, or null for events of the back end.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "shell/access.hpp"

namespace tw::shell {

using JsonValue = nlohmann::ordered_json;

//! The labels a window of this application may carry.
bool is_known_label(std::string_view label);

//! True for an address inside our front end: "index.html", "/" or one of the
//! routes ("/settings", "/import", …), optionally with a query. Never an
//! absolute address, "//host" or a path with dot segments.
bool is_app_route(std::string_view url);

//! Event names: letters, digits, "-", "/", ":" and "_", 1 to 200 characters.
bool is_valid_event_name(std::string_view name);

//! Validates a window request (labels and routes of ours only); nothing when
//! it is acceptable, else the error text.
std::optional<std::string> check_window_options(const WindowOptions& options);

//! The options of `plugin:webview|create_webview_window`: `{options: {…}}` or
//! the fields at the top level: label, url, title, width, height, minWidth,
//! minHeight, resizable, center. Throws `CommandError` on a bad value.
WindowOptions window_options_from_args(const JsonValue& args);

//! One native dialog to show.
struct DialogRequest {
  enum class Kind { Open, Save, Message, Ask, Confirm } kind = Kind::Message;
  std::string title;
  std::string message;
  std::string level;  // "info", "warning", "error"
  std::string default_path;
  bool directory = false;
  bool multiple = false;
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
  std::string ok_label, cancel_label;
  std::string parent;  // label of the calling window
};

//! Throws `CommandError` on a bad value. Reads `{options: {…}}` or the fields
//! at the top level; for message/ask/confirm also `message` and `title`.
DialogRequest dialog_request_from_args(DialogRequest::Kind kind, const JsonValue& args);

//! The platform side of the plugins. GTK calls it on the main thread; the
//! bridge from its request threads (its implementation locks).
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual std::vector<std::string> window_labels() = 0;
  //! Nothing on success, else the error text ("a window with label … already exists").
  virtual std::optional<std::string> create_window(const WindowOptions& options) = 0;
  virtual std::optional<std::string> focus_window(const std::string& label) = 0;
  virtual std::optional<std::string> close_window(const std::string& label) = 0;
  virtual std::optional<std::string> window_title(const std::string& label, std::string& title) = 0;
  //! Shows a dialog and replies once, later, with the compact JSON answer.
  virtual void show_dialog(const DialogRequest& request, std::function<void(Answer)> reply) = 0;
  //! Hands one event envelope (compact JSON text) to the windows `labels`.
  virtual void deliver(const std::vector<std::string>& labels, const std::string& envelope) = 0;
  //! The version of the web engine, for `plugin:app|shell_version`.
  virtual std::string engine_version() = 0;
};

//! Which window listens for which event. Thread-safe.
class EventRegistry {
 public:
  //! A new listener id for (window, event).
  std::uint64_t listen(const std::string& window, const std::string& event);
  void unlisten(const std::string& window, std::uint64_t id);
  //! Drops every listener of `window` (closed or reloaded).
  void forget(const std::string& window);
  //! The labels with at least one listener for `event`, in label order.
  std::vector<std::string> targets(const std::string& event) const;

 private:
  mutable std::mutex mu_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::pair<std::string, std::string>> by_id_;  // id -> (window, event)
};

//! One plugin invocation as a window sent it.
struct PluginCall {
  std::string command;  // "plugin:event|listen"
  JsonValue args = JsonValue::object();
  std::string window;  // calling window's label
  bool local_origin = true;
};

class PluginRouter {
 public:
  PluginRouter(const AccessAuthority& authority, WindowHost& host, std::string product_name, std::string version,
               std::string identifier)
      : authority_(authority),
        host_(host),
        name_(std::move(product_name)),
        version_(std::move(version)),
        identifier_(std::move(identifier)) {}

  //! Checks access, then runs the command; `reply` is called exactly once
  //! (at once, or later for dialogs).
  void handle(const PluginCall& call, const std::function<void(Answer)>& reply);

  //! Delivers event `name` with the JSON text `payload` to every window that
  //! listens for it (or to `target` alone). `sender` is the sending window's
  //! label, nothing for the back end.
  void emit(const std::string& name, const std::string& payload, const std::optional<std::string>& sender,
            const std::optional<std::string>& target = std::nullopt);

  EventRegistry& events() { return events_; }

  //! The envelope {"event","payload","windowLabel"} as compact JSON text.
  static std::string envelope(const std::string& name, const std::string& payload,
                              const std::optional<std::string>& sender);

 private:
  Answer run(const PluginCall& call, bool& replied_later, const std::function<void(Answer)>& reply);

  const AccessAuthority& authority_;
  WindowHost& host_;
  EventRegistry events_;
  std::string name_, version_, identifier_;
};

}  // namespace tw::shell
