// The headless runner, driven as tests and benchmarks drive it: a real
// process with its own settings folder.
#include <sstream>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace {

using tw::test::run_process;
using tw::test::TempDir;

// Starts the runner as a child process and compares its exit status, standard output and standard
// error with exact expected texts. The tests go through the fixture's `run`, which puts the
// program path before the arguments and passes settings folders below the test's own temporary
// home. With arguments the runner answers one command; with none it reads JSON requests from
// standard input, one a line, and answers each on a line of its own.
constexpr const char* kDefaults =
    R"({"appDataPath":null,"schemaCacheTtl":null,"aiMode":null,"ollamaUrl":null,"ollamaModel":null,)"
    R"("cloudProvider":null,"cloudApiKey":null,"cloudModel":null,"cloudBaseUrl":null,"aiExcludePatterns":null,)"
    R"("oracleLibDir":null,"historyMaxTotal":1000,"historyMaxPerConnection":100,"historyMaxLifetimeDays":30,)"
    R"("historyMaxLifetimeHours":0,"historyMaxLifetimeMinutes":0,"enableHistoryRetentionTotal":true,)"
    R"("enableHistoryRetentionPerConnection":false,"enableHistoryRetentionLifetime":false})";

struct Invoke : ::testing::Test {
  TempDir home;
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"HOME", home.path().string()},
            {"XDG_CONFIG_HOME", (home.path() / "config").string()},
            {"XDG_DATA_HOME", (home.path() / "data").string()},
            {"TARNWICK_SECRET_BACKEND", "file"}};
  }
  tw::test::ProcessResult run(std::vector<std::string> args, const std::string& input = {}) const {
    // `args` is a copy, so the insertion leaves the caller's list alone. `run({}, input)` becomes
    // a command line of the program path alone.
    args.insert(args.begin(), TARNWICK_INVOKE_PATH);
    return run_process(args, input, env());
  }
};

TEST_F(Invoke, OneCommandAnswersOnStandardOutput) {
  auto r = run({"get_app_settings", "{}"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kDefaults) + "\n");
  // The real setup ran: the settings file exists in the user's folder.
  EXPECT_TRUE(std::filesystem::exists(home.path() / "config" / "com.tarnwick.app" / "settings.json"));
}

TEST_F(Invoke, OneCommandErrorGoesToStandardError) {
  auto r = run({"get_app_setting", "{}"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Command get_app_setting not found\n");

  // This command exists, so the failure comes from its argument: "10" in quotes is a string where
  // a number is expected.
  r = run({"update_app_settings", R"({"settings":{"historyMaxTotal":"10"}})"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "invalid args `settings` for command `update_app_settings`: invalid type: string \"10\", "
            "expected u32\n");
}

TEST_F(Invoke, LinesAreAnsweredInOrderWithTheirIds) {
  // Five lines go in and four answers come out: the empty line gets none. The second request must
  // already see the aiMode that the first one set.
  std::string input = R"({"id":1,"cmd":"update_app_settings","args":{"settings":{"aiMode":"cloud"}}})"
                      "\n"
                      R"({"id":"two","cmd":"get_app_settings","args":{}})"
                      "\n"
                      "\n"
                      R"({"id":3,"cmd":"nope"})"
                      "\n"
                      "not json\n";
  auto r = run({}, input);
  // Two requests fail, yet the exit status is 0: their errors stand in the answer lines.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  std::stringstream ss(r.out);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], R"({"id":1,"ok":null})");
  // `rfind` with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(lines[1].rfind(R"({"id":"two","ok":{"appDataPath":null,"schemaCacheTtl":null,"aiMode":"cloud",)", 0), 0u)
      << lines[1];
  EXPECT_EQ(lines[2], R"({"id":3,"error":"Command nope not found"})");
  EXPECT_EQ(lines[3].rfind(R"({"id":null,"error":"bad request line: )", 0), 0u) << lines[3];
}

}  // namespace
