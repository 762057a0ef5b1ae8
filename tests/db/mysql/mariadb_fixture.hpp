// A MariaDB test database per test: the server that ./test.sh starts
// (TARNWICK_TEST_MYSQL_* in the environment), a fresh database named after
// the test, a driver on it and an admin connection for setting up and
// looking behind the driver's back. Tests skip when no server is given.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "db/mysql/connection.hpp"
#include "db/mysql/mysql_driver.hpp"
#include "json/json.hpp"
#include "models/connection.hpp"
#include "support/server_config.hpp"

namespace tw::test {

//! The test server's connection, or nullopt when none was started.
inline std::optional<ConnectionConfig> mariadb_config() {
  return server_config("MYSQL", DbType::MySQL, "mariadb-test", "MariaDB test", "root");
}

#define TW_REQUIRE_MARIADB()                                                                                \
  do {                                                                                                      \
    if (!::tw::test::mariadb_config())                                                                      \
      GTEST_SKIP() << "TARNWICK_TEST_MYSQL_PORT is not set: no MariaDB test server (./test.sh starts one)"; \
  } while (0)

class MariaDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TW_REQUIRE_MARIADB();
    base_ = *mariadb_config();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    db_ = std::string("tw_") + info->test_suite_name() + "_" + info->name();
    for (char& c : db_) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
    }
    if (db_.size() > 60) db_.resize(60);
    admin_ = mysql::Connection::open(params(std::nullopt));
    admin_->run("DROP DATABASE IF EXISTS `" + db_ + "`");
    admin_->run("CREATE DATABASE `" + db_ + "`");
    admin_->run("USE `" + db_ + "`");
    driver_ = open_driver(db_);
  }

  void TearDown() override {
    if (driver_) driver_->disconnect();
    if (admin_) {
      try {
        admin_->run("DROP DATABASE IF EXISTS `" + db_ + "`");
      } catch (const std::exception&) {
      }
    }
  }

  mysql::ConnectParams params(std::optional<std::string> database) const {
    mysql::ConnectParams p;
    p.host = base_.host;
    p.port = base_.port;
    p.user = base_.user;
    p.password = base_.password;
    p.database = std::move(database);
    return p;
  }

  ConnectionConfig config(std::optional<std::string> database) const {
    ConnectionConfig c = base_;
    c.database = std::move(database);
    return c;
  }

  std::shared_ptr<mysql::MySqlDriver> open_driver(std::optional<std::string> database) const {
    return mysql::MySqlDriver::open(config(std::move(database)));
  }

  //! Runs statements on the admin connection (in the test's database).
  void exec(const std::string& sql) { admin_->run(sql); }

  //! The first cell of a query on the admin connection.
  std::optional<std::string> scalar(const std::string& sql) {
    mysql::Rows r = admin_->query(sql);
    if (r.size() == 0 || r.columns.empty()) return std::nullopt;
    return r.cells[0][0];
  }

  //! Counts the SLEEP statements running in this test's database.
  std::string sleeping_sql() const {
    return "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + db_ +
           "' AND INFO LIKE 'SELECT SLEEP(%'";
  }

  //! Waits (polling the server, at most 4 seconds) until `n` SLEEP
  //! statements run in this test's database; false when they never did.
  bool wait_for_sleeping(int n) {
    for (int i = 0; i < 200; ++i) {
      if (scalar(sleeping_sql()) == std::to_string(n)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  QueryResult run(const std::string& sql, OptText table = std::nullopt, OptText database = std::nullopt) {
    return driver_->execute_query(sql, std::move(table), std::move(database), std::nullopt, none_);
  }

  json::Value rows(const std::string& sql, OptText table = std::nullopt) {
    return json::parse(run(sql, std::move(table)).rows.joined());
  }

  ConnectionConfig base_;
  std::string db_;
  std::unique_ptr<mysql::Connection> admin_;
  std::shared_ptr<mysql::MySqlDriver> driver_;
  CancelToken none_;
};

}  // namespace tw::test
