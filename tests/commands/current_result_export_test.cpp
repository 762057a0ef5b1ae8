// The export of the result the grid shows ("current"): the page hands back
// the rows' text as the answer gave it and the cells' kinds, so what is
// written is what the grid was answered, digit for digit and kind for kind,
// the same file as an export of the table itself; and what does not fit is
// refused without touching the stash.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>

#include "commands/query_answer.hpp"
#include "io/io_commands_fixture.hpp"

namespace tw::test {
namespace {

// One awkward value per row, each in the column that makes it awkward.
constexpr const char* kAwkward = R"(
  CREATE TABLE t (id INTEGER PRIMARY KEY, u, b BLOB, r REAL, tx TEXT);
  INSERT INTO t (id, u) VALUES (1, -0.0), (2, 1.0e15), (3, 9007199254740993), (4, -9223372036854775808),
    (5, 9223372036854775807), (6, 'Infinity'), (7, X''), (8, 1.5e300);
  INSERT INTO t (id, b) VALUES (9, X'00ff'), (10, '0x00ff'), (11, 42), (12, 2.5);
  INSERT INTO t (id, r) VALUES (13, 9e999), (14, -3.0);
  INSERT INTO t (id, tx) VALUES (15, 'a' || char(0) || 'b'), (16, CAST(X'ff61' AS TEXT)), (17, X'6869');
)";

// Every cell as the engine holds it: storage class, SQL literal and bytes.
constexpr const char* kNative =
    "SELECT id, typeof(u) || ':' || quote(u) || ':' || hex(u) AS u, typeof(b) || ':' || quote(b) || ':' || hex(b) AS b,"
    " typeof(r) || ':' || quote(r) AS r, typeof(tx) || ':' || hex(tx) AS tx FROM t ORDER BY id";

json::Value export_config(const std::string& source, const std::string& format, const std::string& out) {
  return {{"connectionId", "c1"},
          {"sourceType", source},
          {"sourceName", "t"},
          {"outputFormat", format},
          {"outputPath", out}};
}

// A workbook cell with the sign of a zero shown.
std::string described(const io::Cell& c) {
  if (c.kind != io::Cell::Real) return std::to_string(c.kind) + ":" + io::cell_text(c);
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, c.real).ptr;
  return "real:" + std::string(buf, end);
}

std::vector<std::string> workbook_cells(const std::string& path) {
  auto wb = io::open_workbook(path, "xlsx");
  std::vector<std::string> out;
  wb->read_rows("Sheet1", [&](std::vector<io::Cell>& row) {
    for (const auto& c : row) out.push_back(described(c));
    return true;
  });
  return out;
}

class CurrentResultExport : public IoCommandsTest {
 protected:
  // Stashes the answer of `query` as the page does: the record with its
  // rows left out, and the rows' text as it arrived beside it.
  Answer stash_answer(const std::string& query) {
    QueryResult r = db->driver("c1")->execute_query(query, std::string("t"), std::nullopt, std::nullopt, OpContext{});
    const std::string rows_text = r.rows.joined();
    json::Value data = json::parse(write_query_answer(std::move(r)).joined());
    data["rows"] = json::Value::array();
    return call("set_export_data", {{"data", data}, {"rowsText", rows_text}});
  }

  // Exports the source to `format` and answers the file's path.
  std::string export_to(const std::string& source, const std::string& format, const std::string& stash_id = "") {
    std::string out = (dir / (source + "." + format)).string();
    json::Value args = {{"config", export_config(source, format, out)}};
    if (!stash_id.empty()) args["stashId"] = stash_id;
    Answer a = call("perform_export", args, "export");
    EXPECT_TRUE(a.ok) << a.text;
    return out;
  }
};

TEST_F(CurrentResultExport, TheShownResultIsWrittenAsTheTableWouldBe) {
  open_sqlite("c1", kAwkward);
  Answer stashed = stash_answer("SELECT * FROM t ORDER BY id");
  ASSERT_TRUE(stashed.ok) << stashed.text;
  const std::string id = json::parse(stashed.text).get<std::string>();

  // Byte for byte the files an export of the table writes: every digit,
  // sign and kind as the driver read them.
  EXPECT_EQ(read_text_file(export_to("current", "csv", id)), read_text_file(export_to("table", "csv")));
  const std::string dump = read_text_file(export_to("current", "sql", id));
  EXPECT_EQ(dump, read_text_file(export_to("table", "sql")));
  EXPECT_EQ(workbook_cells(export_to("current", "excel", id)), workbook_cells(export_to("table", "excel")));

  const std::string csv = read_text_file(dir / "current.csv");
  for (const char* cell : {"\n1,-0.0,", "\n2,1000000000000000.0,", "\n3,9007199254740993,", "\n4,-9223372036854775808,",
                           "\n5,9223372036854775807,"}) {
    EXPECT_NE(csv.find(cell), std::string::npos) << cell << " in\n" << csv;
  }

  // The dump restores every value in its own storage class.
  const json::Value before = rows("c1", kNative);
  open_sqlite("c2", std::string(kAwkward) + "DELETE FROM t;" + dump);
  EXPECT_EQ(rows("c2", kNative), before) << dump;
}

// A cell whose kind the page no longer knows (edited since the answer) is
// written by its JSON, as a result without kinds is.
TEST_F(CurrentResultExport, ACellOfUnknownKindIsWrittenByItsJson) {
  open_sqlite("c1");
  auto data = json::parse(R"({"columns":["b"],"columnTypes":["BLOB"],"rows":[],"affectedRows":0,
                              "executionTimeMs":0,"primaryKeys":[],"valueKinds":["T?I"]})");
  Answer a = call("set_export_data", {{"data", data}, {"rowsText", R"([{"b":"0x00"},{"b":"0x01"},{"b":"7"}])"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(read_text_file(export_to("current", "sql")),
            "INSERT INTO `t` (`b`) VALUES ('0x00');\nINSERT INTO `t` (`b`) VALUES (X'01');\n"
            "INSERT INTO `t` (`b`) VALUES (7);\n");
}

// Rows whose text is no JSON array, or a number token that is no number,
// and kinds that do not fit the rows are refused; the stash keeps what it
// held.
TEST_F(CurrentResultExport, RowsOrKindsThatDoNotFitAreRefusedAndTheStashIsKept) {
  open_sqlite("c1");
  auto data = json::parse(R"({"columns":["a"],"columnTypes":[],"rows":[{"a":1}],"affectedRows":0,
                              "executionTimeMs":0,"primaryKeys":[]})");
  ASSERT_TRUE(call("set_export_data", {{"data", data}}).ok);
  const std::string kept = read_text_file(export_to("current", "csv"));
  EXPECT_EQ(kept, "a\n1\n");

  struct Refusal {
    const char* rows_text;  // null: the rows of `data`
    const char* kinds;      // null: none
    const char* error;
  };
  const Refusal cases[] = {
      {R"([{"a":1);DROP TABLE t;--}])", nullptr, "The rows of the result are not a JSON array: "},
      {R"({"a":1})", nullptr, "The rows of the result are not a JSON array: invalid type: map"},
      {R"([{"a":1}] x)", nullptr, "The rows of the result are not a JSON array: trailing characters"},
      {R"([{"a":"1]")", nullptr, "The rows of the result are not a JSON array: EOF while parsing"},
      {nullptr, R"(["I","T"])", "The value kinds of the result do not fit its rows: 2 columns of kinds for 1 columns"},
      {R"([{"a":1},{"a":2},{"a":3}])", R"(["IT"])",
       "The value kinds of the result do not fit its rows: column 1 has 2 kinds for 3 rows"},
      {nullptr, R"(["x"])",
       "The value kinds of the result do not fit its rows: column 1 has a kind that is none of N, I, R, T, H, B and ?"},
  };
  for (const auto& c : cases) {
    json::Value d = data;
    if (c.kinds) d["valueKinds"] = json::parse(c.kinds);
    json::Value args = {{"data", d}};
    if (c.rows_text) args["rowsText"] = c.rows_text;
    Answer a = call("set_export_data", args);
    EXPECT_FALSE(a.ok) << (c.rows_text ? c.rows_text : c.kinds);
    EXPECT_EQ(a.text.substr(0, std::string(c.error).size()), c.error) << a.text;
    EXPECT_EQ(read_text_file(export_to("current", "csv")), kept) << a.text;
  }
}

}  // namespace
}  // namespace tw::test
