// The entry point of the MongoDB driver, apart from the driver's header so
// that the list of drivers compiles without the MongoDB client's headers.
// The driver is a module of its own (tarnwick-mongo.so, opened on the first
// MongoDB connection); a program that links the driver in (the tests) has
// the entry point itself.
#pragma once

#include "db/driver_registry.hpp"

//! Opens a "mongoDB" connection into `out`, with "Unknown" as the server
//! version, or throws `DbError`.
extern "C" void tarnwick_mongo_open(const tw::ConnectionConfig& config, tw::OpenedDriver& out);
