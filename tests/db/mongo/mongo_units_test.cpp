// The MongoDB driver's pieces that need no server: the JSON <-> BSON
// conversions, the reading of query texts and the connection string.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "app/logging.hpp"
#include "db/driver.hpp"
#include "db/mongo/bson_json.hpp"
#include "db/mongo/client.hpp"
#include "db/mongo/document_cells.hpp"
#include "db/mongo/mongo_driver.hpp"
#include "db/mongo/query_text.hpp"
#include "support/row_log.hpp"
#include "support/test_support.hpp"

namespace tw::mongo {
namespace {

// The JSON text of a document, by the driver's BSON-to-JSON rules.
std::string json_of(const bson_t* doc) {
  std::string out;
  append_document_json(out, doc);
  return out;
}

// The BSON type and kind name of the field "v" of `doc`.
std::pair<bson_type_t, std::string> kind_of_v(const bson_t* doc) {
  bson_iter_t it;
  EXPECT_TRUE(bson_iter_init_find(&it, doc, "v"));
  return {bson_iter_type(&it), bson_kind_name(&it)};
}

// Each case: a JSON value for the field v, the BSON type it must become,
// its kind name, and the JSON the row then shows for it.
struct Conversion {
  const char* json;
  bson_type_t type;
  const char* kind;
  const char* shown;
};

TEST(MongoConversion, JsonValuesBecomeTheirBsonTypesAndShowInTheRowShapes) {
  const Conversion cases[] = {
      {"null", BSON_TYPE_NULL, "Null", "null"},
      {"true", BSON_TYPE_BOOL, "Boolean", "true"},
      {"5", BSON_TYPE_INT64, "Int64", "5"},
      {"9007199254740993", BSON_TYPE_INT64, "Int64", "9007199254740993"},
      {"-9223372036854775808", BSON_TYPE_INT64, "Int64", "-9223372036854775808"},
      {"9223372036854775807", BSON_TYPE_INT64, "Int64", "9223372036854775807"},
      {"1.5", BSON_TYPE_DOUBLE, "Double", "1.5"},
      {"1e2", BSON_TYPE_DOUBLE, "Double", "100.0"},
      {"\"42\"", BSON_TYPE_UTF8, "String", "\"42\""},
      {"[1,{\"$oid\":\"65a1f0c2e4b0a1b2c3d4e5f6\"}]", BSON_TYPE_ARRAY, "Array",
       "[1,{\"$oid\":\"65a1f0c2e4b0a1b2c3d4e5f6\"}]"},
      {"{\"b\":1,\"a\":{\"$numberInt\":\"7\"}}", BSON_TYPE_DOCUMENT, "Document", "{\"b\":1,\"a\":7}"},
      {"{\"$oid\":\"65A1F0C2E4B0A1B2C3D4E5F6\"}", BSON_TYPE_OID, "ObjectId", "{\"$oid\":\"65a1f0c2e4b0a1b2c3d4e5f6\"}"},
      // 23 digits: not an ObjectId, an ordinary document.
      {"{\"$oid\":\"65a1f0c2e4b0a1b2c3d4e5f\"}", BSON_TYPE_DOCUMENT, "Document",
       "{\"$oid\":\"65a1f0c2e4b0a1b2c3d4e5f\"}"},
      {"{\"$date\":\"2024-01-02T03:04:05.678Z\"}", BSON_TYPE_DATE_TIME, "DateTime",
       "{\"$date\":{\"$numberLong\":\"1704164645678\"}}"},
      {"{\"$date\":\"2024-01-02T05:04:05+02:00\"}", BSON_TYPE_DATE_TIME, "DateTime",
       "{\"$date\":{\"$numberLong\":\"1704164645000\"}}"},
      {"{\"$date\":{\"$numberLong\":\"-1\"}}", BSON_TYPE_DATE_TIME, "DateTime", "{\"$date\":{\"$numberLong\":\"-1\"}}"},
      {"{\"$date\":86400000}", BSON_TYPE_DATE_TIME, "DateTime", "{\"$date\":{\"$numberLong\":\"86400000\"}}"},
      {"{\"$date\":\"yesterday\"}", BSON_TYPE_DOCUMENT, "Document", "{\"$date\":\"yesterday\"}"},
      {"{\"$numberInt\":\"-12\"}", BSON_TYPE_INT32, "Int32", "-12"},
      {"{\"$numberLong\":\"9007199254740993\"}", BSON_TYPE_INT64, "Int64", "9007199254740993"},
      // NaN and the infinities keep their wrapper: null would show NULL,
      // a string would read back as a string.
      {"{\"$numberDouble\":\"NaN\"}", BSON_TYPE_DOUBLE, "Double", "{\"$numberDouble\":\"NaN\"}"},
      {"{\"$numberDouble\":\"Infinity\"}", BSON_TYPE_DOUBLE, "Double", "{\"$numberDouble\":\"Infinity\"}"},
      {"{\"$numberDouble\":\"-Infinity\"}", BSON_TYPE_DOUBLE, "Double", "{\"$numberDouble\":\"-Infinity\"}"},
      {"{\"$numberDouble\":\"-0\"}", BSON_TYPE_DOUBLE, "Double", "-0.0"},
      {"5e-324", BSON_TYPE_DOUBLE, "Double", "5e-324"},
      {"0.1", BSON_TYPE_DOUBLE, "Double", "0.1"},
      {"{\"$numberDecimal\":\"1.50\"}", BSON_TYPE_DECIMAL128, "BSON", "{\"$numberDecimal\":\"1.50\"}"},
      // Generic bytes keep their wrapper too: as an array of numbers they
      // would read back as an array.
      {"{\"$binary\":{\"base64\":\"AAH/\",\"subType\":\"00\"}}", BSON_TYPE_BINARY, "BSON",
       "{\"$binary\":{\"base64\":\"AAH/\",\"subType\":\"00\"}}"},
      {"{\"$binary\":{\"base64\":\"\",\"subType\":\"80\"}}", BSON_TYPE_BINARY, "BSON",
       "{\"$binary\":{\"base64\":\"\",\"subType\":\"80\"}}"},
      {"{\"$binary\":{\"base64\":\"ASNFZ4mrze8BI0VniavN7w==\",\"subType\":\"04\"}}", BSON_TYPE_BINARY, "BSON",
       "{\"$binary\":{\"base64\":\"ASNFZ4mrze8BI0VniavN7w==\",\"subType\":\"04\"}}"},
      {"{\"$timestamp\":{\"t\":1700000000,\"i\":3}}", BSON_TYPE_TIMESTAMP, "BSON",
       "{\"$timestamp\":{\"t\":1700000000,\"i\":3}}"},
      {"{\"$regularExpression\":{\"pattern\":\"^a\",\"options\":\"i\"}}", BSON_TYPE_REGEX, "BSON",
       "{\"$regularExpression\":{\"pattern\":\"^a\",\"options\":\"i\"}}"},
      {"{\"$symbol\":\"s\"}", BSON_TYPE_SYMBOL, "BSON", "{\"$symbol\":\"s\"}"},
      {"{\"$code\":\"f()\"}", BSON_TYPE_CODE, "BSON", "{\"$code\":\"f()\"}"},
      {"{\"$code\":\"f(x)\",\"$scope\":{\"x\":1}}", BSON_TYPE_CODEWSCOPE, "BSON",
       "{\"$code\":\"f(x)\",\"$scope\":{\"x\":1}}"},
      {"{\"$dbPointer\":{\"$ref\":\"db.c\",\"$id\":{\"$oid\":\"65a1f0c2e4b0a1b2c3d4e5f6\"}}}", BSON_TYPE_DBPOINTER,
       "BSON", "{\"$dbPointer\":{\"$ref\":\"db.c\",\"$id\":{\"$oid\":\"65a1f0c2e4b0a1b2c3d4e5f6\"}}}"},
      {"{\"$minKey\":1}", BSON_TYPE_MINKEY, "BSON", "{\"$minKey\":1}"},
      {"{\"$maxKey\":1}", BSON_TYPE_MAXKEY, "BSON", "{\"$maxKey\":1}"},
      {"{\"$undefined\":true}", BSON_TYPE_UNDEFINED, "BSON", "{\"$undefined\":true}"},
  };
  for (const auto& c : cases) {
    BsonPtr doc = object_to_document(json::parse(std::string("{\"v\":") + c.json + "}"));
    auto [type, kind] = kind_of_v(doc.get());
    EXPECT_EQ(type, c.type) << c.json;
    EXPECT_EQ(kind, c.kind) << c.json;
    EXPECT_EQ(json_of(doc.get()), std::string("{\"v\":") + c.shown + "}") << c.json;
    // What the row shows reads back as the same value; a 32-bit integer is
    // a plain number, which reads back as 64 bits (an edit keeps its kind:
    // PlainNumberTakesTheKindItReplaces).
    if (std::string_view(c.json).find("$numberInt") != std::string_view::npos) continue;
    BsonPtr again = object_to_document(json::parse(json_of(doc.get())));
    EXPECT_TRUE(bson_equal(doc.get(), again.get())) << c.json;
  }
}

// An edit's plain number takes the numeric kind of the value it replaces,
// where it fits that kind.
TEST(MongoConversion, PlainNumberTakesTheKindItReplaces) {
  struct Case {
    const char* json;
    std::optional<bson_type_t> kind;
    bson_type_t type;
    const char* shown;
  };
  const Case cases[] = {
      {"7", BSON_TYPE_INT32, BSON_TYPE_INT32, "7"},
      {"-2147483648", BSON_TYPE_INT32, BSON_TYPE_INT32, "-2147483648"},
      {"2147483648", BSON_TYPE_INT32, BSON_TYPE_INT64, "2147483648"},  // beyond 32 bits
      {"2.5", BSON_TYPE_INT32, BSON_TYPE_DOUBLE, "2.5"},               // a fraction
      {"7", BSON_TYPE_DOUBLE, BSON_TYPE_DOUBLE, "7.0"},
      {"9007199254740992", BSON_TYPE_DOUBLE, BSON_TYPE_DOUBLE, "9007199254740992.0"},
      {"9007199254740993", BSON_TYPE_DOUBLE, BSON_TYPE_INT64, "9007199254740993"},  // a double would round it
      {"7", BSON_TYPE_INT64, BSON_TYPE_INT64, "7"},
      {"7", BSON_TYPE_DECIMAL128, BSON_TYPE_DECIMAL128, "{\"$numberDecimal\":\"7\"}"},
      {"2.5", BSON_TYPE_DECIMAL128, BSON_TYPE_DECIMAL128, "{\"$numberDecimal\":\"2.5\"}"},
      {"7", std::nullopt, BSON_TYPE_INT64, "7"},
      {"\"7\"", BSON_TYPE_INT32, BSON_TYPE_UTF8, "\"7\""},  // not a number: as it comes
      {"{\"$numberLong\":\"7\"}", BSON_TYPE_INT32, BSON_TYPE_INT64, "7"},
  };
  for (const auto& c : cases) {
    BsonPtr doc = new_document();
    append_number_as(doc.get(), "v", json::parse(c.json), c.kind);
    EXPECT_EQ(kind_of_v(doc.get()).first, c.type) << c.json;
    EXPECT_EQ(json_of(doc.get()), std::string("{\"v\":") + c.shown + "}") << c.json;
  }
}

TEST(MongoConversion, UnsignedIntegerAboveTheSignedRangeIsRefusedWithTheConverterText) {
  for (const char* n : {"9223372036854775808", "18446744073709551615"}) {
    try {
      object_to_document(json::parse(std::string("{\"a\":[{\"v\":") + n + "}]}"));
      ADD_FAILURE() << n << " was converted";
    } catch (const ConversionError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("BSON does not support unsigned integers.\n                 An attempt to serialize the "
                            "value: ") +
                    n + " in a signed type failed due to the value's size.");
    }
  }
}

TEST(MongoConversion, FieldNameWithNulIsRefused) {
  json::Value v = json::Value::object();
  v[std::string("a\0b", 3)] = 1;
  EXPECT_THROW(object_to_document(v), ConversionError);
}

// A document whose text is not UTF-8 cannot be shown; the row says so and
// the read goes on.
TEST(MongoConversion, UnconvertibleDocumentBecomesAnErrorStringRow) {
  BsonPtr doc = new_document();
  BSON_APPEND_INT32(doc.get(), "n", 1);
  bson_append_utf8(doc.get(), "s", 1, "a\xff", 2);
  std::string row = "[";
  append_document_row(row, doc.get());
  EXPECT_EQ(row, "[\"[Serialization Error: invalid UTF-8 text in the document]\"");
}

// An export reads a document field by field as typed cells whose JSON is
// the row the grid shows, by the column of each field's name: fields in
// their own order (one twice), a column the document lacks absent; a
// document that does not convert is an unreadable row, never half a row.
TEST(MongoConversion, DocumentCellsAreTheRowsJsonFieldByField) {
  BsonPtr doc = new_document();
  BSON_APPEND_UTF8(doc.get(), "s", "it's");
  BSON_APPEND_INT32(doc.get(), "n", 1);
  BSON_APPEND_DOUBLE(doc.get(), "d", std::nan(""));
  bson_t sub;
  BSON_APPEND_DOCUMENT_BEGIN(doc.get(), "o", &sub);
  BSON_APPEND_DOUBLE(&sub, "x", -0.0);
  bson_append_document_end(doc.get(), &sub);
  BSON_APPEND_BOOL(doc.get(), "n", true);
  std::string row;
  append_document_row(row, doc.get());

  test::RowLog log;
  DocumentCells cells({"n", "s", "d", "o", "missing"});
  log.columns({"n", "s", "d", "o", "missing"}, {});
  cells.hand_on(doc.get(), log);
  EXPECT_EQ(log.json(), "[" + row + "]");
  EXPECT_EQ(row, R"({"s":"it's","n":1,"d":{"$numberDouble":"NaN"},"o":{"x":-0.0},"n":true})");

  BsonPtr bad = new_document();
  BSON_APPEND_INT32(bad.get(), "n", 1);
  bson_append_utf8(bad.get(), "s", 1, "a\xff", 2);
  cells.hand_on(bad.get(), log);
  EXPECT_EQ(log.rows, 1u);
  EXPECT_EQ(log.unreadable, 1u);
}

TEST(MongoConversion, Rfc3339Texts) {
  EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(parse_rfc3339("1969-12-31T23:59:59.999Z"), -1);
  EXPECT_EQ(parse_rfc3339("2024-02-29T00:00:00-00:30"), 1709166600000);
  for (const char* bad : {"2023-02-29T00:00:00Z", "2024-01-02T03:04:05", "2024-01-02", "2024-13-01T00:00:00Z",
                          "2024-01-02T03:04:05Zjunk"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

// --- query texts ------------------------------------------------------------------

std::string filter_json(const CollectionRead& r) { return json_of(r.filter.get()); }

TEST(MongoQueryText, CollectionAndFilterForms) {
  struct Case {
    const char* text;
    const char* collection;
    const char* filter;
  };
  const Case cases[] = {
      {"users", "users", "{}"},
      {"  users \n", "users", "{}"},
      {"users {}", "users", "{}"},
      {"users   {\"age\": {\"$gt\": 30}}  ", "users", "{\"age\":{\"$gt\":30}}"},
      {"users {\"_id\": {\"$oid\": \"65a1f0c2e4b0a1b2c3d4e5f6\"}}", "users",
       "{\"_id\":{\"$oid\":\"65a1f0c2e4b0a1b2c3d4e5f6\"}}"},
      // Only a space separates: a line break stays in the name.
      {"users\n{}", "users\n{}", "{}"},
  };
  for (const auto& c : cases) {
    CollectionRead r = parse_query_text(c.text);
    EXPECT_EQ(r.kind, CollectionRead::Kind::Find) << c.text;
    EXPECT_EQ(r.collection, c.collection) << c.text;
    EXPECT_EQ(filter_json(r), c.filter) << c.text;
    EXPECT_FALSE(r.database) << c.text;
    EXPECT_FALSE(r.limit) << c.text;
  }
}

// Reading the whole collection in place of a filter that could not be
// read would show documents the user did not ask for.
TEST(MongoQueryText, BadFiltersAreErrorsNeverTheWholeCollection) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"users {name: 1}", "not valid JSON"},
      {"users where x=1", "not valid JSON"},
      {"users {\"a\": 1} limit 5", "not valid JSON"},
      {"users [1]", "must be a JSON object"},
      {"users 5", "must be a JSON object"},
      {"users \"x\"", "must be a JSON object"},
      {"users {\"$oid\": \"65a1f0c2e4b0a1b2c3d4e5f6\"}", "must be a JSON object"},
      {"users {\"n\": 18446744073709551615}", "BSON does not support unsigned integers."},
      {"SELECT name FROM users", "SELECT * FROM <collection>"},
      {"SELECT * FROM users WHERE a = 1", "SELECT * FROM <collection>"},
      {"SELECT * FROM \"users", "SELECT * FROM <collection>"},
      {"SELECT COUNT(*) FROM users LIMIT 1", "SELECT * FROM <collection>"},
  };
  for (const auto& c : cases) {
    try {
      parse_query_text(c.text);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const DbError& e) {
      EXPECT_NE(e.message().find(c.says), std::string::npos) << c.text << ": " << e.message();
    }
  }
}

TEST(MongoQueryText, PageAndCountFormsOfTheTableViews) {
  struct Case {
    const char* text;
    CollectionRead::Kind kind;
    const char* database;  // nullptr: none
    const char* collection;
    std::int64_t limit;  // -1: none
    std::int64_t skip;   // -1: none
    const char* column;
  };
  using K = CollectionRead::Kind;
  const Case cases[] = {
      {"SELECT * FROM \"shop\".\"orders\" LIMIT 1000 OFFSET 2000", K::Find, "shop", "orders", 1000, 2000, ""},
      {"select * from `orders` limit 10;", K::Find, nullptr, "orders", 10, -1, ""},
      {"SELECT * FROM \"shop\".\"public\".\"a\"\"b\"", K::Find, "shop", "a\"b", -1, -1, ""},
      {"SELECT * FROM [shop].[we.ird]", K::Find, "shop", "we.ird", -1, -1, ""},
      {"SELECT * FROM orders", K::Find, nullptr, "orders", -1, -1, ""},
      {"SELECT * FROM shop.system.profile", K::Find, "shop", "system.profile", -1, -1, ""},
      {"SELECT COUNT(*) as total FROM \"shop\".\"orders\"", K::Count, "shop", "orders", -1, -1, "total"},
      {"SELECT count( * ) FROM orders;", K::Count, nullptr, "orders", -1, -1, "COUNT(*)"},
  };
  for (const auto& c : cases) {
    CollectionRead r = parse_query_text(c.text);
    EXPECT_EQ(r.kind, c.kind) << c.text;
    EXPECT_EQ(r.database, c.database ? std::optional<std::string>(c.database) : std::nullopt) << c.text;
    EXPECT_EQ(r.collection, c.collection) << c.text;
    EXPECT_EQ(r.limit, c.limit < 0 ? std::nullopt : std::optional<std::int64_t>(c.limit)) << c.text;
    EXPECT_EQ(r.skip, c.skip < 0 ? std::nullopt : std::optional<std::int64_t>(c.skip)) << c.text;
    if (c.kind == K::Count) {
      EXPECT_EQ(r.count_column, c.column) << c.text;
    }
    EXPECT_EQ(filter_json(r), "{}") << c.text;
  }
}

TEST(MongoQueryText, NulInANameIsRefused) {
  EXPECT_THROW(parse_query_text(std::string("us\0ers", 6)), DbError);
  EXPECT_THROW(parse_query_text(std::string("SELECT * FROM \"d\0b\".\"c\"", 24)), DbError);
}

// --- connection string --------------------------------------------------------------

ConnectionConfig mongo_config(std::string host, std::string user, std::optional<std::string> password,
                              std::optional<std::string> database) {
  ConnectionConfig c;
  c.dbType = DbType::MongoDB;
  c.host = std::move(host);
  c.port = 27017;
  c.user = std::move(user);
  c.password = std::move(password);
  c.database = std::move(database);
  return c;
}

TEST(MongoConnectionUrl, EveryPartIsPercentEncoded) {
  struct Case {
    ConnectionConfig config;
    const char* url;
  };
  const Case cases[] = {
      {mongo_config("db.example", "", "ignored", "shop"), "mongodb://db.example:27017/"},
      {mongo_config("127.0.0.1", "app", std::nullopt, std::nullopt), "mongodb://app:@127.0.0.1:27017/"},
      {mongo_config("[::1]", "a@b:c/d", "p/w?#%&=x", "my db&x=1"),
       "mongodb://a%40b%3Ac%2Fd:p%2Fw%3F%23%25%26%3Dx@[::1]:27017/?authSource=my%20db%26x%3D1"},
      {mongo_config("h", "u", "p", ""), "mongodb://u:p@h:27017/"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_connection_url(c.config), c.url);
}

TEST(MongoConnectionUrl, HostThatCouldCarryOptionsIsRefused) {
  for (const char* host : {"", "evil/?authMechanism=PLAIN", "a@b", "h:1", "a,b", "[::1", "h#x"})
    EXPECT_THROW(build_connection_url(mongo_config(host, "", std::nullopt, std::nullopt)), DbError) << host;
}

// The client reads back exactly what was typed: the encoding hides no
// character and adds none.
TEST(MongoConnectionUrl, ClientReadsTheCredentialsAuthSourceAndAppNameBack) {
  auto config = mongo_config("127.0.0.1", "a@b:c", "p/w?#%&=x", "my db&x=1");
  auto pool = ClientPool::open_unchecked(build_connection_url(config));
  const mongoc_uri_t* uri = pool->uri();
  EXPECT_STREQ(mongoc_uri_get_username(uri), "a@b:c");
  EXPECT_STREQ(mongoc_uri_get_password(uri), "p/w?#%&=x");
  EXPECT_STREQ(mongoc_uri_get_auth_source(uri), "my db&x=1");
  EXPECT_STREQ(mongoc_uri_get_appname(uri), "Tarnlink");
  EXPECT_EQ(mongoc_uri_get_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 0), kConnectTimeoutMs);
  EXPECT_EQ(mongoc_uri_get_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, 0), kConnectTimeoutMs);
}

TEST(MongoDriverRules, WorkingDatabaseAndPickRule) {
  EXPECT_EQ(working_database(std::nullopt), "test");
  EXPECT_EQ(working_database(std::string()), "test");
  EXPECT_EQ(working_database(std::string("shop")), "shop");
  MongoDriver d("shop", ClientPool::open_unchecked("mongodb://127.0.0.1:1/"));
  EXPECT_EQ(d.pick_database(std::string("a"), std::string("b")), "a");
  EXPECT_EQ(d.pick_database(std::string(""), std::string("b")), "");
  EXPECT_EQ(d.pick_database(std::nullopt, std::string("b")), "b");
  EXPECT_EQ(d.pick_database(std::nullopt, std::nullopt), "shop");
}

// What MongoDB cannot do is an error, never a success that changed nothing;
// none of these contacts the server (the pool points at a closed port).
TEST(MongoDriverRules, OperationsWithoutACounterpartAnswerErrors) {
  MongoDriver d("shop", ClientPool::open_unchecked("mongodb://127.0.0.1:1/"));
  TableDefinition t;
  t.name = "orders";
  auto says = [](auto&& call, std::string_view text) {
    try {
      call();
      ADD_FAILURE() << "succeeded, expected: " << text;
    } catch (const DbError& e) {
      EXPECT_EQ(e.message(), text);
    }
  };
  says([&] { d.alter_table(t, t, OpContext{}); }, kAlterRefusal);
  says([&] { d.generate_table_sql(t, t, OpContext{}); }, kAlterRefusal);
  says([&] { d.get_routine_definition("p", "procedure", std::nullopt, std::nullopt, OpContext{}); }, kRoutineRefusal);
  says([&] { d.save_routine(RoutineDefinition{}, OpContext{}); }, kRoutineRefusal);
  says([&] { d.get_view_definition("v", std::nullopt, std::nullopt, OpContext{}); }, kViewRefusal);
  says([&] { d.save_view(ViewDefinition{}, OpContext{}); }, kViewRefusal);
  EXPECT_NE(kAlterRefusal.find("not supported for MongoDB"), std::string_view::npos);
  EXPECT_EQ(d.generate_table_sql(std::nullopt, t, OpContext{}), "db.createCollection(\"orders\")");
  TableDefinition def = d.get_table_definition("anything", std::nullopt, std::nullopt, OpContext{});
  EXPECT_EQ(def.name, "anything");
  EXPECT_TRUE(def.columns.empty());
  QueryResult routines = d.get_routine_list(std::nullopt, std::nullopt, OpContext{});
  EXPECT_EQ(routines.columns, (std::vector<std::string>{"Name"}));
  EXPECT_EQ(routines.rows.joined(), "[]");
  d.disconnect();
  says([&] { d.get_table_list(std::nullopt, std::nullopt, OpContext{}); }, kNotConnected);
}

// The library's records (a refused login writes a DEBUG one) go through our
// log at our levels: below an error they are dropped, never printed to the
// process's standard streams; an error reaches the log file under the
// driver's logger.
TEST(MongoClientLog, TheLibraryLogsThroughOursAtOurLevels) {
  tw::test::TempDir dir;
  tw::init_logging(dir / "logs");
  auto pool = ClientPool::open_unchecked("mongodb://127.0.0.1:1/");  // the first use sets the library up
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  mongoc_log(MONGOC_LOG_LEVEL_DEBUG, "cluster", "a debug record of the library");
  mongoc_log(MONGOC_LOG_LEVEL_WARNING, "cluster", "a warning of the library");
  mongoc_log(MONGOC_LOG_LEVEL_ERROR, "cluster", "an error of the library");
  tw::log_target("app_lib::db::mongo")->flush();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string file = tw::test::read_text_file(dir / "logs" / tw::kLogFileName);
  for (const std::string* text : {&out, &err, &file}) {
    EXPECT_EQ(text->find("a debug record"), std::string::npos) << *text;
    EXPECT_EQ(text->find("a warning"), std::string::npos) << *text;
  }
  EXPECT_NE(file.find("app_lib::db::mongo"), std::string::npos) << file;
  EXPECT_NE(file.find("cluster: an error of the library"), std::string::npos) << file;
}

}  // namespace
}  // namespace tw::mongo
