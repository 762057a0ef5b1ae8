// The schema cache commands; see schema_cache_commands.hpp.
//
// `get_schema_cache` answers the stored text as one JSON string, unparsed:
// the editors parse it themselves, and the read path stays a primary-key
// lookup. The lifetime comes from the settings file, read afresh on every
// call (before the store is even looked at), so a changed lifetime applies
// to the next read. `refresh_schema_cache` lists the objects first and only
// then needs the store; a failed listing or write leaves the old row.
#include "commands/schema_cache_commands.hpp"

#include "commands/db_command_frame.hpp"
#include "db/db_manager.hpp"
#include "persistence/schema_cache_manager.hpp"
#include "settings/settings_manager.hpp"

namespace tw {
namespace {

using db_commands::DbArgs;

std::string get_schema_cache(CommandContext& ctx) {
  auto id = DbArgs(ctx).arg<std::string>("id");
  auto settings = ctx.state<SettingsManager>("settingsManager");
  auto cache = ctx.state<SchemaCacheManager>("schemaCacheManager");
  auto ttl = settings->get_settings().schemaCacheTtl;
  auto text = cache->get(id, ttl);
  return text ? json::quote(*text) : std::string("null");
}

std::string refresh_schema_cache(CommandContext& ctx) {
  auto target = DbArgs(ctx).target();
  auto db = ctx.state<DbManager>("dbManager");
  auto cache = ctx.state<SchemaCacheManager>("schemaCacheManager");
  std::string text = db_commands::run_db_task(*db, target, [](DbDriver& driver, const OpContext& op) {
    db::ObjectWriter out;
    driver.write_objects(out, op);
    return out.finish().joined();
  });
  cache->put(target.id, text);
  return "null";
}

std::string clear_schema_cache(CommandContext& ctx) {
  auto id = DbArgs(ctx).arg<std::string>("id");
  auto cache = ctx.state<SchemaCacheManager>("schemaCacheManager");
  cache->clear(id);
  return "null";
}

std::string clear_all_schema_cache(CommandContext& ctx) {
  auto cache = ctx.state<SchemaCacheManager>("schemaCacheManager");
  cache->clear_all();
  return "null";
}

}  // namespace

void register_schema_cache_commands(Dispatcher& d) {
  d.add("get_schema_cache", get_schema_cache);
  d.add("refresh_schema_cache", refresh_schema_cache);
  d.add("clear_schema_cache", clear_schema_cache);
  d.add("clear_all_schema_cache", clear_all_schema_cache);
}

}  // namespace tw
