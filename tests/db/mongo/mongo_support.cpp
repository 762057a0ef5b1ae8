// Helpers on the MongoDB test peer; see mongo_support.hpp.
#include "db/mongo/mongo_support.hpp"

#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include "db/mongo/mongo_fixture.hpp"

namespace tw::test {
namespace {

// The host and port alone go into the URL, no user or password. The client connects lazily, so an
// unreachable peer shows at the first operation, and the caller must destroy the client.
mongoc_client_t* client_for(const ConnectionConfig& peer) {
  mongoc_init();
  std::string url = "mongodb://" + peer.host + ":" + std::to_string(peer.port) + "/";
  return mongoc_client_new(url.c_str());
}

}  // namespace

std::optional<ConnectionConfig> mongo_peer_config() { return mongo_config(); }

void drop_mongo_database(const ConnectionConfig& peer, const std::string& database) {
  mongoc_client_t* client = client_for(peer);
  mongoc_database_t* db = mongoc_client_get_database(client, database.c_str());
  // The null error pointer means a failed drop is not reported here.
  mongoc_database_drop(db, nullptr);
  // The handle borrows the client, so it goes first.
  mongoc_database_destroy(db);
  mongoc_client_destroy(client);
}

void seed_numbered_documents(const ConnectionConfig& peer, const std::string& database, const std::string& collection,
                             std::size_t n) {
  drop_mongo_database(peer, database);
  mongoc_client_t* client = client_for(peer);
  mongoc_collection_t* coll = mongoc_client_get_collection(client, database.c_str(), collection.c_str());
  constexpr std::size_t kBatch = 5000;
  // With n = 12000 the batches start at 1, 5001 and 10001 and hold 5000, 5000 and 2000 documents;
  // with n = 0 nothing is inserted after the drop.
  for (std::size_t start = 1; start <= n; start += kBatch) {
    // A plain array: a container of `bson_t*` would drop the type's
    // alignment attribute.
    const bson_t* docs[kBatch];
    std::size_t count = 0;
    for (std::size_t i = start; i < start + kBatch && i <= n; ++i) {
      std::string txt = "row number " + std::to_string(i);
      // BCON copies the text, so `txt` may end with this pass.
      docs[count++] = BCON_NEW("id", BCON_INT32(static_cast<std::int32_t>(i)), "txt", BCON_UTF8(txt.c_str()));
    }
    bson_error_t error;
    bool ok = mongoc_collection_insert_many(coll, docs, count, nullptr, nullptr, &error);
    // The insert leaves the documents ours; they are freed before the assertion, which returns on
    // failure.
    for (std::size_t i = 0; i < count; ++i) bson_destroy(const_cast<bson_t*>(docs[i]));
    ASSERT_TRUE(ok) << error.message;
  }
  mongoc_collection_destroy(coll);
  mongoc_client_destroy(client);
}

}  // namespace tw::test
