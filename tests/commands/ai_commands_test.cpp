// The AI commands through a dispatcher, against real managers, a SQLite
// file or the scripted driver, and the loopback HTTP stub standing in for
// the model: the schema that reaches the prompt, the SQL that comes back
// and runs, the cache rules, cancel by generation id (also while the schema
// is read), bad answers that leave the settings alone, the models folder.
#include "commands/ai_commands.hpp"

#include <gtest/gtest.h>

#include "ai/ai_manager.hpp"
#include "ai/http_stub.hpp"
#include "commands/db_fixture.hpp"

namespace fs = std::filesystem;
using namespace tw;
using tw::json::Value;
using tw::test::HttpStub;

namespace {

// Shapes a reply as Ollama's chat endpoint gives it. The count of 10 comes back as `tokensIn` in
// the first test, so the two must change together.
Value ollama_reply(const std::string& content) {
  return Value{
      {"message", {{"role", "assistant"}, {"content", content}}}, {"prompt_eval_count", 10}, {"eval_count", 4}};
}

// Adds the AI side to the shared database fixture. The members declared at the end are built
// before the constructor body runs, so `stub` is already listening when its address goes into the
// options and settings.
class AiCommands : public test::DbCommandsFixture {
 protected:
  AiCommands() {
    AiOptions options;
    options.limits = ai::HttpLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000), 1u << 20};
    // Each cloud provider gets its own path on the loopback stub, so a test that switches to cloud
    // mode sends nothing off the machine.
    options.endpoints =
        ai::CloudEndpoints{stub.base() + "/gemini", stub.base() + "/openai", stub.base() + "/anthropic"};
    // `models()` below builds its path from the same folder; change both or the folder tests look
    // in the wrong place.
    options.home = root / "home";
    ai = std::make_shared<AiManager>(options);
    app.manage(ai);
    cache = manage_cache();
    register_ai_commands(d);
    AppSettings s;
    // Only the Ollama address is set. The other fields keep their defaults, which is where the
    // model name `qwen2.5:7b` in the first test comes from.
    s.ollamaUrl = stub.base();
    use_settings(s);
  }

  // A fatal gtest assertion needs a function returning void and cannot stand in a constructor, so
  // the constructor goes through this helper. A failure here ends only the helper, not the test
  // that called it.
  void use_settings(const AppSettings& s) { ASSERT_FALSE(settings->save_settings(s).has_value()); }
  // Stores the connection's record. Tests pair it with `connect_sqlite` or `connect_fake` under
  // the same id, which opens the live side. The text "null" is the JSON answer of a command that
  // returns nothing.
  void save(const std::string& id, DbType type, const std::string& host) {
    ASSERT_EQ(call("save_connection", {{"config", config_json(id, type, host)}}).text, "null");
  }
  // The stub keeps the request body as text, so it is parsed a second time here; message 0 is the
  // system prompt and message 1 the user's. The request with that index must already have arrived,
  // since nothing checks the range.
  Value user_prompt(std::size_t request = 0) const {
    Value body = json::parse(stub.requests()[request]["body"].get<std::string>());
    return body["messages"][1]["content"];
  }
  fs::path models() const { return root / "home" / ".tarnlink" / "models"; }

  HttpStub stub;
  std::shared_ptr<AiManager> ai;
  std::shared_ptr<SchemaCacheManager> cache;
};

}  // namespace

TEST_F(AiCommands, SqliteSchemaReachesThePromptAndTheAnswerRuns) {
  const fs::path file = root / "shop.db";
  connect_sqlite("s1", file,
                 "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT);"
                 "INSERT INTO users(name) VALUES ('ann'), ('bob');");
  save("s1", DbType::Sqlite, file.string());
  // The SQL sits in prose and in a fence tagged `sqlite` rather than `sql`. The result expected
  // below is the fenced statement alone, without the prose, the tag or the closing line break.
  stub.answer(200, ollama_reply("Sure:\n```sqlite\nSELECT name FROM users ORDER BY id;\n```"));

  Answer a = call("generate_ai_sql", {{"connectionId", "s1"}, {"humanInput", "all user names"}});
  ASSERT_TRUE(a.ok) << a.text;
  Value r = json::parse(a.text);
  EXPECT_EQ(r["sql"], "SELECT name FROM users ORDER BY id;");
  EXPECT_EQ(r["tableCount"], 1);
  EXPECT_EQ(r["model"], "qwen2.5:7b");
  EXPECT_EQ(r["tokensIn"], 10);
  // The whole text is compared, so any change to how tables, types or the key mark are written
  // into the prompt shows up here.
  EXPECT_EQ(user_prompt(), "Database schema:\nusers: (id:INTEGER [PK], name:TEXT)\n\nQuestion: all user names");
  // The generation leaves the schema it listed in the cache, under the connection's id and no
  // schema name.
  EXPECT_TRUE(cache->get("s1", std::nullopt).has_value());

  // The returned SQL goes unchanged into the query command, which proves that what was extracted
  // is a complete statement.
  Answer run = call("execute_query", {{"id", "s1"}, {"query", r["sql"]}});
  ASSERT_TRUE(run.ok) << run.text;
  EXPECT_EQ(json::parse(run.text)["rows"], Value::parse(R"([{"name":"ann"},{"name":"bob"}])"));
}

TEST_F(AiCommands, DamagedCacheRowIsListedAgain) {
  connect_fake("f1");
  save("f1", DbType::MySQL, "fake");
  // This text cannot be parsed as a list. It has to count as a cache miss, neither failing the
  // generation nor reaching the prompt.
  cache->put("f1", "{not a list");
  stub.answer(200, ollama_reply("SELECT id FROM t1"));
  Answer a = call("generate_ai_sql", {{"connectionId", "f1"}, {"humanInput", "ids"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(json::parse(a.text)["tableCount"], 1);
  EXPECT_NE(user_prompt().get<std::string>().find("t1: (id:INTEGER [PK])"), std::string::npos) << user_prompt();
  // One driver call means the objects were listed once. The same count after the second generation
  // shows that the repaired row was used.
  EXPECT_EQ(fake->call_count(), 1u);
  // The fresh listing has replaced the damaged row, stored as compact JSON.
  EXPECT_EQ(*cache->get("f1", std::nullopt), json::write_compact(fake->objects));

  // A fresh, readable row is used as it is: no second listing.
  stub.answer(200, ollama_reply("SELECT 1"));
  ASSERT_TRUE(call("generate_ai_sql", {{"connectionId", "f1"}, {"humanInput", "one"}}).ok);
  EXPECT_EQ(fake->call_count(), 1u);
}

TEST_F(AiCommands, CancelStopsTheSchemaRead) {
  connect_fake("f1");
  save("f1", DbType::MySQL, "fake");
  // The gate holds the driver inside `get_objects`, so the generation stays in the schema read for
  // as long as the test needs.
  auto gate = fake->gate("get_objects");
  auto pending = start("generate_ai_sql",
                       {{"connectionId", "f1"}, {"humanInput", "q"}, {"generationId", "g1"}, {"tabId", "tab-7"}});
  // Without this wait the cancel could come before the read has begun, and the test would cover
  // the remembered cancel instead.
  gate->wait_for_waiters(1);
  // Another generation's id leaves this one alone.
  EXPECT_EQ(call("cancel_ai_generation", {{"generationId", "other"}}).text, "null");
  EXPECT_EQ(ai->running_ids(), std::vector<std::string>{"g1"});
  EXPECT_EQ(call("cancel_ai_generation", {{"generationId", "g1"}}).text, "null");
  // The test never opens the gate itself, so this answer has to come from the cancel and not from
  // a finished listing.
  Answer a = pending.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Generation cancelled by user");
  // A cancelled read goes no further: the model is not asked, and no schema is put in the cache.
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_FALSE(cache->get("f1", std::nullopt).has_value());
}

TEST_F(AiCommands, CancelThatComesFirstIsNotLost) {
  const fs::path file = root / "a.db";
  connect_sqlite("s1", file, "CREATE TABLE t(id INTEGER);");
  save("s1", DbType::Sqlite, file.string());
  // No generation with this id is running yet, but the cancel still answers "null" and is
  // remembered for the id.
  EXPECT_EQ(call("cancel_ai_generation", {{"generationId", "g2"}}).text, "null");
  Answer a = call("generate_ai_sql", {{"connectionId", "s1"}, {"humanInput", "q"}, {"generationId", "g2"}});
  EXPECT_EQ(a.text, "Generation cancelled by user");
  // The remembered cancel was used up; a later generation runs.
  stub.answer(200, ollama_reply("SELECT 1"));
  EXPECT_TRUE(call("generate_ai_sql", {{"connectionId", "s1"}, {"humanInput", "q"}, {"generationId", "g2"}}).ok);
}

TEST_F(AiCommands, CancelDuringTheRequestEndsIt) {
  const fs::path file = root / "a.db";
  connect_sqlite("s1", file, "CREATE TABLE t(id INTEGER);");
  save("s1", DbType::Sqlite, file.string());
  // The request has to be recorded by the stub and yet stay unanswered, so that the generation is
  // still waiting when the cancel comes.
  stub.answer(200, "{}", Value{{"mode", "silent"}});
  auto pending = start("generate_ai_sql", {{"connectionId", "s1"}, {"humanInput", "q"}, {"generationId", "g9"}});
  while (stub.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above has seen the request arrive, so this cancel meets the HTTP wait and not the
  // schema read.
  call("cancel_ai_generation", {{"generationId", "g9"}});
  EXPECT_EQ(pending.get().text, "Generation cancelled by user");
  // Once the command has answered, its id must be gone from the running list.
  EXPECT_TRUE(ai->running_ids().empty());
}

TEST_F(AiCommands, BadAnswersGiveClearTextsAndLeaveTheSettings) {
  const fs::path file = root / "a.db";
  connect_sqlite("s1", file, "CREATE TABLE t(id INTEGER);");
  save("s1", DbType::Sqlite, file.string());
  AppSettings s;
  s.aiMode = "cloud";
  s.cloudProvider = "openai";
  s.cloudApiKey = "sk-live-999";
  use_settings(s);
  // Read after the cloud settings are saved, so the later comparison covers them too, the key
  // included.
  const std::string before = test::read_text_file(settings->settings_path());
  // Builds the OpenAI shape, where the text is at `choices[0].message.content`.
  auto choice = [](const std::string& content) {
    return Value{{"choices", Value::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})}};
  };
  struct Case {
    int status;
    Value body;
    std::string error;
  };
  // The error statuses pass the provider's body on with a prefix, but the configured key is
  // replaced by "[redacted]". The 200 replies fail on their content: an empty text and an empty
  // fence give the same message, while prose without SQL is quoted back.
  const Case cases[] = {
      {401, R"({"error":{"message":"Incorrect API key provided: sk-live-999"}})",
       R"(OpenAI API error: {"error":{"message":"Incorrect API key provided: [redacted]"}})"},
      {404, R"({"error":{"message":"The model does not exist"}})",
       R"(OpenAI API error: {"error":{"message":"The model does not exist"}})"},
      {429, R"({"error":{"message":"Rate limit reached"}})",
       R"(OpenAI API error: {"error":{"message":"Rate limit reached"}})"},
      {200, choice(""), "The model gave an empty answer; try again or rephrase the question"},
      {200, choice("```sql\n```"), "The model gave an empty answer; try again or rephrase the question"},
      {200, choice("I am sorry, there is no such data."),
       "The model's answer holds no SQL: I am sorry, there is no such data."},
  };
  for (const auto& c : cases) {
    stub.answer(c.status, c.body);
    Answer a = call("generate_ai_sql", {{"connectionId", "s1"}, {"humanInput", "q"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.error);
  }
  stub.answer(200, "<html>oops</html>");
  Answer not_json = call("generate_ai_sql", {{"connectionId", "s1"}, {"humanInput", "q"}});
  EXPECT_NE(not_json.text.find("is not the expected JSON"), std::string::npos) << not_json.text;
  // After six table cases and the HTML reply, the settings file must be the same byte for byte.
  EXPECT_EQ(test::read_text_file(settings->settings_path()), before);

  // The same settings now succeed without being saved again, so the failures left nothing behind
  // that blocks a later call.
  stub.answer(200, choice("SELECT count(*) FROM t"));
  Answer good = call("generate_ai_sql", {{"connectionId", "s1"}, {"humanInput", "q"}});
  ASSERT_TRUE(good.ok) << good.text;
  EXPECT_EQ(json::parse(good.text)["sql"], "SELECT count(*) FROM t");
  // This test sets no model name and the reply carries none, so the field is empty.
  EXPECT_EQ(json::parse(good.text)["model"], "");
}

TEST_F(AiCommands, UnknownConnectionAndModeAreRefused) {
  EXPECT_EQ(call("generate_ai_sql", {{"connectionId", "nope"}, {"humanInput", "q"}}).text, "Connection nope not found");
  const fs::path file = root / "a.db";
  connect_sqlite("s1", file, "CREATE TABLE t(id INTEGER);");
  save("s1", DbType::Sqlite, file.string());
  AppSettings s;
  // The mode is quoted in the error exactly as it was saved, capital letter included.
  s.aiMode = "Integrated";
  use_settings(s);
  EXPECT_EQ(call("generate_ai_sql", {{"connectionId", "s1"}, {"humanInput", "q"}}).text,
            "AI mode 'Integrated' not supported");
  // Both refusals come before any request is sent.
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(AiCommands, ModelsFolderListsRegularGgufFilesOnly) {
  // A missing folder counts as an empty list, and listing does not create it; that is left to
  // `open_models_directory`.
  EXPECT_EQ(call("list_local_models", Value::object()).text, "[]");
  EXPECT_FALSE(fs::exists(models()));
  // Also creates the models folder itself. The directory carries the right suffix, so only the
  // check for a regular file can leave it out.
  fs::create_directories(models() / "d.gguf");
  // `b.GGUF` shows that the suffix is matched with its case, and `c.gguf.part` that it must be at
  // the end of the name.
  for (const char* f : {"a.gguf", "b.GGUF", "c.gguf.part", "notes.txt"}) test::write_text_file(models() / f, "x");
  test::write_text_file(root / "outside.gguf", "x");
  // The link's target is a regular file with a good name, but it lies outside the folder, so
  // `e.gguf` must not be listed.
  fs::create_symlink(root / "outside.gguf", models() / "e.gguf");
  EXPECT_EQ(call("list_local_models", Value::object()).text, R"(["a.gguf"])");
}

TEST_F(AiCommands, BuiltinModelNameStaysInsideTheModelsFolder) {
  const fs::path file = root / "a.db";
  connect_sqlite("s1", file, "CREATE TABLE t(id INTEGER);");
  save("s1", DbType::Sqlite, file.string());
  AppSettings s;
  s.aiMode = "builtin";
  use_settings(s);
  fs::create_directories(models());
  test::write_text_file(models() / "a.gguf", "x");
  test::write_text_file(root / "outside.gguf", "x");
  fs::create_symlink(root / "outside.gguf", models() / "link.gguf");
  const std::string refused = "The model name must be a file name ending in \".gguf\" inside the models folder";
  struct Case {
    std::string name;
    std::string error;
  };
  // The cases follow the checks in turn. The shape of the name comes first, so `sub/a.gguf` is
  // refused as a name and not reported as missing. Then come the link leading outside and the
  // absent file. `a.gguf` passes them all and stops only because no built-in provider is set.
  const Case cases[] = {
      {"../outside.gguf", refused},
      {"sub/a.gguf", refused},
      {"..", refused},
      {".", refused},
      {"a.bin", refused},
      {"", refused},
      {"link.gguf", "The model file must be a file inside the models folder: link.gguf"},
      {"missing.gguf", "Model file not found: " + (models() / "missing.gguf").string()},
      {"a.gguf", "The built-in model is not available in this build"},
  };
  for (const auto& c : cases) {
    Answer a = call("generate_ai_sql", {{"connectionId", "s1"}, {"humanInput", "q"}, {"modelName", c.name}});
    EXPECT_EQ(a.text, c.error) << c.name;
  }
  // The length 7 keeps the zero byte inside the string; without it the text would end at "a" and
  // the case would test a plain bad suffix.
  Answer nul =
      call("generate_ai_sql", {{"connectionId", "s1"}, {"humanInput", "q"}, {"modelName", std::string("a\0.gguf", 7)}});
  EXPECT_FALSE(nul.ok);
}

namespace {

// A stand-in for the built-in model: records the run it got.
struct RecordingModel : ai::BuiltinModelProvider {
  // A copy of the run, so the test can look at the file and the prompt after `generate_sql` has
  // returned.
  ai::BuiltinRun seen;
  // The one streamed token is shorter than the returned text, so a result of "SELECT 42" shows
  // that the SQL is taken from the returned answer and not joined from the tokens.
  ai::ProviderAnswer generate(const ai::BuiltinRun& run) override {
    seen = run;
    run.progress("Model loaded.");
    run.token("SELECT");
    return {"SELECT 42", 7, 1};
  }
};

// Records the events and the folders the back end asks to show.
struct RecordingShell : HeadlessShell {
  // Held while `emit` appends to `events`.
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<fs::path> shown;
  void emit(const std::string& name, const std::string& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(name, payload);
  }
  // An empty optional tells the caller that showing the folder succeeded.
  std::optional<std::string> open_folder(const fs::path& dir) override {
    shown.push_back(dir);
    return std::nullopt;
  }
};

}  // namespace

TEST(AiManagerEvents, BuiltinRunGetsTheConfinedFileAndEventsNameTheirGeneration) {
  test::TempDir home;
  AiOptions options;
  options.home = home.path();
  AiManager ai(options);
  auto model = std::make_shared<RecordingModel>();
  ai.set_builtin_provider(model);
  fs::create_directories(home / ".tarnlink/models");
  test::write_text_file(home / ".tarnlink/models/q.gguf", "x");

  AiManager::SqlRequest req;
  req.settings.aiMode = "builtin";
  req.kind = "SQLite";
  req.schema_json = R"([{"name":"t","objectType":"table","columns":[{"name":"id","dataType":"int"}]}])";
  req.question = "q";
  req.model_name = "q.gguf";
  // The registration supplies the generation passed on below and has to outlive that call.
  auto reg = ai.begin("gen-1", "tab-1");
  std::vector<std::pair<std::string, Value>> events;
  AiSqlResult r = ai.generate_sql(req, reg->generation(), [&](const std::string& n, const std::string& p) {
    events.emplace_back(n, json::parse(p));
  });
  EXPECT_EQ(r.sql, "SELECT 42");
  EXPECT_EQ(r.model, "q.gguf");
  EXPECT_EQ(r.tableCount, 1u);
  // The provider gets the canonical path, with links resolved, and not the bare name from the
  // request.
  EXPECT_EQ(model->seen.model_file, fs::canonical(home / ".tarnlink/models/q.gguf"));
  // The database kind is written into the system turn. The prompt ends with an opened assistant
  // turn, so the model continues with its answer.
  EXPECT_TRUE(model->seen.prompt.starts_with("<|im_start|>system\nYou are a SQLite SQL expert."));
  EXPECT_TRUE(model->seen.prompt.ends_with("Question: q<|im_end|>\n<|im_start|>assistant\n"));
  // Stops the test before the indexing below if events are missing. Their order is that of the
  // calls in `RecordingModel::generate`.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].first, "ai-progress");
  EXPECT_EQ(events[0].second, Value::parse(R"({"generationId":"gen-1","tabId":"tab-1","message":"Model loaded."})"));
  EXPECT_EQ(events[1].second, Value::parse(R"({"generationId":"gen-1","tabId":"tab-1","token":"SELECT"})"));
}

TEST(AiModelsDirectory, IsCreatedAndShownThroughTheShell) {
  test::TempDir home;
  auto shell = std::make_shared<RecordingShell>();
  App app{shell};
  AiOptions options;
  options.home = home.path();
  app.manage(std::make_shared<AiManager>(options));
  Dispatcher d;
  register_ai_commands(d);
  // The temporary home starts without a models folder, so the command itself must create it before
  // handing it to the shell.
  Answer a = d.call(app, "open_models_directory", Value::object());
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  EXPECT_TRUE(fs::is_directory(home / ".tarnlink/models"));
  ASSERT_EQ(shell->shown.size(), 1u);
  EXPECT_EQ(shell->shown[0], home / ".tarnlink/models");
}

TEST(AiManagerEvents, OllamaProgressNamesTheGenerationAndTab) {
  HttpStub stub;
  AiManager ai;
  stub.answer(200, ollama_reply("SELECT 1"));
  AiManager::SqlRequest req;
  req.settings.ollamaUrl = stub.base();
  req.kind = "PostgreSQL";
  // An empty schema is no error: the model is still asked, and the table count is 0.
  req.schema_json = "[]";
  req.question = "q";
  // Without an id from the caller the manager makes one up, and the events have to carry that same
  // id.
  auto reg = ai.begin(std::nullopt, "tab-2");
  std::vector<Value> events;
  AiSqlResult r = ai.generate_sql(req, reg->generation(), [&](const std::string& n, const std::string& p) {
    EXPECT_EQ(n, "ai-progress");
    events.push_back(json::parse(p));
  });
  EXPECT_EQ(r.sql, "SELECT 1");
  EXPECT_EQ(r.tableCount, 0u);
  const std::string id = reg->generation().id;
  EXPECT_FALSE(id.empty());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0],
            (Value{{"generationId", id}, {"tabId", "tab-2"}, {"message", "Asking the Ollama model qwen2.5:7b..."}}));
  EXPECT_EQ(events[1]["message"], "Answer received.");
  // The id is still listed although the SQL has been returned, because `reg` is still alive.
  EXPECT_EQ(ai.running_ids(), std::vector<std::string>{id});
}
