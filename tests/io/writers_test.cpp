// The export writers' pieces: CSV records, SQL literals per dialect,
// sheet names, the row scanner, and the output file that replaces its
// target only when complete.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "io/export_writers.hpp"
#include "io/io_error.hpp"
#include "io/output_file.hpp"
#include "support/row_log.hpp"
#include "support/test_support.hpp"
#include "util/as_other_user.hpp"
#include "db/mysql/facts.hpp"
#include "db/sqlite/facts.hpp"
#include "db/postgres/facts.hpp"
#include "db/sqlserver/facts.hpp"

namespace tw::io {
namespace {

TEST(ExportWriters, CsvRecordsQuoteOnlyWhatNeedsIt) {
  struct Case {
    std::vector<std::string> fields;
    std::string want;
  } cases[] = {
      {{"a", "b"}, "a,b\n"},
      {{"x,y", "say \"hi\"", "two\nlines", "cr\r"}, "\"x,y\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\"\n"},
      {{""}, "\"\"\n"},
      {{}, "\"\"\n"},
      {{"", ""}, ",\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_csv_record(out, c.fields);
    EXPECT_EQ(out, c.want);
  }
  EXPECT_EQ(csv_field(json::Value::parse(R"({"k":"it's"})")), R"({"k":"it's"})");
  EXPECT_EQ(csv_field(true), "true");
  EXPECT_EQ(csv_field(nullptr), "");
}

TEST(ExportWriters, SqlLiteralsFollowTheConnectionsDialect) {
  const std::string hostile = std::string("a'b\\c\0d\ne", 9);
  struct Case {
    std::optional<db::Dialect> dialect;
    std::string literal;
    std::string name;
  } cases[] = {
      {mysql::kDialect, "'a''b\\\\c\\0d\\ne'", "`x``y`"},
      {sqlite::kDialect, std::string("'a''b\\c\0d\ne'", 12), "`x``y`"},
      {std::nullopt, std::string("'a''b\\c\0d\ne'", 12), "\"x`y\""},
  };
  for (const auto& c : cases) {
    SqlStyle style = sql_style_for(c.dialect);
    EXPECT_EQ(sql_string_literal(style, hostile), c.literal);
    EXPECT_EQ(style.dialect.identifier("x`y"), c.name);
  }
  EXPECT_TRUE(is_binary_type("varbinary(16)"));
  EXPECT_TRUE(is_binary_type("BLOB"));
  EXPECT_FALSE(is_binary_type("TEXT"));
}

TEST(ExportWriters, SheetNamesRowsAndColumnPositions) {
  EXPECT_EQ(sanitize_sheet_name("a/b*c:d?e[f]g\\h"), "a_b_c_d_e_f_g_h");
  EXPECT_EQ(sanitize_sheet_name(std::string(40, 'x')), std::string(31, 'x'));
  EXPECT_EQ(sanitize_sheet_name("ééééééééééééééééééééééééééééééééé"), "ééééééééééééééééééééééééééééééé");

  std::vector<json::Value> seen;
  for_each_row({R"([{"a":"x,]}"},[1,[2]],null ,{"b":{"c":"\"]"}}])", 4},
               [&](const json::Value& v) { seen.push_back(v); });
  EXPECT_EQ(json::Value(seen), json::Value::parse(R"([{"a":"x,]}"},[1,[2]],null,{"b":{"c":"\"]"}}])"));
  EXPECT_THROW(for_each_row({"[1,", 1}, [](const json::Value&) {}), IoError);

  std::vector<std::string> cols{"a", "b"};
  EXPECT_EQ(column_indexes_by_name(std::vector<std::string>{"b", "a", "zzz", "b"}, cols),
            (std::vector<std::size_t>{1, 0, 1}));
  EXPECT_EQ(column_indexes_by_name(std::nullopt, cols), (std::vector<std::size_t>{0, 1}));
}

QueryResult part(std::vector<std::string> columns, std::vector<std::string> types, std::string rows,
                 std::size_t count) {
  QueryResult r;
  r.columns = std::move(columns);
  r.columnTypes = std::move(types);
  r.rows = {std::move(rows), count};
  return r;
}

TEST(ExportWriters, StreamedBatchesMakeOneFileWithOneHeader) {
  test::TempDir dir;
  const std::vector<std::string> cols{"a", "b,c", "a"};
  const std::vector<std::string> types{"INTEGER", "TEXT", "INTEGER"};
  struct Case {
    std::vector<QueryResult> batches;
    std::string csv;
  } cases[] = {
      {{}, "\"\"\n"},  // no result at all: one empty record
      {{part(cols, types, "[]", 0)}, "a,\"b,c\",a\n"},
      {{part(cols, types, R"([{"a":1,"b,c":"x\"y"},{"b,c":null,"a":2.5}])", 2),
        part(cols, types, R"([{"a":true,"b,c":"\u00e9\n"}, {}, [1]])", 3)},
       "a,\"b,c\",a\n1,\"x\"\"y\",1\n2.5,,2.5\ntrue,\"é\n\",true\n,,\n"},  // [1] is no row
  };
  for (const auto& c : cases) {
    auto path = (dir / "out.csv").string();
    CsvExportSink sink(path, std::nullopt);
    for (const auto& b : c.batches) sink.json_rows(b);
    sink.commit();
    EXPECT_EQ(test::read_text_file(path), c.csv);
  }
  // Members are found by name whatever their order or escapes.
  auto path = (dir / "picked.csv").string();
  CsvExportSink picked(path, std::vector<std::string>{"b,c"});
  picked.json_rows(part(cols, types, R"([{"a":1,"b\u002cc":"by escape"}])", 1));
  picked.commit();
  EXPECT_EQ(test::read_text_file(path), "\"b,c\"\nby escape\n");

  CsvExportSink broken((dir / "broken.csv").string(), std::nullopt);
  for (const char* text : {"[{\"a\":1}", "{\"a\":1}", "[{\"a\" 1}]", "[{\"a\":\"x]"}) {
    EXPECT_THROW(broken.json_rows(part(cols, types, text, 1)), IoError) << text;
  }
}

TEST(ExportWriters, SqlDumpRowsFollowTheConnectionsDialect) {
  test::TempDir dir;
  QueryResult r = part({"i d", "on", "b", "j"}, {"INTEGER", "BOOLEAN", "BYTEA", "JSON"},
                       R"([{"i d":1,"on":true,"b":"0x00ff","j":{"k":"it's"}},{"i d":2,"on":false,"b":null}])", 2);
  struct Case {
    db::Dialect dialect;
    std::string dump;
  } cases[] = {
      {postgres::kDialect,
       "INSERT INTO \"t\" (\"i d\", \"on\", \"b\", \"j\") VALUES (1, TRUE, '\\x00ff'::bytea, '{\"k\":\"it''s\"}');\n"
       "INSERT INTO \"t\" (\"i d\", \"on\", \"b\") VALUES (2, FALSE, NULL);\n"},
      {sqlserver::kDialect,
       "INSERT INTO [t] ([i d], [on], [b], [j]) VALUES (1, 1, 0x00ff, N'{\"k\":\"it''s\"}');\n"
       "INSERT INTO [t] ([i d], [on], [b]) VALUES (2, 0, NULL);\n"},
      // A JSON column holds texts: the script says they are UTF-8.
      {mysql::kDialect, std::string(mysql::kDialect.script_settings) +
                            "INSERT INTO `t` (`i d`, `on`, `b`, `j`) VALUES (1, 1, 0x00ff, '{\"k\":\"it''s\"}');\n"
                            "INSERT INTO `t` (`i d`, `on`, `b`) VALUES (2, 0, NULL);\n" +
                            std::string(mysql::kDialect.script_settings_undo)},
  };
  for (const auto& c : cases) {
    auto path = (dir / "dump.sql").string();
    SqlStyle style{c.dialect};
    write_sql_export(r, style, c.dialect.identifier("t"), path);
    EXPECT_EQ(test::read_text_file(path), c.dump);
  }
}

// A driver that tells each value's kind (SQLite's storage classes) has it
// written in that kind, whatever the kind of the cell or its column's type;
// a value of no told kind is written by its cell and its column's type.
TEST(ExportWriters, SqlDumpWritesEachValueInTheKindTheDriverTold) {
  using K = db::ValueKind;
  using C = db::Cell;
  test::TempDir dir;
  const std::string nul("a\0b", 3);
  struct Case {
    db::Cell cell;
    std::string type;
    std::string literal;
  } cases[] = {
      {test::typed_cell(C::Text, "5", K::Integer), "BLOB", "5"},
      {test::typed_cell(C::Boolean, "true", K::Integer), "BLOB", "1"},
      {test::typed_cell(C::Number, "1e+15", K::Real), "BLOB", "1e+15"},
      {test::typed_cell(C::Number, "1000000000000000", K::Real), "BLOB", "1000000000000000.0"},
      {test::typed_cell(C::Text, "-0", K::Real), "BLOB", "-0.0"},
      // Digits SQLite reads as a neighbouring double: the exact expression.
      {test::typed_cell(C::Number, "0.891931660095237", K::Real), "REAL",
       "(CAST(8033806184089715 AS REAL) / 9007199254740992)"},
      {test::typed_cell(C::Number, "0.8919316600952371", K::Real), "REAL", "0.8919316600952371"},
      {test::typed_cell(C::Text, "Infinity", K::Real), "BLOB", "9e999"},
      {test::typed_cell(C::Text, "-Infinity", K::Real), "BLOB", "-9e999"},
      {test::typed_cell(C::Bytes, std::string_view("\x00\xff", 2), K::Bytes), "TEXT", "X'00ff'"},
      {test::typed_cell(C::Text, "0x00ff", K::Text), "BLOB", "'0x00ff'"},
      {test::typed_cell(C::Bytes,
                        "\xff"
                        "a",
                        K::TextHex),
       "BLOB", "CAST(X'ff61' AS TEXT)"},
      {test::typed_cell(C::Text, nul, K::Text), "BLOB", "CAST(X'610062' AS TEXT)"},
      {test::typed_cell(C::Text, nul), "BLOB", "CAST(X'610062' AS TEXT)"},
      {test::typed_cell(C::Null, "", K::Null), "BLOB", "NULL"},
      // No kind told: bytes by the column's type, a "0x…" text in a binary
      // column as its bytes.
      {test::typed_cell(C::Bytes, std::string_view("\x00\xff", 2)), "BLOB", "X'00ff'"},
      {test::typed_cell(C::Bytes, std::string_view("\x00\xff", 2)), "TEXT", "'0x00ff'"},
      {test::typed_cell(C::Text, "0x00ff"), "BLOB", "X'00ff'"},
      {test::typed_cell(C::Text, "0x00ff"), "TEXT", "'0x00ff'"},
      {test::typed_cell(C::Document, R"({"k":"it's"})"), "TEXT", R"('{"k":"it''s"}')"},
  };
  for (const auto& c : cases) {
    auto path = (dir / "dump.sql").string();
    SqlExportSink sink(path, {sqlite::kDialect}, "`t`");
    sink.columns({"v"}, {c.type});
    sink.row(db::CellRow{std::span(&c.cell, 1), {}});
    sink.commit();
    EXPECT_EQ(test::read_text_file(path), "INSERT INTO `t` (`v`) VALUES (" + c.literal + ");\n") << c.literal;
  }
}

// A text holding NUL restores whole with the script clients, which end a
// literal (sqlite3) or the whole batch (FreeTDS's tsql) at a raw NUL byte;
// on SQL Server a long one is joined as nvarchar(max), which is not cut; on
// SQLite so does a text holding CR LF, whose CR sqlite3 drops. A
// dump in standard SQL (MongoDB's) writes it as a Unicode escape literal.
TEST(ExportWriters, SqlDumpWritesATextsNulSoTheScriptClientReadsOn) {
  test::TempDir dir;
  const std::string x4000(4000, 'x');
  struct Case {
    db::Dialect dialect;
    std::string cell;
    std::string literal;
  } cases[] = {
      {sqlserver::kDialect, R"("a\u0000b")", "N'a' + NCHAR(0) + N'b'"},
      {sqlserver::kDialect, R"("\u0000it's\u0000\u0000")",
       "N'' + NCHAR(0) + N'it''s' + NCHAR(0) + N'' + NCHAR(0) + N''"},
      {sqlserver::kDialect, R"("no nul")", "N'no nul'"},
      {sqlserver::kDialect, "\"" + x4000 + "\"", "N'" + x4000 + "'"},
      {sqlserver::kDialect, "\"" + x4000 + R"(\u0000")", "CAST(N'" + x4000 + "' AS nvarchar(max)) + NCHAR(0) + N''"},
      {sqlserver::kDialect, R"("\u0000)" + x4000 + "\"", "CAST(N'' AS nvarchar(max)) + NCHAR(0) + N'" + x4000 + "'"},
      {sqlite::kDialect, R"("a\u0000b")", "CAST(X'610062' AS TEXT)"},
      // sqlite3 drops the CR of a CR LF in a script, a lone CR it keeps.
      {sqlite::kDialect, R"("a\r\nb")", "CAST(X'610d0a62' AS TEXT)"},
      {sqlite::kDialect, "\"a\\rb\\n\"", "'a\rb\n'"},
      {db::kStandardDialect, R"("a\u0000b")", R"(U&'a\0000b')"},
      {db::kStandardDialect, R"("\u0000it's \\ \u0000")", R"(U&'\0000it''s \\ \0000')"},
      {db::kStandardDialect, R"("it's \\ no nul")", R"('it''s \ no nul')"},
  };
  // The grid's answer, and the typed cells a streamed read hands on.
  for (bool typed : {false, true}) {
    for (const auto& c : cases) {
      auto path = (dir / "dump.sql").string();
      SqlExportSink sink(path, {c.dialect}, "t");
      if (typed) {
        sink.columns({"v"}, {"NVARCHAR"});
        const std::string text = nlohmann::json::parse(c.cell).get<std::string>();
        const db::Cell cell = test::typed_cell(db::Cell::Text, text);
        sink.row(db::CellRow{std::span(&cell, 1), {}});
      } else {
        sink.json_rows(part({"v"}, {"NVARCHAR"}, "[{\"v\":" + c.cell + "}]", 1));
      }
      sink.commit();
      EXPECT_EQ(test::read_text_file(path),
                "INSERT INTO t (" + c.dialect.identifier("v") + ") VALUES (" + c.literal + ");\n")
          << typed << " " << c.literal.substr(0, 60);
    }
  }
}

// A negative zero restores only as a text its column reads (PostgreSQL
// reads -0 as the integer 0); a spatial value, read as its bytes, goes
// back as those bytes.
TEST(ExportWriters, SqlDumpKeepsANegativeZeroAndASpatialValuesBytes) {
  test::TempDir dir;
  auto path = (dir / "dump.sql").string();
  const std::string zeros =
      "INSERT INTO \"t\" (\"v\") VALUES ('-0');\nINSERT INTO \"t\" (\"v\") VALUES ('-0');\n"
      "INSERT INTO \"t\" (\"v\") VALUES ('-0');\nINSERT INTO \"t\" (\"v\") VALUES (0);\n"
      "INSERT INTO \"t\" (\"v\") VALUES (-0.5);\nINSERT INTO \"t\" (\"v\") VALUES (-10);\n";
  const std::vector<unsigned char> wkb{0, 0, 0, 0, 1, 1, 0};
  const std::string spatial = "INSERT INTO `t` (`g`) VALUES (" + mysql::kDialect.bytes_literal(wkb) + ");\n";
  // The grid's answer, and the typed cells a streamed read hands on.
  for (bool typed : {false, true}) {
    SqlExportSink pg(path, {postgres::kDialect}, "\"t\"");
    if (typed) {
      pg.columns({"v"}, {"FLOAT8"});
      for (const char* v : {"-0", "-0.0", "-0e3", "0", "-0.5", "-10"}) {
        const db::Cell cell = test::typed_cell(db::Cell::Number, v);
        pg.row(db::CellRow{std::span(&cell, 1), {}});
      }
    } else {
      pg.json_rows(part({"v"}, {"FLOAT8"}, R"([{"v":-0},{"v":-0.0},{"v":-0e3},{"v":0},{"v":-0.5},{"v":-10}])", 6));
    }
    pg.commit();
    EXPECT_EQ(test::read_text_file(path), zeros) << typed;
    SqlExportSink my(path, {mysql::kDialect}, "`t`");
    if (typed) {
      my.columns({"g"}, {"GEOMETRY"});
      const db::Cell cell =
          test::typed_cell(db::Cell::Bytes, std::string_view(reinterpret_cast<const char*>(wkb.data()), wkb.size()));
      my.row(db::CellRow{std::span(&cell, 1), {}});
    } else {
      my.json_rows(part({"g"}, {"GEOMETRY"}, R"([{"g":"0x00000000010100"}])", 1));
    }
    my.commit();
    EXPECT_EQ(test::read_text_file(path), spatial) << typed;
  }
}

// What the server computes is left to it, an identity that takes values
// only when told keeps its numbers, and a TIMESTAMP goes back without the
// offset its cell shows, in the zone the script's settings name.
TEST(ExportWriters, SqlDumpLeavesComputedColumnsOutAndSetsWhatItsValuesNeed) {
  test::TempDir dir;
  auto path = (dir / "dump.sql").string();
  SqlTableFacts facts{{"g"}, true};
  SqlExportSink pg(path, {postgres::kDialect}, "\"t\"", facts);
  pg.json_rows(part({"id", "g"}, {"INT8", "TEXT"}, R"([{"id":41,"g":"g41"}])", 1));
  pg.commit();
  EXPECT_EQ(test::read_text_file(path), "INSERT INTO \"t\" (\"id\") OVERRIDING SYSTEM VALUE VALUES (41);\n");

  SqlExportSink my(path, {mysql::kDialect}, "`t`", SqlTableFacts{{"g"}, false});
  my.json_rows(part({"ts", "g", "e"}, {"TIMESTAMP", "BIGINT", "ENUM"},
                    R"([{"ts":"2025-01-02 03:04:05.678901+00:00","g":2,"e":""}])", 1));
  my.commit();
  EXPECT_EQ(test::read_text_file(path), std::string(mysql::kDialect.script_settings) +
                                            "INSERT INTO `t` (`ts`, `e`) VALUES ('2025-01-02 03:04:05.678901', '');\n" +
                                            std::string(mysql::kDialect.script_settings_undo));

  SqlExportSink none(path, {mysql::kDialect}, "`t`");
  none.json_rows(part({"ts"}, {"TIMESTAMP"}, "[]", 0));
  none.commit();
  EXPECT_EQ(test::read_text_file(path), "");

  // The texts are UTF-8 whatever character set the replaying client has.
  SqlExportSink text(path, {mysql::kDialect}, "`t`");
  text.json_rows(part({"s"}, {"VARCHAR"}, R"([{"s":"\ud83d\ude00"}])", 1));
  text.commit();
  EXPECT_EQ(test::read_text_file(path), std::string(mysql::kDialect.script_settings) +
                                            "INSERT INTO `t` (`s`) VALUES ('\xF0\x9F\x98\x80');\n" +
                                            std::string(mysql::kDialect.script_settings_undo));
  EXPECT_NE(std::string_view(mysql::kDialect.script_settings).find("SET NAMES utf8mb4;"), std::string_view::npos);
}

TEST(OutputFile, TheTargetIsReplacedOnlyWhenTheFileIsComplete) {
  test::TempDir dir;
  auto target = dir / "out.csv";
  test::write_text_file(target, "old");
  {
    OutputFile out(target.string());
    out.write("new, half written");
  }  // dropped without commit: an export that failed midway
  EXPECT_EQ(test::read_text_file(target), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  {
    OutputFile out(target.string());
    out.write("new");
    out.commit();
  }
  EXPECT_EQ(test::read_text_file(target), "new");
  EXPECT_THROW(OutputFile(dir.path().string()), IoError);
  EXPECT_THROW(OutputFile((dir / "missing" / "x").string()), IoError);
}

// The target is replaced only as writing it in place would change it: a
// link's file is written (the link stays), a file that may not be written
// fails with the system's text and stays, and a written file keeps its
// permission bits.
TEST(OutputFile, ALinkIsWrittenThroughAndAReadOnlyFileIsRefused) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  auto real = dir / "real.csv";
  auto link = dir / "link.csv";
  test::write_text_file(real, "old");
  fs::create_symlink(real, link);
  ::chmod(real.c_str(), 0640);
  {
    OutputFile out(link.string());
    out.write("new");
    out.commit();
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::read_text_file(real), "new");
  EXPECT_EQ(test::mode_of(real), 0640u);

  auto locked = dir / "locked.csv";
  test::write_text_file(locked, "kept");
  ::chmod(locked.c_str(), 0444);
  std::string answer = test::run_as_other_user([&] {
    try {
      OutputFile out(locked.string());
      out.write("new");
      out.commit();
      return std::string("written");
    } catch (const IoError& e) {
      return e.message();
    }
  });
  EXPECT_EQ(answer, "Cannot write " + locked.string() + ": Permission denied");
  EXPECT_EQ(test::read_text_file(locked), "kept");
  EXPECT_EQ(test::mode_of(locked), 0444u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 3);
}

}  // namespace
}  // namespace tw::io
