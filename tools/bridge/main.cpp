// tarnwick-bridge: the loopback test bridge (a test tool, not the product).
//
// It runs the application's own setup and dispatcher and serves the embedded
// front end over HTTP on 127.0.0.1, with the same `window.__TARNWICK__` as
// the desktop windows, so headless Chromium can drive the real front end
// against the real back end:
//
//   first line on stdout   http://127.0.0.1:PORT/?token=TOKEN
//   GET  /…                the embedded assets; unknown paths answer the entry
//                          page, into which <script src="/__tarnwick/bridge.js">
//                          is inserted first thing in <head>
//   GET  /__tarnwick/bridge.js        the page side of the bridge
//   POST /__tarnwick/invoke           {"cmd","args","label"} -> the answer text,
//                                     header X-Tarnwick-Answer: ok | error
//   GET  /__tarnwick/events?label=L   server-sent events: `data:` carries an
//                                     event envelope {event,payload,windowLabel};
//                                     `event: tarnwick-window` reports windows
//                                     opened/closed {open,label,url,title,…}
//   GET  /__tarnwick/windows          the open windows as JSON
//   POST /__tarnwick/dialog           {"kind":"open"|"save"|"message"|"ask"|
//                                     "confirm","answer":JSON} queues the answer
//                                     of the next such dialog (default: null
//                                     for open/save/message, false for
//                                     ask/confirm)
//
// Every request must carry the token: the query parameter `token`, the
// header X-Tarnwick-Token, or the cookie set when the entry page was loaded
// with it (the cookie only on a request the browser marked as coming from
// the bridge's own origin); a request from another origin or site (Origin,
// Sec-Fetch-Site) is refused with 403 before anything runs, as is a Host
// header other than 127.0.0.1:PORT or localhost:PORT (request_guard.hpp).
// It binds 127.0.0.1 only. Bodies nested deeper than 127 levels are refused
// (400), bodies over 32 MB at once (413). A client must send its request
// head within 2 s of connecting and the whole request within 5 s, or is
// dropped; every connection has a thread of its own, up to 256 open at once
// of which 128 without a whole request (beyond that the one waiting longest
// is dropped to make room), and at most 32 event streams are open at once
// (503 beyond either bound, or when every connection is busy), so idle and
// slow clients never keep the others out. A window opened
// through create_webview_window (or a command such as open_settings) is not
// shown: it is printed on stdout as "window-opened LABEL URL" and reported to
// every page; open URL in a new page to get that window. The label a page
// invokes with is asserted by the page itself: anyone with the token is
// trusted, and the access tables still judge each plugin command by it.
//
// Options: --port N (default: a free port); --dist DIR serves the built front
// end from DIR instead of the embedded copy (for working on the front end
// without relinking; paths that leave DIR are refused). SIGINT/SIGTERM stop it.
#include <httplib.h>
#include <openssl/rand.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "bounded_server.hpp"
#include "event_hub.hpp"
#include "request_guard.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_script.hpp"
#include "shell/context.hpp"
#include "shell/page_json.hpp"
#include "shell/plugins.hpp"
#include "startup/setup.hpp"

using namespace tw;
using namespace tw::bridge;
using namespace tw::shell;

namespace {

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }  // async-signal-safe: sets a flag only

std::string random_token() {
  unsigned char b[24];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random bytes for the token");
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Bodies go through a content provider: cpp-httplib would otherwise brotli
// them at quality 11 for every client that accepts br (seconds per MB).
// A body may come in pieces (a large answer's head, rows and tail, see
// `Answer`); they are sent one after the other, never joined.
void send(httplib::Response& res, int status, const std::string& type, Answer body) {
  res.status = status;
  auto data = std::make_shared<Answer>(std::move(body));
  res.set_content_provider(data->size(), type.c_str(), [data](size_t offset, size_t length, httplib::DataSink& sink) {
    // `offset` is where the client's stream stands; the pieces before it
    // are skipped, those it reaches are written in order.
    std::size_t at = 0;
    bool ok = true;
    data->for_each_piece([&](std::string_view p) {
      if (ok && length && offset < at + p.size()) {
        const std::size_t from = offset - at;
        const std::size_t n = std::min(length, p.size() - from);
        ok = sink.write(p.data() + from, n);
        offset += n;
        length -= n;
      }
      at += p.size();
    });
    return ok;
  });
}

void send(httplib::Response& res, int status, const std::string& type, std::string body) {
  send(res, status, type, Answer(true, std::move(body)));
}

std::string dump(const JsonValue& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Pseudo windows of the bridge: a record per label, reported to the pages.
class BridgeHost final : public WindowHost, public ShellHost {
 public:
  BridgeHost(EventHub& hub, std::string base, std::string token)
      : hub_(hub), base_(std::move(base)), token_(std::move(token)) {
    windows_["main"] = {{"open", true}, {"label", "main"}, {"url", base_ + "/?token=" + token_}, {"title", "Tarnwick"}};
  }
  void set_router(PluginRouter* r) { router_ = r; }

  // WindowHost
  std::vector<std::string> window_labels() override {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [l, w] : windows_) out.push_back(l);
    return out;
  }
  std::optional<std::string> create_window(const WindowOptions& o) override {
    if (auto err = check_window_options(o)) return err;
    JsonValue rec;
    {
      std::lock_guard lock(mu_);
      if (windows_.count(o.label)) return "a window with label `" + o.label + "` already exists";
      std::string route = o.url == "index.html" ? "/" : o.url;
      if (route.front() != '/') route = "/" + route;
      std::string url = base_ + route + (route.find('?') == std::string::npos ? "?" : "&") + "tw_label=" + o.label +
                        "&token=" + token_;
      rec = {{"open", true},     {"label", o.label}, {"url", url},
             {"title", o.title}, {"width", o.width}, {"height", o.height}};
      windows_[o.label] = rec;
    }
    std::printf("window-opened %s %s\n", o.label.c_str(), rec["url"].get<std::string>().c_str());
    std::fflush(stdout);
    hub_.publish("event: tarnwick-window\ndata: " + dump(rec) + "\n\n", nullptr);
    return std::nullopt;
  }
  std::optional<std::string> focus_window(const std::string& label) override {
    std::lock_guard lock(mu_);
    if (!windows_.count(label)) return "window not found: `" + label + "`";
    return std::nullopt;
  }
  std::optional<std::string> close_window(const std::string& label) override {
    {
      std::lock_guard lock(mu_);
      if (!windows_.erase(label)) return "window not found: `" + label + "`";
    }
    if (router_) router_->events().forget(label);
    std::printf("window-closed %s\n", label.c_str());
    std::fflush(stdout);
    hub_.publish("event: tarnwick-window\ndata: " + dump({{"open", false}, {"label", label}}) + "\n\n", nullptr);
    return std::nullopt;
  }
  std::optional<std::string> window_title(const std::string& label, std::string& title) override {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return "window not found: `" + label + "`";
    title = it->second.value("title", "");
    return std::nullopt;
  }
  void show_dialog(const DialogRequest& r, std::function<void(Answer)> reply) override {
    static const char* names[] = {"open", "save", "message", "ask", "confirm"};
    std::string kind = names[static_cast<int>(r.kind)];
    std::string answer;
    {
      std::lock_guard lock(mu_);
      auto& q = dialog_answers_[kind];
      if (!q.empty()) {
        answer = q.front();
        q.pop_front();
      }
    }
    if (answer.empty()) answer = (kind == "ask" || kind == "confirm") ? "false" : "null";
    reply({true, answer});
  }
  void deliver(const std::vector<std::string>& labels, const std::string& envelope) override {
    hub_.publish("data: " + envelope + "\n\n", &labels);
  }
  std::string engine_version() override { return "tarnwick-bridge"; }

  // ShellHost (any thread)
  void emit(const std::string& name, const std::string& payload) override {
    if (router_) router_->emit(name, payload, std::nullopt);
  }
  std::optional<std::string> open_window(const WindowOptions& o) override { return create_window(o); }
  std::optional<std::filesystem::path> app_config_dir(std::string& why) override { return xdg_app_config_dir(why); }

  void queue_dialog_answer(const std::string& kind, const std::string& answer) {
    std::lock_guard lock(mu_);
    dialog_answers_[kind].push_back(answer);
  }
  JsonValue windows_json() {
    std::lock_guard lock(mu_);
    JsonValue out = JsonValue::array();
    for (const auto& [l, w] : windows_) out.push_back(w);
    return out;
  }

 private:
  EventHub& hub_;
  std::string base_, token_;
  PluginRouter* router_ = nullptr;
  std::mutex mu_;
  std::map<std::string, JsonValue> windows_;
  std::map<std::string, std::deque<std::string>> dialog_answers_;
};

// The page's own bridge script goes first thing into <head>, so that
// `window.__TARNWICK__` exists before any module of the page runs.
void insert_bridge_tag(std::string& page, const httplib::Request& req, const std::string& token) {
  std::string src = "/__tarnwick/bridge.js?token=" + token;
  if (req.has_param("tw_label") && is_known_label(req.get_param_value("tw_label"))) {
    src += "&label=" + req.get_param_value("tw_label");
  }
  const std::string tag = "<script src=\"" + src + "\"></script>";
  auto head = page.find("<head>");
  page.insert(head != std::string::npos ? head + 6 : 0, tag);
}

// Every asset answer: never cached stale, never sniffed as another type.
void set_asset_headers(httplib::Response& res) {
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Content-Type-Options", "nosniff");
}

// A page answer: the bridge script inserted, the page policy, and the token
// cookie that authorises the page's own later requests.
void send_page(httplib::Response& res, std::string page, std::string_view type, const httplib::Request& req,
               const std::string& token, const std::string& csp) {
  insert_bridge_tag(page, req, token);
  res.set_header("Content-Security-Policy", csp);
  res.set_header("Set-Cookie", "tarnwick_token=" + token + "; Path=/; HttpOnly; SameSite=Strict");
  send(res, 200, std::string(type), std::move(page));
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// --dist: the same serving rule as the embedded table (a path that names no
// file answers the entry page), read from a folder on every request.
void serve_from_folder(const std::filesystem::path& root, const std::string& path, const httplib::Request& req,
                       httplib::Response& res, const std::string& token, const std::string& csp) {
  std::error_code ec;
  std::filesystem::path file =
      std::filesystem::weakly_canonical(root / std::filesystem::path(path).relative_path(), ec);
  const auto [mismatch, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (ec || mismatch != root.end() || !std::filesystem::is_regular_file(file)) file = root / "index.html";
  auto body = read_whole_file(file);
  if (!body) {
    send(res, 404, "text/plain; charset=utf-8", "not found");
    return;
  }
  set_asset_headers(res);
  const std::string type(content_type_for(file.filename().string()));
  if (file.extension() == ".html") {
    send_page(res, std::move(*body), type, req, token, csp);
    return;
  }
  send(res, 200, type, std::move(*body));
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::filesystem::path dist_dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--dist") == 0 && i + 1 < argc) {
      std::error_code ec;
      dist_dir = std::filesystem::canonical(argv[++i], ec);
      if (ec || !std::filesystem::is_regular_file(dist_dir / "index.html")) {
        std::fprintf(stderr, "tarnwick-bridge: %s holds no index.html\n", argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: tarnwick-bridge [--port N] [--dist DIR]\n");
      return 2;
    }
  }

  Context context = build_context_on_thread();
  const std::string token = random_token();

  // A page holds one event stream; the end-to-end tests open a few windows.
  constexpr std::size_t kMaxEventStreams = 32;
  BoundedServer svr;
  port = svr.bind_loopback(port);
  if (port <= 0) {
    std::fprintf(stderr, "tarnwick-bridge: cannot bind 127.0.0.1\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const BridgeIdentity identity{port, token};

  EventHub hub(kMaxEventStreams);
  auto host = std::make_shared<BridgeHost>(hub, base, token);
  PluginRouter router(context.authority, *host, context.config.product_name, context.config.version,
                      context.config.identifier);
  host->set_router(&router);
  App app(host);
  try {
    setup_app(app);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to setup app: %s\n", tw::message_of(e).c_str());
    return 101;
  }
  const Dispatcher& dispatcher = command_dispatcher();
  const AssetTable& assets = *context.assets;
  const std::string csp = context.config.content_security_policy;

  svr.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (auto why = request_refusal(req, identity)) {
      send(res, 403, "text/plain; charset=utf-8", std::move(*why));
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  svr.Get("/__tarnwick/bridge.js", [&](const httplib::Request& req, httplib::Response& res) {
    std::optional<std::string> label;
    if (req.has_param("label") && is_known_label(req.get_param_value("label"))) {
      label = req.get_param_value("label");
    }
    res.set_header("Cache-Control", "no-store");
    send(res, 200, "text/javascript; charset=utf-8", http_bridge_script(label, token));
  });

  svr.Post("/__tarnwick/invoke", [&](const httplib::Request& req, httplib::Response& res) {
    JsonValue body;
    try {
      body = parse_page_json(req.body);
    } catch (const std::exception& e) {
      send(res, 400, "text/plain; charset=utf-8", std::string("invalid JSON: ") + tw::message_of(e));
      return;
    }
    if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
      send(res, 400, "text/plain; charset=utf-8", "expected {\"cmd\": string, \"args\": object, \"label\": string}");
      return;
    }
    std::string label = body.value("label", std::string("main"));
    if (!is_known_label(label)) {
      send(res, 400, "text/plain; charset=utf-8", "unknown window label `" + label + "`");
      return;
    }
    std::string cmd = body["cmd"].get<std::string>();
    JsonValue args = body.contains("args") ? body["args"] : JsonValue::object();
    auto done = std::make_shared<std::promise<Answer>>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto reply = [done, answered](Answer a) {
      if (!answered->exchange(true)) done->set_value(std::move(a));
    };
    auto future = done->get_future();
    if (cmd.rfind("plugin:", 0) == 0) {
      router.handle(PluginCall{cmd, std::move(args), label, true}, reply);
    } else {
      Invocation inv;
      inv.command = cmd;
      inv.args = std::move(args);
      inv.window = label;
      inv.reply = reply;
      dispatcher.dispatch(app, std::move(inv));
    }
    Answer a = future.get();
    res.set_header("X-Tarnwick-Answer", a.ok ? "ok" : "error");
    res.set_header("Cache-Control", "no-store");
    const char* type = a.ok ? "application/json" : "text/plain; charset=utf-8";
    send(res, 200, type, std::move(a));
  });

  svr.Get("/__tarnwick/events", [&](const httplib::Request& req, httplib::Response& res) {
    std::string label = req.has_param("label") ? req.get_param_value("label") : "main";
    if (!is_known_label(label)) {
      send(res, 400, "text/plain; charset=utf-8", "unknown window label `" + label + "`");
      return;
    }
    auto client = hub.add(label);
    if (!client) {
      send(res, 503, "text/plain; charset=utf-8",
           "too many open event streams (at most " + std::to_string(hub.max_clients()) + ")");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&hub, client, first = true](size_t, httplib::DataSink& sink) mutable {
          if (first) {
            first = false;
            const std::string hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          std::string out;
          if (!hub.next(client, out)) {
            sink.done();
            return false;
          }
          // A keep-alive comment also tells us when the page went away.
          if (out.empty()) out = ": keepalive\n\n";
          return sink.write(out.data(), out.size());
        },
        [&hub, client](bool) { hub.remove(client); });
  });

  svr.Get("/__tarnwick/windows", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    send(res, 200, "application/json", dump(host->windows_json()));
  });

  svr.Post("/__tarnwick/dialog", [&](const httplib::Request& req, httplib::Response& res) {
    try {
      JsonValue body = parse_page_json(req.body);
      std::string kind = body.at("kind").get<std::string>();
      if (kind != "open" && kind != "save" && kind != "message" && kind != "ask" && kind != "confirm") {
        throw std::runtime_error("unknown dialog kind `" + kind + "`");
      }
      host->queue_dialog_answer(kind, dump(body.contains("answer") ? body["answer"] : JsonValue()));
      send(res, 200, "application/json", "null");
    } catch (const std::exception& e) {
      send(res, 400, "text/plain; charset=utf-8", tw::message_of(e));
    }
  });

  svr.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/__tarnwick/", 0) == 0) {
      send(res, 404, "text/plain; charset=utf-8", "not found");
      return;
    }
    std::string path = request_path(req.path);
    if (!dist_dir.empty()) {
      serve_from_folder(dist_dir, path, req, res, token, csp);
      return;
    }
    ServedAsset served = resolve_asset(assets, path);
    if (!served.record) {
      send(res, 404, "text/plain; charset=utf-8", "no entry page");
      return;
    }
    set_asset_headers(res);
    const std::string type(served.content_type);
    if (served.is_page) {
      auto page = unpack_brotli(served.record->stored(), served.record->raw_size);
      if (!page) {
        send(res, 500, "text/plain; charset=utf-8", "embedded asset does not unpack");
        return;
      }
      send_page(res, std::move(*page), type, req, token, csp);
      return;
    }
    if (req.get_header_value("Accept-Encoding").find("br") != std::string::npos) {
      auto stored = served.record->stored();
      res.set_header("Content-Encoding", "br");
      send(res, 200, type, std::string(reinterpret_cast<const char*>(stored.data()), stored.size()));
      return;
    }
    auto body = unpack_brotli(served.record->stored(), served.record->raw_size);
    if (!body) {
      send(res, 500, "text/plain; charset=utf-8", "embedded asset does not unpack");
      return;
    }
    send(res, 200, type, std::move(*body));
  });

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::thread watcher([&] {
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    hub.stop();
    svr.shutdown_now();
  });

  std::printf("%s/?token=%s\n", base.c_str(), token.c_str());
  std::fflush(stdout);
  svr.listen_after_bind();
  g_stop = true;
  watcher.join();
  return 0;
}
