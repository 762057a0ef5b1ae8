// generate_ai_sql with the built-in provider, through the dispatcher, on the
// tiny fixture models in the models folder: the streamed tokens against the
// answer and the numpy greedy reference, the events' generation id and tab,
// cancel within one step, two generations that queue and never mix, reload
// on another model name, and the load's error texts as the command's answer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "ai/ai_manager.hpp"
#include "ai/builtin/builtin_fixture.hpp"
#include "ai/builtin/builtin_provider.hpp"
#include "ai/builtin/tokenizer.hpp"
#include "commands/ai_commands.hpp"
#include "commands/db_fixture.hpp"

namespace fs = std::filesystem;
using namespace tw;
using tw::json::Value;

namespace {

// The answer the scripted fixture model gives to every prompt (no character twice).
constexpr const char* kScripted = "SeLECT 1";

// Passes runs to the real provider and keeps the prompt of the last one.
struct PromptRecorder : ai::BuiltinModelProvider {
  std::shared_ptr<builtin::BuiltinProvider> real = std::make_shared<builtin::BuiltinProvider>();
  std::mutex mu;
  std::string last_prompt;
  ai::ProviderAnswer generate(const ai::BuiltinRun& run) override {
    {
      std::lock_guard lock(mu);
      last_prompt = run.prompt;
    }
    return real->generate(run);
  }
};

struct Event {
  std::string name;
  Value payload;
};

class AiBuiltin : public test::DbCommandsFixture {
 protected:
  AiBuiltin() {
    AiOptions options;
    options.home = root / "home";
    ai = std::make_shared<AiManager>(options);
    ai->set_builtin_provider(provider);
    // A second application on the same managers whose shell records events.
    for (App* a : {&app, &events_app}) {
      a->manage(ai);
      a->manage(settings);
      a->manage(db);
      a->manage(configs);
    }
    events_app.manage(manage_cache());
    register_ai_commands(d);
    AppSettings s;
    s.aiMode = "builtin";
    EXPECT_FALSE(settings->save_settings(s).has_value());
    fs::create_directories(models());
    const fs::path file = root / "shop.db";
    connect_sqlite("s1", file, "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT);");
    EXPECT_EQ(call("save_connection", {{"config", config_json("s1", DbType::Sqlite, file.string())}}).text, "null");
  }

  fs::path models() const { return root / "home" / ".tarnlink" / "models"; }

  //! The scripted model as models/NAME (tokenizer.json beside it).
  void scripted_model(const std::string& name = "model.gguf") {
    test::TempDir tmp;
    test::make_tiny_qwen2(tmp.path(), "f32", 3, {"--scripted", kScripted, "--steps", "0", "--ctx", "4096"});
    fs::copy_file(tmp / "model.gguf", models() / name, fs::copy_options::overwrite_existing);
    fs::copy_file(tmp / "tokenizer.json", models() / "tokenizer.json", fs::copy_options::overwrite_existing);
  }

  Answer generate(const std::string& id, const std::string& tab, std::optional<std::string> model = std::nullopt) {
    Value args{{"connectionId", "s1"}, {"humanInput", "every user"}, {"generationId", id}, {"tabId", tab}};
    if (model) args["modelName"] = *model;
    return d.call(events_app, "generate_ai_sql", std::move(args));
  }

  std::vector<Event> events_of(const std::string& id) {
    std::lock_guard lock(mu);
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.payload["generationId"] == id) out.push_back(e);
    return out;
  }
  std::vector<std::string> progress_of(const std::string& id) {
    std::vector<std::string> out;
    for (const Event& e : events_of(id))
      if (e.name == "ai-progress") out.push_back(e.payload["message"].get<std::string>());
    return out;
  }
  std::string tokens_of(const std::string& id) {
    std::string out;
    for (const Event& e : events_of(id))
      if (e.name == "ai-token") out += e.payload["token"].get<std::string>();
    return out;
  }

  std::mutex mu;
  std::condition_variable changed;
  std::vector<Event> events;
  std::function<void(const Event&)> on_event;  // runs on the generating thread
  std::shared_ptr<HeadlessShell> recording = std::make_shared<HeadlessShell>([this](const auto& n, const auto& p) {
    Event e{n, json::parse(p)};
    if (on_event) on_event(e);
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
    changed.notify_all();
  });
  App events_app{recording};
  std::shared_ptr<PromptRecorder> provider = std::make_shared<PromptRecorder>();
  std::shared_ptr<AiManager> ai;
};

}  // namespace

TEST_F(AiBuiltin, StreamedTokensAreTheAnswerAndTheNumpyGreedyTokens) {
  scripted_model();
  Answer a = generate("g1", "tab-1");
  ASSERT_TRUE(a.ok) << a.text;
  Value r = json::parse(a.text);
  EXPECT_EQ(r["sql"], kScripted);
  EXPECT_EQ(r["model"], "model.gguf");
  EXPECT_EQ(r["tokensOut"], 8);
  EXPECT_EQ(tokens_of("g1"), kScripted);
  for (const Event& e : events_of("g1")) EXPECT_EQ(e.payload["tabId"], "tab-1") << e.name;

  // The same prompt through the float64 numpy forward pass of the same weights.
  std::string prompt;
  {
    std::lock_guard lock(provider->mu);
    prompt = provider->last_prompt;
  }
  auto tokenizer = builtin::Tokenizer::from_file(models() / "tokenizer.json");
  std::vector<uint32_t> ids = tokenizer->encode(prompt);
  EXPECT_EQ(r["tokensIn"], ids.size());
  std::string id_list;
  for (uint32_t id : ids) id_list += (id_list.empty() ? "" : ",") + std::to_string(id);
  test::TempDir ref_dir;
  nlohmann::json ref = test::make_tiny_qwen2(
      ref_dir.path(), "f32", 3, {"--scripted", kScripted, "--steps", "8", "--ctx", "4096", "--prompt", id_list});
  std::vector<uint32_t> greedy = ref["tokens"].get<std::vector<uint32_t>>();
  ASSERT_EQ(greedy.size(), 9u);
  EXPECT_EQ(greedy.back(), *tokenizer->token_id("<|im_end|>"));
  greedy.pop_back();
  EXPECT_EQ(tokenizer->decode_bytes(greedy, true), tokens_of("g1"));

  const std::vector<std::string> progress = progress_of("g1");
  const std::vector<std::string> expected = {"Reading the schema...",
                                             "Loading local model model.gguf (this may take a moment)...",
                                             "Model loaded.",
                                             "Tokenizing prompt...",
                                             "Prompt tokens: " + std::to_string(ids.size()),
                                             "Prefilling prompt (batch forward)...",
                                             "Prefill done. Starting generation...",
                                             "Generation complete.",
                                             "Answer received."};
  EXPECT_EQ(progress, expected);
}

TEST_F(AiBuiltin, CancelEndsTheRunWithinOneStep) {
  // The random model runs on without a stop id; the first token cancels.
  test::TempDir tmp;
  test::make_tiny_qwen2(tmp.path(), "q8_0", 5, {"--steps", "0", "--ctx", "4096"});
  fs::copy_file(tmp / "model.gguf", models() / "model.gguf");
  fs::copy_file(tmp / "tokenizer.json", models() / "tokenizer.json");
  on_event = [this](const Event& e) {
    if (e.name == "ai-token") {
      EXPECT_EQ(call("cancel_ai_generation", {{"generationId", "g2"}}).text, "null");
    }
  };
  Answer a = generate("g2", "tab-2");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Generation cancelled by user");
  int tokens = 0;
  for (const Event& e : events_of("g2")) tokens += e.name == "ai-token";
  EXPECT_EQ(tokens, 1);
  on_event = nullptr;
  // The model stays loaded, and a cancel is not carried over to the next run.
  Answer next = generate("g3", "tab-2");
  EXPECT_EQ(progress_of("g3")[1], "Tokenizing prompt...");
  EXPECT_GT(tokens_of("g3").size(), 0u);
  (void)next;  // the random model's words are not SQL; only its run matters here
}

TEST_F(AiBuiltin, TwoGenerationsQueueAndNeverMix) {
  scripted_model();
  std::thread t([&] { EXPECT_TRUE(generate("ga", "tab-a").ok); });
  Answer b = generate("gb", "tab-b");
  t.join();
  ASSERT_TRUE(b.ok) << b.text;
  EXPECT_EQ(tokens_of("ga"), kScripted);
  EXPECT_EQ(tokens_of("gb"), kScripted);
  // One generation's tokens all come before the other's.
  std::string order;
  {
    std::lock_guard lock(mu);
    for (const Event& e : events)
      if (e.name == "ai-token") order += e.payload["generationId"] == "ga" ? 'a' : 'b';
  }
  EXPECT_TRUE(order == "aaaaaaaabbbbbbbb" || order == "bbbbbbbbaaaaaaaa") << order;
}

TEST_F(AiBuiltin, ReloadsOnAnotherNameAndAnswersTheLoadErrors) {
  scripted_model();
  scripted_model("copy.gguf");
  test::write_text_file(models() / "notes.gguf", "just some text, not a model\n");
  fs::create_directory(models() / "folder.gguf");
  {
    test::TempDir tmp;
    test::make_tiny_qwen2(tmp.path(), "q8_0", 1, {"--steps", "0", "--arch", "llama"});
    fs::copy_file(tmp / "model.gguf", models() / "llama.gguf");
  }
  ASSERT_TRUE(generate("r1", "t").ok);
  EXPECT_EQ(progress_of("r1")[1], "Loading local model model.gguf (this may take a moment)...");
  ASSERT_TRUE(generate("r2", "t", "model.gguf").ok);
  EXPECT_EQ(progress_of("r2")[1], "Tokenizing prompt...");
  ASSERT_TRUE(generate("r3", "t", "copy.gguf").ok);
  EXPECT_EQ(progress_of("r3")[1], "Loading local model copy.gguf (this may take a moment)...");

  struct Row {
    std::string name;
    std::string error;
  } rows[] = {
      {"missing.gguf", "Model file not found: " + (models() / "missing.gguf").string()},
      {"folder.gguf", "Failed to open model file: Is a directory"},
      {"notes.gguf", "Failed to read GGUF file: bad magic (not a GGUF file)"},
      {"llama.gguf", "Failed to load model weights: unsupported architecture 'llama' (only qwen2 is read)"},
  };
  for (const Row& row : rows) EXPECT_EQ(generate("e-" + row.name, "t", row.name).text, row.error) << row.name;
  // A failed load keeps the loaded model.
  ASSERT_TRUE(generate("r4", "t", "copy.gguf").ok);
  EXPECT_EQ(progress_of("r4")[1], "Tokenizing prompt...");

  test::write_text_file(models() / "tokenizer.json", "{\"model\": ");
  Answer broken = generate("r5", "t", "model.gguf");
  EXPECT_EQ(broken.text.rfind("Failed to load tokenizer: ", 0), 0u) << broken.text;
  fs::remove(models() / "tokenizer.json");
  EXPECT_EQ(generate("r6", "t", "model.gguf").text,
            "tokenizer.json not found in the models folder. Please place it next to model.gguf");
  // Still the earlier model: its tokenizer was read when it was loaded.
  EXPECT_TRUE(generate("r7", "t", "copy.gguf").ok);
}
