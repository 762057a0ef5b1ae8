// The SQL Server tests' server: our own TDS test server that ./test.sh
// starts (TARNWICK_TEST_SQLSERVER_* in the environment). Its database
// tarnwick_test answers a fixed script (tests/servers/tds/script.py); a
// database a test creates keeps its tables in memory. Tests skip when no
// server is given.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "models/connection.hpp"
#include "support/server_config.hpp"

namespace tw::test {

//! The test server's connection (plaintext: the server has no TLS), or
//! nullopt when none was started.
inline std::optional<ConnectionConfig> tds_config() {
  auto c = server_config("SQLSERVER", DbType::SqlServer, "sqlserver-test", "SQL Server test", "tarnwick");
  if (c) c->sslMode = "disabled";
  return c;
}

#define TW_REQUIRE_TDS()                                                                                    \
  do {                                                                                                      \
    if (!::tw::test::tds_config())                                                                          \
      GTEST_SKIP() << "TARNWICK_TEST_SQLSERVER_PORT is not set: no TDS test server (./test.sh starts one)"; \
  } while (0)

}  // namespace tw::test
