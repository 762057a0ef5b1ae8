// Argument checks and behaviour of the plugin commands; see plugins.hpp.
#include "shell/plugins.hpp"

#include <algorithm>

namespace tw::shell {

namespace {

// Carries out plugin commands sent by pages, turning their JSON arguments into checked requests to
// the window host and the event registry. A call enters through `handle`, which asks the authority
// first; `run` then picks a branch by command name, reads the arguments with the typed field
// helpers and answers with JSON text. Errors thrown on the way become the failed answer in
// `handle`, while an accepted dialog passes the reply on to the host. Events take a second path:
// `emit` asks the registry which windows listen and hands the host one envelope for them.
constexpr std::string_view kLabels[] = {"main", "settings", "import", "export", "history", "history-detail"};
// Compared whole, not as prefixes, so "/settings/" and "/settings/x" are refused.
constexpr std::string_view kRoutes[] = {"/",       "/index.html", "index.html", "/settings",
                                        "/import", "/export",     "/history",   "/history-detail"};

// Indent -1 keeps the text on one line. The replace handler turns invalid UTF-8 into U+FFFD, where
// the default handler would throw.
std::string dump(const JsonValue& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// `{options: {...}}` when present, else the arguments themselves.
const JsonValue& options_of(const JsonValue& args) {
  // The result refers into `args`, which must outlive it. An `options` that is not an object is
  // passed over and the arguments themselves are read.
  if (args.is_object()) {
    auto it = args.find("options");
    if (it != args.end() && it->is_object()) return *it;
  }
  return args;
}

// Missing and null both give the fallback, but an empty string is returned as it is: a `url` of ""
// stays "" and later fails the route check instead of becoming "/".
std::string string_field(const JsonValue& o, const char* key, const std::string& fallback = {}) {
  if (!o.is_object()) return fallback;
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw CommandError(std::string("invalid args `") + key + "`: expected a string");
  return it->get<std::string>();
}

std::optional<double> number_field(const JsonValue& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw CommandError(std::string("invalid args `") + key + "`: expected a number");
  double v = it->get<double>();
  // Written as a negated range so that NaN, which fails every comparison, is refused too. Both
  // ends are allowed: 1 and 100000 pass, 0.5 does not.
  if (!(v >= 1 && v <= 100000)) throw CommandError(std::string("invalid args `") + key + "`: out of range");
  return v;
}

std::optional<bool> bool_field(const JsonValue& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) throw CommandError(std::string("invalid args `") + key + "`: expected a boolean");
  return it->get<bool>();
}

// The window a window command acts on: `label` (or `window`) when given,
// else the calling window.
std::string target_label(const PluginCall& call) {
  // An empty string counts as not given, so `label: ""` still falls through to `window` and then
  // to the caller.
  std::string label = string_field(call.args, "label");
  if (label.empty()) label = string_field(call.args, "window");
  return label.empty() ? call.window : label;
}

std::string quote(const std::string& s) { return dump(JsonValue(s)); }

}  // namespace

bool is_known_label(std::string_view label) {
  return std::find(std::begin(kLabels), std::end(kLabels), label) != std::end(kLabels);
}

bool is_app_route(std::string_view url) {
  // Without a query or fragment `q` is npos, so `path` is the whole address and the loop below has
  // nothing to scan. "/settings?tab=1" splits into "/settings" and "?tab=1", and the latter is
  // checked byte by byte.
  auto q = url.find_first_of("?#");
  std::string_view path = url.substr(0, q);
  if (std::find(std::begin(kRoutes), std::end(kRoutes), path) == std::end(kRoutes)) return false;
  for (unsigned char c : url.substr(path.size())) {
    // A query travels into the page's router only; keep it to plain URL text.
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '`') return false;
  }
  return true;
}

bool is_valid_event_name(std::string_view name) {
  // The limit counts bytes, and exactly 200 is still accepted.
  if (name.empty() || name.size() > 200) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Answers the text of the refusal, or nullopt when both checks pass. The label is checked first,
// so its message wins when both are wrong.
std::optional<std::string> check_window_options(const WindowOptions& o) {
  if (!is_known_label(o.label)) return "window label `" + o.label + "` is not one of this application's windows";
  if (!is_app_route(o.url)) return "window address `" + o.url + "` is not a route of this application";
  return std::nullopt;
}

// Checks only presence and types; label and route are left to `check_window_options`, which has to
// run before the host creates anything. Fields that are absent keep the defaults of WindowOptions.
WindowOptions window_options_from_args(const JsonValue& args) {
  const JsonValue& o = options_of(args);
  // The field helpers treat a value that is not an object as having no fields, so without this
  // test the caller would be told about a missing label instead.
  if (!o.is_object()) throw CommandError("invalid args `options`: expected a map");
  WindowOptions w;
  w.label = string_field(o, "label");
  if (w.label.empty()) throw CommandError("invalid args `label`: a window needs a label");
  w.url = string_field(o, "url", "/");
  w.title = string_field(o, "title", "Tarnwick");
  if (auto v = number_field(o, "width")) w.width = *v;
  if (auto v = number_field(o, "height")) w.height = *v;
  w.min_width = number_field(o, "minWidth");
  w.min_height = number_field(o, "minHeight");
  if (auto v = bool_field(o, "resizable")) w.resizable = *v;
  if (auto v = bool_field(o, "center")) w.center = *v;
  return w;
}

DialogRequest dialog_request_from_args(DialogRequest::Kind kind, const JsonValue& args) {
  const JsonValue& o = options_of(args);
  DialogRequest r;
  r.kind = kind;
  // The inner lookup runs first, as an argument of the outer one. A top-level `title` that is not
  // a string therefore fails the call even when the options hold a good one.
  r.title = string_field(o, "title", string_field(args, "title"));
  r.message = string_field(o, "message", string_field(args, "message"));
  r.level = string_field(o, "kind", "info");
  r.default_path = string_field(o, "defaultPath");
  r.directory = bool_field(o, "directory").value_or(false);
  r.multiple = bool_field(o, "multiple").value_or(false);
  // The first key present wins, in the order okLabel, yesButtonLabel, okButtonLabel; with none of
  // them the label stays empty.
  r.ok_label = string_field(o, "okLabel", string_field(o, "yesButtonLabel", string_field(o, "okButtonLabel")));
  r.cancel_label = string_field(o, "cancelLabel", string_field(o, "noButtonLabel"));
  if (o.is_object()) {
    auto it = o.find("filters");
    if (it != o.end() && !it->is_null()) {
      if (!it->is_array()) throw CommandError("invalid args `filters`: expected a list");
      for (const auto& f : *it) {
        DialogRequest::Filter filter;
        filter.name = string_field(f, "name");
        // Unlike `filters`, a null `extensions` is refused, since `contains` is true for it and
        // null is not a list.
        if (f.is_object() && f.contains("extensions")) {
          const auto& ex = f["extensions"];
          if (!ex.is_array()) throw CommandError("invalid args `extensions`: expected a list");
          for (const auto& e : ex) {
            if (!e.is_string()) throw CommandError("invalid args `extensions`: expected strings");
            filter.extensions.push_back(e.get<std::string>());
          }
        }
        r.filters.push_back(std::move(filter));
      }
    }
  }
  return r;
}

// ---- events ----

std::uint64_t EventRegistry::listen(const std::string& window, const std::string& event) {
  // Taking the number and storing the entry under one lock keeps ids distinct across threads.
  // Listening twice to the same event gives two ids, each dropped separately.
  std::lock_guard lock(mu_);
  std::uint64_t id = next_++;
  by_id_[id] = {window, event};
  return id;
}

void EventRegistry::unlisten(const std::string& window, std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = by_id_.find(id);
  // A window can drop only its own listeners.
  if (it != by_id_.end() && it->second.first == window) by_id_.erase(it);
}

void EventRegistry::forget(const std::string& window) {
  std::lock_guard lock(mu_);
  for (auto it = by_id_.begin(); it != by_id_.end();) {
    // Erasing invalidates the iterator, so the loop header does not advance it; the step comes
    // from `erase` or `next`.
    it = it->second.first == window ? by_id_.erase(it) : std::next(it);
  }
}

std::vector<std::string> EventRegistry::targets(const std::string& event) const {
  std::lock_guard lock(mu_);
  // The set folds several listeners of one window into one label, so the host is asked to deliver
  // once per window: three listeners in "main" give a single "main".
  std::set<std::string> labels;
  for (const auto& [id, we] : by_id_) {
    if (we.second == event) labels.insert(we.first);
  }
  return {labels.begin(), labels.end()};
}

std::string PluginRouter::envelope(const std::string& name, const std::string& payload,
                                   const std::optional<std::string>& sender) {
  // `payload` must already be JSON text because it is pasted in unquoted, while name and sender
  // are quoted here. Name "a", payload "1" and no sender give
  // {"event":"a","payload":1,"windowLabel":null}.
  return "{\"event\":" + quote(name) + ",\"payload\":" + (payload.empty() ? "null" : payload) +
         ",\"windowLabel\":" + (sender ? quote(*sender) : "null") + "}";
}

void PluginRouter::emit(const std::string& name, const std::string& payload, const std::optional<std::string>& sender,
                        const std::optional<std::string>& target) {
  // This is a copy made under the registry's lock, which is released again before the host
  // delivers.
  std::vector<std::string> labels = events_.targets(name);
  // A target only narrows the list of listeners. A window that does not listen to the event gets
  // nothing, and the sender is not told.
  if (target) {
    labels.erase(std::remove_if(labels.begin(), labels.end(), [&](const std::string& l) { return l != *target; }),
                 labels.end());
  }
  if (labels.empty()) return;
  host_.deliver(labels, envelope(name, payload, sender));
}

// ---- commands ----

void PluginRouter::handle(const PluginCall& call, const std::function<void(Answer)>& reply) {
  // A refused command is answered here, before any of its arguments are read.
  if (auto refused = authority_.check({call.command, call.window, call.window, call.local_origin})) {
    reply({false, *refused});
    return;
  }
  // Set by `run` once the reply belongs to the host; the answer `run` returns is then dropped, so
  // that the page is not answered twice.
  bool later = false;
  Answer a;
  try {
    a = run(call, later, reply);
  } catch (const Error& e) {
    a = {false, e.message()};
  } catch (const std::exception& e) {
    a = {false, message_of(e)};
  }
  if (!later) reply(std::move(a));
}

Answer PluginRouter::run(const PluginCall& call, bool& later, const std::function<void(Answer)>& reply) {
  const std::string& cmd = call.command;
  const JsonValue& args = call.args;
  auto event_name = [&] {
    std::string e = string_field(args, "event");
    if (!is_valid_event_name(e)) {
      throw CommandError("invalid event name `" + e + "`: use letters, digits, '-', '/', ':' and '_' only");
    }
    return e;
  };
  auto payload_text = [&] {
    // `find` gives end() on a value that is not an object, so arguments of another type count as
    // having no payload.
    auto it = args.find("payload");
    return it == args.end() ? std::string("null") : dump(*it);
  };

  if (cmd == "plugin:event|listen") {
    std::string e = event_name();
    // The id goes out as a bare JSON number, the form `unlisten` expects back.
    return {true, std::to_string(events_.listen(call.window, e))};
  }
  if (cmd == "plugin:event|unlisten") {
    auto it = args.find("eventId");
    // Only non-negative integers pass: 7 does, while -1, 7.5 and "7" are refused. An id that is
    // unknown or belongs to another window still answers null.
    if (it == args.end() || !it->is_number_unsigned()) throw CommandError("invalid args `eventId`: expected a number");
    events_.unlisten(call.window, it->get<std::uint64_t>());
    return {true, "null"};
  }
  if (cmd == "plugin:event|emit") {
    emit(event_name(), payload_text(), call.window);
    return {true, "null"};
  }
  if (cmd == "plugin:event|emit_to") {
    std::string target;
    auto it = args.find("target");
    // The target may be a plain label or an object with a `label` field; anything else leaves it
    // empty and is refused below.
    if (it != args.end() && it->is_string()) target = it->get<std::string>();
    if (it != args.end() && it->is_object()) target = string_field(*it, "label");
    if (target.empty()) throw CommandError("invalid args `target`: expected a window label");
    emit(event_name(), payload_text(), call.window, target);
    return {true, "null"};
  }
  if (cmd == "plugin:window|get_all_windows") {
    return {true, dump(JsonValue(host_.window_labels()))};
  }
  if (cmd == "plugin:window|set_focus") {
    if (auto err = host_.focus_window(target_label(call))) throw CommandError(*err);
    return {true, "null"};
  }
  if (cmd == "plugin:window|close") {
    if (auto err = host_.close_window(target_label(call))) throw CommandError(*err);
    return {true, "null"};
  }
  if (cmd == "plugin:window|title") {
    std::string title;
    if (auto err = host_.window_title(target_label(call), title)) throw CommandError(*err);
    return {true, quote(title)};
  }
  if (cmd == "plugin:webview|create_webview_window" || cmd == "plugin:window|create") {
    // The order matters: types first, then the lists of known labels and routes, and only then the
    // host.
    WindowOptions o = window_options_from_args(args);
    if (auto err = check_window_options(o)) throw CommandError(*err);
    if (auto err = host_.create_window(o)) throw CommandError(*err);
    return {true, "null"};
  }
  if (cmd == "plugin:app|name") return {true, quote(name_)};
  if (cmd == "plugin:app|version") return {true, quote(version_)};
  if (cmd == "plugin:app|identifier") return {true, quote(identifier_)};
  if (cmd == "plugin:app|shell_version") return {true, quote(host_.engine_version())};
  if (cmd.rfind("plugin:dialog|", 0) == 0) {
    // 14 is the length of "plugin:dialog|", so "plugin:dialog|ask" leaves "ask".
    std::string_view name = std::string_view(cmd).substr(14);
    DialogRequest::Kind kind;
    if (name == "open")
      kind = DialogRequest::Kind::Open;
    else if (name == "save")
      kind = DialogRequest::Kind::Save;
    else if (name == "message")
      kind = DialogRequest::Kind::Message;
    else if (name == "ask")
      kind = DialogRequest::Kind::Ask;
    else if (name == "confirm")
      kind = DialogRequest::Kind::Confirm;
    else
      throw CommandError(cmd + " is not supported by this shell");
    // Parsed before `later` is set, so that bad arguments still get their error answer from
    // `handle`.
    DialogRequest r = dialog_request_from_args(kind, args);
    r.parent = call.window;
    later = true;
    host_.show_dialog(r, reply);
    return {};
  }
  if (plugin_of(cmd) == "fs") {
    // The file-system plugin only reaches paths inside its scopes; this
    // application grants it none, so every path is refused.
    const ScopeLists* scopes = authority_.global_scope("fs");
    std::string path = args.is_object() && args.contains("path") && args["path"].is_string()
                           ? args["path"].get<std::string>()
                           : std::string();
    // Both ways out of this branch throw, so no fs command succeeds even when a scope is present;
    // only the message differs.
    if (!scopes || scopes->allow.empty()) {
      throw CommandError("forbidden path: " + (path.empty() ? std::string("(none)") : path) +
                         " (the file-system plugin has no allowed scope)");
    }
    throw CommandError(cmd + " is not supported by this shell");
  }
  // Reached by commands that the authority let through but no branch above handles.
  throw CommandError(cmd + " is not supported by this shell");
}

}  // namespace tw::shell
