// The query commands through the real tarnwick-invoke line protocol: a
// query started in the background is cancelled by a later cancel_query
// line, and the connection answers the next statement; a large answer,
// whose head travels as a piece of its own, arrives as one whole line.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "db/sqlite/sqlite_fixture.hpp"
#include "json/json.hpp"
#include "support/test_support.hpp"

using tw::json::Value;

namespace {

// The whole conversation is written to the process up front, so the order of the input lines sets
// the scenario: a long count starts in the background, a foreground statement passes the time, and
// two cancels and a new query follow. Answers are then looked up by request id, because the
// background one need not arrive in the order it was asked.
TEST(InvokeQueries, BackgroundQueryIsCancelledByALaterLine) {
  tw::test::TempDir root;
  auto file = root / "data.db";
  tw::test::run_sql_on_file(file, "CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1), (2), (3);");

  // For SQLite the host field carries the path of the database file, while port and user stay
  // empty. Later lines reach the connection through its id "c".
  Value config = {{"id", "c"}, {"name", "c"}, {"dbType", "sqlite"}, {"host", file.string()}, {"port", 0}, {"user", ""}};
  auto line = [](const std::string& id, const std::string& cmd, Value args, bool background = false) {
    Value v = {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
    if (background) v["background"] = true;
    return tw::json::write_compact(v) + "\n";
  };
  std::string input;
  input += line("save", "save_connection", {{"config", config}});
  input += line("connect", "connect", {{"config", config}});
  // Counting to two billion runs far longer than the lines after it, so this query is expected to
  // end by the cancel and not by finishing.
  input += line("long", "execute_query",
                {{"id", "c"},
                 {"query",
                  "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) "
                  "SELECT count(*) AS n FROM c"},
                 {"execId", "tab-1"}},
                /*background=*/true);
  // A statement of about half a second on another pooled connection gives
  // the background run time to register before the cancel line is read.
  input += line("pause", "execute_query",
                {{"id", "c"},
                 {"query",
                  "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000) "
                  "SELECT count(*) AS n FROM c"}});
  // A cancel names the execId of the query, "tab-1", and not its request id, "long".
  input += line("cancel", "cancel_query", {{"execId", "tab-1"}});
  // By now nothing runs under "tab-1", so the same cancel must answer false where the first
  // answered true.
  input += line("again", "cancel_query", {{"execId", "tab-1"}});
  // Reusing both the connection and the execId shows that the cancelled run leaves neither of them
  // blocked.
  input += line("next", "execute_query", {{"id", "c"}, {"query", "SELECT sum(x) AS s FROM t"}, {"execId", "tab-1"}});

  auto r = tw::test::run_process({TARNWICK_INVOKE_PATH}, input,
                                 {{"XDG_CONFIG_HOME", root.path().string()}, {"TARNWICK_SECRET_BACKEND", "file"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  std::map<std::string, Value> answers;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) {
    Value v = Value::parse(l);
    // Output without a string id is passed over, and a repeated id would overwrite its earlier
    // answer.
    if (v.contains("id") && v["id"].is_string()) answers[v["id"].get<std::string>()] = v;
  }
  ASSERT_EQ(answers.size(), 7u) << r.out;
  EXPECT_EQ(answers["save"]["ok"], nullptr);
  EXPECT_EQ(answers["connect"]["ok"]["serverVersion"], "Local");
  EXPECT_EQ(answers["pause"]["ok"]["rows"][0]["n"], 3000000);
  EXPECT_EQ(answers["cancel"]["ok"], true) << r.out;
  EXPECT_EQ(answers["long"]["error"], "Query cancelled by user");
  EXPECT_EQ(answers["again"]["ok"], false);
  // The rows 1, 2 and 3 inserted at the start sum to 6.
  EXPECT_EQ(answers["next"]["ok"]["rows"][0]["s"], 6);
}

TEST(InvokeQueries, LargeAnswerIsOneWholeLine) {
  tw::test::TempDir root;
  auto file = root / "data.db";
  tw::test::run_sql_on_file(file, "CREATE TABLE t(x INTEGER);");
  Value config = {{"id", "c"}, {"name", "c"}, {"dbType", "sqlite"}, {"host", file.string()}, {"port", 0}, {"user", ""}};
  constexpr int kRows = 20000;  // about 700 KB of rows: past the size answered in pieces
  std::string input =
      tw::json::write_compact(Value{{"id", "connect"}, {"cmd", "connect"}, {"args", {{"config", config}}}});
  input += "\n";
  // The double quotes inside each text value must be escaped in the answer, so a piece joined
  // wrongly or escaped twice shows up when it is parsed.
  input += tw::json::write_compact(
      Value{{"id", "big"},
            {"cmd", "execute_query"},
            {"args",
             {{"id", "c"},
              {"query", "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " +
                            std::to_string(kRows) + ") SELECT n, 'row \"' || n || '\" of the answer' AS t FROM c"}}}});
  input += "\n";

  auto r = tw::test::run_process({TARNWICK_INVOKE_PATH}, input,
                                 {{"XDG_CONFIG_HOME", root.path().string()}, {"TARNWICK_SECRET_BACKEND", "file"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Matching raw text also pins the order of the keys at the head of the answer.
  const std::string start = R"({"id":"big","ok":{"columns":["n","t"],"columnTypes":[)";
  const std::size_t at = r.out.find(start);
  ASSERT_NE(at, std::string::npos) << r.out.substr(0, 400);
  // The cut ends at the first newline, so a line break between two pieces would leave a short line
  // that fails the size check or the parse.
  const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
  ASSERT_GT(line.size(), std::size_t{600000});
  Value v = Value::parse(line);
  const Value& rows = v["ok"]["rows"];
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(rows[0], (Value{{"n", 1}, {"t", "row \"1\" of the answer"}}));
  // The text spells out 20000, so it has to change together with kRows, as does the size floor
  // above.
  EXPECT_EQ(rows[kRows - 1], (Value{{"n", kRows}, {"t", "row \"20000\" of the answer"}}));
  EXPECT_EQ(v["ok"]["affectedRows"], 0);
  EXPECT_EQ(v["ok"]["tableName"], nullptr);
}

}  // namespace
