// The MongoDB entry of the conformance suite: a fresh database on the
// wire-protocol peer. Its cases are SQL, so the entry says, case by case,
// why MongoDB stands apart and which document case checks the same on it;
// and the documents its read-back cases edit.
#include <cstdlib>

#include "db/mongo/mongo_fixture.hpp"

#include "db/conformance/conformance.hpp"
#include "db/conformance/entry_support.hpp"
#include "db/conformance/read_back.hpp"
#include "support/test_support.hpp"

namespace tw::test::conformance {
namespace {

std::optional<ConnectionConfig> mongo_peer() {
  const char* port = std::getenv("TARNWICK_TEST_MONGO_PORT");
  if (!port || !*port) return std::nullopt;
  const char* host = std::getenv("TARNWICK_TEST_MONGO_HOST");
  ConnectionConfig c;
  c.id = "conformance-mongo";
  c.dbType = DbType::MongoDB;
  c.host = host && *host ? host : "127.0.0.1";
  c.port = static_cast<std::uint16_t>(std::stoi(port));
  return c;
}

// The cases' fixtures are SQL texts, which a collection does not run; the
// entry is here so that the suite says, case by case, why MongoDB stands
// apart and which document case (document_cases_test.cpp) checks the same
// behaviour on it. A case that sets up documents through the driver has a
// fresh database (dropped before and after, as the peer keeps its data for
// as long as it runs).
class MongoBackend : public Backend {
 public:
  explicit MongoBackend(const std::string& test_id) {
    ConnectionConfig c = *mongo_peer();
    c.database = database_for(test_id);
    admin_ = std::make_unique<MongoAdmin>(c, *c.database);
    driver_ = open_through_registry(c).driver;
  }
  DbDriver& driver() override { return *driver_; }
  void setup(const std::string& sql) override { FAIL() << "SQL fixtures do not run on MongoDB: " << sql; }
  bool long_statement_running() override { return false; }
  std::vector<std::optional<std::string>> texts(const std::string& sql) override {
    ADD_FAILURE() << "SQL reads do not run on MongoDB: " << sql;
    return {};
  }

 private:
  std::unique_ptr<MongoAdmin> admin_;
  std::shared_ptr<DbDriver> driver_;
};

ReadBackSpec mongo_read_back() {
  ReadBackSpec mongo;
  // The document's `_id` is an ObjectId: the test peer takes no other.
  mongo.setup = [](Backend&, DbDriver& driver) {
    driver.insert_row(
        "rb",
        json::parse(R"({"_id": {"$oid": "000000000000000000000001"}, "d": 1.5, "when": null, "n": 0, "nn": "kept"})"),
        std::nullopt, std::nullopt, OpContext{});
  };
  mongo.edits = {
      {"d", "5", "5.0"},  // a plain number keeps the kind of the double it replaces
      {"when", R"({"$date": "2024-05-01T00:00:00Z"})", R"({"$date":{"$numberLong":"1714521600000"}})"},
      {"n", R"({"$numberLong": "7"})", "7"},
  };
  mongo.key_of = [](const std::string& id) {
    return R"({"_id":{"$oid":")" + std::string(24 - id.size(), '0') + id + R"("}})";
  };
  mongo.select_row = [key_of = mongo.key_of](const std::string& id) { return "rb " + key_of(id); };
  mongo.refused = {"nn", "18446744073709551615"};
  mongo.lost_key = std::string("a document holds the value set as it was given, so its key always finds it again");
  mongo.no_key_edit = "the _id of a document cannot be changed";
  return mongo;
}

DriverEntry mongo_entry() {
  DriverEntry mongo;
  mongo.kind = DbType::MongoDB;
  mongo.name = "mongo";
  mongo.unavailable = []() -> std::optional<std::string> {
    if (mongo_peer()) return std::nullopt;
    return "TARNWICK_TEST_MONGO_PORT is not set: no MongoDB test peer (scripts/test-servers/mongo.start.sh)";
  };
  mongo.open = [](const std::string& id) -> std::unique_ptr<Backend> { return std::make_unique<MongoBackend>(id); };
  // The cases below that apply to documents run on MongoDB as the document
  // cases of document_cases_test.cpp; the others name what MongoDB lacks.
  const std::string as_documents = "the fixture is SQL; on documents it runs as DocumentConformance.";
  mongo.not_applicable = {
      {Case::EmptyKey, as_documents + "EmptyKeyIsRefusedAndChangesNothing"},
      {Case::NullKey, as_documents + "NullKeyMatchesNullAndMissingFieldsAndChangesOneDocument"},
      {Case::BinaryKey, as_documents + "BinaryKeyGivenAsShownMatchesItsDocument (a binary value is shown as its "
                                       "{\"$binary\": …} wrapper, not as \"0x…\")"},
      {Case::DuplicateNames,
       "a read of a collection has no select list: its columns are the field names of the first document, which "
       "holds each name once"},
      {Case::NonUtf8Names,
       "BSON field names are UTF-8 text; a document whose text is not UTF-8 makes its row an error text "
       "(MongoConversion.UnconvertibleDocumentBecomesAnErrorStringRow)"},
      {Case::Wide64, as_documents + "Wide64BitValuesAreReadAndWrittenExactly"},
      {Case::ServerCancel, as_documents + "CancelEndsTheCommandOnTheServerAndTheNextOneRuns"},
      {Case::TabTransactions,
       "a MongoDB query text holds no transaction statements: a transaction belongs to a client session, which "
       "the editor's texts cannot open"},
      {Case::TabParallel, as_documents + "TabDoesNotWaitForAnotherTabsLongCommand"},
      {Case::TabBusy, "every operation borrows a client of its own (no tab sessions), so no work waits behind a tab"},
      {Case::ColumnRename, "collections have no columns: alter_table answers \"… not supported for MongoDB\""},
      {Case::RenameBesideNewColumn, "collections have no columns: alter_table answers \"… not supported for MongoDB\""},
      {Case::NewColumnPlace, "collections have no columns: alter_table answers \"… not supported for MongoDB\""},
      {Case::SqlDump, "MongoDB speaks no SQL: its export writes CSV and xlsx only"},
      {Case::SqlDumpValues, "MongoDB speaks no SQL: its export writes CSV and xlsx only"},
      {Case::LargeAnswer,
       "the fixture is an SQL row generator; the MongoDB read of 50,000 documents is measured "
       "in MongoLargeAnswer.ReadIsBuiltWithoutCopies"},
      {Case::SecondResultSet, "a MongoDB text is one command, which answers one result"},
      {Case::StreamCancel, as_documents + "CancelledStreamFailsAsCancelled"},
      {Case::NumberDigits, as_documents + "NumbersKeepTheirDigitsAndKind (documents have no column types)"},
      {Case::NameQuotes, "MongoDB speaks no SQL: its facts name no quote, and a collection's fields need none"},
  };
  mongo.read_back = std::make_shared<ReadBackSpec>(mongo_read_back());
  return mongo;
}

const EntryRegistration kMongoEntry(mongo_entry);

}  // namespace
}  // namespace tw::test::conformance
