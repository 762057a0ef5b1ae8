// The scripted HTTP stub (tests/ai/http_stub.py) as a test object: started
// on a free loopback port, loaded with answers, asked for the requests it
// received, stopped (and its stalled answers released) on destruction.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "ai/http_client.hpp"
#include "json/json.hpp"

namespace tw::test {

class HttpStub {
 public:
  HttpStub() {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      const char* script = TARNWICK_SOURCE_DIR "/tests/ai/http_stub.py";
      ::execl("/usr/bin/python3", "python3", script, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    // The first line is "PORT <n>", written once the server listens.
    FILE* f = ::fdopen(out[0], "r");
    char line[64] = {0};
    if (!f || !std::fgets(line, sizeof line, f) || std::sscanf(line, "PORT %d", &port_) != 1) {
      throw std::runtime_error("the HTTP stub did not start");
    }
    std::fclose(f);
  }
  ~HttpStub() {
    ::close(stdin_);  // the stub stops when its input closes
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  int port() const { return port_; }
  //! "http://127.0.0.1:<port>".
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  //! Appends `answers` (a JSON list) to the stub's queue.
  void script(const json::Value& answers) const {
    ai::HttpRequest r;
    r.method = "POST";
    r.url = base() + "/__stub/script";
    r.body = json::write_compact(answers);
    control_.send(r);
  }
  //! Queues one answer with `status` and `body` (text, or JSON written out).
  void answer(int status, const json::Value& body, json::Value extra = json::Value::object()) const {
    extra["status"] = status;
    extra["body"] = body.is_string() ? body : json::Value(json::write_compact(body));
    script(json::Value::array({extra}));
  }
  //! The requests received so far, oldest first.
  json::Value requests() const {
    ai::HttpRequest r;
    r.url = base() + "/__stub/requests";
    return json::parse(control_.send(r).body);
  }
  //! The value of header `name` (case-insensitive) of request `req`, or "".
  static std::string header(const json::Value& req, std::string name) {
    auto lower = [](std::string s) {
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    for (const auto& h : req["headers"]) {
      if (lower(h[0].get<std::string>()) == lower(name)) return h[1].get<std::string>();
    }
    return "";
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  ai::HttpClient control_;
};

}  // namespace tw::test
