// The attention kernel and the vector exponential: the AVX2 and AVX-512 paths against the
// scalar reference on random heads of several sizes and lengths (lengths that
// are no multiple of the vector width included), and e^x against the float
// exponential from underflow to near overflow.
#include "ai/builtin/attention.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ai/builtin/quant_kernels.hpp"
#include "ai/builtin/vector_exp.hpp"
#include "ai/builtin/weight_panel.hpp"

namespace tw::builtin {
namespace {

TEST(Attention, VectorPathsEqualScalarReference) {
  if (!avx2_available()) GTEST_SKIP() << "no AVX2 on this CPU";
  struct Kernel {
    const char* name;
    AttendFn fn;
    bool runs;
  } kernels[] = {{"avx2", &attend_avx2, true}, {"avx512", &attend_avx512, avx512_available()}};
  std::mt19937 rng(1217);
  std::normal_distribution<float> normal(0, 1);
  // Groups of query heads on one key/value head; 130 and 200 positions run
  // over more than one stretch of the cache.
  struct Case {
    size_t hd, upto, heads;
  } cases[] = {{64, 1, 1}, {64, 3, 2}, {64, 9, 7}, {64, 130, 7}, {128, 37, 1}, {32, 12, 3}, {96, 5, 1}, {96, 200, 2}};
  for (Case c : cases) {
    const size_t stride = 3 * c.hd;  // keys of other heads lie between
    std::vector<float> q(c.heads * c.hd), k(c.upto * stride), v(c.upto * stride);
    for (auto& x : q) x = normal(rng) * 2;
    for (auto& x : k) x = normal(rng);
    for (auto& x : v) x = normal(rng);
    std::vector<float> scores(c.heads * c.upto), want(c.heads * c.hd), got(c.heads * c.hd), alone(c.hd);
    attend_scalar(q.data(), c.heads, k.data(), v.data(), stride, c.upto, c.hd, 0.125f, scores.data(), want.data());
    for (const Kernel& kn : kernels) {
      if (!kn.runs) continue;
      kn.fn(q.data(), c.heads, k.data(), v.data(), stride, c.upto, c.hd, 0.125f, scores.data(), got.data());
      for (size_t i = 0; i < c.heads * c.hd; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-5f * (1 + std::abs(want[i])))
            << kn.name << " hd " << c.hd << " upto " << c.upto << " heads " << c.heads << " i " << i;
      // A head of the group gets what it would get on its own.
      for (size_t h = 0; h < c.heads; ++h) {
        kn.fn(&q[h * c.hd], 1, k.data(), v.data(), stride, c.upto, c.hd, 0.125f, scores.data(), alone.data());
        for (size_t i = 0; i < c.hd; ++i)
          EXPECT_EQ(alone[i], got[h * c.hd + i])
              << kn.name << " hd " << c.hd << " upto " << c.upto << " head " << h << " i " << i;
      }
    }
  }
}

__attribute__((target("avx2,fma,f16c"))) float exp_lane(float x) {
  float out[8];
  _mm256_storeu_ps(out, exp_avx2(_mm256_set1_ps(x)));
  return out[0];
}

TEST(Attention, VectorExponentialFollowsTheFloatOne) {
  if (!avx2_available()) GTEST_SKIP() << "no AVX2 on this CPU";
  for (float x = -87.0f; x <= 88.0f; x += 0.173f) {
    const float want = std::exp(x);
    EXPECT_NEAR(exp_lane(x), want, 3e-7f * want) << x;
  }
  EXPECT_EQ(exp_lane(0.0f), 1.0f);
  EXPECT_EQ(exp_lane(-100.0f), 0.0f);
  EXPECT_EQ(exp_lane(-INFINITY), 0.0f);
  EXPECT_TRUE(std::isfinite(exp_lane(200.0f)));
}

}  // namespace
}  // namespace tw::builtin
