// The MongoDB driver against the wire-protocol peer: reads with and without
// filters, the page and count forms of the table views, row edits keyed by
// ObjectIds and 64-bit integers, listings, and the connect checks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "db/mongo/mongo_fixture.hpp"

namespace tw::test {
namespace {

using mongo::MongoDriver;

constexpr const char* kOid1 = "65a1f0c2e4b0a1b2c3d4e5f6";
constexpr const char* kOid2 = "65a1f0c2e4b0a1b2c3d4e5f7";

class MongoDriverTest : public MongoTest {
 protected:
  void seed_users() {
    admin().insert(
        "users",
        std::string(R"({"_id": {"$oid": ")") + kOid1 +
            R"("}, "name": "ann", "n": {"$numberInt": "5"}, "at": {"$date": {"$numberLong": "86400000"}}, "nick": null})");
    admin().insert("users", std::string(R"({"_id": {"$oid": ")") + kOid2 +
                                R"("}, "name": "bob", "n": {"$numberLong": "9007199254740993"}, "extra": [1, 2]})");
  }
};

// The columns are every field of the documents read, in the order first met,
// each with the kind it has in the first document that holds it: "extra",
// which only the second document holds, is a column too (the grid and the
// CSV and xlsx exports show the result's columns alone), and "nick" stays
// "Null" as the first document holds it.
TEST_F(MongoDriverTest, ReadsDocumentsWithTheirShapesAndAColumnForEveryField) {
  seed_users();
  for (const char* text : {"users", "users ", "users {}"}) {
    QueryResult r = run(text);
    EXPECT_EQ(r.columns, (std::vector<std::string>{"_id", "name", "n", "at", "nick", "extra"})) << text;
    EXPECT_EQ(r.columnTypes, (std::vector<std::string>{"ObjectId", "String", "Int32", "DateTime", "Null", "Array"}))
        << text;
    EXPECT_EQ(r.primaryKeys, (std::vector<std::string>{"_id"}));
    EXPECT_EQ(r.tableName, "users");
    EXPECT_EQ(r.affectedRows, 0u);
    EXPECT_EQ(r.rows.count, 2u);
    EXPECT_EQ(r.rows.joined(), std::string(R"([{"_id":{"$oid":")") + kOid1 +
                                   R"("},"name":"ann","n":5,"at":{"$date":{"$numberLong":"86400000"}},"nick":null},)" +
                                   R"({"_id":{"$oid":")" + kOid2 +
                                   R"("},"name":"bob","n":9007199254740993,"extra":[1,2]}])")
        << text;
  }
}

TEST_F(MongoDriverTest, FiltersMatchByValueAndByObjectId) {
  seed_users();
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {R"(users {"n": 5})", {"ann"}},  // a 64-bit 5 matches the stored 32-bit 5
      {R"(users {"n": 9007199254740993})", {"bob"}},
      {R"(users {"n": 9007199254740992})", {}},
      {std::string(R"(users {"_id": {"$oid": ")") + kOid2 + "\"}}", {"bob"}},
      {std::string(R"(users {"_id": ")") + kOid2 + "\"}", {}},  // a string is not an ObjectId
      {R"(users {"name": {"$in": ["ann", "bob"]}})", {"ann", "bob"}},
      {R"(nosuch {"a": 1})", {}},
  };
  for (const auto& c : cases) {
    json::Value got = rows(c.text);
    std::vector<std::string> names;
    for (const auto& row : got) names.push_back(row["name"].get<std::string>());
    EXPECT_EQ(names, c.names) << c.text;
  }
}

TEST_F(MongoDriverTest, BadFilterIsAnErrorAndNothingIsRead) {
  seed_users();
  for (const char* text : {"users {name: 1}", R"(users {"name": "ann"} limit 5)", "users [1]", "users true"})
    EXPECT_THROW(run(text), DbError) << text;
}

// The table-data view and the table export send these texts for every
// connection kind; they page through and count the collection.
TEST_F(MongoDriverTest, TableViewPageAndCountFormsReadTheCollection) {
  // The peer gives every document an ObjectId `_id` of its own, rising in
  // insertion order; `k` numbers them.
  for (int i = 1; i <= 5; ++i) admin().insert("items", R"({"k": {"$numberInt": ")" + std::to_string(i) + "\"}}");
  auto ids = [&](const std::string& text) {
    std::vector<int> out;
    for (const auto& row : rows(text)) out.push_back(row["k"].get<int>());
    return out;
  };
  EXPECT_EQ(ids("SELECT * FROM \"" + db_ + "\".\"items\" LIMIT 2 OFFSET 2"), (std::vector<int>{3, 4}));
  EXPECT_EQ(ids("SELECT * FROM \"items\" LIMIT 1000 OFFSET 0"), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ids("SELECT * FROM \"items\" LIMIT 1000 OFFSET 5"), (std::vector<int>{}));
  EXPECT_EQ(ids("SELECT * FROM \"items\" LIMIT 0"), (std::vector<int>{}));
  EXPECT_EQ(ids("SELECT * FROM items"), (std::vector<int>{1, 2, 3, 4, 5}));
  QueryResult page = run("SELECT * FROM \"items\" LIMIT 1");
  EXPECT_EQ(page.tableName, "items");
  EXPECT_EQ(page.primaryKeys, (std::vector<std::string>{"_id"}));

  QueryResult count = run("SELECT COUNT(*) as total FROM \"" + db_ + "\".\"items\"");
  EXPECT_EQ(count.columns, (std::vector<std::string>{"total"}));
  EXPECT_EQ(count.rows.joined(), R"([{"total":5}])");
  EXPECT_EQ(run("SELECT COUNT(*) as total FROM \"nosuch\"").rows.joined(), R"([{"total":0}])");
}

TEST_F(MongoDriverTest, DatabaseArgumentChoosesTheDatabase) {
  seed_users();
  EXPECT_EQ(run("users", db_).rows.count, 2u);
  EXPECT_EQ(run("users", std::string("tw_other_database")).rows.count, 0u);
}

// The grid hands a row's `_id` back as it was shown: the edit must find
// that document and no other, also for neighbours that a double confuses.
TEST_F(MongoDriverTest, UpdateRowKeyedByShownObjectIdHitsExactlyThatDocument) {
  seed_users();
  json::Value shown = rows("users");
  json::Value pks = json::Value::object();
  pks["_id"] = shown[0]["_id"];
  RowChangeResult r =
      driver().update_row("users", pks, "name", json::Value("anna"), std::nullopt, std::nullopt, OpContext{});
  EXPECT_EQ(r.affectedRows, 1u);
  EXPECT_EQ(r.query, std::string(R"(db.users.updateOne({"_id":{"$oid":")") + kOid1 + R"("}}, {"$set": {"name":...}}))");
  json::Value after = rows("users");
  EXPECT_EQ(after[0]["name"], "anna");
  EXPECT_EQ(after[1]["name"], "bob");
  // 64-bit values both ways: DocumentConformance.Wide64BitValuesAreReadAndWrittenExactly.
}

TEST_F(MongoDriverTest, UpdateRowValueKindsAndEdges) {
  admin().insert("c", R"({"k": {"$numberInt": "1"}, "v": "x", "d": {"k": 1}})");
  json::Value pks = json::parse(R"({"k": 1})");
  // The fields after the `_id` the peer gave the document.
  auto fields = [&] {
    std::string doc = admin().documents("c")[0];
    return doc.substr(doc.find("\"k\""));
  };
  auto set = [&](const char* column, const char* value) {
    return driver()
        .update_row("c", pks, column, json::parse(value), std::nullopt, std::nullopt, OpContext{})
        .affectedRows;
  };
  EXPECT_EQ(set("v", R"("42")"), 1u);
  EXPECT_EQ(fields(), R"("k" : { "$numberInt" : "1" }, "v" : "42", "d" : { "k" : { "$numberInt" : "1" } } })");
  EXPECT_EQ(set("v", "42"), 1u);
  EXPECT_EQ(set("d", R"("{\"k\":2}")"), 1u);
  EXPECT_EQ(set("w", R"({"$date": "1970-01-02T00:00:00Z"})"), 1u);
  EXPECT_EQ(
      fields(),
      // The JSON 42 replaces a string, so it is the 64-bit integer of the
      // conversion rules.
      R"("k" : { "$numberInt" : "1" }, "v" : { "$numberLong" : "42" }, "d" : "{\"k\":2}", "w" : { "$date" : { "$numberLong" : "86400000" } } })");
  EXPECT_EQ(set("v", "null"), 1u);
  EXPECT_EQ(set("v", "null"), 0u) << "a field that already holds the value is not changed";
  // A 24-digit string is a string, not an ObjectId: it matches nothing here.
  json::Value str_key = json::Value::object();
  str_key["_id"] = kOid1;
  EXPECT_EQ(
      driver().update_row("c", str_key, "v", json::Value(1), std::nullopt, std::nullopt, OpContext{}).affectedRows, 0u);
}

// The grid shows Int32, Int64 and Double values alike as plain numbers and
// sends an edit back as one: the stored number's kind must stay.
TEST_F(MongoDriverTest, UpdateRowKeepsTheKindOfTheNumberItReplaces) {
  admin().insert("c", R"({"k": {"$numberInt": "1"}, "i": {"$numberInt": "5"}, "l": {"$numberLong": "5"},
      "d": {"$numberDouble": "5.5"}, "n": {"$numberDouble": "NaN"}, "m": {"$numberDecimal": "1.10"},
      "s": {"sub": {"$numberInt": "1"}}})");
  struct Case {
    const char* column;
    const char* value;
    const char* stored;  // the field as canonical Extended JSON
  };
  const Case cases[] = {
      {"i", "6", R"("i" : { "$numberInt" : "6" })"},
      {"i", "2147483648", R"("i" : { "$numberLong" : "2147483648" })"},  // beyond 32 bits
      {"i", "1.5", R"("i" : { "$numberDouble" : "1.5" })"},
      {"l", "6", R"("l" : { "$numberLong" : "6" })"},
      {"d", "6", R"("d" : { "$numberDouble" : "6.0" })"},
      {"n", "7", R"("n" : { "$numberDouble" : "7.0" })"},
      {"m", "2.5", R"("m" : { "$numberDecimal" : "2.5" })"},
      // A field is named by its whole name, never as a path: "s.sub" is a
      // field of its own, added last, and the sub-document s stays.
      {"s.sub", "2", R"("s" : { "sub" : { "$numberInt" : "1" } }, "s.sub" : { "$numberLong" : "2" })"},
      {"new", "3", R"("new" : { "$numberLong" : "3" })"},                  // a field the document lacked
      {"l", R"({"$numberInt": "8"})", R"("l" : { "$numberInt" : "8" })"},  // a wrapper names its kind
  };
  for (const auto& c : cases) {
    RowChangeResult r = driver().update_row("c", json::parse(R"({"k": 1})"), c.column, json::parse(c.value),
                                            std::nullopt, std::nullopt, OpContext{});
    EXPECT_EQ(r.affectedRows, 1u) << c.column << " " << c.value;
    EXPECT_NE(admin().documents("c")[0].find(c.stored), std::string::npos)
        << c.column << " " << c.value << ": " << admin().documents("c")[0];
  }
}

TEST_F(MongoDriverTest, BadEditsAreErrorsAndWriteNothing) {
  admin().insert("c", R"({"k": {"$numberInt": "1"}, "v": "x"})");
  admin().insert("c", R"({"k": {"$numberInt": "2"}, "v": "y"})");
  const std::vector<std::string> before = admin().documents("c");
  // Without key values the update would land on whichever document comes first.
  EXPECT_THROW(
      driver().update_row("c", json::parse("{}"), "v", json::Value("z"), std::nullopt, std::nullopt, OpContext{}),
      DbError);
  EXPECT_THROW(driver().update_row("c", json::parse(R"({"k": 1})"), "v", json::parse("18446744073709551615"),
                                   std::nullopt, std::nullopt, OpContext{}),
               DbError);
  EXPECT_THROW(driver().insert_row("c", json::parse("[1]"), std::nullopt, std::nullopt, OpContext{}), DbError);
  EXPECT_THROW(
      driver().insert_row("c", json::parse(R"({"a": 9223372036854775808})"), std::nullopt, std::nullopt, OpContext{}),
      DbError);
  EXPECT_EQ(admin().documents("c"), before);
}

TEST_F(MongoDriverTest, InsertRowCreatesTheCollectionAndKeepsValuesExact) {
  RowChangeResult empty = driver().insert_row("users", json::parse("{}"), std::nullopt, std::nullopt, OpContext{});
  EXPECT_EQ(empty.affectedRows, 1u);
  EXPECT_EQ(empty.query, "db.users.insertOne({})");
  json::Value shown = rows("users");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].size(), 1u);
  EXPECT_TRUE(shown[0]["_id"].contains("$oid"));

  RowChangeResult r = driver().insert_row(
      "users", json::parse(R"({"big": 9007199254740993, "name": "cy", "tags": ["a"], "at": {"$date": 0}})"),
      std::nullopt, std::nullopt, OpContext{});
  EXPECT_EQ(r.query, R"(db.users.insertOne({"big":9007199254740993,"name":"cy","tags":["a"],"at":{"$date":0}}))");
  EXPECT_NE(
      admin().documents("users").back().find(
          R"("big" : { "$numberLong" : "9007199254740993" }, "name" : "cy", "tags" : [ "a" ], "at" : { "$date" : { "$numberLong" : "0" } } })"),
      std::string::npos);
}

TEST_F(MongoDriverTest, ListingsAndCreateCollection) {
  EXPECT_TRUE(driver().get_objects(OpContext{}).empty());
  TableDefinition def;
  def.name = "orders";
  driver().create_table(def, OpContext{});
  admin().insert("users", R"({"a": 1})");
  QueryResult list = driver().get_table_list(std::string("elsewhere"), std::nullopt, OpContext{});
  EXPECT_EQ(list.columns, (std::vector<std::string>{"Name"}));
  EXPECT_EQ(list.columnTypes, (std::vector<std::string>{"TEXT"}));
  json::Value names = json::parse(list.rows.joined());
  std::vector<std::string> got;
  for (const auto& row : names) got.push_back(row["Name"].get<std::string>());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"orders", "users"}));
  std::vector<DbObject> objects = driver().get_objects(OpContext{});
  ASSERT_EQ(objects.size(), 2u);
  for (const auto& o : objects) {
    EXPECT_EQ(o.objectType, "collection");
    EXPECT_FALSE(o.columns.has_value());
    EXPECT_FALSE(o.schema || o.catalog || o.description || o.parent);
  }
}

// A cancelled read stops, answers the cancel text, and leaves no cursor
// open on the server: the observer cancels the moment the driver asks for
// the second batch, so the read is cut off in the middle every time.
TEST_F(MongoDriverTest, CancelStopsTheReadAndKillsTheCursor) {
  for (int i = 0; i < 300; ++i) admin().insert("many", R"({"i": {"$numberInt": ")" + std::to_string(i) + "\"}}");
  CancelToken token;
  std::vector<std::string> commands;
  auto pool = mongo::ClientPool::open_unchecked(mongo::build_connection_url(config_), [&](std::string_view name) {
    commands.emplace_back(name);
    if (name == "getMore") token.cancel();
  });
  MongoDriver observed(db_, pool);
  try {
    observed.execute_query("many", std::nullopt, std::nullopt, std::nullopt, OpContext(token));
    ADD_FAILURE() << "the cancelled read answered";
  } catch (const DbError& e) {
    EXPECT_EQ(e.message(), "Query cancelled by user");
  }
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "getMore"), 1) << "the read went on after the cancel";
  EXPECT_EQ(commands.back(), "killCursors");

  // A read to the end leaves no cursor behind and needs no killCursors.
  commands.clear();
  EXPECT_EQ(observed.execute_query("many", std::nullopt, std::nullopt, std::nullopt, OpContext{}).rows.count, 300u);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "killCursors"), 0);
  // An already cancelled call sends nothing at all.
  commands.clear();
  EXPECT_THROW(observed.execute_query("many", std::nullopt, std::nullopt, std::nullopt, OpContext(token)), DbError);
  EXPECT_TRUE(commands.empty());
}

// --- connecting -------------------------------------------------------------------

TEST(MongoConnect, UnreachableServerFailsAtConnectNotAtFirstUse) {
  ConnectionConfig c;
  c.dbType = DbType::MongoDB;
  c.host = "127.0.0.1";
  c.port = 1;  // nothing listens on port 1
  // A refused port fails on the first try: the connect reports the refusal
  // itself, not a server selection that waited out its time-out.
  try {
    DriverRegistry::global().open(c);
    ADD_FAILURE() << "the connect to a closed port succeeded";
  } catch (const DbError& e) {
    EXPECT_NE(e.message().find("refused"), std::string::npos) << e.message();
    EXPECT_EQ(e.message().find("expired"), std::string::npos) << e.message();
    EXPECT_EQ(e.message().find("timed out"), std::string::npos) << e.message();
  }
}

// A server that takes the connection and never answers: the connect's ping
// gives up after the connect time-out instead of waiting for an answer.
TEST(MongoConnect, SilentServerFailsAtConnect) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // the kernel completes the handshake; nothing ever reads
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ConnectionConfig c;
  c.dbType = DbType::MongoDB;
  c.host = "127.0.0.1";
  c.port = ntohs(addr.sin_port);
  EXPECT_THROW(DriverRegistry::global().open(c), DbError);
  ::close(listener);
}

TEST(MongoConnect, PeerConnectsAndAnswersUnknownVersion) {
  TW_REQUIRE_MONGO();
  OpenedDriver opened = DriverRegistry::global().open(*mongo_config());
  EXPECT_EQ(opened.server_version, "Unknown");
  auto* d = dynamic_cast<MongoDriver*>(opened.driver.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->database(), "test");
}

// The peer has no login at all: it answers the first SCRAM step as if the
// exchange were over, which the client reports as "Incorrect step for
// 'done'". The connect must fail with a text that says the login failed or
// that the server takes none, naming the user and the authentication
// database (the dialog's prefilled user "root" meets exactly this).
TEST(MongoConnect, RefusedLoginFailsAtConnectWithAClearText) {
  TW_REQUIRE_MONGO();
  struct Case {
    const char* user;
    std::optional<std::string> database;
    const char* login;
  };
  const Case cases[] = {
      {"someone", std::string("admin"), R"(user "someone" (authentication database "admin"))"},
      {"root", std::string(""), R"(user "root" (authentication database "admin"))"},
      {"root", std::nullopt, R"(user "root" (authentication database "admin"))"},
      {"ann", std::string("sales"), R"(user "ann" (authentication database "sales"))"},
  };
  for (const auto& c : cases) {
    ConnectionConfig config = *mongo_config();
    config.user = c.user;
    config.password = "wrong password";
    config.database = c.database;
    try {
      DriverRegistry::global().open(config);
      ADD_FAILURE() << c.user << ": a refused login connected";
    } catch (const DbError& e) {
      const std::string text = e.message();
      EXPECT_EQ(text.rfind(std::string("Authentication failed for ") + c.login + ": ", 0), 0u) << text;
      EXPECT_NE(text.find("does not have authentication enabled (then leave User and Password empty)"),
                std::string::npos)
          << text;
      EXPECT_EQ(text.find("wrong password"), std::string::npos) << "the password is in the error text";
    }
  }
}

// Saved without a database, a connection's tree shows every database of
// the server, each collection under its own; with one it shows that one.
TEST_F(MongoDriverTest, BlankDatabaseListsEveryDatabase) {
  admin().insert("users", R"({"a": 1})");
  ConnectionConfig blank = config_;
  blank.database = std::string("");
  std::shared_ptr<DbDriver> every = DriverRegistry::global().open(blank).driver;
  // A database whose last collection went (the peer keeps it): its own node.
  MongoAdmin empty(config_, db_ + "_e");
  TableDefinition gone;
  gone.name = "gone";
  gone.catalog = empty.database();
  every->create_table(gone, OpContext{});
  empty.drop_collection("gone");
  std::vector<DbObject> objects = every->get_objects(OpContext{});
  auto has = [&](const std::string& name, const std::string& type, const std::string& catalog) {
    return std::any_of(objects.begin(), objects.end(), [&](const DbObject& o) {
      return o.name == name && o.objectType == type && o.catalog == catalog;
    });
  };
  EXPECT_TRUE(has("users", "collection", db_));
  EXPECT_TRUE(has(empty.database(), "database", empty.database()));
  QueryResult list = every->get_table_list(db_, std::nullopt, OpContext{});
  EXPECT_EQ(list.rows.joined(), R"([{"Name":"users"}])");
  // Scoped to its database, the tree shows it alone, without a catalog.
  std::vector<DbObject> scoped = driver().get_objects(OpContext{});
  ASSERT_EQ(scoped.size(), 1u);
  EXPECT_EQ(scoped[0].name, "users");
  EXPECT_FALSE(scoped[0].catalog.has_value());
}

}  // namespace
}  // namespace tw::test
