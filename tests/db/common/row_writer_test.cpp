// The shared row writer: the JSON of rows, one rule for repeated and for
// malformed column names, the same text in `columns` and in the row keys.
#include <gtest/gtest.h>

#include "db/common/row_writer.hpp"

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
  EXPECT_EQ(q.rows.text, R"([{"a":0,"b":1},{"a":10,"b":11}])");
  EXPECT_EQ(q.rows.count, 2u);
  EXPECT_EQ(q.columnTypes, (std::vector<std::string>{"INT", "INT"}));
  QueryResult none = write({"a"}, 0);
  EXPECT_EQ(none.rows.text, "[]");
  EXPECT_EQ(none.columns, (std::vector<std::string>{"a"}));
}

TEST(RowWriterTest, ColumnNamesFollowOneRule) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> columns;
    const char* rows;
  };
  const std::vector<Case> cases = {
      // A repeated name: one key at the first place, the last value.
      {{"x", "y", "x"}, {"x", "y", "x"}, R"([{"x":2,"y":1}])"},
      // Bytes that are no UTF-8: replaced alike in columns and keys.
      {{"ok", "bad\xff"}, {"ok", "bad\xEF\xBF\xBD"}, "[{\"ok\":0,\"bad\xEF\xBF\xBD\":1}]"},
      // Two malformed names that read the same once replaced are one key.
      {{"n\xfe", "n\xff"}, {"n\xEF\xBF\xBD", "n\xEF\xBF\xBD"}, "[{\"n\xEF\xBF\xBD\":1}]"},
      // Quotes and control characters in a name are escaped in the key.
      {{"a\"b\n"}, {"a\"b\n"}, R"([{"a\"b\n":0}])"},
  };
  for (const auto& c : cases) {
    QueryResult q = write(c.names, 1);
    EXPECT_EQ(q.columns, c.columns);
    EXPECT_EQ(q.rows.text, c.rows);
  }
}

}  // namespace
}  // namespace tw::test
