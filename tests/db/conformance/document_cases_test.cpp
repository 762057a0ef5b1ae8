// The conformance cases on a document store, for each driver whose tables
// are collections of documents (MongoDB, on the wire-protocol peer): row
// edits by key (an empty key map, null and missing fields, binary keys),
// 64-bit values both ways, numbers that keep their digits, cancelling a
// command on the server and a read an export streams, and two editor tabs
// at once. The SQL cases of conformance_test.cpp skip on such a driver with
// the name of the case here that checks the same behaviour; fixtures are
// documents in canonical Extended JSON, set up and read back on a client of
// the fixture's own.
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "db/driver_registry.hpp"
#include "db/mongo/mongo_fixture.hpp"
#include "support/export_pair.hpp"
#include "support/row_log.hpp"

namespace tw::test::conformance {
namespace {

using namespace std::chrono_literals;

constexpr auto kDocumentPatience = 30s;

bool holds_soon(const std::function<bool()>& condition) {
  auto until = std::chrono::steady_clock::now() + kDocumentPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

//! One fresh database of a document driver, for one test.
class DocumentBackend {
 public:
  virtual ~DocumentBackend() = default;
  //! The driver under test, opened through the driver registry.
  virtual DbDriver& driver() = 0;
  //! Blocking. Inserts one document given as canonical Extended JSON.
  virtual void insert(const std::string& collection, const std::string& ejson) = 0;
  //! Blocking. The documents of `collection` in `_id` order, as canonical
  //! Extended JSON without their `_id`.
  virtual std::vector<std::string> documents(const std::string& collection) = 0;
  //! Blocking. Makes the server hold the named commands on `collection`
  //! until they are killed (a command that runs long).
  virtual void hold(const std::vector<std::string>& commands, const std::string& collection) = 0;
  //! Blocking. True while a command on `collection` runs on the server.
  virtual bool running_on(const std::string& collection) = 0;
};

struct DocumentEntry {
  std::string name;
  std::function<std::optional<std::string>()> unavailable;
  std::function<std::unique_ptr<DocumentBackend>(const std::string& test_id)> open;
};

class MongoDocuments : public DocumentBackend {
 public:
  explicit MongoDocuments(const std::string& test_id) : config_(*mongo_config()) {
    admin_ = std::make_unique<MongoAdmin>(config_, mongo_database_for("dc_" + test_id));
    config_.database = admin_->database();
    driver_ = DriverRegistry::global().open(config_).driver;
  }
  ~MongoDocuments() override {
    admin_->unblock();
    driver_.reset();
  }
  DbDriver& driver() override { return *driver_; }
  void insert(const std::string& collection, const std::string& ejson) override { admin_->insert(collection, ejson); }
  std::vector<std::string> documents(const std::string& collection) override {
    std::vector<std::string> out;
    for (const auto& doc : admin_->documents(collection)) {
      // The `_id` the server gave each document comes first; the rest is
      // what the case wrote.
      std::size_t cut = doc.find("}, ");
      out.push_back(cut == std::string::npos ? doc : "{ " + doc.substr(cut + 3));
    }
    return out;
  }
  void hold(const std::vector<std::string>& commands, const std::string& collection) override {
    admin_->block(commands, collection, 600000);
  }
  bool running_on(const std::string& collection) override { return admin_->running_on(collection); }

 private:
  ConnectionConfig config_;
  std::unique_ptr<MongoAdmin> admin_;
  std::shared_ptr<DbDriver> driver_;
};

const std::vector<DocumentEntry>& document_entries() {
  static const std::vector<DocumentEntry> entries = [] {
    std::vector<DocumentEntry> out;
    DocumentEntry mongo;
    mongo.name = "mongo";
    mongo.unavailable = []() -> std::optional<std::string> {
      if (mongo_config()) return std::nullopt;
      return std::string(kNoMongoPeer);
    };
    mongo.open = [](const std::string& id) -> std::unique_ptr<DocumentBackend> {
      return std::make_unique<MongoDocuments>(id);
    };
    out.push_back(std::move(mongo));
    return out;
  }();
  return entries;
}

std::vector<const DocumentEntry*> document_params() {
  std::vector<const DocumentEntry*> out;
  for (const auto& e : document_entries()) out.push_back(&e);
  return out;
}

void PrintTo(const DocumentEntry* entry, std::ostream* os) { *os << entry->name; }

class DocumentConformance : public ::testing::TestWithParam<const DocumentEntry*> {
 protected:
  void SetUp() override {
    if (auto why = GetParam()->unavailable()) GTEST_SKIP() << *why;
    backend_ = GetParam()->open(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { backend_.reset(); }

  DbDriver& driver() { return backend_->driver(); }
  DocumentBackend& backend() { return *backend_; }

  QueryResult run(const std::string& text, OptText tab = std::nullopt) {
    return driver().execute_query(text, std::nullopt, std::nullopt, std::nullopt, OpContext(CancelToken(), tab));
  }
  json::Value rows(const std::string& text) { return json::parse(run(text).rows.joined()); }
  std::uint64_t update(const std::string& collection, const std::string& pks, const std::string& column,
                       const std::string& value) {
    return driver()
        .update_row(collection, json::parse(pks), column, json::parse(value), std::nullopt, std::nullopt, OpContext{})
        .affectedRows;
  }

  std::unique_ptr<DocumentBackend> backend_;
};

// One read on a thread of its own under its own token; cancelled and waited
// for on destruction.
class RunningRead {
 public:
  RunningRead(DbDriver& driver, std::string text, OptText tab)
      : done_(std::async(std::launch::async, [&driver, text = std::move(text), tab = std::move(tab), token = token_] {
          return driver.execute_query(text, std::nullopt, std::nullopt, std::nullopt, OpContext(token, tab));
        })) {}
  ~RunningRead() {
    token_.cancel();
    if (done_.valid()) done_.wait();
  }
  void cancel() { token_.cancel(); }
  bool ended() { return done_.wait_for(kDocumentPatience) == std::future_status::ready; }
  bool still_running() { return done_.wait_for(0s) != std::future_status::ready; }
  QueryResult get() { return done_.get(); }

 private:
  CancelToken token_;
  std::future<QueryResult> done_;
};

// --- row edits by key ---------------------------------------------------------------

// Without key values the update would land on whichever document the
// server finds first.
TEST_P(DocumentConformance, EmptyKeyIsRefusedAndChangesNothing) {
  backend().insert("ek", R"({"id": {"$numberLong": "1"}, "v": "a"})");
  backend().insert("ek", R"({"id": {"$numberLong": "2"}, "v": "b"})");
  const std::vector<std::string> before = backend().documents("ek");
  try {
    update("ek", "{}", "v", R"("x")");
    ADD_FAILURE() << "an update without key values ran";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("key"), std::string::npos) << e.what();
  }
  EXPECT_EQ(backend().documents("ek"), before);
}

// A null key value matches a null field and a missing one alike, by the
// document store's rules; either way exactly one document changes.
TEST_P(DocumentConformance, NullKeyMatchesNullAndMissingFieldsAndChangesOneDocument) {
  backend().insert("nk", R"({"n": {"$numberInt": "1"}, "k": null, "v": "a"})");
  backend().insert("nk", R"({"n": {"$numberInt": "2"}, "k": {"$numberInt": "1"}, "v": "b"})");
  backend().insert("nk", R"({"n": {"$numberInt": "3"}, "v": "c"})");
  struct KeyCase {
    const char* key;
    std::vector<std::string> after;
  };
  const KeyCase cases[] = {
      {R"({"n": 3, "k": null})",
       {R"({ "n" : { "$numberInt" : "1" }, "k" : null, "v" : "a" })",
        R"({ "n" : { "$numberInt" : "2" }, "k" : { "$numberInt" : "1" }, "v" : "b" })",
        R"({ "n" : { "$numberInt" : "3" }, "v" : "x" })"}},
      {R"({"k": 1})",
       {R"({ "n" : { "$numberInt" : "1" }, "k" : null, "v" : "a" })",
        R"({ "n" : { "$numberInt" : "2" }, "k" : { "$numberInt" : "1" }, "v" : "x" })",
        R"({ "n" : { "$numberInt" : "3" }, "v" : "x" })"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update("nk", c.key, "v", R"("x")"), 1u) << c.key;
    EXPECT_EQ(backend().documents("nk"), c.after) << c.key;
  }
  // Two documents match a null k; only one of them changes.
  EXPECT_EQ(update("nk", R"({"k": null})", "v", R"("y")"), 1u);
  std::size_t changed = 0;
  for (const auto& doc : backend().documents("nk")) changed += doc.find(R"("v" : "y")") != std::string::npos;
  EXPECT_EQ(changed, 1u);
}

// The grid shows a binary key as its wrapper and hands that back as the key.
TEST_P(DocumentConformance, BinaryKeyGivenAsShownMatchesItsDocument) {
  backend().insert("bk", R"({"k": {"$binary": {"base64": "AP8Q", "subType": "00"}}, "v": "a"})");
  backend().insert("bk", R"({"k": {"$binary": {"base64": "AP8R", "subType": "00"}}, "v": "b"})");
  json::Value shown = rows("bk");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["k"].dump(), R"({"$binary":{"base64":"AP8Q","subType":"00"}})");
  for (std::size_t i : {1u, 0u}) {
    json::Value pks = json::Value::object();
    pks["k"] = shown[i]["k"];
    EXPECT_EQ(driver()
                  .update_row("bk", pks, "v", json::Value("set " + std::to_string(i)), std::nullopt, std::nullopt,
                              OpContext{})
                  .affectedRows,
              1u);
  }
  EXPECT_EQ(backend().documents("bk"),
            (std::vector<std::string>{
                R"({ "k" : { "$binary" : { "base64" : "AP8Q", "subType" : "00" } }, "v" : "set 0" })",
                R"({ "k" : { "$binary" : { "base64" : "AP8R", "subType" : "00" } }, "v" : "set 1" })"}));
}

// --- 64-bit values ---------------------------------------------------------------------

// 2^53 + 1 is the first integer a double cannot hold; each value must keep
// its digits and its kind both ways, a 64-bit key picking one of two
// neighbouring documents.
TEST_P(DocumentConformance, Wide64BitValuesAreReadAndWrittenExactly) {
  backend().insert("w", R"({"id": {"$numberLong": "9007199254740992"}, "s": {"$numberLong": "-9223372036854775808"}})");
  backend().insert("w", R"({"id": {"$numberLong": "9007199254740993"}, "s": {"$numberLong": "5"}})");
  auto shown = [&] {
    std::vector<std::string> out;
    for (const auto& row : rows("w")) out.push_back(row["id"].dump() + " " + row["s"].dump());
    return out;
  };
  EXPECT_EQ(shown(), (std::vector<std::string>{"9007199254740992 -9223372036854775808", "9007199254740993 5"}));

  EXPECT_EQ(update("w", R"({"id": 9007199254740993})", "s", "9223372036854775807"), 1u);
  EXPECT_EQ(update("w", R"({"id": {"$numberLong": "9007199254740992"}})", "s", "9007199254740993"), 1u);
  EXPECT_EQ(
      driver()
          .insert_row("w", json::parse(R"({"id": 9007199254740995, "s": 6})"), std::nullopt, std::nullopt, OpContext{})
          .affectedRows,
      1u);
  EXPECT_EQ(shown(), (std::vector<std::string>{"9007199254740992 9007199254740993",
                                               "9007199254740993 9223372036854775807", "9007199254740995 6"}));
  EXPECT_EQ(backend().documents("w"),
            (std::vector<std::string>{
                R"({ "id" : { "$numberLong" : "9007199254740992" }, "s" : { "$numberLong" : "9007199254740993" } })",
                R"({ "id" : { "$numberLong" : "9007199254740993" }, "s" : { "$numberLong" : "9223372036854775807" } })",
                R"({ "id" : { "$numberLong" : "9007199254740995" }, "s" : { "$numberLong" : "6" } })"}));
}

// A double keeps its every digit and its sign, and an integer past 2^53
// stays an integer of its digits, whether inserted or set by an update.
// The server's canonical text of a double may carry more digits than its
// shortest ("0.30000000000000004441"), so a double is compared as one.
TEST_P(DocumentConformance, NumbersKeepTheirDigitsAndKind) {
  const std::string value = R"([0.30000000000000004, 1e21, -0.0, 123456789012345678, 2.5])";
  const double doubles[] = {0.30000000000000004, 1e21, -0.0};
  auto expect_stored = [&](const std::string& collection) {
    const std::vector<std::string> docs = backend().documents(collection);
    ASSERT_EQ(docs.size(), 1u) << collection;
    const json::Value v = json::parse(docs[0]).at("v");
    ASSERT_EQ(v.size(), 5u) << docs[0];
    for (std::size_t i = 0; i < std::size(doubles); ++i) {
      const double got = std::stod(v[i].at("$numberDouble").get<std::string>());
      EXPECT_EQ(got, doubles[i]) << docs[0];
      EXPECT_EQ(std::signbit(got), std::signbit(doubles[i])) << docs[0];
    }
    EXPECT_EQ(v[3].dump(), R"({"$numberLong":"123456789012345678"})") << docs[0];
    EXPECT_EQ(v[4].dump(), R"({"$numberDouble":"2.5"})") << docs[0];
  };
  EXPECT_EQ(
      driver()
          .insert_row("nums", json::parse(R"({"n": 1, "v": )" + value + "}"), std::nullopt, std::nullopt, OpContext{})
          .affectedRows,
      1u);
  expect_stored("nums");
  backend().insert("upd", R"({"n": {"$numberInt": "1"}, "v": null})");
  EXPECT_EQ(update("upd", R"({"n": 1})", "v", value), 1u);
  expect_stored("upd");
}

// --- cancel ------------------------------------------------------------------------------

// A read handed on to an export that is cancelled meanwhile fails as
// cancelled: the command has answered so, and the file must not appear.
TEST_P(DocumentConformance, CancelledStreamFailsAsCancelled) {
  backend().insert("few", R"({"a": {"$numberInt": "1"}})");
  struct CancellingSink : RowLog {
    CancellingSink() {
      on_row = [this](std::size_t) { token.cancel(); };
    }
    CancelToken token;
  } sink;
  try {
    driver().stream_query("few", std::nullopt, std::nullopt, std::nullopt, sink, OpContext(sink.token));
    ADD_FAILURE() << "streamed " << sink.rows << " rows as the whole result";
  } catch (const DbError& e) {
    EXPECT_EQ(e.message(), "Query cancelled by user");
  }
  EXPECT_EQ(sink.rows, 1u);
  EXPECT_EQ(rows("few")[0]["a"].dump(), "1");
}

// A count and a find that the server holds (as a long scan would) end when
// the user cancels, on the server as well, and the next read runs.
TEST_P(DocumentConformance, CancelEndsTheCommandOnTheServerAndTheNextOneRuns) {
  backend().insert("slow", R"({"a": {"$numberInt": "1"}})");
  backend().insert("quick", R"({"a": {"$numberInt": "2"}})");
  backend().hold({"aggregate", "find"}, "slow");
  for (const char* text : {"SELECT COUNT(*) AS n FROM slow", "slow", R"(slow {"a": 1})"}) {
    {
      RunningRead slow(driver(), text, std::nullopt);
      ASSERT_TRUE(holds_soon([&] { return backend().running_on("slow"); })) << text << ": never ran";
      EXPECT_TRUE(slow.still_running()) << text;
      slow.cancel();
      ASSERT_TRUE(slow.ended()) << text << ": the cancelled command did not end";
      try {
        slow.get();
        ADD_FAILURE() << text << ": the cancelled read answered";
      } catch (const DbError& e) {
        EXPECT_EQ(e.message(), "Query cancelled by user") << text;
      }
    }
    EXPECT_TRUE(holds_soon([&] { return !backend().running_on("slow"); })) << text << ": still running on the server";
    EXPECT_EQ(rows("quick")[0]["a"].dump(), "2") << text;
  }
}

// --- editor tabs -------------------------------------------------------------------------

TEST_P(DocumentConformance, TabDoesNotWaitForAnotherTabsLongCommand) {
  backend().insert("slow", R"({"a": {"$numberInt": "1"}})");
  backend().insert("quick", R"({"a": {"$numberInt": "2"}})");
  backend().hold({"find"}, "slow");
  RunningRead slow(driver(), "slow", "A");
  ASSERT_TRUE(holds_soon([&] { return backend().running_on("slow"); })) << "the long command never ran";
  RunningRead quick(driver(), "quick", "B");
  ASSERT_TRUE(quick.ended()) << "tab B waited for tab A";
  EXPECT_EQ(json::parse(quick.get().rows.joined())[0]["a"].dump(), "2");
  EXPECT_TRUE(slow.still_running());
  slow.cancel();
  ASSERT_TRUE(slow.ended());
  driver().release_session("A");
  driver().release_session("B");
}

// --- export --------------------------------------------------------------------------

// An export reads each document's fields as typed cells, never as the
// grid's JSON; its files are the bytes the export writes from the grid's
// answer: fields in another order, fields some documents lack, documents,
// arrays and wrappers, and doubles that JSON cannot hold.
TEST_P(DocumentConformance, AnExportOfDocumentsWritesTheFilesTheGridsAnswerWrites) {
  const char* docs[] = {
      R"({"_id": {"$numberInt": "1"}, "a": {"$numberDouble": "0.1"}, "s": "it's \"q\", a;b\n_x0041_ \u00e9", "n": null})",
      R"({"_id": {"$numberInt": "2"}, "s": "second", "a": {"$numberLong": "9223372036854775807"},
          "extra": {"k": [{"$numberInt": "1"}, {"$numberDouble": "2.5"}, null]}})",
      R"({"_id": {"$numberInt": "3"}, "a": {"$numberDouble": "NaN"}, "b": true,
          "d": {"$date": {"$numberLong": "1700000000123"}}, "o": {"$oid": "0123456789abcdef01234567"},
          "bin": {"$binary": {"base64": "AP8n", "subType": "00"}}, "dec": {"$numberDecimal": "12.50"}})",
      R"({"_id": {"$numberInt": "4"}, "a": {"$numberDouble": "-0.0"}, "arr": [{"$numberInt": "1"}, "x"]})",
  };
  for (const char* doc : docs) backend().insert("exp", doc);
  TempDir dir;
  for (const auto& pair : export_both_ways(driver(), "exp", "exp", dir)) {
    EXPECT_EQ(pair.streamed, pair.answered) << pair.format;
    EXPECT_NE(pair.streamed.size(), 0u) << pair.format;
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, DocumentConformance, ::testing::ValuesIn(document_params()),
                         [](const ::testing::TestParamInfo<const DocumentEntry*>& info) { return info.param->name; });

}  // namespace
}  // namespace tw::test::conformance
