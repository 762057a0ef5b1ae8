// The saved connection of a test server that a start script
// (scripts/test-servers/) described in the environment.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "models/connection.hpp"

namespace tw::test {

//! The server of TARNWICK_TEST_<prefix>_PORT as a connection of `type`
//! named `id` and `name`, or nullopt when that port is not set. Its host,
//! user and password come from TARNWICK_TEST_<prefix>_HOST, _USER and
//! _PASSWORD, where set and not empty: else 127.0.0.1, `default_user` and
//! "".
inline std::optional<ConnectionConfig> server_config(const std::string& prefix, DbType type, std::string id,
                                                     std::string name, const std::string& default_user) {
  auto env = [&](const char* what, const std::string& fallback) {
    const char* v = std::getenv(("TARNWICK_TEST_" + prefix + "_" + what).c_str());
    return v && *v ? std::string(v) : fallback;
  };
  const std::string port = env("PORT", "");
  if (port.empty()) return std::nullopt;
  ConnectionConfig c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.dbType = type;
  c.host = env("HOST", "127.0.0.1");
  c.port = static_cast<std::uint16_t>(std::stoi(port));
  c.user = env("USER", default_user);
  c.password = env("PASSWORD", "");
  return c;
}

}  // namespace tw::test
