// The BSON kind and the exact value that a row edit stores, read back on a
// client of the test's own (libmongoc and libbson's canonical Extended
// JSON, not the driver's decoder): a value typed into a new row takes the
// kind the collection holds that field in, as an update keeps the kind of
// the value it replaces; no digit, sign, fraction or zone is lost on the
// way; a value that has the form of a kind but is none is refused and
// nothing is written.
#include <cstdint>
#include <string>
#include <vector>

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

  RowChangeResult insert(const std::string& data) {
    return driver().insert_row("c", json::parse(data), std::nullopt, std::nullopt, OpContext{});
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

// 1704164645678 ms is 2024-01-02T03:04:05.678Z.
const KindCase kInsertCases[] = {
    // The wrapper the grid sends for a Decimal128 field keeps the digits typed.
    {"dec", R"({"$numberDecimal": "1.10"})", BSON_TYPE_DECIMAL128, R"({ "$numberDecimal" : "1.10" })"},
    {"dec", R"({"$numberDecimal": "0.1234567890123456789012345678901234"})", BSON_TYPE_DECIMAL128,
     R"({ "$numberDecimal" : "0.1234567890123456789012345678901234" })"},
    // A plain number takes the kind the collection holds the field in.
    {"dec", "2.5", BSON_TYPE_DECIMAL128, R"({ "$numberDecimal" : "2.5" })"},
    {"dec", "9007199254740993", BSON_TYPE_DECIMAL128, R"({ "$numberDecimal" : "9007199254740993" })"},
    {"i32", "7", BSON_TYPE_INT32, R"({ "$numberInt" : "7" })"},
    {"i32", "2147483648", BSON_TYPE_INT64, R"({ "$numberLong" : "2147483648" })"},  // beyond 32 bits
    {"i32", "-0.0", BSON_TYPE_DOUBLE, R"({ "$numberDouble" : "-0.0" })"},
    {"i64", "9223372036854775807", BSON_TYPE_INT64, R"({ "$numberLong" : "9223372036854775807" })"},
    {"i64", R"({"$numberLong": "-9223372036854775808"})", BSON_TYPE_INT64,
     R"({ "$numberLong" : "-9223372036854775808" })"},
    {"dbl", "7", BSON_TYPE_DOUBLE, R"({ "$numberDouble" : "7.0" })"},
    {"dbl", "-0.0", BSON_TYPE_DOUBLE, R"({ "$numberDouble" : "-0.0" })"},
    {"dbl", R"({"$numberDouble": "-0"})", BSON_TYPE_DOUBLE, R"({ "$numberDouble" : "-0.0" })"},
    // A double would round this integer: it keeps its digits as an Int64.
    {"dbl", "9007199254740993", BSON_TYPE_INT64, R"({ "$numberLong" : "9007199254740993" })"},
    {"at", R"({"$date": {"$numberLong": "1704164645678"}})", BSON_TYPE_DATE_TIME,
     R"({ "$date" : { "$numberLong" : "1704164645678" } })"},
    {"at", R"({"$date": "2024-01-02T05:34:05.678+02:30"})", BSON_TYPE_DATE_TIME,
     R"({ "$date" : { "$numberLong" : "1704164645678" } })"},
    {"at", R"({"$date": "1969-12-31T23:59:59.999Z"})", BSON_TYPE_DATE_TIME,
     R"({ "$date" : { "$numberLong" : "-1" } })"},
    {"oid", R"({"$oid": "65a1f0c2e4b0a1b2c3d4e5f7"})", BSON_TYPE_OID, R"({ "$oid" : "65a1f0c2e4b0a1b2c3d4e5f7" })"},
    {"bin", R"({"$binary": {"base64": "AAEC", "subType": "00"}})", BSON_TYPE_BINARY,
     R"({ "$binary" : { "base64" : "AAEC", "subType" : "00" } })"},
    // A text stays a text, and a number where the field holds none (or no
    // document holds the field) is the Int64 of the conversion rules.
    {"s", R"("1.10")", BSON_TYPE_UTF8, R"("1.10")"},
    {"s", "42", BSON_TYPE_INT64, R"({ "$numberLong" : "42" })"},
    {"fresh", "3", BSON_TYPE_INT64, R"({ "$numberLong" : "3" })"},
};

TEST_F(MongoEditKindsTest, NewRowValuesTakeTheKindTheCollectionHolds) {
  seed();
  std::int64_t k = 100;
  for (const auto& c : kInsertCases) {
    const std::string data = R"({"k": )" + std::to_string(++k) + R"(, ")" + c.field + R"(": )" + c.value + "}";
    EXPECT_EQ(insert(data).affectedRows, 1u) << data;
    const Stored got = stored("c", k, c.field);
    EXPECT_EQ(got.type, c.type) << data << " stored " << got.value;
    EXPECT_EQ(got.value, c.stored) << data;
  }
}

// The kind comes from the first document that holds the field, not null;
// a document without it, or with null in it, tells nothing.
TEST_F(MongoEditKindsTest, NewRowNumberFollowsTheFirstDocumentHoldingTheField) {
  admin().insert("c", R"({"k": {"$numberInt": "1"}})");
  admin().insert("c", R"({"k": {"$numberInt": "2"}, "dec": null})");
  admin().insert("c", R"({"k": {"$numberInt": "3"}, "dec": {"$numberDecimal": "1.10"}})");
  admin().insert("c", R"({"k": {"$numberInt": "4"}, "dec": {"$numberDouble": "1.5"}})");
  insert(R"({"k": 5, "dec": 0.1})");
  const Stored got = stored("c", 5, "dec");
  EXPECT_EQ(got.type, BSON_TYPE_DECIMAL128) << got.value;
  EXPECT_EQ(got.value, R"({ "$numberDecimal" : "0.1" })");
}

// The import's batches take the kinds as a new row does, and a row that
// cannot be stored fails alone, by its place in the batch.
TEST_F(MongoEditKindsTest, ImportBatchesTakeTheKindTheCollectionHolds) {
  seed();
  db::RowBatch batch;
  batch.columns = {"k", "dec", "i32"};
  batch.add_row({json::parse("11"), json::parse("2.5"), json::parse("7")});
  batch.add_row({json::parse("12"), json::parse(R"({"$numberDecimal": "1.1.1"})"), json::parse("8")});
  batch.add_row({json::parse("13"), json::parse("0.1"), json::parse("2147483648")});
  db::BatchOutcome out = driver().insert_rows("c", batch, std::nullopt, std::nullopt, OpContext{});
  EXPECT_EQ(out.inserted, 2u);
  ASSERT_EQ(out.failures.size(), 1u);
  EXPECT_EQ(out.failures[0].index, 1u);
  EXPECT_EQ(out.failures[0].message.rfind("The value of `dec` has the form of a Decimal128", 0), 0u)
      << out.failures[0].message;
  const Stored dec = stored("c", 11, "dec");
  EXPECT_EQ(dec.type, BSON_TYPE_DECIMAL128);
  EXPECT_EQ(dec.value, R"({ "$numberDecimal" : "2.5" })");
  EXPECT_EQ(stored("c", 11, "i32").value, R"({ "$numberInt" : "7" })");
  EXPECT_EQ(stored("c", 12, "dec").type, BSON_TYPE_EOD);  // nothing written
  EXPECT_EQ(stored("c", 13, "dec").value, R"({ "$numberDecimal" : "0.1" })");
  EXPECT_EQ(stored("c", 13, "i32").value, R"({ "$numberLong" : "2147483648" })");
}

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

// An edit of a document or an array keeps the kinds its members held (the
// grid shows Int32, Int64 and Double alike), and the kind a value was typed
// in (a double's wrapper); a member it did not hold is the Int64 of the
// conversion rules.
TEST_F(MongoEditKindsTest, AnEditedDocumentOrArrayKeepsTheKindsItHeld) {
  admin().insert("c", R"({"k": 1, "sub": {"i": {"$numberInt": "1"}, "d": {"$numberDouble": "1.5"},
      "l": {"$numberLong": "5"}, "deep": {"i": {"$numberInt": "2"}}},
      "arr": [{"$numberInt": "1"}, {"$numberDouble": "2.5"}]})");
  EXPECT_EQ(update("sub", R"({"i": 7, "d": 2, "l": 6, "deep": {"i": 3}, "new": 4, "typed": {"$numberDouble": "2.0"}})")
                .affectedRows,
            1u);
  EXPECT_EQ(stored("c", 1, "sub").value,
            R"({ "i" : { "$numberInt" : "7" }, "d" : { "$numberDouble" : "2.0" }, "l" : { "$numberLong" : "6" }, )"
            R"("deep" : { "i" : { "$numberInt" : "3" } }, "new" : { "$numberLong" : "4" }, )"
            R"("typed" : { "$numberDouble" : "2.0" } })");
  EXPECT_EQ(update("arr", "[5, 6, 7]").affectedRows, 1u);
  EXPECT_EQ(stored("c", 1, "arr").value,
            R"([ { "$numberInt" : "5" }, { "$numberDouble" : "6.0" }, { "$numberLong" : "7" } ])");
  // A document that replaces a number takes the rules' kinds.
  EXPECT_EQ(update("arr", R"({"x": 1})").affectedRows, 1u);
  EXPECT_EQ(stored("c", 1, "arr").value, R"({ "x" : { "$numberLong" : "1" } })");
}

// A field is named by its whole name: the field "a.b" is edited, and the
// field b of the document a (which $set would read it as) stays as it was.
TEST_F(MongoEditKindsTest, AFieldWithADotInItsNameIsThatField) {
  admin().insert("c", R"({"k": 1, "a.b": {"$numberInt": "5"}, "a": {"b": "nested"}})");
  EXPECT_EQ(update("a.b", "6").affectedRows, 1u);
  EXPECT_EQ(stored("c", 1, "a.b").value, R"({ "$numberInt" : "6" })");
  EXPECT_EQ(stored("c", 1, "a").value, R"({ "b" : "nested" })");
  // The other fields stay in their places.
  const std::vector<std::string> docs = admin().documents("c");
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_NE(docs[0].find(R"("k" : { "$numberInt" : "1" }, "a.b" : { "$numberInt" : "6" }, "a" : { "b" : "nested" })"),
            std::string::npos)
      << docs[0];
  // A field of that name the document lacks is added last.
  EXPECT_EQ(update("x.y", R"("new")").affectedRows, 1u);
  EXPECT_EQ(stored("c", 1, "x.y").value, R"("new")");
  EXPECT_EQ(stored("c", 1, "x").type, BSON_TYPE_EOD);
}

// Key values are matched as the values they are: one in the shape of an
// operator matches no document instead of every one; a plain document
// matches the key that holds it.
TEST_F(MongoEditKindsTest, AKeyValueShapedLikeAnOperatorIsALiteral) {
  seed(1);
  seed(2);
  const std::vector<std::string> before = admin().documents("c");
  for (const char* key : {R"({"k": {"$ne": null}})", R"({"k": {"$gt": 0}})", R"({"_id": {"$exists": true}})"}) {
    RowChangeResult r =
        driver().update_row("c", json::parse(key), "s", json::parse(R"("hit")"), std::nullopt, std::nullopt, {});
    EXPECT_EQ(r.affectedRows, 0u) << key;
    EXPECT_FALSE(r.row.has_value()) << key;
  }
  EXPECT_EQ(admin().documents("c"), before);
  admin().insert("c", R"({"k": {"x": 1}, "s": "old"})");
  RowChangeResult r = driver().update_row("c", json::parse(R"({"k": {"x": 1}})"), "s", json::parse(R"("hit")"),
                                          std::nullopt, std::nullopt, {});
  EXPECT_EQ(r.affectedRows, 1u);
  EXPECT_EQ(admin().documents("c").size(), 3u);
}

// A value in the form of a kind that does not read as one would be stored
// as an embedded document of that form, which reads back as the value it
// imitates; it is refused, and nothing is written.
TEST_F(MongoEditKindsTest, ValueInTheFormOfAKindItIsNotIsRefused) {
  seed();
  struct Refusal {
    const char* field;
    const char* value;
    const char* kind;  // in the message
  };
  const Refusal cases[] = {
      {"dec", R"({"$numberDecimal": "0.12345678901234567890123456789012345"})", "a Decimal128"},
      {"dec", R"({"$numberDecimal": "1.1.1"})", "a Decimal128"},
      {"at", R"({"$date": "2024-01-02"})", "a date"},
      {"at", R"({"$date": "2024-01-02T03:04:05.678"})", "a date"},  // no zone
      {"i32", R"({"$numberInt": "2147483648"})", "a 32-bit integer"},
      {"oid", R"({"$oid": "65a1f0c2e4b0a1b2c3d4e5f"})", "an ObjectId"},
      {"bin", R"({"$binary": {"base64": "AP8", "subType": "00"}})", "binary data"},
  };
  const std::vector<std::string> before = admin().documents("c");
  for (const auto& c : cases) {
    const std::string prefix = std::string("The value of `") + c.field + "` has the form of " + c.kind;
    try {
      update(c.field, c.value);
      ADD_FAILURE() << "update stored " << c.value;
    } catch (const DbError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    }
    try {
      insert(R"({"k": 2, ")" + std::string(c.field) + R"(": )" + c.value + "}");
      ADD_FAILURE() << "insert stored " << c.value;
    } catch (const DbError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    }
  }
  // A double would round an integer beyond 2^64 that no signed kind takes.
  EXPECT_THROW(update("dbl", "18446744073709551615"), DbError);
  EXPECT_EQ(admin().documents("c"), before);
}

}  // namespace
}  // namespace tw::test
