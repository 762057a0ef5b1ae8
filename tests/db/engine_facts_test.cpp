// The facts of each database kind, as the registry of this build holds
// them: every kind has them once, they hold together, and the texts that
// name a kind come from them. They are also kept, as JSON, beside the front
// end's table of kinds (frontend/tests/unit/engineFacts.json), which the
// front end's engines test compares with engines.ts: a fact changed on one
// side only fails one of the two checks.
//
// To write the list again after a change of the facts:
//   TARNWICK_WRITE_ENGINE_FACTS=1 build/tarnwick_tests --gtest_filter='EngineFacts*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "ai/prompt.hpp"
#include "db/driver_registry.hpp"
#include "json/json.hpp"
#include "support/test_support.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

const EngineFacts& facts_of(DbType kind) {
  const EngineFacts* f = DriverRegistry::global().facts(kind);
  if (!f) throw std::runtime_error("no facts for " + json::write_compact(kind));
  return *f;
}

std::string quote_of(const db::Dialect& d) {
  switch (d.quote) {
    case db::IdentifierQuote::Backtick:
      return "`";
    case db::IdentifierQuote::DoubleQuote:
      return "\"";
    case db::IdentifierQuote::Bracket:
      return "[";
  }
  return "";
}

// Every kind of the connection record, whichever there are.
TEST(EngineFacts, EveryKindHasFactsThatHoldTogether) {
  std::set<std::string> labels;
  for (const auto& variant : json::Enum<DbType>::variants) {
    const DbType kind = variant.value;
    SCOPED_TRACE(variant.name);
    const EngineFacts& f = facts_of(kind);
    EXPECT_EQ(f.kind, kind);
    EXPECT_TRUE(labels.insert(std::string(f.label)).second) << "a second kind is labelled " << f.label;
    EXPECT_FALSE(f.prompt_name.empty());
    for (char q : f.name_quotes) {
      EXPECT_NE(std::string_view("`\"[").find(q), std::string_view::npos) << q;
    }
    // The quote our statements write is one the server reads as a name.
    if (f.dialect) {
      EXPECT_NE(f.name_quotes.find(quote_of(*f.dialect)), std::string_view::npos);
    }
    // A kind with a driver lists its tables under a name column.
    if (DriverRegistry::global().has(kind)) {
      ASSERT_FALSE(f.table_list.empty());
      EXPECT_EQ(f.table_list.front(), "Name");
    }
  }
  EXPECT_EQ(DriverRegistry::global().all_facts().size(), json::Enum<DbType>::variants.size());
}

// The texts that name a kind are its facts'; the AI's kind names are the
// fixed English ones its prompts and dialect rules are keyed by.
TEST(EngineFacts, TheTextsThatNameAKindReadItsFacts) {
  struct Case {
    DbType kind;
    const char* prompt_name;
    const char* unsupported;
  } cases[] = {
      {DbType::MySQL, "MySQL", "MySQL connections are not supported in this build yet."},
      {DbType::PostgreSQL, "PostgreSQL", "PostgreSQL connections are not supported in this build yet."},
      {DbType::SqlServer, "SQLServer", "SQL Server connections are not supported in this build yet."},
      {DbType::Sqlite, "SQLite", "SQLite connections are not supported in this build yet."},
      {DbType::Oracle, "Oracle", "Oracle support is not enabled in this build."},
      {DbType::MongoDB, "MongoDB", "MongoDB connections are not supported in this build yet."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::write_compact(c.kind));
    EXPECT_EQ(ai::kind_name(c.kind), c.prompt_name);
    EXPECT_EQ(unsupported_kind_text(c.kind), c.unsupported);
  }
}

fs::path list_file() { return fs::path(TARNWICK_SOURCE_DIR) / "frontend/tests/unit/engineFacts.json"; }

TEST(EngineFacts, TheCheckedInListIsTheRegistrysFacts) {
  json::Value list = json::Value::object();
  for (const EngineFacts* f : DriverRegistry::global().all_facts()) {
    json::Value entry = json::Value::object();
    entry["label"] = std::string(f->label);
    entry["promptName"] = std::string(f->prompt_name);
    entry["defaultPort"] = f->default_port;
    entry["driver"] = DriverRegistry::global().has(f->kind);
    entry["sql"] = f->dialect != nullptr;
    entry["quote"] = f->dialect ? json::Value(quote_of(*f->dialect)) : json::Value(nullptr);
    entry["nameQuotes"] = std::string(f->name_quotes);
    json::Value columns = json::Value::array();
    for (std::string_view c : f->table_list) columns.push_back(std::string(c));
    entry["tableList"] = std::move(columns);
    list[json::parse(json::write_compact(f->kind)).get<std::string>()] = std::move(entry);
  }
  const std::string text = list.dump(2) + "\n";
  if (const char* write = std::getenv("TARNWICK_WRITE_ENGINE_FACTS"); write && std::string(write) == "1") {
    test::write_text_file(list_file(), text);
    GTEST_SKIP() << "wrote " << list_file();
  }
  EXPECT_EQ(test::read_text_file(list_file()), text)
      << "the kinds' facts changed: write the list again (see this file's head) and make the front end's table "
         "agree";
}

}  // namespace
}  // namespace tw
