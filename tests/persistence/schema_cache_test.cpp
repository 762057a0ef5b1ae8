// The schema cache through its commands: the store made on first start and
// kept on the next, the lifetime boundary, refresh and clear, and a store
// that cannot be opened (only the cache commands fail; the rest works).
#include <thread>

#include "commands/db_fixture.hpp"

namespace fs = std::filesystem;
using tw::Answer;
using tw::json::Value;

namespace {

constexpr const char* kNotInit = "SchemaCacheManager not initialized";

struct SchemaCache : tw::test::DbCommandsFixture {
  fs::path data_dir() const { return settings->get_data_dir(); }
  fs::path store_file() const { return data_dir() / "cache" / "schema_cache.db"; }

  void set_ttl(std::optional<std::uint32_t> minutes) {
    tw::AppSettings s = settings->get_settings();
    s.schemaCacheTtl = minutes;
    ASSERT_EQ(settings->save_settings(s), std::nullopt);
  }

  //! The cached text of `id` as the editors read it (null or the list).
  Value cached(const std::string& id) {
    Answer a = call("get_schema_cache", {{"id", id}});
    EXPECT_TRUE(a.ok) << a.text;
    Value v = Value::parse(a.text);
    return v.is_null() ? v : Value::parse(v.get<std::string>());
  }

  std::string sql_of_table() {
    sqlite3* db = nullptr;
    sqlite3_open_v2(store_file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name = 'schema_cache'", -1, &st, nullptr);
    std::string sql;
    if (sqlite3_step(st) == SQLITE_ROW) sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return sql;
  }
};

TEST_F(SchemaCache, FirstStartMakesTheStoreAndTheNextKeepsItsRows) {
  ASSERT_FALSE(fs::exists(data_dir() / "cache"));
  manage_cache();
  ASSERT_EQ(init_error, std::nullopt);
  // SQLite keeps the statement without its "IF NOT EXISTS".
  std::string created(tw::kCreateSchemaCacheTable);
  created.erase(created.find("IF NOT EXISTS "), 14);
  EXPECT_EQ(sql_of_table(), created);

  connect_fake("f");
  EXPECT_EQ(call("refresh_schema_cache", {{"id", "f"}}).text, "null");

  tw::SchemaCacheManager next_start(data_dir());
  ASSERT_EQ(next_start.init(), std::nullopt);
  auto text = next_start.get("f", std::nullopt);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, tw::json::write_compact(fake->objects));
}

TEST_F(SchemaCache, LifetimeBoundary) {
  manage_cache();
  connect_fake("f");
  struct Case {
    std::optional<std::uint32_t> ttl;
    std::int64_t age;  // seconds between the write and the read
    bool fresh;
  } cases[] = {
      {std::nullopt, 10 * 86400, true},
      {0, 0, true},
      {0, 1, false},
      {60, 3600, true},
      {60, 3601, false},
      {60, -500, true},  // written "in the future": the clock was set back
      {4294967295u, 4294967295LL * 60, true},
  };
  const std::int64_t written = 1'700'000'000;
  for (const auto& c : cases) {
    clock = written;
    ASSERT_EQ(call("refresh_schema_cache", {{"id", "f"}}).text, "null");
    set_ttl(c.ttl);
    clock = written + c.age;
    Value got = cached("f");
    EXPECT_EQ(!got.is_null(), c.fresh) << "ttl " << (c.ttl ? std::to_string(*c.ttl) : "unset") << " age " << c.age;
    if (c.fresh) {
      EXPECT_EQ(got, Value::parse(tw::json::write_compact(fake->objects)));
    }
  }
  // A stale row is not deleted by the read.
  set_ttl(0);
  clock = written + 100;
  EXPECT_TRUE(cached("f").is_null());
  set_ttl(std::nullopt);
  EXPECT_FALSE(cached("f").is_null());
}

TEST_F(SchemaCache, RefreshStoresTheListingOfTheLiveConnection) {
  manage_cache();
  connect_sqlite("s", root / "shop.db", "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT);");
  EXPECT_TRUE(cached("s").is_null());  // no row: null, not an error
  EXPECT_EQ(call("refresh_schema_cache", {{"id", "s"}}).text, "null");
  Answer listed = call("get_objects", {{"id", "s"}});
  EXPECT_EQ(cached("s"), Value::parse(listed.text));

  // A failed listing leaves the previous row.
  connect_fake("f");
  ASSERT_EQ(call("refresh_schema_cache", {{"id", "f"}}).text, "null");
  fake->on_call = [](const std::string&) { throw tw::DbError("listing failed"); };
  EXPECT_EQ(call("refresh_schema_cache", {{"id", "f"}}).text, "listing failed");
  fake->on_call = nullptr;
  EXPECT_FALSE(cached("f").is_null());

  // A connection that is not live any more: "Not connected", row kept.
  ASSERT_TRUE(call("disconnect", {{"id", "f"}}).ok);
  EXPECT_EQ(call("refresh_schema_cache", {{"id", "f"}}).text, "Not connected");
  EXPECT_FALSE(cached("f").is_null());
}

TEST_F(SchemaCache, ClearOneAndClearAll) {
  manage_cache();
  connect_fake("a");
  connect_fake("b");
  ASSERT_EQ(call("refresh_schema_cache", {{"id", "a"}}).text, "null");
  ASSERT_EQ(call("refresh_schema_cache", {{"id", "b"}}).text, "null");

  EXPECT_EQ(call("clear_schema_cache", {{"id", "nobody"}}).text, "null");
  EXPECT_EQ(call("clear_schema_cache", {{"id", "a"}}).text, "null");
  EXPECT_TRUE(cached("a").is_null());
  EXPECT_FALSE(cached("b").is_null());

  ASSERT_EQ(call("refresh_schema_cache", {{"id", "a"}}).text, "null");
  EXPECT_EQ(call("clear_all_schema_cache", Value::object()).text, "null");
  EXPECT_TRUE(cached("a").is_null());
  EXPECT_TRUE(cached("b").is_null());
}

// Each way the store can fail to open at start-up.
struct Unopenable {
  const char* name;
  std::function<void(const fs::path& data_dir)> prepare;
};

TEST_F(SchemaCache, StoreThatCannotBeOpenedFailsOnlyTheCacheCommands) {
  Unopenable cases[] = {
      {"cache is a file", [](const fs::path& d) { tw::test::write_text_file(d / "cache", "not a folder"); }},
      {"store is not a database",
       [](const fs::path& d) {
         fs::create_directories(d / "cache");
         tw::test::write_text_file(d / "cache" / "schema_cache.db", std::string(4096, 'x'));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tw::test::TempDir dir;
    c.prepare(dir.path());
    tw::SchemaCacheManager broken(dir.path());
    EXPECT_NE(broken.init(), std::nullopt);
    EXPECT_FALSE(broken.has_store());
    if (fs::is_regular_file(dir.path() / "cache" / "schema_cache.db")) {
      EXPECT_EQ(tw::test::read_text_file(dir.path() / "cache" / "schema_cache.db"), std::string(4096, 'x'));
    }
  }

  // Through the commands, with the first case as this app's data folder.
  cases[0].prepare(data_dir());
  manage_cache();
  ASSERT_NE(init_error, std::nullopt);
  connect_fake("f");
  std::size_t before = fake->call_count();
  std::pair<const char*, Value> commands[] = {
      {"get_schema_cache", {{"id", "f"}}},
      {"refresh_schema_cache", {{"id", "f"}}},
      {"clear_schema_cache", {{"id", "f"}}},
      {"clear_all_schema_cache", Value::object()},
  };
  for (auto& [cmd, args] : commands) {
    Answer a = call(cmd, args);
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_EQ(a.text, kNotInit) << cmd;
  }
  // The refresh asked the driver first, as it would with a store.
  EXPECT_EQ(fake->call_count(), before + 1);
  // The reading of the settings comes first too: a missing settings file is
  // made again by the read.
  fs::remove(settings->settings_path());
  EXPECT_EQ(call("get_schema_cache", {{"id", "f"}}).text, kNotInit);
  EXPECT_TRUE(fs::exists(settings->settings_path()));

  // Everything else works.
  EXPECT_TRUE(call("execute_query", {{"id", "f"}, {"query", "SELECT 1"}}).ok);
  EXPECT_TRUE(call("get_objects", {{"id", "f"}}).ok);
}

// The store is opened by the first operation, once: operations that come
// together wait for that opening and see its outcome, a working store or
// the not-initialized text for each of them.
TEST(SchemaCacheStore, TheFirstOperationsOpenTheStoreOnceAndShareItsOutcome) {
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "a store that cannot be opened" : "a working store");
    tw::test::TempDir dir;
    const fs::path file = dir.path() / "cache" / "schema_cache.db";
    if (broken) {
      fs::create_directories(file.parent_path());
      tw::test::write_text_file(file, std::string(4096, 'x'));
    }
    tw::SchemaCacheManager cache(dir.path());
    EXPECT_EQ(fs::exists(file), broken);  // nothing opened or made yet
    std::vector<std::string> outcomes(8);
    {
      std::vector<std::thread> callers;
      for (std::size_t i = 0; i < outcomes.size(); ++i) {
        callers.emplace_back([&, i] {
          try {
            cache.put("c" + std::to_string(i), "[]");
            outcomes[i] = cache.get("c" + std::to_string(i), std::nullopt).value_or("none");
          } catch (const tw::SchemaCacheError& e) {
            outcomes[i] = e.message();
          }
        });
      }
      for (auto& t : callers) t.join();
    }
    for (const auto& o : outcomes) EXPECT_EQ(o, broken ? kNotInit : "[]");
    EXPECT_EQ(cache.has_store(), !broken);
    EXPECT_EQ(cache.init().has_value(), broken);
    EXPECT_TRUE(fs::exists(file));
  }
}

TEST_F(SchemaCache, StaleRuleIsStrictAndOverflowSafe) {
  EXPECT_FALSE(tw::schema_cache_row_stale(0, 60, 1));
  EXPECT_TRUE(tw::schema_cache_row_stale(0, 61, 1));
  EXPECT_FALSE(tw::schema_cache_row_stale(INT64_MAX, INT64_MIN, 0));
  EXPECT_TRUE(tw::schema_cache_row_stale(INT64_MIN, INT64_MAX, 4294967295u));
  EXPECT_FALSE(tw::schema_cache_row_stale(INT64_MIN, INT64_MAX, std::nullopt));
}

}  // namespace
