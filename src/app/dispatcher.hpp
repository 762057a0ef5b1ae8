// The command dispatcher: one entry for every invocation from any window.
//
// `invoke` matches the command name exactly against the registered
// handlers and starts the handler as a task on the runtime; reading the
// arguments and all the command's work happen inside that task. A name with
// no handler is not handled, and the caller answers "Command {name} not
// found". Every invocation is answered exactly once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/app.hpp"
#include "json/json.hpp"

namespace tw {

//! One answer: the compact JSON text of the result, or an error text.
//! A large result may come in two pieces, so that its bulk is never copied
//! or moved to put a small head in front of it: the text is then `head`
//! followed by `text`. Whoever sends an answer on sends both, in order;
//! `head` is empty for every error and for most results.
struct Answer {
  Answer() = default;
  Answer(bool ok, std::string text, std::string head = {}) : ok(ok), text(std::move(text)), head(std::move(head)) {}

  bool ok = false;
  std::string text;
  std::string head;

  //! The whole text in one string (copies `text` when there is a head).
  std::string whole() &&;
};

//! One invocation as the shell delivers it.
struct Invocation {
  std::string command;
  json::Value args = json::Value::object();
  bool bytes_payload = false;   // the shell handed raw bytes, not an object
  std::string window = "main";  // label of the sending window
  std::function<void(Answer)> reply;
};

//! A command's own failure; `message()` is the answer, unchanged. `what()`
//! is the same text for loggers, cut at an embedded NUL as any C string;
//! answers are built from `message()`, which keeps every byte.
class CommandError : public std::runtime_error {
 public:
  //! Keeps `message` whole.
  explicit CommandError(std::string message) : std::runtime_error(message), message_(std::move(message)) {}
  //! Keeps `message` up to its terminating NUL.
  explicit CommandError(const char* message) : CommandError(std::string(message)) {}

  //! The whole answer text, embedded NULs included.
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

//! What a handler sees: the application and its invocation, with readers for
//! the argument kinds and managed state.
class CommandContext {
 public:
  CommandContext(App& app, const Invocation& inv) : app_(app), inv_(inv) {}

  App& app() const { return app_; }
  const std::string& command() const { return inv_.command; }
  const std::string& window() const { return inv_.window; }

  //! A required argument: absent fails; for T = json::Value null is the
  //! value null, for other kinds null fails as the reader says.
  template <class T>
  T arg(std::string_view key) const {
    const json::Value& v = lookup(key, /*required=*/true);
    try {
      return json::read_value<T>(v);
    } catch (const json::JsonError& e) {
      throw invalid(key, e.message());
    }
  }

  //! An optional argument: absent or null is no value.
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    const json::Value& v = lookup(key, /*required=*/false);
    if (v.is_null()) return std::nullopt;
    try {
      return json::read_value<T>(v);
    } catch (const json::JsonError& e) {
      throw invalid(key, e.message());
    }
  }

  //! A required argument of the kind "object": a JSON object of any values.
  json::Value object_arg(std::string_view key) const;

  //! The argument `key` as the invocation holds it, before any decoding;
  //! null when absent. Fails as `arg` does on a bytes payload.
  const json::Value& raw(std::string_view key) const { return lookup(key, /*required=*/false); }

  //! Lets the answer start with `head`, in front of the text the handler
  //! returns, without joining them (see `Answer`).
  void answer_head(std::string head) { head_ = std::move(head); }
  //! The head set by `answer_head`; empty afterwards.
  std::string take_answer_head() { return std::move(head_); }

  //! Managed state of type T. The registry is keyed by type alone (one
  //! manager per type); `key` only names the state in the error text, which
  //! names the command too, when no manager of type T is registered.
  template <class T>
  std::shared_ptr<T> state(std::string_view key) const {
    auto s = app_.try_state<T>();
    if (!s) {
      throw CommandError("state not managed for field `" + std::string(key) + "` on command `" + inv_.command + "`");
    }
    return s;
  }

 private:
  const json::Value& lookup(std::string_view key, bool required) const;
  CommandError invalid(std::string_view key, std::string_view reason) const;

  App& app_;
  const Invocation& inv_;
  std::string head_;
};

//! A handler answers the compact JSON text of its result ("null" for none)
//! or throws `CommandError` with its error text.
using Handler = std::function<std::string(CommandContext&)>;

class Dispatcher {
 public:
  //! Registers the handler of `name`; a second registration replaces it.
  void add(std::string name, Handler handler);

  //! True when `name` has a handler.
  bool has(std::string_view name) const;

  //! Non-blocking. Starts the handler of `inv.command` on the runtime and
  //! answers true; answers false at once, leaving `inv.reply` unused, when
  //! the name has no handler.
  bool invoke(App& app, Invocation inv) const;

  //! Non-blocking. Like `invoke`, but answers an unknown name itself with
  //! "Command {name} not found", as the shell does.
  void dispatch(App& app, Invocation inv) const;

  //! Blocking. Runs one invocation and waits for its answer, given as one
  //! text (`head` empty).
  Answer call(App& app, std::string command, json::Value args, std::string window = "main") const;

  //! Blocking. Runs the handler on the calling thread (for benchmarks and
  //! handlers that call other commands).
  Answer run_inline(App& app, const Invocation& inv) const;

 private:
  std::unordered_map<std::string, Handler> handlers_;
};

//! The answer text of "Command {name} not found".
std::string unknown_command_text(std::string_view name);

}  // namespace tw
