/*
 * Checks how a command name and its JSON arguments turn into an answer. A handler registered under
 * a name reads its arguments through a context, and what it returns or throws becomes the answer
 * that the tests inspect. The fixture's handlers mostly echo what they read, so a wrong conversion
 * shows up in the text, and some tests add handlers of their own. Two routes are used: `d.call`
 * hands the answer back directly, while `d.invoke` reports whether the name is known and delivers
 * the answer through a reply callback, which the tests await with a promise.
 */
#include "app/dispatcher.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using tw::json::Value;
using namespace std::chrono_literals;

namespace {

struct DispatcherTest : ::testing::Test {
  // Declared before `app` because members are initialised in declaration order and the initialiser
  // of `app` reads it.
  std::shared_ptr<tw::HeadlessShell> shell = std::make_shared<tw::HeadlessShell>();
  tw::App app{shell};
  tw::Dispatcher d;

  void SetUp() override {
    d.add("disconnect", [](tw::CommandContext& c) {
      auto id = c.arg<std::string>("id");
      return tw::json::quote("closed " + id);
    });
    d.add("execute_query", [](tw::CommandContext& c) {
      auto id = c.arg<std::string>("id");
      auto query = c.arg<std::string>("query");
      auto table = c.opt<std::string>("tableName");
      auto exec = c.opt<std::string>("execId");
      // Absent options are written as JSON null rather than left out. The expected text also
      // relies on the keys keeping this insertion order.
      Value v = {{"id", id},
                 {"query", query},
                 {"table", table ? Value(*table) : Value()},
                 {"exec", exec ? Value(*exec) : Value()}};
      return tw::json::write_compact(v);
    });
    d.add("update_row", [](tw::CommandContext& c) {
      // `object_arg` accepts only a map, so an empty array is refused, whereas `arg<Value>` takes
      // JSON null as well but still needs the key to be there.
      auto pks = c.object_arg("pks");
      auto value = c.arg<Value>("value");
      return tw::json::write_compact(Value::array({pks, value}));
    });
    d.add("save_snapshot", [](tw::CommandContext& c) {
      auto limit = c.opt<std::uint64_t>("limit");
      return limit ? std::to_string(*limit) : std::string("null");
    });
    // The return type is spelled out because a lambda that only throws would deduce void.
    d.add("fails", [](tw::CommandContext&) -> std::string { throw tw::CommandError("Not connected"); });
  }

  tw::Answer call(const std::string& name, Value args) { return d.call(app, name, std::move(args)); }
};

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  // Lookup is exact: "DISCONNECT" differs from a registered name only in case, and the empty name
  // is unknown too.
  for (const char* name : {"get_app_setting", "Get_App_Settings", "open_security", "DISCONNECT", ""}) {
    tw::Invocation inv;
    inv.command = name;
    bool replied = false;
    inv.reply = [&](tw::Answer) { replied = true; };
    // For an unknown name `invoke` answers false and leaves the reply uncalled; `call` has no such
    // return value and gives an error answer instead.
    EXPECT_FALSE(d.invoke(app, std::move(inv))) << name;
    EXPECT_FALSE(replied);
    auto a = call(name, Value::object());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, std::string("Command ") + name + " not found");
  }
}

TEST_F(DispatcherTest, ArgumentErrors) {
  // Each expected text has two layers: a prefix naming the argument and the command, then the
  // reason, which tells a missing key from a wrong type or an out-of-range value.
  struct Case {
    const char* cmd;
    Value args;
    std::string text;
  } cases[] = {
      {"disconnect", Value::object(),
       "invalid args `id` for command `disconnect`: command disconnect missing required key id"},
      {"disconnect",
       {{"id", 5}},
       "invalid args `id` for command `disconnect`: invalid type: integer `5`, expected a string"},
      {"disconnect",
       {{"id", nullptr}},
       "invalid args `id` for command `disconnect`: invalid type: null, expected a string"},
      // Only the exact camelCase key counts.
      {"execute_query",
       {{"Id", "a"}, {"query", "x"}},
       "invalid args `id` for command `execute_query`: command execute_query missing required key id"},
      {"execute_query",
       {{"id", "a"}, {"query", "x"}, {"tableName", true}},
       "invalid args `tableName` for command `execute_query`: invalid type: boolean `true`, expected a string"},
      {"update_row",
       {{"pks", Value::array()}, {"value", 1}},
       "invalid args `pks` for command `update_row`: invalid type: sequence, expected a map"},
      {"update_row",
       {{"pks", Value::object()}},
       "invalid args `value` for command `update_row`: command update_row missing required key value"},
      {"save_snapshot",
       {{"limit", -1}},
       "invalid args `limit` for command `save_snapshot`: invalid value: integer `-1`, expected u64"},
      {"save_snapshot",
       {{"limit", 2.5}},
       "invalid args `limit` for command `save_snapshot`: invalid type: floating point `2.5`, expected u64"},
  };
  for (auto& c : cases) {
    auto a = call(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.text;
    EXPECT_EQ(a.text, c.text);
  }
}

TEST_F(DispatcherTest, OptionalArgumentsAndJsonNull) {
  // `tableName` is missing and `execId` is null, yet both read as absent. The unknown key `extra`
  // is ignored rather than refused.
  auto a = call("execute_query", {{"id", "c1"}, {"query", "SELECT 1"}, {"execId", nullptr}, {"extra", 1}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"id":"c1","query":"SELECT 1","table":null,"exec":null})");

  // A required `Value` may be null as long as its key is present; leaving the key out is the error
  // case in ArgumentErrors.
  a = call("update_row", {{"pks", {{"id", 1}}}, {"value", nullptr}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"([{"id":1},null])");

  a = call("save_snapshot", Value::object());
  EXPECT_EQ(a.text, "null");
  // The largest 64-bit unsigned value must survive exactly. A detour through a double would round
  // it up to 18446744073709551616.
  a = call("save_snapshot", {{"limit", 18446744073709551615ULL}});
  EXPECT_EQ(a.text, "18446744073709551615");
}

TEST_F(DispatcherTest, BytesPayloadFailsEveryJsonArgument) {
  tw::Invocation inv;
  inv.command = "disconnect";
  inv.bytes_payload = true;
  std::promise<tw::Answer> p;
  inv.reply = [&](tw::Answer a) { p.set_value(std::move(a)); };
  // True only says the name was found; the bad payload is reported through the reply. Stopping
  // here on false matters, since the wait below would otherwise never end.
  ASSERT_TRUE(d.invoke(app, std::move(inv)));
  auto a = p.get_future().get();
  EXPECT_EQ(a.text,
            "invalid args `id` for command `disconnect`: command disconnect expected a value for key id but the "
            "IPC call used a bytes payload");
}

TEST_F(DispatcherTest, CommandErrorsAnswerTheirTextUnchanged) {
  auto a = call("fails", Value::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Not connected");
}

TEST_F(DispatcherTest, AnswerHeadAndRowsTravelAsTheirOwnPieces) {
  // A handler that puts a head and rows in front of its text, then fails
  // after it: an error answer never carries them.
  d.add("pieces", [](tw::CommandContext& c) {
    // The rows are built from two pieces so that the test can see whether they stay separate when
    // the answer is walked.
    tw::json::TextPieces rows = tw::json::TextPieces::literal("[1,");
    rows.append(tw::json::TextPieces(std::string("2]")));
    // Set before the possible throw, so the failing call proves that a head and rows already
    // handed over are discarded.
    c.answer_front("{\"rows\":", std::move(rows));
    if (c.opt<bool>("fail").value_or(false)) throw tw::CommandError("Not connected");
    return std::string("}");
  });
  tw::Invocation inv;
  inv.command = "pieces";
  std::promise<tw::Answer> p;
  inv.reply = [&](tw::Answer a) { p.set_value(std::move(a)); };
  ASSERT_TRUE(d.invoke(app, std::move(inv)));
  tw::Answer a = p.get_future().get();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.head, "{\"rows\":");
  EXPECT_EQ(a.rows, "[1,2]");
  EXPECT_EQ(a.text, "}");
  // The size covers all three parts: 8 bytes of head, 5 of rows and 1 of text.
  EXPECT_EQ(a.size(), 14u);
  std::vector<std::string> sent;
  a.for_each_piece([&](std::string_view p) { sent.emplace_back(p); });
  EXPECT_EQ(sent, (std::vector<std::string>{"{\"rows\":", "[1,", "2]", "}"}));
  // Joining works on the moved answer and takes its rows with it, hence the check that they are
  // empty afterwards.
  EXPECT_EQ(std::move(a).whole(), "{\"rows\":[1,2]}");
  EXPECT_TRUE(a.rows.empty());

  // `call` hands back one text.
  a = call("pieces", Value::object());
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.head, "");
  EXPECT_TRUE(a.rows.empty());
  EXPECT_EQ(a.text, "{\"rows\":[1,2]}");

  a = call("pieces", {{"fail", true}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.head, "");
  EXPECT_TRUE(a.rows.empty());
  EXPECT_EQ(a.text, "Not connected");
}

TEST_F(DispatcherTest, MissingManagedStateNamesKeyAndCommand) {
  // A type local to this test, so the application cannot be managing a value of it and the lookup
  // has to fail.
  struct Absent {};
  d.add("needs_state", [](tw::CommandContext& c) {
    c.state<Absent>("dbManager");
    return std::string("null");
  });
  auto a = call("needs_state", Value::object());
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("dbManager"), std::string::npos);
  EXPECT_NE(a.text.find("needs_state"), std::string::npos);
}

TEST_F(DispatcherTest, InvocationsRunConcurrentlyAndAnswerOnce) {
  std::atomic<int> inside{0};
  std::atomic<int> peak{0};
  d.add("slow", [&](tw::CommandContext&) {
    int now = ++inside;
    int p = peak.load();
    // Raises `peak` to `now` unless it is already as high. A failed exchange reloads `p`, so the
    // loop ends once this thread has stored its value or another has stored one at least as large.
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
    // Holds the handler inside long enough for the second to enter. Run one after the other, they
    // would leave `peak` at 1.
    std::this_thread::sleep_for(100ms);
    --inside;
    return std::string("true");
  });
  std::atomic<int> answers{0};
  std::promise<void> all;
  for (int i = 0; i < 2; ++i) {
    tw::Invocation inv;
    inv.command = "slow";
    inv.reply = [&](tw::Answer a) {
      EXPECT_TRUE(a.ok);
      // The atomic increment lets just one reply see 2, so the promise is set once; setting it
      // again would throw.
      if (++answers == 2) all.set_value();
    };
    ASSERT_TRUE(d.invoke(app, std::move(inv)));
  }
  all.get_future().wait();
  EXPECT_EQ(answers.load(), 2);
  EXPECT_EQ(peak.load(), 2);
}

}  // namespace
