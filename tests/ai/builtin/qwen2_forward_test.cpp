// The forward pass against a float64 numpy reference on the same tiny model:
// logits of the prefill and of several cached single-token steps, and the
// greedy tokens, for every storage type and a mix of them.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "ai/builtin/builtin_model.hpp"
#include "ai/builtin/quant_dot.hpp"
#include "ai/builtin/quant_kernels.hpp"
#include "ai/builtin/builtin_fixture.hpp"
#include "ai/builtin/attention.hpp"
#include "ai/builtin/weight_panel.hpp"

namespace tw::builtin {
namespace {

// float32 arithmetic against float64 on logits of magnitude ≈ 3.
constexpr double kLogitTolerance = 2e-3;

// kind selects the storage types of the generated model and is also the test's name; tied passes
// "--tied" to the generator.
struct Case {
  const char* kind;
  bool tied;
};

class Qwen2Forward : public ::testing::TestWithParam<Case> {};

// Reports the largest difference as one number instead of a failure per logit. A failed ASSERT
// here leaves only this helper: the failure is recorded, but the calling test goes on.
void expect_logits(const std::vector<float>& ours, const nlohmann::json& ref, const std::string& where) {
  ASSERT_EQ(ours.size(), ref.size()) << where;
  double worst = 0;
  for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - ref[i].get<double>()));
  EXPECT_LT(worst, kLogitTolerance) << where;
}

// Follows the reference's greedy path: the prompt goes in at once, then the largest logit picks a
// token, which is checked and fed back alone at the next position.
TEST_P(Qwen2Forward, MatchesNumpyReference) {
  test::TempDir dir;
  std::vector<std::string> extra;
  if (GetParam().tied) extra.push_back("--tied");
  nlohmann::json ref = test::make_tiny_qwen2(dir.path(), GetParam().kind, 7, extra);
  LoadResult loaded = BuiltinModel::load(dir / "model.gguf", 3);
  ASSERT_TRUE(loaded.model) << loaded.error;
  Qwen2Model& m = loaded.model->weights();
  std::vector<uint32_t> prompt = ref["prompt"].get<std::vector<uint32_t>>();
  for (int pass = 0; pass < 2; ++pass) {  // the second pass reuses a dirty cache from position 0
    std::vector<float> logits = m.forward(prompt, 0);
    expect_logits(logits, ref["logits"][0], "prefill");
    size_t pos = prompt.size();
    // ref["logits"][0] belongs to the prompt and entry step + 1 to the pass that was fed
    // tokens[step]. With three tokens, entries 0, 1 and 2 are compared and two single-token passes
    // run; the last token is checked but not fed.
    for (size_t step = 0; step < ref["tokens"].size(); ++step) {
      // max_element returns the first of equal maxima, so a tie goes to the lowest id.
      uint32_t best = static_cast<uint32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
      // This stops the test, since after a different token the model would be on another text and
      // the later logits could not be compared.
      ASSERT_EQ(best, ref["tokens"][step].get<uint32_t>()) << "step " << step;
      if (step + 1 == ref["tokens"].size()) break;
      // A prompt of 5 tokens fills positions 0 to 4, so the first single token goes in at 5. The
      // position must match what is cached, or forward throws.
      logits = m.forward({best}, pos++);
      expect_logits(logits, ref["logits"][step + 1], "step " + std::to_string(step + 1));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Types, Qwen2Forward,
                         ::testing::Values(Case{"f32", false}, Case{"f16", false}, Case{"bf16", false},
                                           Case{"q4_0", false}, Case{"q8_0", true}, Case{"q4_k", false},
                                           Case{"q6_k", false}, Case{"mixed", false}, Case{"q4_1", false},
                                           Case{"q5_0", false}, Case{"q5_1", false}, Case{"q5_k", false}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique in the suite; the tied case becomes "q8_0_tied".
                           return std::string(info.param.kind) + (info.param.tied ? "_tied" : "");
                         });

TEST(Qwen2ForwardKernels, ScalarAndVectorPathsGiveTheSameLogits) {
  test::TempDir dir;
  nlohmann::json ref = test::make_tiny_qwen2(dir.path(), "mixed", 11);
  LoadResult loaded = BuiltinModel::load(dir / "model.gguf", 2);
  ASSERT_TRUE(loaded.model) << loaded.error;
  Qwen2Model& m = loaded.model->weights();
  std::vector<uint32_t> prompt = ref["prompt"].get<std::vector<uint32_t>>();
  // The kernels are swapped on one loaded model, so both runs share their weights and differ only
  // in the functions that compute. The second run starts again at position 0 and does not build on
  // the first one's cache.
  m.set_dot(&dot_row_scalar);
  m.set_act_dot(&dot_act_scalar);
  m.set_panel_product(&panel_product_scalar);
  m.set_attend(&attend_scalar);
  std::vector<float> scalar = m.forward(prompt, 0);
  expect_logits(scalar, ref["logits"][0], "scalar");
  m.set_dot(best_dot());
  m.set_act_dot(best_act_dot());
  m.set_panel_product(best_panel_product());
  m.set_attend(nullptr);
  std::vector<float> best = m.forward(prompt, 0);
  // Both runs use float32, so they must agree more closely (1e-4) than either has to agree with
  // the float64 reference (2e-3).
  for (size_t i = 0; i < best.size(); ++i) EXPECT_NEAR(best[i], scalar[i], 1e-4) << i;
}

// A prompt of 21 tokens takes the batch path (panels of rows, groups of
// tokens with a partial one at the end); fed one token at a time it takes the
// row dot products. Both give the reference's logits for the last position.
class Qwen2Batch : public ::testing::TestWithParam<const char*> {};

TEST_P(Qwen2Batch, PromptAtOnceEqualsTokenByToken) {
  test::TempDir dir;
  std::string ids;
  // Spreads the ids over 0 to 262: 11, 48, 85 and so on, wrapping at i = 7, where 270 becomes 7.
  // 263 is prime, so the 21 ids are all different.
  for (int i = 0; i < 21; ++i) ids += (i ? "," : "") + std::to_string((i * 37 + 11) % 263);
  nlohmann::json ref = test::make_tiny_qwen2(dir.path(), GetParam(), 5, {"--steps", "0", "--prompt", ids});
  LoadResult loaded = BuiltinModel::load(dir / "model.gguf", 2);
  ASSERT_TRUE(loaded.model) << loaded.error;
  Qwen2Model& m = loaded.model->weights();
  std::vector<uint32_t> prompt = ref["prompt"].get<std::vector<uint32_t>>();
  std::vector<float> batched = m.forward(prompt, 0);
  expect_logits(batched, ref["logits"][0], "batched");
  std::vector<float> single;
  // single is overwritten on each pass and ends with the logits of the last position, the ones the
  // reference holds for this prompt. The first call, at position 0, restarts the cache that the
  // batched run filled.
  for (size_t i = 0; i < prompt.size(); ++i) single = m.forward({prompt[i]}, i);
  expect_logits(single, ref["logits"][0], "token by token");
  double worst = 0;
  for (size_t i = 0; i < single.size(); ++i)
    worst = std::max(worst, static_cast<double>(std::abs(batched[i] - single[i])));
  // Two results within 2e-3 of the reference could still lie 4e-3 apart; this holds them to 2e-3
  // of each other.
  EXPECT_LT(worst, kLogitTolerance);
}

INSTANTIATE_TEST_SUITE_P(Types, Qwen2Batch,
                         ::testing::Values("f16", "q4_0", "q4_1", "q5_0", "q5_1", "q8_0", "q4_k", "q5_k", "q6_k",
                                           "mixed"),
                         [](const auto& info) { return std::string(info.param); });

TEST(Qwen2ForwardKernels, RefusesBadInput) {
  test::TempDir dir;
  test::make_tiny_qwen2(dir.path(), "q8_0", 3, {"--steps", "0"});
  LoadResult loaded = BuiltinModel::load(dir / "model.gguf", 1);
  ASSERT_TRUE(loaded.model) << loaded.error;
  Qwen2Model& m = loaded.model->weights();
  auto error_of = [&](const std::vector<uint32_t>& ids, size_t pos) -> std::string {
    try {
      m.forward(ids, pos);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(error_of({}, 0), "forward pass without input tokens");
  EXPECT_EQ(error_of({100000}, 0), "token id 100000 is outside the vocabulary");
  // 65 tokens from position 0 are one more than the context holds. Id 1 is in the vocabulary, so
  // only the length can be refused.
  EXPECT_EQ(error_of(std::vector<uint32_t>(65, 1), 0), "context length 64 exceeded");
  // This call has to come before the next one: it succeeds and leaves two positions cached, the
  // count the next message names. Position 5 would then leave 2 to 4 unfilled.
  EXPECT_EQ(error_of({1, 2}, 0), "");
  EXPECT_EQ(error_of({1}, 5), "forward pass at position 5 but 2 positions are cached");
}

}  // namespace
}  // namespace tw::builtin
