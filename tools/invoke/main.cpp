// tarnwick-invoke: the headless runner over the real dispatcher.
//
// It performs the application's own setup (same managers, same settings and
// data folders, taken from the environment) and runs commands through the
// same dispatcher the windows use. Tests, benchmarks and scripted checks use
// it; it is not a second user interface.
//
//   tarnwick-invoke COMMAND JSON   one command; the answer on stdout (exit 0)
//                                  or the error text on stderr (exit 1)
//   tarnwick-invoke                one JSON object per input line:
//                                  {"id": ..., "cmd": ..., "args": {...}}
//                                  with "background": true to start a line
//                                  without awaiting it; prints one line per
//                                  answer, {"id":…,"ok":ANSWER} or
//                                  {"id":…,"error":"TEXT"}, and events as
//                                  {"event":NAME,"payload":…}
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include <unistd.h>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "app/logging.hpp"
#include "app/setup.hpp"
#include "json/json.hpp"

namespace {

std::mutex g_out_mu;

void write_line(const std::string& line) {
  std::lock_guard lock(g_out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void write_parts(std::initializer_list<std::string_view> parts) {
  std::lock_guard lock(g_out_mu);
  for (auto p : parts) std::fwrite(p.data(), 1, p.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int run_one(tw::App& app, const std::string& command, const std::string& args_text) {
  tw::json::Value args;
  try {
    args = tw::json::parse(args_text);
  } catch (const tw::json::JsonError& e) {
    const std::string text = "arguments are not valid JSON: " + e.message() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 2;
  }
  tw::Answer a = tw::command_dispatcher().call(app, command, std::move(args));
  if (a.ok) {
    std::fwrite(a.text.data(), 1, a.text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  std::fprintf(stderr, "%s\n", a.text.c_str());
  return 1;
}

int run_lines(tw::App& app) {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t pending = 0;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    tw::json::Value req;
    try {
      req = tw::json::parse(line);
    } catch (const tw::json::JsonError& e) {
      write_line("{\"id\":null,\"error\":" + tw::json::quote(std::string("bad request line: ") + e.message()) + "}");
      continue;
    }
    if (!req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) {
      write_line("{\"id\":null,\"error\":\"bad request line: expected {\\\"id\\\", \\\"cmd\\\", \\\"args\\\"}\"}");
      continue;
    }
    std::string id = tw::json::write_compact(req.contains("id") ? req["id"] : tw::json::Value());
    bool background = req.contains("background") && req["background"] == true;

    tw::Invocation inv;
    inv.command = req["cmd"].get<std::string>();
    inv.args = req.contains("args") ? req["args"] : tw::json::Value::object();
    if (req.contains("window") && req["window"].is_string()) inv.window = req["window"].get<std::string>();
    {
      std::lock_guard lock(mu);
      ++pending;
    }
    auto done = std::make_shared<bool>(false);
    inv.reply = [&, id, done](tw::Answer a) {
      if (a.ok) {
        // The answer can be hundreds of megabytes: write it in place rather
        // than copying it into a framed line.
        std::string head = "{\"id\":" + id + ",\"ok\":";
        write_parts({head, a.head, a.text, "}"});
        a.text.clear();
        a.text.shrink_to_fit();
      } else {
        write_line("{\"id\":" + id + ",\"error\":" + tw::json::quote(a.text) + "}");
      }
      std::lock_guard lock(mu);
      *done = true;
      --pending;
      cv.notify_all();
    };
    tw::command_dispatcher().dispatch(app, std::move(inv));
    if (!background) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return *done; });
    }
  }
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return pending == 0; });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto shell = std::make_shared<tw::HeadlessShell>([](const std::string& name, const std::string& payload) {
    write_line("{\"event\":" + tw::json::quote(name) + ",\"payload\":" + (payload.empty() ? "null" : payload) + "}");
  });
  tw::App app(shell);
  tw::console_log_to_stderr(true);
  try {
    tw::setup_app(app);
  } catch (const tw::FatalError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 101;
  }

  int code = 2;
  if (argc == 3) {
    code = run_one(app, argv[1], argv[2]);
  } else if (argc == 2) {
    code = run_one(app, argv[1], "{}");
  } else if (argc == 1) {
    code = run_lines(app);
  } else {
    std::fprintf(stderr, "usage: tarnwick-invoke [COMMAND [JSON]]\n");
  }
  // A cancelled statement's worker may still be unwinding; leave without
  // running static destructors under its feet.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}
