// The AI commands; see ai_commands.hpp.
//
// `generate_ai_sql` registers its generation before anything else, so that
// `cancel_ai_generation` with its id stops it at any stage: the schema read
// (through the cancel of the read's task) as well as the provider request.
// The schema comes from the cache while its row is fresh and reads as a
// list of objects; a missing, stale or damaged row is listed afresh from
// the live connection and written back. Settings are read once per call and
// never written here, so a failed generation leaves them as they were.
#include "commands/ai_commands.hpp"

#include "ai/ai_manager.hpp"
#include "ai/prompt.hpp"
#include "commands/db_command_frame.hpp"
#include "db/db_manager.hpp"
#include "persistence/config_manager.hpp"
#include "persistence/schema_cache_manager.hpp"
#include "settings/settings_manager.hpp"

namespace tw {
namespace {

using db_commands::DbArgs;

// The schema text of `connection_id`: the cached row when it is fresh and
// reads, else the objects listed now (and cached).
std::string schema_text(CommandContext& ctx, const std::string& connection_id, const AppSettings& settings,
                        const AiManager::Generation& g) {
  auto cache = ctx.state<SchemaCacheManager>("schemaCacheManager");
  auto db = ctx.state<DbManager>("dbManager");
  std::optional<std::string> cached = cache->get(connection_id, settings.schemaCacheTtl);
  if (cached) {
    try {
      (void)json::read_text<std::vector<DbObject>>(*cached);
      return *cached;
    } catch (const json::JsonError&) {
      // A damaged row is a miss: the prompt must not silently describe
      // no objects.
    }
  }
  db_commands::DbTarget target{connection_id, std::nullopt, "ai-schema:" + g.id};
  // A cancel of the generation stops the listing's task as cancel_query would.
  auto hook = g.token.on_cancel([db, exec = *target.exec_id] { db->cancel_query(exec); });
  if (g.token.cancelled()) throw CommandError(ai::kGenerationCancelled);
  std::vector<DbObject> objects;
  try {
    objects = db_commands::run_db_task(*db, target,
                                       [](DbDriver& driver, const OpContext& op) { return driver.get_objects(op); });
  } catch (const Error&) {
    if (g.token.cancelled()) throw CommandError(ai::kGenerationCancelled);
    throw;
  }
  hook.reset();
  if (g.token.cancelled()) throw CommandError(ai::kGenerationCancelled);
  std::string text = json::write_compact(objects);
  cache->put(connection_id, text);
  return text;
}

std::string generate_ai_sql(CommandContext& ctx) {
  DbArgs args(ctx);
  auto connection_id = args.arg<std::string>("connectionId");
  auto question = ctx.arg<std::string>("humanInput");
  auto model_name = args.opt<std::string>("modelName");
  auto database = args.opt<std::string>("database");
  auto schema = args.opt<std::string>("schema");
  auto generation_id = args.opt<std::string>("generationId");
  auto tab_id = args.opt<std::string>("tabId");

  auto ai = ctx.state<AiManager>("aiManager");
  auto settings_manager = ctx.state<SettingsManager>("settingsManager");
  auto configs = ctx.state<ConfigManager>("configManager");
  auto registration = ai->begin(generation_id, tab_id);
  const AiManager::Generation& g = registration->generation();
  auto progress = [&](std::string_view message) {
    ctx.app().emit("ai-progress", AiManager::progress_payload(g, message));
  };

  const AppSettings settings = settings_manager->get_settings();
  const std::optional<ConnectionConfig> saved =
      configs->load_connection(settings_manager->get_data_dir(), connection_id);
  if (!saved) throw CommandError("Connection " + connection_id + " not found");

  progress("Reading the schema...");
  const std::string text = schema_text(ctx, connection_id, settings, g);
  std::vector<DbObject> objects;
  try {
    objects = json::read_text<std::vector<DbObject>>(text);
  } catch (const json::JsonError&) {
  }
  if (database) ai::filter_objects_by_catalog(objects, *database);
  if (schema) ai::filter_objects_by_schema(objects, *schema);

  AiManager::SqlRequest request;
  request.settings = settings;
  request.kind = std::string(ai::kind_name(saved->dbType));
  request.schema_json = json::write_compact(objects);
  request.question = std::move(question);
  request.model_name = std::move(model_name);
  request.exclude_patterns = ai::split_exclude_patterns(settings.aiExcludePatterns.value_or(""));
  if (g.token.cancelled()) throw CommandError(ai::kGenerationCancelled);
  App& app = ctx.app();
  return json::write_compact(ai->generate_sql(
      request, g, [&app](const std::string& name, const std::string& payload) { app.emit(name, payload); }));
}

std::string cancel_ai_generation(CommandContext& ctx) {
  auto id = DbArgs(ctx).opt<std::string>("generationId");
  auto ai = ctx.state<AiManager>("aiManager");
  ai->cancel(id);
  return "null";
}

std::string list_local_models(CommandContext& ctx) {
  auto ai = ctx.state<AiManager>("aiManager");
  return json::write_compact(ai->models_folder().list_models());
}

std::string open_models_directory(CommandContext& ctx) {
  auto ai = ctx.state<AiManager>("aiManager");
  std::filesystem::path dir = ai->models_folder().ensure();
  if (auto err = ctx.app().shell().open_folder(dir)) throw CommandError(*err);
  return "null";
}

std::string test_ollama_connection(CommandContext& ctx) {
  auto url = DbArgs(ctx).arg<std::string>("url");
  // A client of its own, with the default limits: the test never shares
  // the generations' connections.
  ai::HttpClient client;
  return json::write_compact(ai::list_ollama_models(client, url));
}

}  // namespace

void register_ai_commands(Dispatcher& d) {
  d.add("generate_ai_sql", generate_ai_sql);
  d.add("cancel_ai_generation", cancel_ai_generation);
  d.add("list_local_models", list_local_models);
  d.add("open_models_directory", open_models_directory);
  d.add("test_ollama_connection", test_ollama_connection);
}

}  // namespace tw
