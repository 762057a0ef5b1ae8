// A PostgreSQL test database per test: the server that ./test.sh starts
// (TARNWICK_TEST_POSTGRES_* in the environment), a fresh database named
// after the test, a driver on it and an admin connection for setting up
// and looking behind the driver's back. Tests skip when no server is given.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "db/postgres/connection.hpp"
#include "db/postgres/postgres_driver.hpp"
#include "json/json.hpp"
#include "models/connection.hpp"
#include "support/server_config.hpp"

namespace tw::test {

//! The test server's connection (no database), or nullopt when none was started.
inline std::optional<ConnectionConfig> postgres_config() {
  return server_config("POSTGRES", DbType::PostgreSQL, "postgres-test", "PostgreSQL test", "postgres");
}

//! The skip text of a test that needs the server.
inline constexpr const char* kNoPostgres =
    "TARNWICK_TEST_POSTGRES_PORT is not set: no PostgreSQL test server (scripts/test-servers/postgres.start.sh)";

//! Connection settings of `config` for `database`.
inline postgres::ConnectParams postgres_params(const ConnectionConfig& config, std::optional<std::string> database) {
  postgres::ConnectParams p;
  p.host = config.host;
  p.port = config.port;
  p.user = config.user;
  p.password = config.password;
  p.database = std::move(database);
  return p;
}

//! A database name of at most 63 bytes, distinct for every test id.
inline std::string postgres_database_for(const std::string& test_id) {
  std::string name = "twp_";
  for (char c : test_id) name += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
  if (name.size() > 46)
    name = name.substr(0, 46) + "_" + std::to_string(std::hash<std::string>{}(test_id) % 1000000007);
  return name;
}

//! Creates (fresh) and drops one database of the test server.
class PostgresDatabase {
 public:
  PostgresDatabase(const ConnectionConfig& config, std::string name) : config_(config), name_(std::move(name)) {
    server_ = postgres::Connection::open(postgres_params(config_, "postgres"));
    server_->execute("DROP DATABASE IF EXISTS \"" + name_ + "\" WITH (FORCE)");
    server_->execute("CREATE DATABASE \"" + name_ + "\"");
    admin_ = postgres::Connection::open(postgres_params(config_, name_));
  }
  ~PostgresDatabase() {
    admin_.reset();
    try {
      server_->execute("DROP DATABASE IF EXISTS \"" + name_ + "\" WITH (FORCE)");
    } catch (const std::exception&) {
    }
  }
  const std::string& name() const { return name_; }
  //! The saved connection of this database.
  ConnectionConfig config() const {
    ConnectionConfig c = config_;
    c.database = name_;
    return c;
  }
  //! A connection of the fixture's own, in this database.
  postgres::Connection& admin() { return *admin_; }

 private:
  ConnectionConfig config_;
  std::string name_;
  std::unique_ptr<postgres::Connection> server_;
  std::unique_ptr<postgres::Connection> admin_;
};

class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = postgres_config();
    if (!config) GTEST_SKIP() << kNoPostgres;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    db_ = std::make_unique<PostgresDatabase>(
        *config, postgres_database_for(std::string(info->test_suite_name()) + "_" + info->name()));
    driver_ = postgres::PostgresDriver::open(db_->config());
  }

  void TearDown() override {
    if (driver_) driver_->disconnect();
    driver_.reset();
    db_.reset();
  }

  //! Runs statements (several, separated by ";") on the admin connection.
  void exec(const std::string& sql) {
    PGresult* r = PQexec(db_->admin().handle(), sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    std::string msg = PQresultErrorMessage(r);
    PQclear(r);
    ASSERT_TRUE(st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) << msg << "\n" << sql;
  }

  //! The first cell of a query on the admin connection.
  std::optional<std::string> scalar(const std::string& sql) {
    postgres::Rows r = db_->admin().query(sql);
    if (r.size() == 0 || r.names.empty()) return std::nullopt;
    return r.cells[0][0];
  }

  QueryResult run(const std::string& sql, OptText table = std::nullopt, OptText schema = std::nullopt,
                  OptText tab = std::nullopt) {
    return driver_->execute_query(sql, std::move(table), std::nullopt, std::move(schema),
                                  OpContext(CancelToken(), std::move(tab)));
  }

  json::Value rows(const std::string& sql, OptText schema = std::nullopt, OptText tab = std::nullopt) {
    return json::parse(run(sql, std::nullopt, std::move(schema), std::move(tab)).rows.joined());
  }

  std::unique_ptr<PostgresDatabase> db_;
  std::shared_ptr<postgres::PostgresDriver> driver_;
};

}  // namespace tw::test
