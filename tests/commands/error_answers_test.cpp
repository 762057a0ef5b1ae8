// Failures become command answers in one place, the dispatcher: whatever
// part of the program a handler's failure comes from, the answer is its
// whole text, embedded NULs included, with no wrapper of the handler's own.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ai/models_folder.hpp"
#include "ai/providers.hpp"
#include "app/dispatcher.hpp"
#include "commands/connection_commands.hpp"
#include "db/db_manager.hpp"
#include "db/driver_registry.hpp"
#include "db/mysql/facts.hpp"
#include "history/store_error.hpp"
#include "io/io_error.hpp"
#include "persistence/config_manager.hpp"
#include "persistence/schema_cache_manager.hpp"
#include "settings/settings_manager.hpp"
#include "support/test_support.hpp"

namespace tw {
namespace {

// A text holding a NUL in the middle: a C-string copy of it ends early.
const std::string kText = std::string("near \"x") + '\0' + "\": syntax error";

TEST(ErrorAnswers, EveryKindOfFailureIsAnsweredWithItsWholeText) {
  struct Case {
    const char* kind;
    std::function<void()> fail;
  } cases[] = {
      {"command", [] { throw CommandError(kText); }},
      {"driver", [] { throw DbError(kText); }},
      {"saved connections", [] { throw ConfigError(kText); }},
      {"schema cache", [] { throw SchemaCacheError(kText); }},
      {"history store", [] { throw StoreError(kText); }},
      {"import and export", [] { throw io::IoError(kText); }},
      {"AI provider", [] { throw ai::AiError(kText); }},
      {"models folder", [] { throw ai::ModelsFolderError(kText); }},
      {"JSON reader", [] { throw json::JsonError(kText); }},
  };
  App app{std::make_shared<HeadlessShell>()};
  Dispatcher d;
  for (const auto& c : cases) {
    d.add("fails", [&c](CommandContext&) -> std::string {
      c.fail();
      return "null";
    });
    Answer a = d.call(app, "fails", json::Value::object());
    EXPECT_FALSE(a.ok) << c.kind;
    EXPECT_EQ(a.text, kText) << c.kind;
  }
}

// `connect` answers the opener's failure through the same path: the whole
// driver text, not its C-string copy.
TEST(ErrorAnswers, ConnectAnswersTheWholeDriverText) {
  test::TempDir root;
  test::ScopedEnv backend{"TARNWICK_SECRET_BACKEND", "file"};
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", (root / "xdg").string()};
  DriverRegistry registry;
  registry.add(mysql::kFacts, [](const ConnectionConfig&) -> OpenedDriver { throw DbError(kText); });
  App app{std::make_shared<HeadlessShell>()};
  auto settings = std::make_shared<SettingsManager>(app.shell(), root / "bin" / "tarnwick");
  app.manage(settings);
  app.manage(std::make_shared<DbManager>(registry));
  app.manage(std::make_shared<ConfigManager>(settings->secret_store()));
  Dispatcher d;
  register_connection_commands(d);
  ConnectionConfig config;
  config.id = "m";
  config.dbType = DbType::MySQL;
  config.host = "db.example";
  Answer a = d.call(app, "connect", {{"config", json::parse(json::write_compact(config))}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, kText);
}

}  // namespace
}  // namespace tw
