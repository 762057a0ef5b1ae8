// The BSON kind and the exact value that a row edit stores, read back on a
// client of the test's own (libmongoc and libbson's canonical Extended
// JSON, not the driver's decoder): an update keeps the kind of the value it
// replaces, and no digit, sign, fraction or zone is lost on the way.
#include <cstdint>
#include <string>

#include "db/mongo/mongo_fixture.hpp"

namespace tw::test {
namespace {

//! One field as the server holds it.
struct Stored {
  bson_type_t type = BSON_TYPE_EOD;  //!< EOD: the document or the field is missing
  std::string value;                 //!< the value as canonical Extended JSON
};

class MongoEditKindsTest : public MongoTest {
 protected:
  // Every kind the grid shows alike as plain numbers, and the kinds it
  // writes as wrappers, in the document whose `k` is `k`.
  void seed(int k = 1) {
    admin().insert("c", R"({"k": {"$numberInt": ")" + std::to_string(k) +
                            R"("}, "dec": {"$numberDecimal": "1.10"}, "i32": {"$numberInt": "5"},
        "i64": {"$numberLong": "5"}, "dbl": {"$numberDouble": "5.5"}, "at": {"$date": {"$numberLong": "86400000"}},
        "oid": {"$oid": "65a1f0c2e4b0a1b2c3d4e5f6"}, "bin": {"$binary": {"base64": "AP8=", "subType": "00"}},
        "s": "text"})");
  }

  //! Blocking. The field `field` of the document of `collection` whose `k`
  //! is `k`, read by libmongoc.
  Stored stored(const std::string& collection, std::int64_t k, const std::string& field) {
    mongoc_client_t* client =
        mongoc_client_new(("mongodb://" + config_.host + ":" + std::to_string(config_.port) + "/").c_str());
    mongoc_collection_t* coll = mongoc_client_get_collection(client, db_.c_str(), collection.c_str());
    bson_t* filter = BCON_NEW("k", BCON_INT64(k));
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll, filter, nullptr, nullptr);
    Stored out;
    const bson_t* doc = nullptr;
    bson_iter_t it;
    if (mongoc_cursor_next(cursor, &doc) && bson_iter_init_find(&it, doc, field.c_str())) {
      out.type = bson_iter_type(&it);
      bson_t one = BSON_INITIALIZER;
      bson_append_iter(&one, "v", 1, &it);
      char* text = bson_as_canonical_extended_json(&one, nullptr);
      // { "v" : VALUE }
      std::string whole(text);
      bson_free(text);
      bson_destroy(&one);
      out.value = whole.substr(8, whole.size() - 10);
    }
    bson_error_t error;
    EXPECT_FALSE(mongoc_cursor_error(cursor, &error)) << error.message;
    mongoc_cursor_destroy(cursor);
    bson_destroy(filter);
    mongoc_collection_destroy(coll);
    mongoc_client_destroy(client);
    return out;
  }

  RowChangeResult update(const std::string& column, const std::string& value, int k = 1) {
    return driver().update_row("c", json::parse(R"({"k": )" + std::to_string(k) + "}"), column, json::parse(value),
                               std::nullopt, std::nullopt, OpContext{});
  }
};

struct KindCase {
  const char* field;
  const char* value;  // the JSON the grid (or the import) sends
  bson_type_t type;
  const char* stored;  // canonical Extended JSON
};

// Each case on a document of its own, as seeded.
const KindCase kUpdateCases[] = {
    {"dec", R"({"$numberDecimal": "1234567890123456789012345678.901234"})", BSON_TYPE_DECIMAL128,
     R"({ "$numberDecimal" : "1234567890123456789012345678.901234" })"},
    {"dec", R"({"$numberDecimal": "-0"})", BSON_TYPE_DECIMAL128, R"({ "$numberDecimal" : "-0" })"},
    {"dec", R"({"$numberDecimal": "-1.0E-20"})", BSON_TYPE_DECIMAL128, R"({ "$numberDecimal" : "-1.0E-20" })"},
    {"i64", "9223372036854775807", BSON_TYPE_INT64, R"({ "$numberLong" : "9223372036854775807" })"},
    {"i64", "-9223372036854775808", BSON_TYPE_INT64, R"({ "$numberLong" : "-9223372036854775808" })"},
    {"i32", "-9223372036854775808", BSON_TYPE_INT64, R"({ "$numberLong" : "-9223372036854775808" })"},
    {"i32", "-0.0", BSON_TYPE_DOUBLE, R"({ "$numberDouble" : "-0.0" })"},
    // A double would round these integers: they keep their digits as Int64.
    {"dbl", "9007199254740993", BSON_TYPE_INT64, R"({ "$numberLong" : "9007199254740993" })"},
    {"dbl", "9223372036854775807", BSON_TYPE_INT64, R"({ "$numberLong" : "9223372036854775807" })"},
    {"dbl", "9007199254740992", BSON_TYPE_DOUBLE, R"({ "$numberDouble" : "9007199254740992.0" })"},
    {"dbl", R"({"$numberDouble": "-0"})", BSON_TYPE_DOUBLE, R"({ "$numberDouble" : "-0.0" })"},
    {"dbl", "-0.0", BSON_TYPE_DOUBLE, R"({ "$numberDouble" : "-0.0" })"},
    // 1704164645678 ms is 2024-01-02T03:04:05.678Z.
    {"at", R"({"$date": "2024-01-02T03:04:05.678Z"})", BSON_TYPE_DATE_TIME,
     R"({ "$date" : { "$numberLong" : "1704164645678" } })"},
    {"at", R"({"$date": "1969-12-31T23:59:59.999Z"})", BSON_TYPE_DATE_TIME,
     R"({ "$date" : { "$numberLong" : "-1" } })"},
    {"at", R"({"$date": "2024-01-01T22:04:05.678-05:00"})", BSON_TYPE_DATE_TIME,
     R"({ "$date" : { "$numberLong" : "1704164645678" } })"},
    {"at", R"({"$date": {"$numberLong": "-62135596800001"}})", BSON_TYPE_DATE_TIME,
     R"({ "$date" : { "$numberLong" : "-62135596800001" } })"},
};

TEST_F(MongoEditKindsTest, UpdatesKeepEveryDigitSignFractionAndZone) {
  int k = 0;
  for (const auto& c : kUpdateCases) {
    seed(++k);
    EXPECT_EQ(update(c.field, c.value, k).affectedRows, 1u) << c.field << " " << c.value;
    const Stored got = stored("c", k, c.field);
    EXPECT_EQ(got.type, c.type) << c.field << " " << c.value << " stored " << got.value;
    EXPECT_EQ(got.value, c.stored) << c.field << " " << c.value;
  }
}

}  // namespace
}  // namespace tw::test
