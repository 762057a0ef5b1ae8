// The shared row writer: the JSON of rows, one rule for repeated and for
// malformed column names, the same text in `columns` and in the row keys.
#include <gtest/gtest.h>

#include "db/common/row_writer.hpp"
#include "json/json.hpp"
#include "support/row_log.hpp"

namespace tw::test {
namespace {

// Writes rows whose cell i of row r is the number 10 * r + i.
QueryResult write(const std::vector<std::string>& names, int rows) {
  db::RowWriter w(names, std::vector<std::string>(names.size(), "INT"));
  for (int r = 0; r < rows; ++r) {
    w.add_row([&](std::string& out, std::size_t c) { out += std::to_string(10 * r + static_cast<int>(c)); });
  }
  QueryResult q;
  w.finish(q);
  return q;
}

TEST(RowWriterTest, WritesOneObjectPerRowAndTheTypes) {
  QueryResult q = write({"a", "b"}, 2);
  EXPECT_EQ(q.rows.joined(), R"([{"a":0,"b":1},{"a":10,"b":11}])");
  EXPECT_EQ(q.rows.count, 2u);
  EXPECT_EQ(q.columnTypes, (std::vector<std::string>{"INT", "INT"}));
  QueryResult none = write({"a"}, 0);
  EXPECT_EQ(none.rows.joined(), "[]");
  EXPECT_EQ(none.columns, (std::vector<std::string>{"a"}));
}

TEST(RowWriterTest, ColumnNamesFollowOneRule) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> columns;
    const char* rows;
  };
  const std::vector<Case> cases = {
      // A repeated name: numbered, each column with its own value.
      {{"x", "y", "x"}, {"x", "y", "x (2)"}, R"j([{"x":0,"y":1,"x (2)":2}])j"},
      {{"a", "a", "a"}, {"a", "a (2)", "a (3)"}, R"j([{"a":0,"a (2)":1,"a (3)":2}])j"},
      // A number no column is called: "a (2)" is a later column's own name.
      {{"a", "a", "a (2)"}, {"a", "a (3)", "a (2)"}, R"j([{"a":0,"a (3)":1,"a (2)":2}])j"},
      // Unnamed columns (expressions on some servers).
      {{"", ""}, {"", "(2)"}, R"j([{"":0,"(2)":1}])j"},
      // Bytes that are no UTF-8: replaced alike in columns and keys.
      {{"ok", "bad\xff"}, {"ok", "bad\xEF\xBF\xBD"}, "[{\"ok\":0,\"bad\xEF\xBF\xBD\":1}]"},
      // Two malformed names that read the same once replaced are numbered too.
      {{"n\xfe", "n\xff"}, {"n\xEF\xBF\xBD", "n\xEF\xBF\xBD (2)"}, "[{\"n\xEF\xBF\xBD\":0,\"n\xEF\xBF\xBD (2)\":1}]"},
      // Quotes and control characters in a name are escaped in the key.
      {{"a\"b\n"}, {"a\"b\n"}, R"([{"a\"b\n":0}])"},
  };
  for (const auto& c : cases) {
    QueryResult q = write(c.names, 1);
    EXPECT_EQ(q.columns, c.columns);
    EXPECT_EQ(q.rows.joined(), c.rows);
  }
}

// A writer with a sink hands on each row as it comes, as typed cells whose
// JSON is the row the writer without one keeps, and keeps none itself; the
// columns come once, also when no row does.
TEST(RowWriterTest, AWriterWithASinkHandsOnEachRowAsCellsAndKeepsNone) {
  auto put = [](auto& out, std::size_t r, std::size_t col) {
    if (col == 1 && r % 2) {
      db::put_text(out, "odd, \"quoted\"");
    } else {
      db::put_i64(out, static_cast<std::int64_t>(10 * r + col));
    }
  };
  for (std::size_t rows : {0u, 1u, 5000u}) {
    RowLog log;
    db::RowWriter w({"a", "a"}, {"INT", "INT"}, &log);
    db::RowWriter kept({"a", "a"}, {"INT", "INT"});
    for (std::size_t r = 0; r < rows; ++r) {
      w.add_row([&](auto& out, std::size_t col) { put(out, r, col); });
      kept.add_row([&](auto& out, std::size_t col) { put(out, r, col); });
      EXPECT_EQ(log.rows, r + 1) << "handed on as it came";
    }
    QueryResult q, whole;
    w.finish(q);
    kept.finish(whole);
    EXPECT_EQ(log.columns_given, 1u) << rows;
    EXPECT_EQ(log.names, (std::vector<std::string>{"a", "a (2)"}));
    EXPECT_EQ(log.types, (std::vector<std::string>{"INT", "INT"}));
    EXPECT_EQ(log.json(), whole.rows.joined()) << rows;
    EXPECT_EQ(q.rows.joined(), "[]");
    EXPECT_EQ(q.columns, log.names);
  }
  // A sink that fails stops the writing with its error.
  RowLog failing;
  failing.on_row = [](std::size_t n) {
    if (n == 3) throw std::runtime_error("disk full");
  };
  db::RowWriter w({"a"}, {"INT"}, &failing);
  EXPECT_THROW(
      {
        for (int r = 0; r < 10; ++r) w.add_row([](auto& out, std::size_t) { db::put_number(out, "1"); });
      },
      std::runtime_error);
  EXPECT_EQ(failing.rows, 3u);
}

}  // namespace
}  // namespace tw::test
