// The batch kernels: every token of a batch against a panel of rows gives the
// same sum as the row dot product of quant_dot.hpp, for every block type, on
// whole and partial panels and on batches that end in a partial group of
// tokens; two panels run as one give each panel's sums to the bit; and the
// one Q6_K case whose whole-block integer sum would not fit 32 bits.
#include "ai/builtin/weight_panel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ai/builtin/quant_kernels.hpp"

namespace tw::builtin {
namespace {

// Random stored rows with small finite block scales (a random half could be
// inf or NaN).
std::vector<uint8_t> panel_rows(TensorType type, size_t rows, size_t n, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::normal_distribution<float> normal(0, 1);
  const BlockLayout bl = block_layout(type);
  const size_t row_bytes = n / bl.weights * bl.bytes;
  std::vector<uint8_t> out(rows * row_bytes);
  for (auto& b : out) b = static_cast<uint8_t>(byte(rng));
  for (size_t at = 0; at < out.size(); at += bl.bytes) {
    uint8_t* blk = &out[at];
    const uint16_t d = float_to_half(0.01f * (1 + normal(rng) * 0.1f));
    std::memcpy(blk + (type == TensorType::Q6_K ? 208 : 0), &d, 2);
    if (type == TensorType::Q4_K || type == TensorType::Q5_K || type == TensorType::Q4_1 || type == TensorType::Q5_1) {
      const uint16_t m = float_to_half(-0.05f * (1 + normal(rng) * 0.1f));
      std::memcpy(blk + 2, &m, 2);
    }
  }
  return out;
}

struct Kernel {
  const char* name;
  PanelProductFn fn;
  bool runs;
};

std::vector<Kernel> kernels() {
  return {{"scalar", &panel_product_scalar, true},
          {"avx2", &panel_product_avx2, avx2_available()},
          {"avx512", &panel_product_avx512, avx512_available()}};
}

const TensorType kBlockTypes[] = {TensorType::Q4_0, TensorType::Q4_1, TensorType::Q5_0, TensorType::Q5_1,
                                  TensorType::Q8_0, TensorType::Q4_K, TensorType::Q5_K, TensorType::Q6_K};

TEST(WeightPanel, BatchProductsEqualTheRowDotProducts) {
  std::mt19937 rng(1216);
  std::normal_distribution<float> normal(0, 1);
  const size_t n = 512, blocks = n / 32;
  // 21 rows: a whole panel and one of 5; 11 tokens: a group of 8 (or two of
  // 4) and a partial one.
  const size_t n_rows = 21, batch = 11;
  for (TensorType type : kBlockTypes) {
    const BlockLayout bl = block_layout(type);
    const size_t row_bytes = n / bl.weights * bl.bytes;
    std::vector<uint8_t> rows = panel_rows(type, n_rows, n, rng);
    std::vector<ActBlock> act(batch * blocks);
    for (size_t t = 0; t < batch; ++t) {
      std::vector<float> x(n);
      for (size_t i = 0; i < n; ++i) x[i] = normal(rng) * (i / 32 % 3 == 0 ? 50.0f : 0.1f);
      quantize_activation(x.data(), n, &act[t * blocks]);
    }
    for (const Kernel& k : kernels()) {
      if (!k.runs) continue;
      std::vector<float> out(batch * n_rows, NAN);
      WeightPanel panel;
      for (size_t r0 = 0; r0 < n_rows; r0 += kPanelRows) {
        const size_t count = std::min(kPanelRows, n_rows - r0);
        unpack_panel(type, &rows[r0 * row_bytes], row_bytes, count, n, panel);
        k.fn(panel, act.data(), blocks, batch, out.data() + r0, n_rows, count);
      }
      for (size_t t = 0; t < batch; ++t)
        for (size_t r = 0; r < n_rows; ++r) {
          const float want = dot_act_scalar(type, &rows[r * row_bytes], &act[t * blocks], n);
          std::vector<float> w(n);
          dequantize_row(type, &rows[r * row_bytes], w.data(), n);
          double mag = 0;
          for (size_t i = 0; i < n; ++i)
            mag += std::abs(w[i] * act[t * blocks + i / 32].q[i % 32] * act[t * blocks + i / 32].d);
          EXPECT_NEAR(out[t * n_rows + r], want, 1e-5 * mag)
              << tensor_type_name(type) << " " << k.name << " token " << t << " row " << r;
        }
    }
  }
}

TEST(WeightPanel, PairProductsEqualEachPanelsProductToTheBit) {
  if (!avx512_available()) GTEST_SKIP() << "no AVX-512 on this CPU";
  ASSERT_EQ(pair_product_of(&panel_product_avx512), &panel_pair_product_avx512);
  EXPECT_EQ(pair_product_of(&panel_product_scalar), nullptr);
  std::mt19937 rng(4311);
  std::normal_distribution<float> normal(0, 1);
  const size_t n = 256, blocks = n / 32;
  // 13 tokens: two groups of 6 and one alone; Q6_K's halves take the fallback.
  const size_t batch = 13;
  for (TensorType type : kBlockTypes) {
    const BlockLayout bl = block_layout(type);
    const size_t row_bytes = n / bl.weights * bl.bytes;
    std::vector<uint8_t> rows = panel_rows(type, 2 * kPanelRows, n, rng);
    std::vector<ActBlock> act(batch * blocks);
    for (size_t t = 0; t < batch; ++t) {
      std::vector<float> x(n);
      for (size_t i = 0; i < n; ++i) x[i] = normal(rng) * (i / 32 % 2 == 0 ? 30.0f : 0.2f);
      quantize_activation(x.data(), n, &act[t * blocks]);
    }
    WeightPanel a, b;
    unpack_panel(type, rows.data(), row_bytes, kPanelRows, n, a);
    unpack_panel(type, &rows[kPanelRows * row_bytes], row_bytes, kPanelRows, n, b);
    const size_t stride = 2 * kPanelRows;
    std::vector<float> apart(batch * stride, NAN), paired(batch * stride, NAN);
    panel_product_avx512(a, act.data(), blocks, batch, apart.data(), stride, kPanelRows);
    panel_product_avx512(b, act.data(), blocks, batch, apart.data() + kPanelRows, stride, kPanelRows);
    panel_pair_product_avx512(a, b, act.data(), blocks, batch, paired.data(), stride);
    for (size_t i = 0; i < apart.size(); ++i)
      ASSERT_EQ(paired[i], apart[i]) << tensor_type_name(type) << " token " << i / stride << " row " << i % stride;
  }
}

TEST(WeightPanel, Q6KHalfBlocksKeepTheirSumsExact) {
  // Every weight at its extreme, (0 − 32) · −128 = 4096, against activations
  // all at +32767: each half block sums to 2^31 − 65,536, the whole block
  // would pass 2^31.
  std::vector<uint8_t> row(210, 0);
  for (int i = 0; i < 16; ++i) row[192 + i] = static_cast<uint8_t>(-128);
  const uint16_t d = float_to_half(1.0f / 1024);
  std::memcpy(&row[208], &d, 2);
  std::vector<float> x(256, 1.0f);
  std::vector<ActBlock> act(8);
  quantize_activation(x.data(), 256, act.data());
  ASSERT_EQ(act[0].q[0], 32767);
  const float want = dot_act_scalar(TensorType::Q6_K, row.data(), act.data(), 256);
  EXPECT_NEAR(want, 256 * 4096 / 1024.0, 1e-3);
  WeightPanel panel;
  unpack_panel(TensorType::Q6_K, row.data(), 210, 1, 256, panel);
  for (const Kernel& k : kernels()) {
    if (!k.runs) continue;
    float out = NAN;
    k.fn(panel, act.data(), 8, 1, &out, 1, 1);
    EXPECT_NEAR(out, want, 1e-5 * std::abs(want)) << k.name;
  }
}

}  // namespace
}  // namespace tw::builtin
