// Helpers on the MongoDB test peer for test files that do not include the
// MongoDB client's headers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "models/connection.hpp"

namespace tw::test {

//! The peer's connection (TARNWICK_TEST_MONGO_*), or nullopt when none.
std::optional<ConnectionConfig> mongo_peer_config();

//! Blocking. Fills `collection` of `database` (dropped first) with `n`
//! documents {"id": i, "txt": "row number i"}
//! (the peer gives each its own ObjectId `_id`), i from 1 to n, in order.
void seed_numbered_documents(const ConnectionConfig& peer, const std::string& database, const std::string& collection,
                             std::size_t n);

//! Blocking. Drops `database` on the peer.
void drop_mongo_database(const ConnectionConfig& peer, const std::string& database);

}  // namespace tw::test
