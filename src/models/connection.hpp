// The connection record, the database kind inside it, and the answer of
// opening a connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace tw {

//! The database kind; selects the driver.
enum class DbType { MySQL, PostgreSQL, SqlServer, Sqlite, Oracle, MongoDB };

//! One connection as the user set it up (an entry of connections.json).
struct ConnectionConfig {
  std::string id;
  std::string name;
  DbType dbType = DbType::MySQL;
  std::string host;  // for sqlite: the database file's path
  std::uint16_t port = 0;
  std::string user;
  std::optional<std::string> password;  // a secret: in clear inside the process only
  std::optional<std::string> database;
  std::optional<std::string> sslMode;  // carried unchanged, never interpreted
  std::optional<std::string> serverVersion;
  std::optional<std::string> group;
  std::optional<std::string> environment;

  bool operator==(const ConnectionConfig&) const = default;
};

//! What a live connection's driver can do, reported by the driver when it
//! connects. The front end offers the actions of a connection by these, not
//! by its kind's name; each is read there, and the conformance suite checks
//! each against what the operation does.
struct DriverCapabilities {
  bool createTable = true;  //!< tables can be created
  bool alterTable = true;   //!< a table's columns can be changed (and the change previewed)
  bool routines = true;     //!< stored procedures and functions can be read and saved
  bool views = true;        //!< views can be read and saved
  //! a changed table takes its columns in the order given (false: added columns
  //! go after the existing ones, whose order stays)
  bool columnOrder = true;

  bool operator==(const DriverCapabilities&) const = default;
};

//! The answer of `connect` and `test_connection`.
struct ConnectResult {
  std::optional<std::string> serverVersion;
  //! What the opened driver can do.
  std::optional<DriverCapabilities> capabilities;

  bool operator==(const ConnectResult&) const = default;
};

}  // namespace tw

namespace tw::json {

template <>
struct Enum<DbType> {
  static constexpr std::string_view name = "DbType";
  static constexpr std::array variants = {
      variant("mySQL", DbType::MySQL),         variant("postgreSQL", DbType::PostgreSQL),
      variant("sqlServer", DbType::SqlServer), variant("sqlite", DbType::Sqlite),
      variant("oracle", DbType::Oracle),       variant("mongoDB", DbType::MongoDB)};
};

template <>
struct Record<ConnectionConfig> {
  using T = ConnectionConfig;
  static constexpr std::string_view name = "ConnectionConfig";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("name", &T::name), field("dbType", &T::dbType), field("host", &T::host),
      field("port", &T::port), field("user", &T::user), field("password", &T::password),
      field("database", &T::database), field("sslMode", &T::sslMode), field("serverVersion", &T::serverVersion),
      field("group", &T::group).may_be_left_off(), field("environment", &T::environment).may_be_left_off());
};

template <>
struct Record<DriverCapabilities> {
  using T = DriverCapabilities;
  static constexpr std::string_view name = "DriverCapabilities";
  static constexpr auto fields = std::make_tuple(field("createTable", &T::createTable),
                                                 field("alterTable", &T::alterTable), field("routines", &T::routines),
                                                 field("views", &T::views), field("columnOrder", &T::columnOrder));
};

template <>
struct Record<ConnectResult> {
  static constexpr std::string_view name = "ConnectResult";
  static constexpr auto fields = std::make_tuple(field("serverVersion", &ConnectResult::serverVersion),
                                                 field("capabilities", &ConnectResult::capabilities).may_be_left_off());
};

}  // namespace tw::json
