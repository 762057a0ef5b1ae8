// The factory of driver objects and the facts of each database kind: one
// opener and one `EngineFacts` per kind.
//
// `DbManager::connect` asks the registry to open a configuration; the
// registry calls the opener of the configuration's kind. Each driver folder
// provides a `register_driver(DriverRegistry&)` function in its
// register.hpp, which hands the registry the folder's facts with its opener,
// and `install_builtin_drivers` (builtin_drivers.cpp) calls those of this
// build, so adding a driver means adding one line there. Kinds without an
// opener answer a fixed "not supported in this build" text; Oracle is
// refused on purpose (the registry knows its facts, and has no opener).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/driver.hpp"
#include "db/engine_facts.hpp"
#include "models/connection.hpp"

namespace tw {

//! A freshly opened connection and the version text `connect` answers.
struct OpenedDriver {
  std::shared_ptr<DbDriver> driver;
  std::string server_version;
};

//! Blocking. Opens `config` (and probes it) or throws `DbError` with the
//! client library's message. Must close whatever it opened before throwing.
using DriverOpener = std::function<OpenedDriver(const ConnectionConfig& config)>;

//! The text that refuses an Oracle connection.
inline constexpr std::string_view kOracleRefusal = "Oracle support is not enabled in this build.";

class DriverRegistry {
 public:
  //! The process-wide registry, with `install_builtin_drivers` applied once.
  static DriverRegistry& global();

  //! Registers (or replaces) the facts of `facts.kind` and its opener.
  //! Thread-safe. `facts` must outlive the registry (a constant of the
  //! kind's folder).
  void add(const EngineFacts& facts, DriverOpener opener);

  //! Registers (or replaces) the facts of a kind this build knows but opens
  //! no connection of. Thread-safe.
  void add(const EngineFacts& facts);

  //! True when `type` has an opener.
  bool has(DbType type) const;

  //! The facts of `type`, or null when none were registered. Thread-safe.
  const EngineFacts* facts(DbType type) const;

  //! The facts of every registered kind, in the order of `DbType`.
  std::vector<const EngineFacts*> all_facts() const;

  //! Blocking. Opens `config` with its kind's opener; throws `DbError` with
  //! the opener's message, the Oracle refusal, the not-supported text, or
  //! the NUL refusal of `check_connection_fields`.
  OpenedDriver open(const ConnectionConfig& config) const;

 private:
  mutable std::mutex mu_;
  std::map<DbType, DriverOpener> openers_;
  std::map<DbType, const EngineFacts*> facts_;
};

//! Non-blocking. Throws `DbError(nul_message(field))` for the first
//! connection field (host, user, password, database, sslMode) holding a
//! NUL; `open` calls it before any opener.
void check_connection_fields(const ConnectionConfig& config);

//! The not-supported text of a kind that has no opener in this build,
//! naming it by the label of its facts in the process-wide registry.
std::string unsupported_kind_text(DbType type);

//! Registers the facts and openers of every driver compiled into this
//! build, and the facts of the kinds it refuses.
void install_builtin_drivers(DriverRegistry& registry);

}  // namespace tw
