// Drivers built as modules: opened on the first connection of their kind,
// never before, and a module that cannot be loaded is a connect error.
#include "db/driver_module.hpp"

#include <gtest/gtest.h>

#include "db/driver.hpp"
#include "db/mongo/mongo_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using tw::ConnectionConfig;
using tw::DbError;

TEST(DriverModule, AModuleThatCannotBeLoadedFailsTheConnectWithItsReasonEachTime) {
  auto open = tw::module_driver_opener("Example", "tarnwick-no-such-module.so", "tarnwick_example_open");
  ConnectionConfig config;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      open(config);
      ADD_FAILURE() << "a connect through a missing module succeeded";
    } catch (const DbError& e) {
      const std::string text = e.message();
      EXPECT_EQ(text.rfind("The Example driver could not be loaded: ", 0), 0u) << text;
      EXPECT_NE(text.find("tarnwick-no-such-module.so"), std::string::npos) << text;
    }
  }
}

// The runner is a program that opens the MongoDB driver as a module: the
// client library is mapped only once a MongoDB connection is asked for.
TEST(DriverModule, TheRunnerLoadsTheMongoDbClientOnlyForAMongoDbConnection) {
  TW_REQUIRE_MONGO();
  tw::test::TempDir home;
  std::vector<std::pair<std::string, std::string>> env{{"HOME", home.path().string()},
                                                       {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                                       {"TARNWICK_SECRET_BACKEND", "file"},
                                                       {"LD_DEBUG", "files"}};
  auto settings = tw::test::run_process({TARNWICK_INVOKE_PATH, "get_app_settings", "{}"}, "", env);
  ASSERT_EQ(settings.exit_code, 0) << settings.err;
  EXPECT_EQ(settings.err.find("libmongoc"), std::string::npos) << "the client was loaded for a settings read";

  const auto peer = *tw::test::mongo_config();
  const std::string args = R"({"config":{"id":"m","name":"m","dbType":"mongoDB","host":")" + peer.host +
                           R"(","port":)" + std::to_string(peer.port) +
                           R"(,"user":"","password":"","database":"driver_module_test"}})";
  auto connect = tw::test::run_process({TARNWICK_INVOKE_PATH, "connect", args}, "", env);
  ASSERT_EQ(connect.exit_code, 0) << connect.err.substr(connect.err.size() > 2000 ? connect.err.size() - 2000 : 0);
  EXPECT_NE(connect.out.find(R"("serverVersion":"Unknown")"), std::string::npos) << connect.out;
  EXPECT_NE(connect.err.find("tarnwick-mongo.so"), std::string::npos);
  EXPECT_NE(connect.err.find("libmongoc"), std::string::npos);
}

}  // namespace
