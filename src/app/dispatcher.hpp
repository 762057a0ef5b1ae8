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
#include "json/shape.hpp"
#include "util/error.hpp"

namespace tw {

//! One answer: the compact JSON text of the result, or an error text.
//! A result's rows stay in the pieces the driver wrote them in, so that
//! their bulk is never copied or moved to put a head in front of them: the
//! whole text is `head`, then `rows`, then `text`. Whoever sends an answer
//! on sends all three, in order (`for_each_piece`); `head` and `rows` are
//! empty for every error and for most commands.
struct Answer {
  Answer() = default;
  Answer(bool ok, std::string text, std::string head = {}, json::TextPieces rows = {})
      : ok(ok), text(std::move(text)), head(std::move(head)), rows(std::move(rows)) {}

  bool ok = false;
  std::string text;
  std::string head;
  json::TextPieces rows;

  //! Bytes of the whole text.
  std::size_t size() const { return head.size() + rows.size() + text.size(); }
  //! Calls `fn(std::string_view)` for each non-empty piece of the whole
  //! text, in order.
  template <class Fn>
  void for_each_piece(Fn&& fn) const {
    if (!head.empty()) fn(std::string_view(head));
    for (std::string_view p : rows.pieces()) fn(p);
    if (!text.empty()) fn(std::string_view(text));
  }
  //! The whole text in one string (a copy when there are pieces; each
  //! piece's memory goes as soon as it is copied, when nothing else holds it).
  std::string whole() &&;
};

//! One argument a handler read, noted while its invocation is traced: the
//! key, whether the handler requires it, and its shape (see json/shape.hpp).
struct ArgRead {
  std::string key;
  bool required = false;
  json::Value (*shape)(json::Value& records) = nullptr;
};

//! One invocation as the shell delivers it.
struct Invocation {
  std::string command;
  json::Value args = json::Value::object();
  bool bytes_payload = false;   // the shell handed raw bytes, not an object
  std::string window = "main";  // label of the sending window
  std::function<void(Answer)> reply;
  //! When set, the handler's argument reads are noted here instead of
  //! decoded: a required one reads as a default value, an optional one as
  //! no value (the test that compares the commands' arguments with the
  //! front end's types lists them this way).
  std::vector<ArgRead>* trace = nullptr;
};

//! A command's own failure (a bad argument, a missing manager, a refusal
//! of the handler's own); `message()` is the answer, unchanged. The
//! failures of the managers a handler calls derive from `Error` as well and
//! are answered the same way, without being wrapped in this one.
class CommandError : public Error {
 public:
  using Error::Error;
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
    if (inv_.trace) {
      inv_.trace->push_back({std::string(key), true, &json::shape_of<T>});
      return T{};
    }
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
    if (inv_.trace) {
      inv_.trace->push_back({std::string(key), false, &json::shape_of<T>});
      return std::nullopt;
    }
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
  const json::Value& raw(std::string_view key) const;

  //! Lets the answer start with `head` and then `rows`, in front of the
  //! text the handler returns, without joining them (see `Answer`).
  void answer_front(std::string head, json::TextPieces rows = {}) {
    head_ = std::move(head);
    rows_ = std::move(rows);
  }
  //! The head and rows set by `answer_front`; empty afterwards.
  std::string take_answer_head() { return std::move(head_); }
  json::TextPieces take_answer_rows() { return std::move(rows_); }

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
  json::TextPieces rows_;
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

  //! The names that have a handler, sorted.
  std::vector<std::string> names() const;

  //! Non-blocking. Starts the handler of `inv.command` on the runtime and
  //! answers true; answers false at once, leaving `inv.reply` unused, when
  //! the name has no handler.
  bool invoke(App& app, Invocation inv) const;

  //! Non-blocking. Like `invoke`, but answers an unknown name itself with
  //! "Command {name} not found", as the shell does.
  void dispatch(App& app, Invocation inv) const;

  //! Blocking. Runs one invocation and waits for its answer, given as one
  //! text (`head` and `rows` empty).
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
