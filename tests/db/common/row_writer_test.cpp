// The shared row writer: the JSON of rows, one rule for repeated and for
// malformed column names, the same text in `columns` and in the row keys.
#include <gtest/gtest.h>

#include "db/common/row_writer.hpp"
#include "json/json.hpp"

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

// Keeps what each streamed batch held; throws on the batch `fail_at`.
class BatchLog : public db::RowSink {
 public:
  void batch(const QueryResult& part) override {
    texts.push_back(part.rows.joined());
    counts.push_back(part.rows.count);
    columns = part.columns;
    if (texts.size() == fail_at) throw std::runtime_error("disk full");
  }
  std::vector<std::string> texts;
  std::vector<std::size_t> counts;
  std::vector<std::string> columns;
  std::size_t fail_at = 0;
};

TEST(RowWriterTest, AWriterWithASinkHandsOnBatchesAndKeepsNoRows) {
  const std::size_t n = db::kStreamBatchRows;
  struct Case {
    std::size_t rows;
    std::vector<std::size_t> counts;
  } cases[] = {
      {0, {0}},  // the columns still come, once
      {1, {1}},
      {n, {n}},
      {2 * n + 5, {n, n, 5}},
  };
  for (const auto& c : cases) {
    BatchLog log;
    db::RowWriter w({"a", "b"}, {"INT", "INT"}, &log);
    for (std::size_t r = 0; r < c.rows; ++r) {
      w.add_row([&](std::string& out, std::size_t col) { out += std::to_string(10 * r + col); });
    }
    QueryResult q;
    w.finish(q);
    EXPECT_EQ(log.counts, c.counts) << c.rows;
    EXPECT_EQ(log.columns, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(q.rows.joined(), "[]");
    EXPECT_EQ(q.columns, (std::vector<std::string>{"a", "b"}));
    std::size_t seen = 0;
    for (const auto& t : log.texts) seen += json::parse(t).size();
    EXPECT_EQ(seen, c.rows);
    if (c.rows == 2 * n + 5) {
      EXPECT_EQ(log.texts[2], "[{\"a\":" + std::to_string(20 * n) + ",\"b\":" + std::to_string(20 * n + 1) +
                                  "},{\"a\":" + std::to_string(20 * n + 10) + ",\"b\":" + std::to_string(20 * n + 11) +
                                  "},{\"a\":" + std::to_string(20 * n + 20) + ",\"b\":" + std::to_string(20 * n + 21) +
                                  "},{\"a\":" + std::to_string(20 * n + 30) + ",\"b\":" + std::to_string(20 * n + 31) +
                                  "},{\"a\":" + std::to_string(20 * n + 40) + ",\"b\":" + std::to_string(20 * n + 41) +
                                  "}]");
    }
  }
  // A sink that fails stops the writing with its error.
  BatchLog failing;
  failing.fail_at = 1;
  db::RowWriter w({"a"}, {"INT"}, &failing);
  EXPECT_THROW(
      {
        for (std::size_t r = 0; r <= n; ++r) w.add_row([](std::string& out, std::size_t) { out += '1'; });
      },
      std::runtime_error);
  EXPECT_EQ(failing.counts, (std::vector<std::size_t>{n}));
}

}  // namespace
}  // namespace tw::test
