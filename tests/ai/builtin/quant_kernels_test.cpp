// The dequantize and dot kernels: hand-decoded blocks, and the AVX2 path
// against the scalar reference on random blocks of every type, for float
// activations and for activations quantized to 16-bit blocks.
#include "ai/builtin/quant_kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "ai/builtin/quant_dot.hpp"

namespace tw::builtin {
namespace {

TEST(QuantKernels, DecodesHandMadeBlocks) {
  // Q4_0 with d = 0.5: byte j holds element j (low) and j+16 (high).
  uint8_t q4[18] = {};
  uint16_t half = float_to_half(0.5f);
  std::memcpy(q4, &half, 2);
  q4[2] = 0x9F;   // element 0 = 15−8 = 7, element 16 = 9−8 = 1
  q4[17] = 0x08;  // element 15 = 0, element 31 = −8
  for (int j = 3; j < 17; ++j) q4[j] = 0x88;
  float out[32];
  dequantize_row(TensorType::Q4_0, q4, out, 32);
  EXPECT_EQ(out[0], 3.5f);
  EXPECT_EQ(out[16], 0.5f);
  EXPECT_EQ(out[15], 0.0f);
  EXPECT_EQ(out[31], -4.0f);
  // Q8_0 with d = 0.25.
  uint8_t q8[34] = {};
  half = float_to_half(0.25f);
  std::memcpy(q8, &half, 2);
  q8[2] = static_cast<uint8_t>(-128);
  q8[33] = 127;
  dequantize_row(TensorType::Q8_0, q8, out, 32);
  EXPECT_EQ(out[0], -32.0f);
  EXPECT_EQ(out[31], 31.75f);
  EXPECT_EQ(out[1], 0.0f);
  // Half conversion: exact values, subnormals, infinity, rounding to even.
  struct Row {
    float f;
    uint16_t h;
  } rows[] = {{1.0f, 0x3C00},     {-2.0f, 0xC000},          {65504.0f, 0x7BFF}, {5.960464477539063e-8f, 0x0001},
              {INFINITY, 0x7C00}, {1.00048828125f, 0x3C00}, {0.0f, 0x0000}};
  for (Row r : rows) {
    EXPECT_EQ(float_to_half(r.f), r.h) << r.f;
    if (r.f != 1.00048828125f) {
      EXPECT_EQ(half_to_float(r.h), r.f);
    }
  }
}

// Random stored bytes of one row of `n` values, with every half and bf16
// finite and small (a random exponent could be inf or NaN).
std::vector<uint8_t> random_row(TensorType type, size_t n, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::normal_distribution<float> normal(0, 1);
  BlockLayout bl = block_layout(type);
  std::vector<uint8_t> row(n / bl.weights * bl.bytes);
  for (auto& b : row) b = static_cast<uint8_t>(byte(rng));
  if (type == TensorType::F32) {
    for (size_t i = 0; i < n; ++i) {
      float v = normal(rng);
      std::memcpy(&row[4 * i], &v, 4);
    }
  } else if (type == TensorType::F16 || type == TensorType::BF16) {
    for (size_t i = 0; i < n; ++i) {
      float v = normal(rng);
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      uint16_t h = type == TensorType::F16 ? float_to_half(v) : static_cast<uint16_t>(bits >> 16);
      std::memcpy(&row[2 * i], &h, 2);
    }
  } else {
    for (size_t b = 0; b < n / bl.weights; ++b) {
      uint8_t* blk = &row[b * bl.bytes];
      uint16_t d = float_to_half(0.01f * (1 + normal(rng) * 0.1f));
      size_t at = type == TensorType::Q6_K ? 208 : 0;
      std::memcpy(blk + at, &d, 2);
      // The second half is a minimum (Q4_1, Q5_1) or the minimums' scale (Q4_K, Q5_K).
      if (type == TensorType::Q4_K || type == TensorType::Q5_K || type == TensorType::Q4_1 ||
          type == TensorType::Q5_1) {
        uint16_t m = float_to_half(-0.05f * (1 + normal(rng) * 0.1f));
        std::memcpy(blk + 2, type == TensorType::Q4_1 || type == TensorType::Q5_1 ? &m : &d, 2);
      }
    }
  }
  return row;
}

const TensorType kAllTypes[] = {TensorType::F32,  TensorType::F16,  TensorType::BF16, TensorType::Q4_0,
                                TensorType::Q4_1, TensorType::Q5_0, TensorType::Q5_1, TensorType::Q8_0,
                                TensorType::Q4_K, TensorType::Q5_K, TensorType::Q6_K};

TEST(QuantKernels, VectorPathEqualsScalarReference) {
  if (!avx2_available()) GTEST_SKIP() << "no AVX2 on this CPU";
  std::mt19937 rng(20261215);
  std::normal_distribution<float> normal(0, 1);
  for (TensorType type : kAllTypes) {
    for (size_t n : {256u, 512u, 1024u}) {
      std::vector<uint8_t> row = random_row(type, n, rng);
      std::vector<float> ref(n);
      std::vector<float> x(n);
      for (auto& v : x) v = normal(rng);
      float s = dot_row_scalar(type, row.data(), x.data(), n);
      float v = dot_row_avx2(type, row.data(), x.data(), n);
      dequantize_row(type, row.data(), ref.data(), n);
      double exact = 0, mag = 0;
      for (size_t i = 0; i < n; ++i) {
        exact += static_cast<double>(ref[i]) * x[i];
        mag += std::abs(static_cast<double>(ref[i]) * x[i]);
      }
      // Only the order of the float additions differs.
      EXPECT_NEAR(s, exact, 1e-5 * mag + 1e-6) << tensor_type_name(type) << " n=" << n;
      EXPECT_NEAR(v, exact, 1e-5 * mag + 1e-6) << tensor_type_name(type) << " n=" << n;
    }
  }
}

TEST(QuantKernels, QuantizedActivationDotsMatchTheExactSum) {
  std::mt19937 rng(1215);
  std::normal_distribution<float> normal(0, 1);
  for (TensorType type : kAllTypes) {
    if (!reads_quantized_activation(type)) continue;
    for (size_t n : {256u, 1024u}) {
      std::vector<uint8_t> row = random_row(type, n, rng);
      // Blocks of very different sizes, one outlier, and one block of zeros.
      std::vector<float> x(n);
      for (size_t i = 0; i < n; ++i) x[i] = normal(rng) * (i / 32 % 3 == 0 ? 100.0f : 0.01f);
      x[5] = 3000.0f;
      std::fill(x.begin() + 64, x.begin() + 96, 0.0f);
      std::vector<ActBlock> act(n / 32);
      quantize_activation(x.data(), n, act.data());
      EXPECT_EQ(act[2].d, 0.0f);
      std::vector<float> w(n);
      dequantize_row(type, row.data(), w.data(), n);
      double exact = 0, exact_float = 0, mag = 0;
      for (size_t i = 0; i < n; ++i) {
        exact += static_cast<double>(w[i]) * act[i / 32].q[i % 32] * act[i / 32].d;
        exact_float += static_cast<double>(w[i]) * x[i];
        mag += std::abs(static_cast<double>(w[i]) * x[i]);
      }
      const std::string where = std::string(tensor_type_name(type)) + " n=" + std::to_string(n);
      // The integer sums are exact; only the float scaling and additions round.
      EXPECT_NEAR(dot_act_scalar(type, row.data(), act.data(), n), exact, 1e-5 * mag) << where;
      if (avx2_available()) {
        EXPECT_NEAR(dot_act_avx2(type, row.data(), act.data(), n), exact, 1e-5 * mag) << where;
      }
      // Sixteen bits lose little of the activation itself.
      EXPECT_NEAR(exact, exact_float, 1e-4 * mag) << where;
      if (avx2_available()) {
        // A batch of 7 (one group of four and three single ones) gives each token's own dot.
        std::vector<ActBlock> batch;
        for (int t = 0; t < 7; ++t) {
          std::vector<float> xt(n);
          for (size_t i = 0; i < n; ++i) xt[i] = x[(i + 37 * t) % n];
          batch.resize(batch.size() + n / 32);
          quantize_activation(xt.data(), n, &batch[batch.size() - n / 32]);
        }
        float out[14];
        dot_act_batch_avx2(type, row.data(), batch.data(), n / 32, 7, n, out, 2);
        for (int t = 0; t < 7; ++t) {
          EXPECT_EQ(out[2 * t], dot_act_avx2(type, row.data(), &batch[t * (n / 32)], n)) << where << " token " << t;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tw::builtin
