// The export writers given a result's cells typed (a streamed read) and
// given the JSON of the same cells (a stashed result, the grid's answer)
// write the same bytes, in every format and dialect; the CSV of a table of
// awkward cells is pinned as the writers have always written it.
#include <gtest/gtest.h>

#include "db/common/cell_out.hpp"
#include "db/common/value_kinds.hpp"
#include "db/mysql/facts.hpp"
#include "db/postgres/facts.hpp"
#include "db/sqlite/facts.hpp"
#include "db/sqlserver/facts.hpp"
#include "io/export_writers.hpp"
#include "support/export_pair.hpp"
#include "support/row_log.hpp"
#include "support/test_support.hpp"

namespace tw::io {
namespace {

using C = db::Cell;
using K = db::ValueKind;

using test::typed_cell;

const std::string kNul("a\0b", 3);
const std::string kBytes("\x00\xff'\\\n", 5);

// One cell per row, in each of the columns.
const std::vector<db::Cell> kCells = {
    typed_cell(C::Null),
    typed_cell(C::Boolean, "true"),
    typed_cell(C::Boolean, "false"),
    typed_cell(C::Number, "0"),
    typed_cell(C::Number, "-0"),
    typed_cell(C::Number, "9007199254740993"),
    typed_cell(C::Number, "0.30000000000000004"),
    typed_cell(C::Number, "1e+16"),
    typed_cell(C::Number, "5e-324"),
    typed_cell(C::Number, "-12.5"),
    typed_cell(C::Number, "123456789012345678901234567890"),
    typed_cell(C::Text, ""),
    typed_cell(C::Text, "plain"),
    typed_cell(C::Text, "a,b"),
    typed_cell(C::Text, "say \"hi\""),
    typed_cell(C::Text, "two\nlines\r\n"),
    typed_cell(C::Text, "é ☃ 😀 \t"),
    typed_cell(C::Text, "_x0041_ and _x"),
    typed_cell(C::Text, kNul),
    typed_cell(C::Text, "it's \\ back"),
    typed_cell(C::Text, "0x00ff"),
    typed_cell(C::Text, "12.50"),
    typed_cell(C::Text, "NaN"),
    typed_cell(C::Text, "2025-01-02 03:04:05.678901+00:00"),
    typed_cell(C::Bytes, ""),
    typed_cell(C::Bytes, kBytes),
    typed_cell(C::Document, R"({"k":"it's","n":[1,2.5,null]})"),
    typed_cell(C::Document, R"([{"$oid":"0123456789abcdef01234567"},"a,b"])"),
    // Kinds the driver told (SQLite's storage classes).
    typed_cell(C::Text, "5", K::Integer),
    typed_cell(C::Boolean, "true", K::Integer),
    typed_cell(C::Number, "1000000000000000", K::Real),
    typed_cell(C::Text, "Infinity", K::Real),
    typed_cell(C::Bytes,
               "\xff"
               "a",
               K::TextHex),
    typed_cell(C::Bytes, kBytes, K::Bytes),
    typed_cell(C::Text, "0x00ff", K::Text),
};

const std::vector<std::string> kColumns = {"id", "v", "b", "ts"};
const std::vector<std::string> kTypes = {"INTEGER", "TEXT", "BLOB", "TIMESTAMP"};

// The rows as the grid's answer holds them, with the kinds told when
// `told` (`valueKinds`: a letter per row of each column).
QueryResult json_result(bool told = false) {
  QueryResult r;
  r.columns = kColumns;
  r.columnTypes = kTypes;
  std::string rows = "[";
  for (std::size_t i = 0; i < kCells.size(); ++i) {
    rows += i ? ",{\"id\":" : "{\"id\":";
    rows += std::to_string(i + 1);
    for (std::size_t c = 1; c < kColumns.size(); ++c) {
      rows += ",\"" + kColumns[c] + "\":";
      test::put_cell_json(rows, kCells[i]);
    }
    rows += '}';
  }
  r.rows = {rows + "]", kCells.size()};
  if (told) {
    std::string letters;
    for (const auto& c : kCells) letters += db::value_kind_letter(c.stored);
    r.valueKinds = std::vector<std::string>{std::string(kCells.size(), '?'), letters, letters, letters};
  }
  return r;
}

// Hands the rows to `sink` as typed cells, after the columns when `columns`
// (a stream gives them once), with the kinds told when `told` (the grid's
// answer holds none).
void hand_on_typed(db::RowSink& sink, bool columns = true, bool told = true) {
  if (columns) sink.columns(kColumns, kTypes);
  for (std::size_t i = 0; i < kCells.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    db::Cell c = kCells[i];
    if (!told) c.stored = K::Unknown;
    const std::vector<db::Cell> row = {typed_cell(C::Number, id), c, c, c};
    sink.row(db::CellRow{row, {}});
  }
}

TEST(TypedExport, TypedCellsAndTheirJsonWriteTheSameCsv) {
  test::TempDir dir;
  const auto typed = (dir / "typed.csv").string(), from_json = (dir / "json.csv").string();
  CsvExportSink a(typed, std::vector<std::string>{"b", "id", "v"});
  hand_on_typed(a);
  a.commit();
  CsvExportSink b(from_json, std::vector<std::string>{"b", "id", "v"});
  b.json_rows(json_result());
  b.commit();
  const std::string csv = test::read_text_file(typed);
  EXPECT_EQ(csv, test::read_text_file(from_json));
  // As the CSV export has always written these cells.
  EXPECT_EQ(
      csv,
      "b,id,v\n"
      ",1,\n"
      "true,2,true\n"
      "false,3,false\n"
      "0,4,0\n"
      "-0,5,-0\n"
      "9007199254740993,6,9007199254740993\n"
      "0.30000000000000004,7,0.30000000000000004\n"
      "1e+16,8,1e+16\n"
      "5e-324,9,5e-324\n"
      "-12.5,10,-12.5\n"
      "123456789012345678901234567890,11,123456789012345678901234567890\n"
      ",12,\n"
      "plain,13,plain\n"
      "\"a,b\",14,\"a,b\"\n"
      "\"say \"\"hi\"\"\",15,\"say \"\"hi\"\"\"\n"
      "\"two\nlines\r\n\",16,\"two\nlines\r\n\"\n"
      "é ☃ 😀 \t,17,é ☃ 😀 \t\n"
      "_x0041_ and _x,18,_x0041_ and _x\n" +
          kNul + ",19," + kNul +
          "\n"
          "it's \\ back,20,it's \\ back\n"
          "0x00ff,21,0x00ff\n"
          "12.50,22,12.50\n"
          "NaN,23,NaN\n"
          "2025-01-02 03:04:05.678901+00:00,24,2025-01-02 03:04:05.678901+00:00\n"
          "0x,25,0x\n"
          "0x00ff275c0a,26,0x00ff275c0a\n"
          "\"{\"\"k\"\":\"\"it's\"\",\"\"n\"\":[1,2.5,null]}\",27,\"{\"\"k\"\":\"\"it's\"\",\"\"n\"\":[1,2.5,null]}\"\n"
          "\"[{\"\"$oid\"\":\"\"0123456789abcdef01234567\"\"},\"\"a,b\"\"]\",28,"
          "\"[{\"\"$oid\"\":\"\"0123456789abcdef01234567\"\"},\"\"a,b\"\"]\"\n"
          "5,29,5\n"
          "true,30,true\n"
          "1000000000000000,31,1000000000000000\n"
          "Infinity,32,Infinity\n"
          "0xff61,33,0xff61\n"
          "0x00ff275c0a,34,0x00ff275c0a\n"
          "0x00ff,35,0x00ff\n");
}

// With the kinds told and without them (a value of a told kind is written
// in that kind: ExportWriters.SqlDumpWritesEachValueInTheKindTheDriverTold).
TEST(TypedExport, TypedCellsAndTheirJsonWriteTheSameSqlInEveryDialect) {
  test::TempDir dir;
  const db::Dialect dialects[] = {sqlite::kDialect, mysql::kDialect, postgres::kDialect, sqlserver::kDialect,
                                  db::kStandardDialect};
  for (const auto& d : dialects) {
    for (bool told : {false, true}) {
      const auto typed = (dir / "typed.sql").string(), from_json = (dir / "json.sql").string();
      SqlExportSink a(typed, {d}, d.identifier("t"), SqlTableFacts{{"id"}, false});
      hand_on_typed(a, true, told);
      a.commit();
      SqlExportSink b(from_json, {d}, d.identifier("t"), SqlTableFacts{{"id"}, false});
      b.json_rows(json_result(told));
      b.commit();
      const std::string sql = test::read_text_file(typed);
      EXPECT_EQ(sql, test::read_text_file(from_json)) << d.identifier("t") << (told ? " told" : "");
      EXPECT_NE(sql.find("VALUES (NULL, NULL, NULL);\n"), std::string::npos) << sql;
    }
  }
}

TEST(TypedExport, TypedCellsAndTheirJsonWriteTheSameSheet) {
  test::TempDir dir;
  const auto typed = (dir / "typed.xlsx").string(), from_json = (dir / "json.xlsx").string();
  {
    XlsxExport book(typed);
    XlsxExport::Sheet sheet = book.sheet(std::nullopt, std::nullopt);
    hand_on_typed(sheet);
    sheet.unreadable_row();  // a document that does not convert: its row stays empty
    hand_on_typed(sheet, false);
    sheet.finish();
    book.save();
  }
  {
    XlsxExport book(from_json);
    XlsxExport::Sheet sheet = book.sheet(std::nullopt, std::nullopt);
    QueryResult r = json_result();
    sheet.json_rows(r);
    QueryResult no_object = r;
    no_object.rows = {"[[1]]", 1};  // a row that is no object
    sheet.json_rows(no_object);
    sheet.json_rows(r);
    sheet.finish();
    book.save();
  }
  const std::string xml = test::zip_entry(typed, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(xml, test::zip_entry(from_json, "xl/worksheets/sheet1.xml"));
  // The header, a copy, the empty row, the second copy.
  EXPECT_NE(xml.find("<row r=\"38\""), std::string::npos) << xml.substr(0, 400);
  EXPECT_NE(xml.find("<row r=\"72\""), std::string::npos);
  EXPECT_EQ(xml.find("<row r=\"73\""), std::string::npos);
}

}  // namespace
}  // namespace tw::io
