// A SQLite file in a temporary folder, set up with SQL, and the driver on it.
#pragma once

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/sqlite/sqlite_driver.hpp"
#include "json/json.hpp"
#include "support/test_support.hpp"

namespace tw::test {

//! Runs `sql` on the file at `path` (creating it) through a plain connection.
inline void run_sql_on_file(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

class SqliteFileTest : public ::testing::Test {
 protected:
  //! Creates the database with `sql` and opens the driver on it.
  void open_with(const std::string& sql) {
    run_sql_on_file(path(), sql);
    driver_ = sqlite::SqliteDriver::open(path().string());
  }

  //! Runs `sql` through the driver, dropping its answer.
  void exec_sql(const std::string& sql) { run(sql); }

  std::filesystem::path path() const { return dir_ / "test.db"; }
  sqlite::SqliteDriver& driver() { return *driver_; }

  QueryResult run(const std::string& query, OptText table = std::nullopt) {
    return driver_->execute_query(query, std::move(table), std::nullopt, std::nullopt, none_);
  }

  //! The rows of a query as parsed JSON.
  json::Value rows(const std::string& query, OptText table = std::nullopt) {
    return json::parse(run(query, std::move(table)).rows.joined());
  }

  TempDir dir_;
  CancelToken none_;
  std::shared_ptr<sqlite::SqliteDriver> driver_;
};

}  // namespace tw::test
