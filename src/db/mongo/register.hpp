// The registration of the MongoDB driver, apart from the driver's header so
// that the list of drivers compiles without the MongoDB client's headers.
#pragma once

#include "db/driver_registry.hpp"

namespace tw::mongo {

//! Registers the opener of "mongoDB" connections; answers "Unknown" as the
//! server version.
void register_mongo_driver(DriverRegistry& registry);

}  // namespace tw::mongo
