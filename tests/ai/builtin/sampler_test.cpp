// The sampler: greedy without a temperature, reproducible draws with a seed.
#include "ai/builtin/sampler.hpp"

#include <gtest/gtest.h>

namespace tw::builtin {
namespace {

TEST(Sampler, GreedyPicksTheLargestLogitAndTheLowestIdOnATie) {
  std::vector<float> logits = {0.5f, 2.0f, -1.0f, 2.0f};
  for (auto t : {std::optional<double>{}, std::optional<double>{0.0}, std::optional<double>{1e-8}}) {
    Sampler s(1337, t, std::nullopt);
    EXPECT_EQ(s.sample(logits), 1u);
  }
}

TEST(Sampler, DrawsAreReproducibleAndFollowTopP) {
  std::vector<float> logits = {1.0f, 1.2f, 0.8f, 1.1f, -3.0f};
  auto draws = [&](uint64_t seed, std::optional<double> top_p) {
    Sampler s(seed, 1.0, top_p);
    std::vector<uint32_t> out;
    for (int i = 0; i < 200; ++i) out.push_back(s.sample(logits));
    return out;
  };
  EXPECT_EQ(draws(42, std::nullopt), draws(42, std::nullopt));
  EXPECT_NE(draws(42, std::nullopt), draws(43, std::nullopt));
  std::vector<uint32_t> all = draws(42, std::nullopt);
  for (uint32_t id : {0u, 1u, 2u, 3u}) EXPECT_NE(std::count(all.begin(), all.end(), id), 0) << id;
  // A tiny top-p keeps only the most likely id.
  for (uint32_t id : draws(7, 0.01)) EXPECT_EQ(id, 1u);
  // top-p 0.5 keeps ids 1 and 3 (0.3 + 0.27 ≥ 0.5).
  for (uint32_t id : draws(7, 0.5)) EXPECT_TRUE(id == 1u || id == 3u) << id;
}

}  // namespace
}  // namespace tw::builtin
