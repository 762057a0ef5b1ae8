// perform_export, the stash and the window commands through the
// dispatcher: hostile names and values that come back unchanged through a
// dump, files written whole or not at all, and who may call what.
#include <gtest/gtest.h>

#include <charconv>
#include <utility>

#include "io/csv_reader.hpp"
#include "io_commands_fixture.hpp"

namespace tw::test {
namespace {

// Sends the export, stash, window and preview commands through the fixture's `call`, whose last
// argument names the calling window, and checks the answer, the file on disk or the shell's record
// of windows and events. `open_sqlite` sets up a connection under an id, `export_config` gives the
// fields that exports share, and each test adds what its source type needs: a table name, a query,
// a list of tables or a stash id. Written files are read back through the project's own reader or
// compared byte for byte. The table below has quotes of each kind, a semicolon and a comment mark
// in its name, and values that would end a careless SQL string or CSV field.
constexpr const char* kHostile = R"(
  CREATE TABLE "we`ird ""t"" ; --" ("i`d" INTEGER, "v al" TEXT, b BLOB);
  INSERT INTO "we`ird ""t"" ; --" VALUES (1, 'O''Brien'');DROP TABLE x;--', X'00FF27');
  INSERT INTO "we`ird ""t"" ; --" VALUES (2, 'back\slash, "quote"' || char(10) || 'line', NULL);
)";

// Holds only what the source types share. A "table" export still needs `sourceName` and a "query"
// export needs `query`; without them the command is refused.
json::Value export_config(const std::string& source, const std::string& format, const std::string& out) {
  return {{"connectionId", "c1"}, {"sourceType", source}, {"outputFormat", format}, {"outputPath", out}};
}

TEST_F(IoCommandsTest, ASqlDumpOfHostileNamesAndValuesLoadsBackTheSameRows) {
  open_sqlite("c1", kHostile);
  auto out = (dir / "dump.sql").string();
  json::Value cfg = export_config("table", "sql", out);
  // The name as the database holds it, without SQL quoting: the doubled quotes of the CREATE
  // statement are single here.
  cfg["sourceName"] = "we`ird \"t\" ; --";
  Answer a = call("perform_export", {{"config", cfg}}, "export");
  ASSERT_TRUE(a.ok) << a.text;
  std::string dump = read_text_file(out);
  // Names are quoted with backticks and only a backtick inside is doubled, so the double quotes
  // stay as they are. In values the apostrophe is doubled, and the blob is written as lower-case
  // hex, which keeps its last byte, an apostrophe, out of the SQL text.
  EXPECT_NE(dump.find("INSERT INTO `we``ird \"t\" ; --` (`i``d`, `v al`, `b`) VALUES (1, 'O''Brien'');DROP TABLE "
                      "x;--', X'00ff27');"),
            std::string::npos)
      << dump;
  // The table is created before the dump runs, so that its INSERT statements have a target.
  // Running the dump as SQL is the real test of its quoting: a name or value that broke out would
  // fail here or change the rows.
  open_sqlite("c2",
              std::string("CREATE TABLE \"we`ird \"\"t\"\" ; --\" (\"i`d\" INTEGER, \"v al\" TEXT, b BLOB);") + dump);
  const std::string q = "SELECT * FROM `we``ird \"t\" ; --` ORDER BY 1";
  // Both sides use the same query with a fixed order, so a difference can come only from the data.
  EXPECT_EQ(rows("c2", q), rows("c1", q));
}

TEST_F(IoCommandsTest, CsvAndXlsxExportsReadBackAsTheTable) {
  open_sqlite("c1", kHostile);
  json::Value cfg = export_config("table", "csv", (dir / "t.csv").string());
  cfg["sourceName"] = "we`ird \"t\" ; --";
  // The list both picks and orders the columns: "v al" comes first, against the table's order, and
  // the blob is left out.
  cfg["columns"] = {"v al", "i`d"};
  ASSERT_TRUE(call("perform_export", {{"config", cfg}}, "export").ok);
  // Only a field with a comma, a quote or a line break is quoted, with its inner quotes doubled.
  // The semicolon and the apostrophe of the first row need no quoting.
  EXPECT_EQ(read_text_file(dir / "t.csv"),
            "v al,i`d\nO'Brien');DROP TABLE x;--,1\n\"back\\slash, \"\"quote\"\"\nline\",2\n");

  // The same config is used again, so the choice of columns must hold for the workbook as it did
  // for the CSV.
  cfg["outputFormat"] = "excel";
  cfg["outputPath"] = (dir / "t.xlsx").string();
  ASSERT_TRUE(call("perform_export", {{"config", cfg}}, "export").ok);
  auto wb = io::open_workbook((dir / "t.xlsx").string(), "xlsx");
  // The workbook's cells need no quoting: the line break and the quotes come back bare, and
  // `sheet_texts` gives the numbers as text.
  EXPECT_EQ(sheet_texts(*wb, "Sheet1"),
            (std::vector<std::vector<std::string>>{
                {"v al", "i`d"}, {"O'Brien');DROP TABLE x;--", "1"}, {"back\\slash, \"quote\"\nline", "2"}}));
}

// Texts that the file writes as escapes, or that look like one, read back
// as they were: a carriage return, control characters, "_xHHHH_" itself,
// and a NUL, which no XML text holds (written as its escape "_x0000_").
TEST_F(IoCommandsTest, XlsxExportKeepsTextsThatLookLikeEscapes) {
  // Left unescaped, the text '_x0041_' would read back as "A", since a spreadsheet takes _xHHHH_
  // as the character of that code. The other rows put real control characters beside such
  // look-alikes, and the number column tells which row failed.
  open_sqlite("c1",
              "CREATE TABLE \"_x0041_\" (v TEXT, n INTEGER);"
              "INSERT INTO \"_x0041_\" VALUES ('_x0041_', 1), ('a' || char(13) || 'b', 2), ('_x005F_x0041__x', 3),"
              " ('bell' || char(7) || '_x000D_', 4), ('__x1234_x', 5), ('a' || char(0) || 'b', 6), (char(0), 7),"
              " ('_x0000_' || char(0) || '_x', 8);");
  json::Value cfg = export_config("table", "excel", (dir / "e.xlsx").string());
  cfg["sourceName"] = "_x0041_";
  ASSERT_TRUE(call("perform_export", {{"config", cfg}}, "export").ok);
  auto wb = io::open_workbook((dir / "e.xlsx").string(), "xlsx");
  // Strings that hold a NUL are built with their length, as a plain literal would stop at it:
  // "_x0000_", the NUL and "_x" make 7 + 1 + 2 = 10 characters.
  EXPECT_EQ(sheet_texts(*wb, "Sheet1"), (std::vector<std::vector<std::string>>{{"v", "n"},
                                                                               {"_x0041_", "1"},
                                                                               {"a\rb", "2"},
                                                                               {"_x005F_x0041__x", "3"},
                                                                               {"bell\a_x000D_", "4"},
                                                                               {"__x1234_x", "5"},
                                                                               {std::string("a\0b", 3), "6"},
                                                                               {std::string(1, '\0'), "7"},
                                                                               {std::string("_x0000_\0_x", 10), "8"}}));
}

// A number cell holds a double, which the file keeps to 16 digits: a
// number that such a cell holds exactly is written as a number, one that
// it does not (an integer past 2^53, a double of 17 digits) as its text, so
// that no cell holds another value than the database (a negative zero
// reads back with its sign). An integer is a number only when the file's
// digits spell it: -2^63 is a double exactly, but its 16 digits
// -9.223372036854776E+18 name another integer.
TEST_F(IoCommandsTest, AnExcelNumberCellHoldsTheNumberOrTheNumberIsWrittenAsText) {
  open_sqlite("c1", "CREATE TABLE n (x INTEGER)");
  json::Value cfg = export_config("query", "excel", (dir / "n.xlsx").string());
  // `edge` is 2^53 and `past` is one more, the first integer that a double cannot hold. The query
  // gives one row, and its first column name, "past", is how the reader below knows the header.
  cfg["query"] =
      "SELECT 9007199254740993 AS past, 9007199254740992 AS edge, -9223372036854775807 AS wide, "
      "-9223372036854775808 AS least, 12345 AS small, 0.1 + 0.2 AS f, 0.25 AS q, 1e300 AS huge, -0.0 AS z";
  ASSERT_TRUE(call("perform_export", {{"config", cfg}}, "export").ok);
  auto wb = io::open_workbook((dir / "n.xlsx").string(), "xlsx");
  std::vector<std::string> cells;  // "text …" or "number …" with the value's shortest digits
  wb->read_rows("Sheet1", [&](std::vector<io::Cell>& row) {
    if (io::cell_text(row[0]) == "past") return true;  // the header
    for (const auto& c : row) {
      // Whole numbers may come back as integer cells, so both kinds are brought to a double before
      // printing. For a text cell this value is not used.
      double v = c.kind == io::Cell::Integer ? static_cast<double>(c.integer) : c.real;
      char buf[32];
      // `to_chars` without a precision gives the shortest digits that read back as the same
      // double, so equal strings mean equal values. It also keeps the sign of a negative zero; 32
      // bytes are enough for any double in this form.
      auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
      cells.push_back(c.kind == io::Cell::Text ? "text " + c.text : "number " + std::string(buf, end));
    }
    return true;
  });
  // 2^53 has 16 digits and stays a number, while 0.1 + 0.2 needs 17 and becomes text. The text
  // cells keep every digit of the integers.
  EXPECT_EQ(cells, (std::vector<std::string>{"text 9007199254740993", "number 9007199254740992",
                                             "text -9223372036854775807", "text -9223372036854775808", "number 12345",
                                             "text 0.30000000000000004", "number 0.25", "number 1e+300", "number -0"}));
}

// The number cell's test done without printing most numbers: awkward
// doubles each come back as a number of the same shortest digits or, when
// the file's 16 digits do not hold them, as the text the database gave.
TEST_F(IoCommandsTest, AwkwardNumbersComeBackAsTheSameNumberOrAsTheirText) {
  struct Case {
    const char* sql;
    const char* cell;
  };
  // Each case pairs an SQL literal with the kind and the value expected in the cell. For 10^18 the
  // 16 digits spell the integer itself, so it is a number. For 2^62 they would spell
  // 4611686018427388000, which is 96 more than the integer, so it goes out as text.
  const std::vector<Case> cases = {
      {"0.1", "number 0.1"},
      {"1e21", "number 1e+21"},
      {"1e22", "number 1e+22"},
      {"1e16", "number 1e+16"},
      {"5e-324", "text 4.940656458412465E-324"},  // the least subnormal, as SQLite gives it
      {"0.5", "number 0.5"},
      {"9.5367431640625e-07", "number 9.5367431640625e-07"},  // 2^-20
      {"8.98846567431158e307", "number 8.98846567431158e+307"},
      {"4.0e-320", "number 4e-320"},                                // 2^1023
      {"2.2250738585072014e-308", "text 2.2250738585072014e-308"},  // 2^-1022, 17 digits
      {"1.7976931348623157e308", "text 1.7976931348623157e+308"},
      {"-1.2345678901234567", "text -1.2345678901234567"},
      {"-1.234567890123456", "number -1.234567890123456"},
      // Integral reals past 2^53, written out in full: 16 and 17 digits.
      {"28823981074926592000.0", "number 28823981074926592000"},
      {"18446744073709551616.0", "text 1.8446744073709552e+19"},
      {"9007199254740993", "text 9007199254740993"},
      {"-9007199254740992", "number -9007199254740992"},
      // Integers past 2^53 that are doubles exactly: a number only when the
      // file's 16 digits spell them.
      {"4611686018427387904", "text 4611686018427387904"},  // 2^62, 4.611686018427388E+18 in the file
      {"1000000000000000000", "number 1e+18"},
      {"18446744073709551615", "text 1.8446744073709552e+19"},  // a real in SQLite
  };
  std::string query = "SELECT ";
  // All literals go into one SELECT, so the result is a single row and the cell at index i belongs
  // to case i.
  for (std::size_t i = 0; i < cases.size(); ++i) query += (i ? ", " : "") + std::string(cases[i].sql);
  open_sqlite("c1", "CREATE TABLE n (x INTEGER)");
  json::Value cfg = export_config("query", "excel", (dir / "a.xlsx").string());
  cfg["query"] = query;
  ASSERT_TRUE(call("perform_export", {{"config", cfg}}, "export").ok);
  auto wb = io::open_workbook((dir / "a.xlsx").string(), "xlsx");
  std::vector<std::string> cells;
  bool header = true;
  wb->read_rows("Sheet1", [&](std::vector<io::Cell>& row) {
    // The columns have no aliases to look for, so the header is skipped by position: `exchange`
    // returns true for the first row and false from then on.
    if (std::exchange(header, false)) return true;
    for (const auto& c : row) {
      double v = c.kind == io::Cell::Integer ? static_cast<double>(c.integer) : c.real;
      char buf[32];
      auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
      cells.push_back(c.kind == io::Cell::Text ? "text " + c.text : "number " + std::string(buf, end));
    }
    return true;
  });
  // Stops the test when a cell is missing, as the loop below indexes both lists by the same
  // number.
  ASSERT_EQ(cells.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cells[i], cases[i].cell) << cases[i].sql;
}

TEST_F(IoCommandsTest, AColumnTheResultLacksIsRefusedByNameAndNothingIsWritten) {
  open_sqlite("c1", kHostile);
  for (const char* format : {"csv", "excel"}) {
    SCOPED_TRACE(format);
    auto out = dir / (std::string("cols.") + format);
    json::Value cfg = export_config("table", format, out.string());
    cfg["sourceName"] = "we`ird \"t\" ; --";
    // Two good names stand among the unknown ones. The answer names only the unknown, in the order
    // asked for, and "nothing" once although it is asked for twice.
    cfg["columns"] = {"v al", "nothing", "i`d", "gone too", "nothing"};
    Answer a = call("perform_export", {{"config", cfg}}, "export");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "The result has no columns `nothing`, `gone too`: nothing was exported");
    // The columns are checked before the output file appears, so a refused export leaves no empty
    // or partial file.
    EXPECT_FALSE(std::filesystem::exists(out));
    // Names match by exact case, so "V AL" is not the column "v al". With a single unknown name
    // the message uses the singular.
    cfg["columns"] = {"V AL"};
    EXPECT_EQ(call("perform_export", {{"config", cfg}}, "export").text,
              "The result has no column `V AL`: nothing was exported");
  }
}

TEST_F(IoCommandsTest, MultiExportWritesOneSheetPerTableOrNoFileAtAll) {
  open_sqlite(
      "c1",
      "CREATE TABLE a (x); INSERT INTO a VALUES (1); CREATE TABLE \"s/1\" (y); INSERT INTO \"s/1\" VALUES ('t');");
  auto out = (dir / "multi.xlsx").string();
  // The format says "csv", yet a "multi" export writes a workbook: the source type decides here.
  json::Value cfg = export_config("multi", "csv", out);
  cfg["sourceTables"] = {"a", "s/1"};
  ASSERT_TRUE(call("perform_export", {{"config", cfg}}, "export").ok);
  auto wb = io::open_workbook(out, "xlsx");
  // A sheet name may not hold a slash, so the table "s/1" becomes the sheet "s_1".
  EXPECT_EQ(wb->sheet_names(), (std::vector<std::string>{"a", "s_1"}));
  EXPECT_EQ(sheet_texts(*wb, "s_1"), (std::vector<std::vector<std::string>>{{"y"}, {"t"}}));

  // A failing table leaves the earlier file exactly as it was.
  write_text_file(out, "old content");
  // The good table comes first, so the export has work done before it fails on the second; none of
  // it may reach the output path.
  cfg["sourceTables"] = {"a", "missing"};
  Answer a = call("perform_export", {{"config", cfg}}, "export");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("no such table"), std::string::npos) << a.text;
  EXPECT_EQ(read_text_file(out), "old content");
  // A temporary file that outlived the failed export would make a third entry in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "no temporary file is left";
}

TEST_F(IoCommandsTest, ExportRefusalsComeBeforeAnythingRunsOrIsWritten) {
  open_sqlite("c1", "CREATE TABLE a (x); INSERT INTO a VALUES (1);");
  // The cases that name this path share it, so one check after the loop shows that none of them
  // wrote it.
  auto out = (dir / "out.csv").string();
  struct Case {
    json::Value config;
    std::string window;
    std::string error;
  } cases[] = {
      {[&] {
         // The workbook format is called "excel", so "xlsx" is refused. The query is a DELETE on
         // purpose: the row count after the loop shows whether it ran before the format was
         // checked.
         auto c = export_config("query", "xlsx", out);
         c["query"] = "DELETE FROM a";
         return c;
       }(),
       "export", "Unsupported export format: xlsx"},
      {export_config("table", "csv", out), "export", "Table name missing"},
      {export_config("query", "csv", out), "export", "Query missing"},
      {export_config("current", "csv", out), "export", "No current result set found to export"},
      {[&] {
         // This config is complete and would succeed from the export window, so the window alone
         // is the reason for the refusal.
         auto c = export_config("table", "csv", out);
         c["sourceName"] = "a";
         return c;
       }(),
       "main", "perform_export not allowed on window `main`"},
      {[&] {
         // The export does not create missing folders; the answer carries the path and the
         // system's reason.
         auto c = export_config("table", "csv", (dir / "no-such-folder" / "x.csv").string());
         c["sourceName"] = "a";
         return c;
       }(),
       "export", "Cannot write " + (dir / "no-such-folder" / "x.csv").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    Answer a = call("perform_export", {{"config", c.config}}, c.window);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  // The one row is still there, so the refused DELETE never reached the database.
  EXPECT_EQ(rows("c1", "SELECT count(*) AS n FROM a"), json::Value::parse(R"([{"n":1}])"));
  json::Value cfg = export_config("table", "csv", out);
  cfg["sourceName"] = "a";
  // With everything else valid, an id that was never opened gives this plain error.
  cfg["connectionId"] = "gone";
  EXPECT_EQ(call("perform_export", {{"config", cfg}}, "export").text, "Not connected");
}

TEST_F(IoCommandsTest, TheStashIsKeyedSoAnExportWritesTheResultItsWindowShowed) {
  open_sqlite("c1");
  // With nothing stashed the command succeeds with a JSON null; it is not an error.
  EXPECT_EQ(call("get_stashed_export_info", json::Value::object()).text, "null");
  auto first = json::Value::parse(R"({"columns":["a"],"columnTypes":[],"rows":[{"a":1}],"affectedRows":0,
                                      "executionTimeMs":0,"primaryKeys":[]})");
  // The second result differs from the first in both column and row, so the answers below show
  // which of the two was used.
  auto second = first;
  second["columns"] = {"b"};
  second["rows"] = json::Value::parse(R"([{"b":"two"}])");
  Answer id1 = call("set_export_data", {{"data", first}});
  Answer id2 = call("set_export_data", {{"data", second}});
  ASSERT_TRUE(id1.ok && id2.ok);
  EXPECT_NE(id1.text, id2.text);
  // An answer is JSON text, so the id is parsed back to a value before it is sent as an argument.
  EXPECT_EQ(call("get_stashed_export_info", {{"stashId", json::Value::parse(id1.text)}}).text, R"(["a"])");
  // Without an id the latest stash answers, here the second.
  EXPECT_EQ(call("get_stashed_export_info", json::Value::object()).text, R"(["b"])");

  auto out = (dir / "cur.csv").string();
  // The first id is given although a newer stash exists. An export that took the latest one would
  // write column "b" instead.
  Answer a =
      call("perform_export",
           {{"config", export_config("current", "csv", out)}, {"stashId", json::Value::parse(id1.text)}}, "export");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(read_text_file(out), "a\n1\n");
}

TEST_F(IoCommandsTest, WindowAddressesEncodeEveryValueAndASecondExportIsHandedOver) {
  // These values hold characters that mean something in an address: unencoded, "&x=y" would start
  // a new parameter and "+" could be read as a space.
  ASSERT_TRUE(
      call("open_import", {{"connectionId", "c 1&x=y"}, {"catalog", "shop"}, {"tableName", "Order Details+é"}}).ok);
  ASSERT_TRUE(call("open_export", {{"connectionId", "c1"},
                                   {"sourceType", "current"},
                                   {"query", "SELECT 1"},
                                   {"stashId", "stash-1"},
                                   {"isCurrent", true}})
                  .ok);
  // The export window is already open, so this call opens none; its address goes to that window as
  // an event. The first table name holds a comma, to test the encoding of lists.
  Answer again = call("open_export_multi", {{"connectionId", "c1"}, {"sourceTables", {"a,b", "c"}}, {"schema", ""}});
  EXPECT_TRUE(again.ok) << again.text;
  // Unlike the export window, a second import window is refused with an error, and the first stays
  // as it was.
  Answer import_again = call("open_import", {{"connectionId", "c1"}});
  EXPECT_EQ(import_again.text, "a window with label `import` already exists");

  // The recorded windows and events are read under the shell's mutex. The lock lasts to the end of
  // the test, so further commands belong above it.
  std::lock_guard lock(shell->mu);
  // Four calls leave two windows: one for import and one for export.
  ASSERT_EQ(shell->windows.size(), 2u);
  // The space becomes %20, not "+", and "é" becomes its two UTF-8 bytes, %C3%A9.
  EXPECT_EQ(shell->windows[0].url,
            "/import?connectionId=c%201%26x%3Dy&catalog=shop&tableName=Order%20Details%2B%C3%A9");
  EXPECT_EQ(shell->windows[0].title, "Import Data");
  EXPECT_EQ(shell->windows[0].width, 900);
  EXPECT_EQ(shell->windows[1].url,
            "/export?connectionId=c1&sourceType=current&query=SELECT%201&stashId=stash-1&isCurrent=true");
  EXPECT_EQ(shell->windows[1].width, 800);
  ASSERT_EQ(shell->events.size(), 1u);
  EXPECT_EQ(shell->events[0].first, "export-source");
  // In a list each name is encoded by itself and joined with a bare comma, so "a,b" and "c" give
  // "a%2Cb,c" and can be split again. An empty schema is still sent, as "schema=".
  EXPECT_EQ(shell->events[0].second,
            R"({"url":"/export?connectionId=c1&sourceType=multi&sourceTables=a%2Cb,c&schema="})");
}

TEST_F(IoCommandsTest, FilePreviewReadsTenRowsAndOnlyForTheImportWindow) {
  std::string csv = "h1,h2\n";
  for (int i = 0; i < 25; ++i) csv += std::to_string(i) + ",x\n";
  // This row has one field where the header has two. It stands after 25 good rows, well past the
  // ten of the preview, and the preview still succeeds.
  csv += "bad\n";
  auto path = write("p.csv", csv);
  Answer a = call("get_file_preview", {{"path", path}}, "import");
  ASSERT_TRUE(a.ok) << a.text;
  auto v = json::Value::parse(a.text);
  EXPECT_EQ(v["columns"], json::Value({"h1", "h2"}));
  EXPECT_EQ(v["rows"].size(), 10u);
  // A CSV file has no sheets, which is told as null, not as an empty list.
  EXPECT_TRUE(v["sheets"].is_null());
  EXPECT_EQ(call("get_file_preview", {{"path", path}}, "main").text, "get_file_preview not allowed on window `main`");
  // A file named just ".csv" has no extension by the rules of std::filesystem, so its format is
  // unknown.
  EXPECT_EQ(call("get_file_preview", {{"path", write(".csv", "a\n")}}, "import").text, "Unsupported file format");

  // The sheet asked for is the second of the workbook, so a preview that took the first one would
  // show other columns.
  Answer wb = call("get_file_preview", {{"path", (workbook_fixtures() / "book.xlsx").string()}, {"sheetName", "Sales"}},
                   "import");
  ASSERT_TRUE(wb.ok) << wb.text;
  auto w = json::Value::parse(wb.text);
  // All sheets are listed whichever one is shown, in the order of the workbook.
  EXPECT_EQ(w["sheets"], json::Value({"People", "Sales", "Blank", "Errors"}));
  EXPECT_EQ(w["columns"], json::Value({"region", "amount"}));
  // Cells arrive as texts, so the amount is "0" and not the number 0.
  EXPECT_EQ(w["rows"][0], json::Value({"r0", "0"}));
  EXPECT_EQ(w["rows"].size(), 10u);
  // A damaged workbook has to give an error answer with a readable message, not an empty preview.
  Answer bomb = call("get_file_preview", {{"path", (workbook_fixtures() / "truncated.xlsx").string()}}, "import");
  EXPECT_FALSE(bomb.ok);
  EXPECT_NE(bomb.text.find("Cannot open the workbook"), std::string::npos) << bomb.text;
}

}  // namespace
}  // namespace tw::test
