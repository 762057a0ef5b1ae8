// Import and export of collections against the wire-protocol peer: whether
// a collection exists is asked of the server's collection list (a
// collection has no fixed fields to find), so an import into an existing
// collection adds to it and one into a missing collection creates it where
// the rows then go; a table export reads every document.
#include <gtest/gtest.h>

#include <algorithm>

#include "db/mongo/mongo_fixture.hpp"
#include "io/export_run.hpp"
#include "io/import_run.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

class MongoImportExport : public MongoTest {
 protected:
  // Runs one import of `csv` into `table` and answers its last event.
  json::Value import_csv(const std::string& csv, const std::string& table, OptText catalog) {
    write_text_file(dir_ / "in.csv", csv);
    ImportConfig cfg;
    cfg.connectionId = "c";
    cfg.filePath = (dir_ / "in.csv").string();
    cfg.targetTable = table;
    cfg.catalog = std::move(catalog);
    cfg.columnMappings = {{"name", "name"}, {"n", "n"}};
    cfg.columnTypes = {{"name", "TEXT"}, {"n", "INT"}};
    cfg.hasHeader = true;
    json::Value last;
    io::import_data(driver(), cfg, "r", [&](const std::string& p) { last = json::parse(p); });
    return last;
  }
  static bool logged(const json::Value& event, const std::string& text) {
    for (const auto& line : event["logs"]) {
      if (line.get<std::string>().find(text) != std::string::npos) return true;
    }
    return false;
  }
  TempDir dir_;
};

TEST_F(MongoImportExport, TableExistsAsksTheCollectionListOfTheOperationsDatabase) {
  admin().insert("users", R"({"a": 1})");
  admin().insert("a.b", R"({"a": 1})");
  struct Case {
    std::string name;
    OptText catalog;
    bool exists;
  };
  const Case cases[] = {
      {"users", std::nullopt, true},
      {"a.b", std::nullopt, true},
      {"users", db_, true},
      {"use", std::nullopt, false},    // a prefix is another name
      {"user.", std::nullopt, false},  // the name is never read as a pattern
      {"^users$", std::nullopt, false},
      {"", std::nullopt, false},
      {"users", std::string("tw_no_such_database"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(driver().table_exists(c.name, c.catalog, std::nullopt, OpContext{}), c.exists)
        << c.name << " in " << c.catalog.value_or("(working database)");
  }
  EXPECT_THROW(driver().table_exists(std::string("us\0ers", 6), std::nullopt, std::nullopt, OpContext{}), DbError);
}

TEST_F(MongoImportExport, ImportIntoAnExistingCollectionAddsToItAndIntoAMissingOneCreatesIt) {
  admin().insert("people", R"({"_id": {"$numberInt": "1"}, "name": "first"})");
  json::Value done = import_csv("name,n\nann,5\nbob,6\n", "people", std::nullopt);
  EXPECT_TRUE(logged(done, "already exists")) << done.dump();
  EXPECT_EQ(done["errorCount"], 0) << done.dump();
  EXPECT_EQ(done["successCount"], 2);
  EXPECT_EQ(admin().documents("people").size(), 3u);

  done = import_csv("name,n\ncid,7\n", "fresh", std::nullopt);
  EXPECT_TRUE(logged(done, "not found")) << done.dump();
  EXPECT_EQ(done["successCount"], 1);
  EXPECT_EQ(done["errorCount"], 0);
  ASSERT_EQ(admin().documents("fresh").size(), 1u);
  EXPECT_NE(admin().documents("fresh")[0].find(R"("name" : "cid")"), std::string::npos);
  // A second run into the now existing collection does not try to create it again.
  done = import_csv("name,n\ndee,8\n", "fresh", db_);
  EXPECT_TRUE(logged(done, "already exists")) << done.dump();
  EXPECT_EQ(admin().documents("fresh").size(), 2u);
}

TEST_F(MongoImportExport, TableExportWritesEveryDocument) {
  for (int i = 0; i < 3; ++i)
    admin().insert("items", R"({"label": "item )" + std::to_string(i) + R"(", "n": {"$numberLong": "900719925474099)" +
                                std::to_string(2 * i + 3) + "\"}}");
  ExportConfig cfg;
  cfg.connectionId = "c";
  cfg.sourceType = "table";
  cfg.sourceName = "items";
  cfg.catalog = db_;
  cfg.outputFormat = "csv";
  cfg.outputPath = (dir_ / "items.csv").string();
  io::export_data(driver(), cfg, std::nullopt, OpContext{});
  // Every document once, its ObjectId in the grid's shape and its 64-bit
  // integer exact. (Odd values above 2^53: the peer keeps a 64-bit integer
  // that a double holds exactly as a double, a real server does not.)
  std::string text = read_text_file(dir_ / "items.csv");
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0], "_id,label,n");
  std::vector<std::string> tails;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(R"("{""$oid"":"")", 0), 0u) << lines[i];
    tails.push_back(lines[i].substr(lines[i].find("}\",") + 3));
  }
  std::sort(tails.begin(), tails.end());
  EXPECT_EQ(tails, (std::vector<std::string>{"item 0,9007199254740993", "item 1,9007199254740995",
                                             "item 2,9007199254740997"}));
}

// A field that only a later document holds has its column in the file; the
// documents without it leave the cell empty.
TEST_F(MongoImportExport, TableExportWritesTheFieldsOfEveryDocument) {
  admin().insert("mixed", R"({"label": "plain"})");
  admin().insert("mixed", R"({"label": "more", "visits": {"$numberLong": "9007199254740993"}})");
  ExportConfig cfg;
  cfg.connectionId = "c";
  cfg.sourceType = "table";
  cfg.sourceName = "mixed";
  cfg.catalog = db_;
  cfg.outputFormat = "csv";
  cfg.outputPath = (dir_ / "mixed.csv").string();
  io::export_data(driver(), cfg, std::nullopt, OpContext{});
  std::string text = read_text_file(dir_ / "mixed.csv");
  EXPECT_EQ(text.rfind("_id,label,visits\n", 0), 0u) << text;
  EXPECT_NE(text.find(",plain,\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",more,9007199254740993\n"), std::string::npos) << text;
}

TEST_F(MongoImportExport, TableExportReadsACollectionNameWhole) {
  admin().insert("logs.2024 q1", R"({"label": "dotted"})");
  admin().insert("2024 q1", R"({"label": "not this one"})");
  ExportConfig cfg;
  cfg.connectionId = "c";
  cfg.sourceType = "table";
  cfg.sourceName = "logs.2024 q1";
  cfg.catalog = db_;
  cfg.outputFormat = "csv";
  cfg.outputPath = (dir_ / "logs.csv").string();
  io::export_data(driver(), cfg, std::nullopt, OpContext{});
  std::string text = read_text_file(dir_ / "logs.csv");
  EXPECT_NE(text.find(",dotted\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("not this one"), std::string::npos) << text;
}

}  // namespace
}  // namespace tw::test
