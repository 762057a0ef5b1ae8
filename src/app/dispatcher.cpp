/*
 * Runs named commands and turns each outcome into an `Answer`. `dispatch` hands an invocation to
 * `invoke`, which posts it to the runtime, where `run_inline` calls the handler with a
 * `CommandContext` and the reply callback receives the result; `call` wraps this path and waits
 * for the answer. Handlers read their arguments through the context, whose errors name the key and
 * the command. With a trace set, the context also records which keys a handler asks for.
 */
#include "app/dispatcher.hpp"

#include <algorithm>
#include <future>
#include <map>

#include <spdlog/spdlog.h>

#include "app/runtime.hpp"

namespace tw {

const json::Value& CommandContext::lookup(std::string_view key, bool required) const {
  // Static, because a reference to it is returned and must outlive the call.
  static const json::Value kNull;
  if (inv_.bytes_payload) {
    throw invalid(key, "command " + inv_.command + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
  }
  // Arguments that are not an object are treated as having no keys. A missing optional key reads
  // as null, the same as a key given as null.
  if (inv_.args.is_object()) {
    auto it = inv_.args.find(std::string(key));
    if (it != inv_.args.end()) return *it;
  }
  if (required) {
    throw invalid(key, "command " + inv_.command + " missing required key " + std::string(key));
  }
  return kNull;
}

CommandError CommandContext::invalid(std::string_view key, std::string_view reason) const {
  return CommandError("invalid args `" + std::string(key) + "` for command `" + inv_.command +
                      "`: " + std::string(reason));
}

json::Value CommandContext::object_arg(std::string_view key) const {
  // While tracing, the key is recorded and an empty map returned without looking at the arguments,
  // so a trace needs no real values.
  if (inv_.trace) {
    inv_.trace->push_back({std::string(key), true, &json::shape_of<std::map<std::string, json::Value>>});
    return json::Value::object();
  }
  const json::Value& v = lookup(key, /*required=*/true);
  if (!v.is_object()) {
    throw invalid(key, "invalid type: " + json::describe(v) + ", expected a map");
  }
  return v;
}

const json::Value& CommandContext::raw(std::string_view key) const {
  if (inv_.trace) {
    // Not decoded here: the handler reads the value's kind itself.
    inv_.trace->push_back({std::string(key), false, &json::shape_of<json::Value>});
  }
  return lookup(key, /*required=*/false);
}

// Adding a name again replaces its earlier handler.
void Dispatcher::add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

bool Dispatcher::has(std::string_view name) const { return handlers_.count(std::string(name)) != 0; }

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  out.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

std::string unknown_command_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string Answer::whole() && {
  // With only `text` filled, it is moved out without building a second string.
  if (head.empty() && rows.empty()) return std::move(text);
  std::string out;
  out.reserve(size());
  out += head;
  // The order head, rows, text is the order of the finished answer.
  std::move(rows).move_to(out);
  out += text;
  std::string().swap(text);
  head.clear();
  return out;
}

Answer Dispatcher::run_inline(App& app, const Invocation& inv) const {
  auto it = handlers_.find(inv.command);
  if (it == handlers_.end()) return {false, unknown_command_text(inv.command)};
  CommandContext ctx(app, inv);
  try {
    // The handler must finish first, since the head and rows taken next are what it left in the
    // context.
    std::string text = it->second(ctx);
    return {true, std::move(text), ctx.take_answer_head(), ctx.take_answer_rows()};
  } catch (const Error& e) {
    // The one place a failure becomes the command's answer: a handler's own
    // refusal and the failures of the managers it called alike.
    return {false, e.message()};
  } catch (const std::exception& e) {
    // Nothing may cross the command boundary as an exception.
    spdlog::error("command {} failed: {}", inv.command, message_of(e));
    return {false, message_of(e)};
  } catch (...) {
    return {false, "unknown error"};
  }
}

bool Dispatcher::invoke(App& app, Invocation inv) const {
  if (!has(inv.command)) return false;
  // The task runs after this call may have returned, so it shares ownership of the invocation. The
  // dispatcher and `app` are only referenced and must outlive the task.
  auto shared = std::make_shared<Invocation>(std::move(inv));
  Runtime::get().post([this, &app, shared] {
    Answer a = run_inline(app, *shared);
    if (shared->reply) shared->reply(std::move(a));
  });
  return true;
}

void Dispatcher::dispatch(App& app, Invocation inv) const {
  // Both are copied before `inv` is moved away, as they are still needed when the command is
  // unknown.
  auto reply = inv.reply;
  std::string name = inv.command;
  if (!invoke(app, std::move(inv)) && reply) reply({false, unknown_command_text(name)});
}

Answer Dispatcher::call(App& app, std::string command, json::Value args, std::string window) const {
  // Shared, because a promise cannot be copied while the reply callback holding it is.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Invocation inv;
  inv.command = std::move(command);
  inv.args = std::move(args);
  inv.window = std::move(window);
  inv.reply = [promise](Answer a) { promise->set_value(std::move(a)); };
  dispatch(app, std::move(inv));
  // Blocks until the reply. An unknown command is answered too, so the wait ends for it as well.
  Answer a = future.get();
  const bool ok = a.ok;
  return {ok, std::move(a).whole()};
}

}  // namespace tw
