// The object-tree writer: its text is the record writer's text of the same
// records, whether they come whole or field by field from a driver's rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/common/object_writer.hpp"
#include "json/json.hpp"

namespace tw::test {
namespace {

std::vector<DbObject> sample_objects(std::size_t tables) {
  std::vector<DbObject> out;
  for (std::size_t i = 0; i < tables; ++i) {
    DbObject& o = out.emplace_back();
    o.name = "t" + std::to_string(i);
    o.objectType = "table";
    o.schema = "public";
    o.catalog = "db";
    o.columns.emplace();
    for (int c = 0; c < 10; ++c) o.columns->push_back({"c" + std::to_string(c), "character varying(20)"});
  }
  return out;
}

TEST(ObjectWriterTest, WritesTheRecordWritersTextOfTheSameRecords) {
  DbObject every;  // every field set, names that need escaping
  every.name = "we\"ird\\ \n\x01 na\xC3\xA9me";
  every.objectType = "view";
  every.schema = "s";
  every.catalog = "";
  every.description = "a \"quoted\" comment";
  every.parent = "p";
  every.columns = std::vector<ColumnInfo>{{"a b", "INT"}, {"", ""}, {"\xE2\x82\xAC", "TEXT"}};
  DbObject bare;  // no optional field, no column list
  bare.name = "f";
  bare.objectType = "function";
  DbObject empty = bare;  // an empty column list differs from none
  empty.objectType = "table";
  empty.columns.emplace();
  struct Case {
    const char* name;
    std::vector<DbObject> objects;
  } cases[] = {
      {"none", {}},
      {"one bare", {bare}},
      {"mixed", {every, bare, empty, every}},
      {"many (several chunks)", sample_objects(5000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db::ObjectWriter whole;
    for (const auto& o : c.objects) whole.add(o);
    EXPECT_EQ(whole.count(), c.objects.size());
    json::TextPieces text = whole.finish();
    EXPECT_TRUE(text == json::write_compact(c.objects));
    EXPECT_EQ(db::objects_of(text), c.objects);
  }
}

TEST(ObjectWriterTest, FieldByFieldMatchesWholeRecords) {
  std::vector<DbObject> expected(3);
  expected[0] = {"t", "table", "s", std::nullopt, "note", std::nullopt, std::vector<ColumnInfo>{{"a", "int"}}};
  expected[1] = {"v", "view", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::vector<ColumnInfo>{}};
  expected[2] = {"p", "procedure", std::nullopt, "c", std::nullopt, std::nullopt, std::nullopt};

  db::ObjectWriter out;
  out.begin_object("junk", "table");  // dropped with what came before
  out.column("x", "y");
  out.discard();
  EXPECT_EQ(out.count(), 0u);
  out.begin_object("t", "table", "s", std::nullopt, "note");
  out.column("a", "int");         // opens the list by itself
  out.begin_object("v", "view");  // ends the one before
  out.begin_columns();
  out.begin_columns();  // a second call keeps the one list
  out.end_object();
  out.end_object();  // nothing open: no effect
  out.begin_object("p", "procedure", std::nullopt, "c");
  json::TextPieces text = out.finish();  // ends the open record
  EXPECT_TRUE(text == json::write_compact(expected)) << text;
  EXPECT_TRUE(out.finish() == "[]");  // empty after finish
}

// Column texts written ahead (by `append_column`, joined by commas) read
// as the same columns written one by one, in one run or several, short or
// longer than the writer's record buffer.
TEST(ObjectWriterTest, ColumnTextsWrittenAheadMatchColumnsWrittenOneByOne) {
  for (std::size_t count : {1u, 3u, 2000u}) {
    SCOPED_TRACE(count);
    std::vector<ColumnInfo> columns;
    for (std::size_t i = 0; i < count; ++i) columns.push_back({"c\"" + std::to_string(i) + "\\\n", "varchar(20)"});
    db::ObjectWriter one_by_one;
    one_by_one.begin_object("t", "table");
    for (const auto& c : columns) one_by_one.column(c.name, c.dataType);
    const json::TextPieces expected = one_by_one.finish();

    for (std::size_t runs : {1u, 2u}) {
      std::string text[2];
      for (std::size_t i = 0; i < count; ++i) {
        std::string& run = text[runs == 2 && i >= count / 2 ? 1 : 0];
        if (!run.empty()) run += ',';
        db::ObjectWriter::append_column(run, columns[i].name, columns[i].dataType);
      }
      db::ObjectWriter ahead;
      ahead.begin_object("t", "table");
      for (const auto& run : text) {
        if (!run.empty()) ahead.columns_text(run);
      }
      EXPECT_TRUE(ahead.finish() == expected.joined()) << runs;
    }
  }
}

}  // namespace
}  // namespace tw::test
