// The frame every database command shares: find the live driver of an id,
// run one driver operation on it, and turn the driver's failure into the
// command's error text.
//
// Handlers decode all their JSON arguments first and only then take the
// managers and look the connection up, so a bad argument never reaches a
// lookup or a driver. The lookup clones the driver's reference under the
// connection map's lock and releases the lock before the driver is called;
// the clone keeps the driver alive for the whole operation, even when a
// `disconnect` removes the entry meanwhile.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "db/db_manager.hpp"
#include "db/driver.hpp"

namespace tw::db_commands {

//! Non-blocking (one lookup under the connection lock). The driver of `id`,
//! or `CommandError("Not connected")`.
inline std::shared_ptr<DbDriver> live_driver(const DbManager& db, std::string_view id) {
  auto driver = db.find(id);
  if (!driver) throw CommandError(std::string(kNotConnected));
  return driver;
}

//! Runs `fn` and answers what it answers; a driver failure becomes the
//! command's error text, unchanged.
template <class F>
std::string forward_errors(F&& fn) {
  try {
    return fn();
  } catch (const DbError& e) {
    throw CommandError(e.what());
  }
}

//! Registration of each concern's handlers (one file each).
void register_query_commands(Dispatcher& d);
void register_catalog_commands(Dispatcher& d);
void register_structure_commands(Dispatcher& d);

}  // namespace tw::db_commands
