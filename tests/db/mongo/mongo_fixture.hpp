// A MongoDB test database per test: the peer that ./test.sh starts
// (TARNWICK_TEST_MONGO_* in the environment), a fresh database named after
// the test, the driver on it (opened through the driver registry, as the
// application does) and a client of the fixture's own for setting up and
// looking behind the driver's back. Tests skip when no peer is given.
#pragma once

#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/driver_registry.hpp"
#include "db/mongo/mongo_driver.hpp"
#include "json/json.hpp"
#include "models/connection.hpp"

namespace tw::test {

//! The peer's connection, or nullopt when none was started.
inline std::optional<ConnectionConfig> mongo_config() {
  const char* port = std::getenv("TARNWICK_TEST_MONGO_PORT");
  if (!port || !*port) return std::nullopt;
  const char* host = std::getenv("TARNWICK_TEST_MONGO_HOST");
  ConnectionConfig c;
  c.id = "mongo-test";
  c.name = "MongoDB test";
  c.dbType = DbType::MongoDB;
  c.host = host && *host ? host : "127.0.0.1";
  c.port = static_cast<std::uint16_t>(std::stoi(port));
  return c;
}

inline constexpr const char* kNoMongoPeer =
    "TARNWICK_TEST_MONGO_PORT is not set: no MongoDB test peer (scripts/test-servers/mongo.start.sh)";

#define TW_REQUIRE_MONGO()                                                     \
  do {                                                                         \
    if (!::tw::test::mongo_config()) GTEST_SKIP() << ::tw::test::kNoMongoPeer; \
  } while (0)

//! A database name of at most 63 characters for `test_id`.
inline std::string mongo_database_for(std::string test_id) {
  std::string name = "tw_";
  for (char c : test_id) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  if (name.size() > 63) name.resize(63);
  return name;
}

//! A client of the fixture's own on the peer, with helpers that set up and
//! read documents by libbson's canonical Extended JSON (independent of the
//! driver's conversions).
class MongoAdmin {
 public:
  MongoAdmin(const ConnectionConfig& c, std::string database) : db_(std::move(database)) {
    mongoc_init();
    std::string url = "mongodb://" + c.host + ":" + std::to_string(c.port) + "/";
    client_ = mongoc_client_new(url.c_str());
    drop();
  }
  ~MongoAdmin() {
    drop();
    mongoc_client_destroy(client_);
  }

  //! Inserts one document given as canonical Extended JSON.
  void insert(const std::string& collection, const std::string& ejson) {
    bson_error_t error;
    bson_t* doc =
        bson_new_from_json(reinterpret_cast<const uint8_t*>(ejson.data()), static_cast<ssize_t>(ejson.size()), &error);
    ASSERT_NE(doc, nullptr) << error.message << ": " << ejson;
    mongoc_collection_t* coll = mongoc_client_get_collection(client_, db_.c_str(), collection.c_str());
    bool ok = mongoc_collection_insert_one(coll, doc, nullptr, nullptr, &error);
    mongoc_collection_destroy(coll);
    bson_destroy(doc);
    ASSERT_TRUE(ok) << error.message;
  }

  //! Every document of `collection` in `_id` order, as canonical Extended
  //! JSON texts.
  std::vector<std::string> documents(const std::string& collection) {
    mongoc_collection_t* coll = mongoc_client_get_collection(client_, db_.c_str(), collection.c_str());
    bson_t filter = BSON_INITIALIZER;
    bson_t* opts = BCON_NEW("sort", "{", "_id", BCON_INT32(1), "}");
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll, &filter, opts, nullptr);
    std::vector<std::string> out;
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor, &doc)) {
      char* text = bson_as_canonical_extended_json(doc, nullptr);
      out.emplace_back(text);
      bson_free(text);
    }
    bson_error_t error;
    EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
    mongoc_cursor_destroy(cursor);
    bson_destroy(opts);
    bson_destroy(&filter);
    mongoc_collection_destroy(coll);
    return out;
  }

  //! Holds the next commands named in `commands` on `collection` (all of
  //! them while `times` is 0) for `ms` milliseconds, or until killed, by the
  //! server's `failCommand` fail point.
  void block(const std::vector<std::string>& commands, const std::string& collection, int ms, int times = 0) {
    bson_t cmd = BSON_INITIALIZER;
    BSON_APPEND_UTF8(&cmd, "configureFailPoint", "failCommand");
    if (times == 0) {
      BSON_APPEND_UTF8(&cmd, "mode", "alwaysOn");
    } else {
      bson_t mode;
      BSON_APPEND_DOCUMENT_BEGIN(&cmd, "mode", &mode);
      BSON_APPEND_INT32(&mode, "times", times);
      bson_append_document_end(&cmd, &mode);
    }
    bson_t data;
    bson_t names;
    BSON_APPEND_DOCUMENT_BEGIN(&cmd, "data", &data);
    BSON_APPEND_ARRAY_BEGIN(&data, "failCommands", &names);
    for (std::size_t i = 0; i < commands.size(); ++i)
      BSON_APPEND_UTF8(&names, std::to_string(i).c_str(), commands[i].c_str());
    bson_append_array_end(&data, &names);
    BSON_APPEND_UTF8(&data, "namespace", (db_ + "." + collection).c_str());
    BSON_APPEND_BOOL(&data, "blockConnection", true);
    BSON_APPEND_INT32(&data, "blockTimeMS", ms);
    bson_append_document_end(&cmd, &data);
    admin_command(&cmd);
    bson_destroy(&cmd);
  }

  //! Ends every hold `block` set up (commands held now run on). Our test
  //! server ends only this database's holds, so tests running beside this
  //! one keep theirs.
  void unblock() {
    bson_t* cmd = BCON_NEW("configureFailPoint", "failCommand", "mode", "off", "data", "{", "database",
                           BCON_UTF8(db_.c_str()), "}");
    admin_command(cmd);
    bson_destroy(cmd);
  }

  //! Whether the server lists a command on `collection` as running now.
  bool running_on(const std::string& collection) {
    bson_t* cmd = BCON_NEW("currentOp", BCON_INT32(1), "ns", BCON_UTF8((db_ + "." + collection).c_str()));
    bson_t reply;
    bson_error_t error;
    bool ok = mongoc_client_command_simple(client_, "admin", cmd, nullptr, &reply, &error);
    bson_destroy(cmd);
    bool any = false;
    bson_iter_t it;
    bson_iter_t ops;
    if (ok && bson_iter_init_find(&it, &reply, "inprog") && bson_iter_recurse(&it, &ops)) any = bson_iter_next(&ops);
    bson_destroy(&reply);
    EXPECT_TRUE(ok) << error.message;
    return any;
  }

  //! Drops `collection` (its database stays on the peer).
  void drop_collection(const std::string& collection) {
    mongoc_collection_t* coll = mongoc_client_get_collection(client_, db_.c_str(), collection.c_str());
    bson_error_t error;
    bool ok = mongoc_collection_drop(coll, &error);
    mongoc_collection_destroy(coll);
    ASSERT_TRUE(ok) << error.message;
  }

  const std::string& database() const { return db_; }

 private:
  void admin_command(const bson_t* cmd) {
    bson_error_t error;
    bson_t reply;
    bool ok = mongoc_client_command_simple(client_, "admin", cmd, nullptr, &reply, &error);
    bson_destroy(&reply);
    ASSERT_TRUE(ok) << error.message;
  }
  void drop() {
    mongoc_database_t* db = mongoc_client_get_database(client_, db_.c_str());
    mongoc_database_drop(db, nullptr);
    mongoc_database_destroy(db);
  }
  std::string db_;
  mongoc_client_t* client_ = nullptr;
};

class MongoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_MONGO();
    config_ = *mongo_config();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    db_ = mongo_database_for(std::string(info->test_suite_name()) + "_" + info->name());
    admin_ = std::make_unique<MongoAdmin>(config_, db_);
    config_.database = db_;
    driver_ = DriverRegistry::global().open(config_).driver;
  }
  void TearDown() override {
    driver_.reset();
    admin_.reset();
  }

  DbDriver& driver() { return *driver_; }
  MongoAdmin& admin() { return *admin_; }

  //! Blocking. Runs a query text through the driver.
  QueryResult run(const std::string& text, OptText database = std::nullopt) {
    return driver_->execute_query(text, std::nullopt, std::move(database), std::nullopt, OpContext{});
  }
  //! The rows of `text` as parsed JSON.
  json::Value rows(const std::string& text) { return json::parse(run(text).rows.joined()); }

  ConnectionConfig config_;
  std::string db_;
  std::unique_ptr<MongoAdmin> admin_;
  std::shared_ptr<DbDriver> driver_;
};

}  // namespace tw::test
