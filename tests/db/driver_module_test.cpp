// Code built as modules: a driver opened on the first connection of its
// kind, the HTTP client on the first request, the Excel writer on the first
// workbook written, the tokenizer's text functions on the first tokenizer
// read, never before; a module that cannot be loaded is a clear error
// naming its file.
#include "db/driver_module.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ai/builtin/builtin_fixture.hpp"
#include "db/driver.hpp"
#include "db/mongo/mongo_fixture.hpp"
#include "db/sqlserver/tds_fixture.hpp"
#include "io/io_fixture.hpp"
#include "io/workbook.hpp"
#include "support/test_support.hpp"

namespace {

using tw::ConnectionConfig;
using tw::DbError;

TEST(DriverModule, AModuleThatCannotBeLoadedFailsTheConnectWithItsReasonEachTime) {
  auto open = tw::module_driver_opener("Example", "tarnwick-no-such-module.so", "tarnwick_example_open");
  ConnectionConfig config;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      open(config);
      ADD_FAILURE() << "a connect through a missing module succeeded";
    } catch (const DbError& e) {
      const std::string text = e.message();
      EXPECT_EQ(text.rfind("The Example driver could not be loaded: ", 0), 0u) << text;
      EXPECT_NE(text.find("tarnwick-no-such-module.so"), std::string::npos) << text;
    }
  }
}

// A port on this computer that refuses connections: bound, never listening,
// held for the test's life so no other process can take it.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// One module and a command that needs it. Each command fails without a
// server, after the module is loaded: its answer is the client library's
// own error.
struct ModuleCase {
  const char* module;   // the module's file
  const char* library;  // the client library it loads
  const char* command;
  std::string args;           // for a refusing port
  const char* client_error;   // in the answer once the module is loaded
  const char* missing_error;  // in the answer when the module is missing
};

std::vector<ModuleCase> module_cases(int port) {
  const std::string p = std::to_string(port);
  return {
      {"tarnwick-sqlserver.so", "libsybdb", "connect",
       R"({"config":{"id":"s","name":"s","dbType":"sqlServer","host":"127.0.0.1","port":)" + p +
           R"(,"user":"u","password":"p","sslMode":"disabled"}})",
       "Unable to connect", "The SQL Server driver could not be loaded: "},
      {"tarnwick-postgres.so", "libpq", "connect",
       R"({"config":{"id":"p","name":"p","dbType":"postgreSQL","host":"127.0.0.1","port":)" + p +
           R"(,"user":"u","password":"p","database":"d"}})",
       "Connection refused", "The PostgreSQL driver could not be loaded: "},
      {"tarnwick-mysql.so", "libmariadb", "connect",
       R"({"config":{"id":"y","name":"y","dbType":"mySQL","host":"127.0.0.1","port":)" + p +
           R"(,"user":"u","password":"p","database":"d"}})",
       "Can't connect to server", "The MySQL driver could not be loaded: "},
      {"tarnwick-http.so", "libcurl", "test_ollama_connection", R"({"url":"http://127.0.0.1:)" + p + R"("})",
       "Failed to connect to Ollama", "Failed to connect to Ollama: The HTTP client could not be loaded: "},
  };
}

std::vector<std::pair<std::string, std::string>> runner_env(const tw::test::TempDir& home, bool trace) {
  std::vector<std::pair<std::string, std::string>> env{{"HOME", home.path().string()},
                                                       {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                                       {"TARNWICK_SECRET_BACKEND", "file"}};
  if (trace) env.emplace_back("LD_DEBUG", "files");
  return env;
}

std::string tail(const std::string& s) { return s.substr(s.size() > 2000 ? s.size() - 2000 : 0); }

// The runner is a program that opens these modules: a settings read maps
// none of their client libraries; the first command that needs one loads
// its module and the library, and the command then runs.
TEST(DriverModule, TheRunnerLoadsEachClientLibraryOnlyForTheCommandThatNeedsIt) {
  tw::test::TempDir home;
  const RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  auto settings = tw::test::run_process({TARNWICK_INVOKE_PATH, "get_app_settings", "{}"}, "", runner_env(home, true));
  ASSERT_EQ(settings.exit_code, 0) << tail(settings.err);
  for (const char* library : {"libsecret", "tarnwick-keyring.so", "libzip", "libfreexl", "libpugixml",
                              "tarnwick-workbook.so", "libxlsxwriter", "libminizip", "tarnwick-excel.so", "libonig",
                              "libicuuc", "libicudata", "tarnwick-text.so", "libcrypto", "tarnwick-cipher.so"})
    EXPECT_EQ(settings.err.find(library), std::string::npos) << library << " was loaded for a settings read";
  for (const auto& c : module_cases(refusing.port())) {
    SCOPED_TRACE(c.module);
    EXPECT_EQ(settings.err.find(c.library), std::string::npos) << c.library << " was loaded for a settings read";
    EXPECT_EQ(settings.err.find(c.module), std::string::npos);
    auto run = tw::test::run_process({TARNWICK_INVOKE_PATH, c.command, c.args}, "", runner_env(home, true));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(c.module), std::string::npos) << tail(run.err);
    EXPECT_NE(run.err.find(c.library), std::string::npos) << tail(run.err);
    EXPECT_NE(run.err.find(c.client_error), std::string::npos) << tail(run.err);
    EXPECT_EQ(run.err.find("could not be loaded"), std::string::npos) << tail(run.err);
  }
}

// A runner without its modules beside it (a program copied away from them)
// answers each such command with a text that names the module's file.
TEST(DriverModule, ARunnerWithoutItsModulesNamesTheMissingFile) {
  tw::test::TempDir home;
  tw::test::TempDir alone;
  const RefusingPort refusing;
  const auto runner = alone / "tarnwick-invoke";
  std::filesystem::copy_file(TARNWICK_INVOKE_PATH, runner);
  std::vector<ModuleCase> cases = module_cases(refusing.port());
  cases.push_back({"tarnwick-mongo.so", "libmongoc", "connect",
                   R"({"config":{"id":"m","name":"m","dbType":"mongoDB","host":"127.0.0.1","port":)" +
                       std::to_string(refusing.port()) + R"(,"user":"","password":"","database":"x"}})",
                   "", "The MongoDB driver could not be loaded: "});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    auto run = tw::test::run_process({runner.string(), c.command, c.args}, "", runner_env(home, false));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(c.missing_error), std::string::npos) << run.err;
    EXPECT_NE(run.err.find((alone / c.module).string()), std::string::npos) << run.err;
  }
}

// A module file cut short inside its loadable segments (a copy broken off, a
// full disk) would be mapped past its end, and the first touch there a bus
// error ending the process. It is refused with a text naming the file, and
// the process answers the commands after it.
TEST(DriverModule, AModuleCutShortIsRefusedAndTheProcessGoesOn) {
  tw::test::TempDir home;
  tw::test::TempDir alone;
  const RefusingPort refusing;
  const auto runner = alone / "tarnwick-invoke";
  std::filesystem::copy_file(TARNWICK_INVOKE_PATH, runner);
  const auto module = std::filesystem::path(TARNWICK_INVOKE_PATH).parent_path() / "tarnwick-postgres.so";
  const std::string whole = tw::test::read_text_file(module);
  const std::string connect =
      R"({"id":1,"cmd":"connect","args":{"config":{"id":"p","name":"p","dbType":"postgreSQL","host":"127.0.0.1",)"
      R"("port":)" +
      std::to_string(refusing.port()) + R"(,"user":"u","password":"p","database":"d"}}})" + "\n" +
      R"({"id":2,"cmd":"get_app_settings","args":{}})" + "\n";
  // The loadable segments are the file's first few hundred kilobytes (the
  // debug information follows them): a cut in the first page, past the
  // headers, and one in the code are refused; a cut past the segments loses
  // nothing that is loaded, and the module answers.
  struct Cut {
    std::size_t size;
    bool refused;
  };
  for (const Cut cut : {Cut{4096, true}, Cut{100000, true}, Cut{whole.size() - 1, false}}) {
    SCOPED_TRACE(cut.size);
    {
      std::ofstream out(alone / "tarnwick-postgres.so", std::ios::binary | std::ios::trunc);
      out.write(whole.data(), static_cast<std::streamsize>(cut.size));
    }
    auto run = tw::test::run_process({runner.string()}, connect, runner_env(home, false));
    EXPECT_EQ(run.exit_code, 0) << tail(run.err);
    const std::string refusal = R"({"id":1,"error":"The PostgreSQL driver could not be loaded: )" +
                                (alone / "tarnwick-postgres.so").string() + ": the file is damaged (" +
                                std::to_string(cut.size) + " bytes, a loadable segment ends at byte ";
    if (cut.refused) {
      EXPECT_NE(run.out.find(refusal), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.out.find("Connection refused"), std::string::npos) << run.out;
    }
    EXPECT_NE(run.out.find(R"({"id":2,"ok":{)"), std::string::npos) << run.out;
  }
}

// The workbook readers are a module too: a preview of each kind of workbook
// loads it with the kind's library, and a runner without it names the file.
TEST(DriverModule, TheRunnerReadsWorkbooksThroughTheWorkbookModule) {
  tw::test::TempDir home;
  tw::test::TempDir alone;
  const auto copied = alone / "tarnwick-invoke";
  std::filesystem::copy_file(TARNWICK_INVOKE_PATH, copied);
  auto preview = [&](const std::string& runner, const std::string& file) {
    const std::string line = R"({"id":1,"cmd":"get_file_preview","window":"import","args":{"path":")" +
                             (tw::test::workbook_fixtures() / file).string() + "\"}}\n";
    return tw::test::run_process({runner}, line, runner_env(home, true));
  };
  const std::pair<const char*, const char*> books[] = {
      {"book.xlsx", "libzip"}, {"book.xls", "libfreexl"}, {"book.ods", "libpugixml"}};
  for (const auto& [file, library] : books) {
    SCOPED_TRACE(file);
    auto run = preview(TARNWICK_INVOKE_PATH, file);
    ASSERT_EQ(run.exit_code, 0) << tail(run.err);
    EXPECT_NE(run.out.find(R"({"id":1,"ok":{)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(R"("sheets":[")"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("tarnwick-workbook.so"), std::string::npos);
    EXPECT_NE(run.err.find(library), std::string::npos);
    auto missing = preview(copied.string(), file);
    EXPECT_NE(
        missing.out.find("The workbook readers could not be loaded: " + (alone / "tarnwick-workbook.so").string()),
        std::string::npos)
        << missing.out;
  }
}

// The Excel writer and the tokenizer's text functions are modules too: an
// Excel export and a generation of the built-in model (its prompt goes
// through the tokenizer) each load theirs with its libraries and answer,
// and a runner without the module names the file.
TEST(DriverModule, TheRunnerWritesWorkbooksAndTokenizesThroughTheirModules) {
  tw::test::TempDir home;
  tw::test::TempDir alone;
  const auto copied = alone / "tarnwick-invoke";
  std::filesystem::copy_file(TARNWICK_INVOKE_PATH, copied);
  const auto models = home.path() / ".tarnlink" / "models";
  std::filesystem::create_directories(models);
  {
    tw::test::TempDir tmp;
    tw::test::make_tiny_qwen2(tmp.path(), "f32", 3, {"--scripted", "SeLECT 1", "--steps", "0", "--ctx", "4096"});
    std::filesystem::copy_file(tmp / "model.gguf", models / "model.gguf");
    std::filesystem::copy_file(tmp / "tokenizer.json", models / "tokenizer.json");
  }
  const auto book = home.path() / "out.xlsx";
  const std::string connect = R"({"id":1,"cmd":"connect","args":{"config":{"id":"q","name":"q","dbType":"sqlite",)"
                              R"("host":"","port":0,"user":"","password":"","database":")" +
                              (home.path() / "q.db").string() + "\"}}}\n";
  struct Case {
    const char* module;
    std::vector<const char*> libraries;
    std::string lines;  // after the connect; the answer checked is id 2's
    const char* answer;
    const char* missing_error;
  };
  const Case cases[] = {
      {"tarnwick-excel.so",
       {"libxlsxwriter", "libminizip"},
       R"({"id":2,"cmd":"perform_export","window":"export","args":{"config":{"connectionId":"q",)"
       R"("sourceType":"query","query":"SELECT 1 AS n, 'x' AS t","outputFormat":"excel","outputPath":")" +
           book.string() + "\"}}}\n",
       R"({"id":2,"ok":null})",
       "The Excel writer could not be loaded: "},
      {"tarnwick-text.so",
       {"libonig", "libicuuc", "libicudata"},
       R"({"id":3,"cmd":"update_app_settings","args":{"changes":{"aiMode":"builtin"}}})"
       "\n"
       R"({"id":4,"cmd":"save_connection","args":{"config":{"id":"q","name":"q","dbType":"sqlite","host":"",)"
       R"("port":0,"user":"","password":"","database":")" +
           (home.path() / "q.db").string() +
           "\"}}}\n"
           R"({"id":2,"cmd":"generate_ai_sql","args":{"connectionId":"q","humanInput":"one"}})"
           "\n",
       R"({"id":2,"ok":{"sql":"SeLECT 1",)",
       "Failed to load tokenizer: The text functions could not be loaded: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    auto run = tw::test::run_process({TARNWICK_INVOKE_PATH}, connect + c.lines, runner_env(home, true));
    ASSERT_EQ(run.exit_code, 0) << tail(run.err);
    EXPECT_NE(run.out.find(c.answer), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.module), std::string::npos);
    for (const char* library : c.libraries) EXPECT_NE(run.err.find(library), std::string::npos) << library;
    auto missing = tw::test::run_process({copied.string()}, connect + c.lines, runner_env(home, false));
    EXPECT_NE(missing.out.find(c.missing_error + (alone / c.module).string()), std::string::npos) << missing.out;
  }
  auto written = tw::io::open_workbook(book.string(), "xlsx");
  EXPECT_EQ(tw::test::sheet_texts(*written, "Sheet1"), (std::vector<std::vector<std::string>>{{"n", "t"}, {"1", "x"}}));
}

// With a test server: a connect through the module's driver answers, and
// its client library is loaded by then.
void expect_connect_through_module(const std::string& config, const char* module, const char* library) {
  tw::test::TempDir home;
  auto env = runner_env(home, true);
  auto connect = tw::test::run_process({TARNWICK_INVOKE_PATH, "connect", R"({"config":)" + config + "}"}, "", env);
  ASSERT_EQ(connect.exit_code, 0) << tail(connect.err);
  EXPECT_NE(connect.out.find(R"("serverVersion":"Unknown")"), std::string::npos) << connect.out;
  EXPECT_NE(connect.err.find(module), std::string::npos);
  EXPECT_NE(connect.err.find(library), std::string::npos);
}

TEST(DriverModule, TheRunnerLoadsTheMongoDbClientOnlyForAMongoDbConnection) {
  TW_REQUIRE_MONGO();
  tw::test::TempDir home;
  auto settings = tw::test::run_process({TARNWICK_INVOKE_PATH, "get_app_settings", "{}"}, "", runner_env(home, true));
  ASSERT_EQ(settings.exit_code, 0) << settings.err;
  EXPECT_EQ(settings.err.find("libmongoc"), std::string::npos) << "the client was loaded for a settings read";

  const auto peer = *tw::test::mongo_config();
  expect_connect_through_module(R"({"id":"m","name":"m","dbType":"mongoDB","host":")" + peer.host + R"(","port":)" +
                                    std::to_string(peer.port) +
                                    R"(,"user":"","password":"","database":"driver_module_test"})",
                                "tarnwick-mongo.so", "libmongoc");
}

TEST(DriverModule, TheRunnerConnectsToSqlServerThroughItsModule) {
  TW_REQUIRE_TDS();
  const auto peer = *tw::test::tds_config();
  expect_connect_through_module(R"({"id":"s","name":"s","dbType":"sqlServer","host":")" + peer.host + R"(","port":)" +
                                    std::to_string(peer.port) + R"(,"user":")" + peer.user + R"(","password":")" +
                                    peer.password.value_or("") +
                                    R"(","database":"tarnwick_test","sslMode":"disabled"})",
                                "tarnwick-sqlserver.so", "libsybdb");
}

// The encrypted form of a secret is the cipher module's: saving a password
// loads it with libcrypto and reading the connections back reveals the
// password through it; a runner without the module names the file and
// keeps nothing in clear.
TEST(DriverModule, TheRunnerEncryptsAndRevealsSecretsThroughTheCipherModule) {
  tw::test::TempDir home;
  const std::string config =
      R"({"config":{"id":"c","name":"c","dbType":"sqlite","host":"","port":0,"user":"","password":"pw-of-c",)"
      R"("database":"/nonexistent/c.db"}})";
  auto save = tw::test::run_process({TARNWICK_INVOKE_PATH, "save_connection", config}, "", runner_env(home, true));
  ASSERT_EQ(save.exit_code, 0) << tail(save.err);
  EXPECT_NE(save.err.find("tarnwick-cipher.so"), std::string::npos);
  EXPECT_NE(save.err.find("libcrypto"), std::string::npos);
  auto list = tw::test::run_process({TARNWICK_INVOKE_PATH, "get_connections", "{}"}, "", runner_env(home, true));
  ASSERT_EQ(list.exit_code, 0) << tail(list.err);
  EXPECT_NE(list.err.find("tarnwick-cipher.so"), std::string::npos);
  EXPECT_NE(list.out.find(R"("password":"pw-of-c")"), std::string::npos) << list.out;

  tw::test::TempDir other_home;
  tw::test::TempDir alone;
  const auto runner = alone / "tarnwick-invoke";
  std::filesystem::copy_file(TARNWICK_INVOKE_PATH, runner);
  auto refused = tw::test::run_process({runner.string(), "save_connection", config}, "", runner_env(other_home, false));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("the encryption support could not be loaded: "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find((alone / "tarnwick-cipher.so").string()), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out.find("pw-of-c"), std::string::npos);
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(other_home.path(), ec)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(tw::test::read_text_file(entry.path()).find("pw-of-c"), std::string::npos) << entry.path();
  }
}

// Inside scripts/with-keyring.sh: a secret saved to the keyring loads the
// keyring module, and the runner reads it back through it.
TEST(DriverModule, TheRunnerLoadsTheKeyringForASecretThatGoesToIt) {
  const char* on = std::getenv("TARNWICK_KEYRING_TEST");
  if (!on || std::string(on) != "1") GTEST_SKIP() << "needs scripts/with-keyring.sh";
  tw::test::TempDir home;
  // The later setting of a variable wins.
  auto keyring_env = [&](bool trace) {
    auto env = runner_env(home, trace);
    env.emplace_back("TARNWICK_SECRET_BACKEND", "keyring");
    return env;
  };
  const std::string config =
      R"({"config":{"id":"k","name":"k","dbType":"sqlite","host":"","port":0,"user":"","password":"pw-of-k",)"
      R"("database":"/nonexistent/k.db"}})";
  auto save = tw::test::run_process({TARNWICK_INVOKE_PATH, "save_connection", config}, "", keyring_env(true));
  ASSERT_EQ(save.exit_code, 0) << tail(save.err);
  EXPECT_NE(save.err.find("tarnwick-keyring.so"), std::string::npos);
  EXPECT_NE(save.err.find("libsecret"), std::string::npos);
  auto list = tw::test::run_process({TARNWICK_INVOKE_PATH, "get_connections", "{}"}, "", keyring_env(false));
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find(R"("password":"pw-of-k")"), std::string::npos) << list.out;
}

}  // namespace
