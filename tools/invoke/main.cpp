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
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include <unistd.h>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "app/logging.hpp"
#include "db/common/text_chunks.hpp"
#include "json/json.hpp"
#include "startup/setup.hpp"

namespace {

std::mutex g_out_mu;

void write_line(const std::string& line) {
  std::lock_guard lock(g_out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// One framed line: `open`, the answer's pieces as they are, then `close`.
// The answer is spent: each piece of its rows goes back to the system as
// soon as it is written, so the kernel copies the rest of the answer (into
// a file's page cache, a pipe) into pages just let go instead of fresh
// ones, whose first touch costs more than the copy on these machines.
void write_framed(std::string_view open, tw::Answer a, std::string_view close) {
  std::lock_guard lock(g_out_mu);
  std::fwrite(open.data(), 1, open.size(), stdout);
  std::fwrite(a.head.data(), 1, a.head.size(), stdout);
  const bool large = a.rows.size() >= tw::db::kChunkBlockBytes;
  std::move(a.rows).drain([large](std::string_view p) {
    std::fwrite(p.data(), 1, p.size(), stdout);             // copies what it does not write
    if (large) tw::db::ChunkPool::shared().release_kept();  // the pieces written before
  });
  if (large) tw::db::ChunkPool::shared().release_kept();
  std::fwrite(a.text.data(), 1, a.text.size(), stdout);
  std::fwrite(close.data(), 1, close.size(), stdout);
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
  std::promise<tw::Answer> answered;
  auto answer = answered.get_future();
  tw::Invocation inv;
  inv.command = command;
  inv.args = std::move(args);
  inv.reply = [&answered](tw::Answer a) { answered.set_value(std::move(a)); };
  tw::command_dispatcher().dispatch(app, std::move(inv));
  tw::Answer a = answer.get();
  if (a.ok) {
    // Piece by piece: a large answer is never joined into one string.
    write_framed("", std::move(a), "");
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
        write_framed("{\"id\":" + id + ",\"ok\":", std::move(a), "}");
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
    std::fprintf(stderr, "%s\n", tw::message_of(e).c_str());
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
