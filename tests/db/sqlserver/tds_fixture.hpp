// The SQL Server tests' server: our own TDS test server that ./test.sh
// starts (TARNWICK_TEST_SQLSERVER_* in the environment). It answers a fixed
// script (tests/servers/tds/script.py) and keeps no tables. Tests skip when
// no server is given.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "models/connection.hpp"

namespace tw::test {

//! The test server's connection (plaintext: the server has no TLS), or
//! nullopt when none was started.
inline std::optional<ConnectionConfig> tds_config() {
  const char* port = std::getenv("TARNWICK_TEST_SQLSERVER_PORT");
  if (!port || !*port) return std::nullopt;
  auto env = [](const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return std::string(v && *v ? v : fallback);
  };
  ConnectionConfig c;
  c.id = "sqlserver-test";
  c.name = "SQL Server test";
  c.dbType = DbType::SqlServer;
  c.host = env("TARNWICK_TEST_SQLSERVER_HOST", "127.0.0.1");
  c.port = static_cast<std::uint16_t>(std::stoi(port));
  c.user = env("TARNWICK_TEST_SQLSERVER_USER", "tarnwick");
  c.password = env("TARNWICK_TEST_SQLSERVER_PASSWORD", "");
  c.sslMode = "disabled";
  return c;
}

#define TW_REQUIRE_TDS()                                                                                    \
  do {                                                                                                      \
    if (!::tw::test::tds_config())                                                                          \
      GTEST_SKIP() << "TARNWICK_TEST_SQLSERVER_PORT is not set: no TDS test server (./test.sh starts one)"; \
  } while (0)

}  // namespace tw::test
