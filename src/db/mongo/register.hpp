// The registration of the MongoDB driver: its facts and the opener of its
// module, apart from the driver's header so that the list of drivers
// compiles without the MongoDB client's headers. The driver is a module of
// its own (tarnwick-mongo.so, opened on the first MongoDB connection); a
// program that links the driver in (the tests) has the entry point itself.
#pragma once

#include "db/driver_module.hpp"
#include "db/mongo/facts.hpp"

//! Opens a "mongoDB" connection into `out`, with "Unknown" as the server
//! version, or throws `DbError`. Weak here: a program without the driver
//! linked in finds it null and opens the module instead.
extern "C" void tarnwick_mongo_open(const tw::ConnectionConfig& config, tw::OpenedDriver& out) __attribute__((weak));

namespace tw::mongo {

//! Registers the kind's facts and the opener of its module.
inline void register_driver(DriverRegistry& registry) {
  registry.add(kFacts, module_driver_opener(std::string(kFacts.label), driver_module(tarnwick_mongo_open, "mongo")));
}

}  // namespace tw::mongo
