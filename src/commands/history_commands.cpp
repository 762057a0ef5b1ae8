// The history, session, snapshot and script commands; see
// history_commands.hpp. Each reads its arguments, asks the settings
// manager for the data folder (afresh, so a changed `appDataPath` applies
// to the next call) and calls its store; a store's failure is the answer.
//
// Only the main window's tab list is the session: a save from any other
// window (the history window keeps a tab list of its own) is refused, so it
// can never replace the session that the main window restores.
#include "commands/history_commands.hpp"

#include "history/history_manager.hpp"
#include "history/session_file.hpp"
#include "history/snapshot_store.hpp"
#include "scripts/script_manager.hpp"
#include "settings/settings_manager.hpp"

namespace tw {

namespace {

//! The error text of a session save from a window other than "main".
constexpr const char* kNotMainWindow = "Only the main window saves the session";

// Looks the settings manager up by its state key and asks for the folder on each call. Handlers
// pass the result straight to their store and keep no copy.
std::filesystem::path data_dir(CommandContext& ctx) {
  return ctx.state<SettingsManager>("settingsManager")->get_data_dir();
}

// Reads the four arguments that `save_snapshot` and `get_snapshots` share, so both address a tab's
// snapshots by the same fields. The tab and connection ids are required; `database` and `schema`
// stay empty optionals when absent, which the store receives as such and not as empty strings.
SnapshotTarget snapshot_target(CommandContext& ctx) {
  SnapshotTarget t;
  t.tabId = ctx.arg<std::string>("tabId");
  t.connectionId = ctx.arg<std::string>("connectionId");
  t.database = ctx.opt<std::string>("database");
  t.schema = ctx.opt<std::string>("schema");
  return t;
}

// ---- query history ----

std::string add_query_history(CommandContext& ctx) {
  auto entry = ctx.arg<QueryHistoryEntry>("entry");
  auto history = ctx.state<HistoryManager>("historyManager");
  auto settings = ctx.state<SettingsManager>("settingsManager");
  // The settings go along with the entry, read at the moment of the call, so the history manager
  // works with the current values. The entry is moved and must not be used after this line.
  history->add(settings->get_data_dir(), std::move(entry), settings->get_settings());
  return "null";
}

std::string get_query_history(CommandContext& ctx) {
  auto history = ctx.state<HistoryManager>("historyManager");
  // The manager already answers JSON text, so it is returned as it stands; passing it through
  // `write_compact` would encode it a second time, as one string.
  return history->list_json(data_dir(ctx));
}

std::string get_query_history_for_tab(CommandContext& ctx) {
  auto tab_id = ctx.arg<std::string>("tabId");
  auto history = ctx.state<HistoryManager>("historyManager");
  return history->for_tab_json(data_dir(ctx), tab_id);
}

std::string clear_query_history(CommandContext& ctx) {
  auto history = ctx.state<HistoryManager>("historyManager");
  history->clear(data_dir(ctx));
  return "null";
}

// ---- session ----

std::string save_session(CommandContext& ctx) {
  const json::Value& raw = ctx.raw("state");
  // Called only for the error it throws; the decoded result is dropped. A null state thus fails
  // with the dispatcher's usual wording, not with the text built below.
  if (raw.is_null()) ctx.arg<SessionState>("state");  // the missing-argument text
  SessionState state;
  try {
    // Decoding goes through `session_from_argument` instead of `ctx.arg`, so the handler itself
    // must turn a `JsonError` into a command error. The prefix names the argument and the command,
    // and the parser's own message follows it.
    state = session_from_argument(raw);
  } catch (const json::JsonError& e) {
    throw CommandError("invalid args `state` for command `save_session`: " + e.message());
  }
  // The window is checked after decoding and before the write: a malformed state from another
  // window gets the decoding error, a well-formed one gets this refusal, and neither reaches the
  // session file.
  if (ctx.window() != "main") throw CommandError(kNotMainWindow);
  save_session_file(data_dir(ctx), state);
  return "null";
}

std::string load_session(CommandContext& ctx) {
  auto state = load_session_file(data_dir(ctx));
  // An absent session is an answer, not a failure: the caller receives JSON null and must be ready
  // for it.
  return state ? json::write_compact(*state) : std::string("null");
}

// ---- snapshots ----

std::string save_snapshot(CommandContext& ctx) {
  auto target = snapshot_target(ctx);
  auto content = ctx.arg<std::string>("content");
  auto limit = ctx.opt<std::uint64_t>("limit");
  auto limit_days = ctx.opt<std::uint64_t>("limitDays");
  // The store is a temporary built for this one call, so nothing is carried in it from one command
  // to the next. Both limits are handed over as optionals, which leaves the meaning of an absent
  // limit to the store.
  SnapshotStore().save(data_dir(ctx), target, content, limit, limit_days);
  return "null";
}

std::string get_snapshots(CommandContext& ctx) {
  auto target = snapshot_target(ctx);
  return json::write_compact(SnapshotStore().list(data_dir(ctx), target));
}

std::string read_snapshot(CommandContext& ctx) {
  auto path = ctx.arg<std::string>("path");
  // The content is plain text, so it is quoted into a JSON string here; returned bare, a snapshot
  // reading SELECT 1 would not be valid JSON.
  return json::quote(SnapshotStore().read(data_dir(ctx), path));
}

std::string get_all_snapshots_summary(CommandContext& ctx) {
  return json::write_compact(SnapshotStore().summaries(data_dir(ctx)));
}

// ---- scripts ----

std::string save_script(CommandContext& ctx) {
  auto scripts = ctx.state<ScriptManager>("scriptManager");
  ScriptSave r;
  r.connectionId = ctx.arg<std::string>("connectionId");
  r.name = ctx.arg<std::string>("name");
  r.content = ctx.arg<std::string>("content");
  r.database = ctx.opt<std::string>("database");
  r.schema = ctx.opt<std::string>("schema");
  r.path = ctx.opt<std::string>("path");
  // An absent `overwrite` counts as false, so a caller has to ask for replacement explicitly.
  r.overwrite = ctx.opt<bool>("overwrite").value_or(false);
  return json::write_compact(scripts->save_script(data_dir(ctx), r));
}

std::string read_script(CommandContext& ctx) {
  auto scripts = ctx.state<ScriptManager>("scriptManager");
  auto connection_id = ctx.arg<std::string>("connectionId");
  auto name = ctx.arg<std::string>("name");
  return json::quote(scripts->read_script(data_dir(ctx), connection_id, name));
}

std::string list_scripts(CommandContext& ctx) {
  auto scripts = ctx.state<ScriptManager>("scriptManager");
  auto connection_id = ctx.arg<std::string>("connectionId");
  auto database = ctx.opt<std::string>("database");
  auto schema = ctx.opt<std::string>("schema");
  return json::write_compact(scripts->list_scripts(data_dir(ctx), connection_id, database, schema));
}

// ---- window ----

std::string open_history(CommandContext& ctx) {
  WindowOptions options;
  options.label = "history";
  options.url = "/history?window=true";
  options.title = "Query History & Sessions";
  options.width = 1100;
  options.height = 750;
  // `open_window` answers an optional error text: a value becomes the command's failure, and an
  // empty one means success.
  if (auto err = ctx.app().shell().open_window(options)) throw CommandError(*err);
  return "null";
}

}  // namespace

// The handlers have internal linkage, so this table is the only way to reach them; a new handler
// does nothing until it is added here. The strings are the names callers use, so renaming one
// breaks its callers while the C++ still compiles.
void register_history_commands(Dispatcher& d) {
  d.add("add_query_history", add_query_history);
  d.add("get_query_history", get_query_history);
  d.add("get_query_history_for_tab", get_query_history_for_tab);
  d.add("clear_query_history", clear_query_history);
  d.add("save_session", save_session);
  d.add("load_session", load_session);
  d.add("save_snapshot", save_snapshot);
  d.add("get_snapshots", get_snapshots);
  d.add("read_snapshot", read_snapshot);
  d.add("get_all_snapshots_summary", get_all_snapshots_summary);
  d.add("save_script", save_script);
  d.add("read_script", read_script);
  d.add("list_scripts", list_scripts);
  d.add("open_history", open_history);
}

}  // namespace tw
