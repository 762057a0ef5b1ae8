// Loading the built-in model (each error text), and generation on the tiny
// fixture: the progress and token events, stop ids, the step limit, cancel
// within one step, reload on a path change, and calls that never mix.
#include "ai/builtin/builtin_model.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "ai/builtin/builtin_fixture.hpp"

namespace tw::builtin {
namespace {

namespace fs = std::filesystem;

// Tests loading the model and generating text from it, using small models written to a temporary
// folder by a script. A Recorder collects the progress lines and token texts that a generation
// reports, so a test can compare their order and count with the returned answer. The Generate
// fixture loads one model per test, gets the expected ids by running the forward pass itself, and
// moves the stop token in tokenizer.json to end a generation at a chosen place. The slot tests go
// one level up, where a call names a path and the loaded model is kept between calls.
struct Recorder {
  std::vector<std::string> progress;
  std::vector<std::string> tokens;
  // The callbacks keep the address of this recorder, so it must stay alive and in place until the
  // generation returns.
  GenerationEvents events() {
    return {[this](std::string_view t) { progress.emplace_back(t); },
            [this](std::string_view t) { tokens.emplace_back(t); }};
  }
};

// No <|im_end|> in the prompt: the stop-id tests move that token onto an id the model emits.
const std::string kPrompt = "<|im_start|>user\nHello\n<|im_start|>assistant\n";

// Each row damages one stage of loading and leaves the earlier ones intact, so its text can come
// only from that stage. The text in notes.gguf is 28 bytes long, enough to reach the magic check;
// the 8-byte file of the slot test below is refused for its size instead.
TEST(BuiltinModelLoad, AnswersEachErrorText) {
  test::TempDir dir;
  test::make_tiny_qwen2(dir.path(), "q8_0", 1, {"--steps", "0"});
  fs::create_directory(dir / "folder.gguf");
  test::write_text_file(dir / "notes.gguf", "just some text, not a model\n");
  fs::create_directory(dir / "other");
  test::make_tiny_qwen2(dir / "other", "q8_0", 1, {"--steps", "0", "--arch", "llama"});
  fs::create_directory(dir / "bare");
  fs::copy_file(dir / "model.gguf", dir / "bare" / "weights.gguf");
  fs::create_directory(dir / "broken");
  fs::copy_file(dir / "model.gguf", dir / "broken" / "model.gguf");
  test::write_text_file(dir / "broken" / "tokenizer.json", "{\"model\": ");
  struct Row {
    fs::path path;
    std::string error;
  } rows[] = {
      {dir / "missing.gguf", "Failed to open model file: No such file or directory"},
      {dir / "folder.gguf", "Failed to open model file: Is a directory"},
      {dir / "notes.gguf", "Failed to read GGUF file: bad magic (not a GGUF file)"},
      {dir / "other" / "model.gguf",
       "Failed to load model weights: unsupported architecture 'llama' (only qwen2 is read)"},
      {dir / "bare" / "weights.gguf",
       "tokenizer.json not found in the models folder. Please place it next to model.gguf"},
  };
  for (const Row& r : rows) {
    LoadResult l = BuiltinModel::load(r.path, 1);
    EXPECT_FALSE(l.model);
    EXPECT_EQ(l.error, r.error);
  }
  // Only the start is compared, since the rest of the message is the JSON parser's own wording.
  // rfind with position 0 matches at the start or not at all.
  LoadResult broken = BuiltinModel::load(dir / "broken" / "model.gguf", 1);
  EXPECT_EQ(broken.error.rfind("Failed to load tokenizer: invalid JSON: ", 0), 0u) << broken.error;
  // The copies in bare and broken have these same weights, so this load shows that their errors
  // come from the tokenizer file.
  LoadResult good = BuiltinModel::load(dir / "model.gguf", 1);
  EXPECT_TRUE(good.model) << good.error;
}

class Generate : public ::testing::Test {
 protected:
  void SetUp() override {
    ref_ = test::make_tiny_qwen2(dir_.path(), "mixed", 7, {"--steps", "0", "--ctx", "600"});
    LoadResult l = BuiltinModel::load(dir_ / "model.gguf", 2);
    ASSERT_TRUE(l.model) << l.error;
    model_ = std::move(l.model);
  }
  // Rewrites tokenizer.json with <|im_end|> on `id` (a token the model emits) and reloads.
  void stop_on(uint32_t id) {
    nlohmann::json j = nlohmann::json::parse(test::read_text_file(dir_ / "tokenizer.json"));
    for (auto& a : j["added_tokens"])
      if (a["content"] == "<|im_end|>") a["id"] = id;
    test::write_text_file(dir_ / "tokenizer.json", j.dump());
    // The model already in memory keeps its old tokenizer; the moved stop id counts only after a
    // new load.
    LoadResult l = BuiltinModel::load(dir_ / "model.gguf", 2);
    ASSERT_TRUE(l.model) << l.error;
    model_ = std::move(l.model);
  }
  // The reference for generate: takes the id with the highest logit at each step and ignores stop
  // ids, so it returns exactly n ids. Call it before stop_on, while the emitted ids are still
  // unknown.
  std::vector<uint32_t> greedy(size_t n) {
    std::vector<uint32_t> ids = model_->tokenizer().encode(kPrompt);
    std::vector<uint32_t> out;
    std::vector<float> logits = model_->weights().forward(ids, 0);
    // The prompt fills positions 0 to ids.size() - 1, so the first generated id is fed at
    // ids.size(), and each later one a position further.
    for (size_t pos = ids.size(); out.size() < n; ++pos) {
      out.push_back(static_cast<uint32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin()));
      logits = model_->weights().forward({out.back()}, pos);
    }
    return out;
  }

  // Declared before model_, so it is destroyed after it and the folder object outlives the model
  // loaded from it.
  test::TempDir dir_;
  nlohmann::json ref_;
  std::unique_ptr<BuiltinModel> model_;
  std::atomic<bool> cancel_{false};
};

TEST_F(Generate, StopsAtAStopIdWithTheEventsInOrder) {
  std::vector<uint32_t> g = greedy(12);
  // The first id that was not generated before it becomes the stop id.
  size_t stop_at = 1;
  // With ids 5, 5, 9 the loop passes index 1, as 5 came before, and stops at index 2: the answer
  // is then 5, 5 and tokens_out is 2. An id seen earlier would end the generation too soon. The
  // check below catches a run where no such id turns up.
  while (stop_at + 1 < g.size() &&
         std::count(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(stop_at), g[stop_at]) != 0)
    ++stop_at;
  ASSERT_EQ(std::count(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(stop_at), g[stop_at]), 0);
  stop_on(g[stop_at]);
  Recorder rec;
  GenerationResult r = model_->generate(kPrompt, rec.events(), cancel_);
  ASSERT_TRUE(r.value) << r.error;
  EXPECT_EQ(r.value->tokens_out, stop_at);
  EXPECT_EQ(r.value->tokens_in, model_->tokenizer().encode(kPrompt).size());
  EXPECT_EQ(rec.tokens.size(), stop_at);
  std::string joined;
  for (const auto& t : rec.tokens) joined += t;
  EXPECT_EQ(joined, r.value->answer);
  EXPECT_EQ(r.value->answer,
            model_->tokenizer().decode_bytes(
                std::vector<uint32_t>(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(stop_at)), true));
  // Count lines come at every tenth token, so this exact list fits a stop_at below 10.
  std::vector<std::string> want = {"Tokenizing prompt...", "Prompt tokens: " + std::to_string(r.value->tokens_in),
                                   "Prefilling prompt (batch forward)...", "Prefill done. Starting generation...",
                                   "Generation complete."};
  EXPECT_EQ(rec.progress, want);
}

TEST_F(Generate, FirstTokenAStopIdGivesAnEmptyAnswer) {
  // The argument is computed on the model from SetUp before stop_on replaces it.
  stop_on(greedy(1)[0]);
  Recorder rec;
  GenerationResult r = model_->generate(kPrompt, rec.events(), cancel_);
  ASSERT_TRUE(r.value) << r.error;
  EXPECT_EQ(r.value->answer, "");
  EXPECT_EQ(r.value->tokens_out, 0u);
  EXPECT_TRUE(rec.tokens.empty());
  EXPECT_EQ(rec.progress.back(), "Generation complete.");
  EXPECT_EQ(rec.progress[rec.progress.size() - 2], "Prefill done. Starting generation...");
}

TEST_F(Generate, RunsAtMostTheStepLimit) {
  Recorder rec;
  // A limit of 512 gives 513 tokens: the prefill already yields the first one, and each step adds
  // another.
  GenerationResult r = model_->generate(kPrompt, rec.events(), cancel_, 512);
  ASSERT_TRUE(r.value) << r.error;
  ASSERT_EQ(r.value->tokens_out, 513u) << "the fixture must not emit a stop id";
  EXPECT_EQ(rec.tokens.size(), 513u);
  size_t counts = 0;
  for (const auto& p : rec.progress)
    if (p.rfind("Generated ", 0) == 0) {
      // The counter rises inside the comparison, so the lines must read 10, 20, 30 and so on
      // without a gap. 513 tokens hold 51 full tens, the last line being for 510.
      EXPECT_EQ(p, "Generated " + std::to_string(10 * ++counts) + " tokens...");
    }
  EXPECT_EQ(counts, 51u);
  EXPECT_EQ(rec.progress.back(), "Generation complete.");
}

TEST_F(Generate, CancelStopsWithinOneStep) {
  // Set before the prefill: no forward pass, no token.
  cancel_ = true;
  Recorder early;
  GenerationResult r = model_->generate(kPrompt, early.events(), cancel_);
  EXPECT_EQ(r.error, "Generation cancelled by user");
  EXPECT_EQ(early.progress.size(), 2u);  // "Tokenizing prompt..." and "Prompt tokens: n"
  EXPECT_TRUE(early.tokens.empty());
  // Set while the third token is handled: no further token comes.
  cancel_ = false;
  Recorder late;
  GenerationEvents ev = late.events();
  // Replaces only the token callback; progress still goes to the recorder. The flag is set from
  // inside the generation, which must notice it before handing out a fourth token.
  ev.token = [&](std::string_view t) {
    late.tokens.emplace_back(t);
    if (late.tokens.size() == 3) cancel_ = true;
  };
  r = model_->generate(kPrompt, ev, cancel_);
  EXPECT_EQ(r.error, "Generation cancelled by user");
  // The three tokens already handed out do not come back as a partial answer.
  EXPECT_FALSE(r.value);
  EXPECT_EQ(late.tokens.size(), 3u);
}

TEST_F(Generate, EmptyPromptAndBadTextAreErrors) {
  Recorder rec;
  EXPECT_EQ(model_->generate("", rec.events(), cancel_).error, "Empty prompt");
  // The byte 0xFF occurs nowhere in valid UTF-8.
  EXPECT_EQ(model_->generate("\xFF", rec.events(), cancel_).error, "input is not valid UTF-8");
}

TEST(BuiltinModelSlot, ReloadsOnlyOnAPathChangeAndKeepsTheModelOnAFailedLoad) {
  test::TempDir dir;
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  test::make_tiny_qwen2(dir / "a", "q8_0", 1, {"--steps", "0", "--ctx", "600"});
  test::make_tiny_qwen2(dir / "b", "q4_0", 2, {"--steps", "0", "--ctx", "600"});
  test::write_text_file(dir / "b" / "bad.gguf", "not gguf");
  BuiltinModelSlot slot;
  std::atomic<bool> cancel{false};
  // The first progress line tells whether the slot loaded a model: "Loading local model" if it
  // did, "Tokenizing prompt..." if it used the one it holds.
  auto run = [&](const fs::path& p, const std::string& name) {
    Recorder rec;
    GenerationResult r = slot.generate(p, name, kPrompt, rec.events(), cancel);
    return std::make_pair(r, rec.progress);
  };
  auto [r1, p1] = run(dir / "a" / "model.gguf", "model.gguf");
  ASSERT_TRUE(r1.value) << r1.error;
  EXPECT_EQ(p1[0], "Loading local model model.gguf (this may take a moment)...");
  EXPECT_EQ(p1[1], "Model loaded.");
  auto [r2, p2] = run(dir / "a" / "model.gguf", "model.gguf");
  EXPECT_EQ(p2[0], "Tokenizing prompt...");
  EXPECT_EQ(r2.value->answer, r1.value->answer);
  auto [r3, p3] = run(dir / "b" / "bad.gguf", "bad.gguf");
  EXPECT_EQ(r3.error, "Failed to read GGUF file: file is too small to be GGUF (8 bytes)");
  EXPECT_EQ(p3, std::vector<std::string>{"Loading local model bad.gguf (this may take a moment)..."});
  EXPECT_EQ(slot.loaded_path(), (dir / "a" / "model.gguf").string());
  // The failed load must leave the model of folder a usable, so going back to it needs no new
  // load.
  auto [r4, p4] = run(dir / "a" / "model.gguf", "model.gguf");
  EXPECT_EQ(p4[0], "Tokenizing prompt...");
  // The display name is the same as before and only the path differs, so the path must decide the
  // reload.
  auto [r5, p5] = run(dir / "b" / "model.gguf", "model.gguf");
  ASSERT_TRUE(r5.value) << r5.error;
  EXPECT_EQ(p5[1], "Model loaded.");
  EXPECT_EQ(slot.loaded_path(), (dir / "b" / "model.gguf").string());
}

TEST(BuiltinModelSlot, ConcurrentGenerationsNeverMix) {
  test::TempDir dir;
  test::make_tiny_qwen2(dir.path(), "q8_0", 5, {"--steps", "0", "--ctx", "600"});
  BuiltinModelSlot slot;
  std::atomic<bool> cancel{false};
  const std::string prompts[2] = {kPrompt, "<|im_start|>user\nthe hell<|im_end|>\n"};
  Recorder rec[2];
  GenerationResult res[2];
  // Both threads share the slot and the cancel flag but write to their own recorder and result,
  // which are read only after the joins.
  std::thread t0(
      [&] { res[0] = slot.generate(dir / "model.gguf", "model.gguf", prompts[0], rec[0].events(), cancel); });
  std::thread t1(
      [&] { res[1] = slot.generate(dir / "model.gguf", "model.gguf", prompts[1], rec[1].events(), cancel); });
  t0.join();
  t1.join();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(res[i].value) << res[i].error;
    std::string joined;
    for (const auto& t : rec[i].tokens) joined += t;
    EXPECT_EQ(joined, res[i].value->answer);
    // The same prompt alone gives the same answer.
    Recorder again;
    // Running the prompt again with no other call in progress shows that neither the other prompt
    // nor the model state it left behind changed the answer.
    GenerationResult alone = slot.generate(dir / "model.gguf", "model.gguf", prompts[i], again.events(), cancel);
    EXPECT_EQ(alone.value->answer, res[i].value->answer);
  }
}

}  // namespace
}  // namespace tw::builtin
