// The decode kernels: every row of a run against one quantized activation
// gives the exact sum of its dequantized weights times the activation's
// values, for every block type, every kernel this CPU runs, row counts that do
// and do not fill a group, and row lengths whose block count is not a
// multiple of four (the split activation's last blocks, and a row too short
// for a quad).
#include "ai/builtin/rows_dot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ai/builtin/quant_kernels.hpp"
#include "ai/builtin/weight_panel.hpp"

namespace tw::builtin {
namespace {

// Random stored rows with small finite block scales (a random half could be
// inf or NaN).
std::vector<uint8_t> stored_rows(TensorType type, size_t rows, size_t n, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::normal_distribution<float> normal(0, 1);
  const BlockLayout bl = block_layout(type);
  std::vector<uint8_t> out(rows * (n / bl.weights * bl.bytes));
  for (auto& b : out) b = static_cast<uint8_t>(byte(rng));
  for (size_t at = 0; at < out.size(); at += bl.bytes) {
    const uint16_t d = float_to_half(0.01f * (1 + normal(rng) * 0.1f));
    std::memcpy(&out[at] + (type == TensorType::Q6_K ? 208 : 0), &d, 2);
    if (type == TensorType::Q4_K || type == TensorType::Q5_K || type == TensorType::Q4_1 || type == TensorType::Q5_1) {
      const uint16_t m = float_to_half(-0.05f * (1 + normal(rng) * 0.1f));
      std::memcpy(&out[at] + 2, &m, 2);
    }
  }
  return out;
}

struct Kernel {
  const char* name;
  RowsDotFn fn;
  bool runs;
};

TEST(RowsDot, EveryRowGivesTheExactSum) {
  const Kernel kernels[] = {{"scalar", &rows_dot_scalar, true},
                            {"avx2", &rows_dot_avx2, avx2_available()},
                            {"avx512", &rows_dot_avx512, avx512_available()},
                            {"avx512 vbmi", &rows_dot_avx512_vbmi, vbmi_available()}};
  const TensorType types[] = {TensorType::Q4_0, TensorType::Q4_1, TensorType::Q5_0, TensorType::Q5_1,
                              TensorType::Q8_0, TensorType::Q4_K, TensorType::Q5_K, TensorType::Q6_K};
  std::mt19937 rng(20261216);
  std::normal_distribution<float> normal(0, 1);
  for (TensorType type : types) {
    const size_t unit = block_layout(type).weights;
    // 7 rows: a run that is not a multiple of anything; 256 values are 8
    // blocks of 32, 1 280 are 40, 224 are 7 (a tail after four) and 96 are 3.
    for (size_t n : {size_t{256}, size_t{1280}, size_t{224}, size_t{96}}) {
      if (n % unit != 0) continue;
      const size_t rows = 7, row_bytes = n / unit * block_layout(type).bytes;
      const std::vector<uint8_t> stored = stored_rows(type, rows, n, rng);
      // Blocks of very different sizes, one outlier and one block of zeros.
      std::vector<float> x(n);
      for (size_t i = 0; i < n; ++i) x[i] = normal(rng) * (i / 32 % 3 == 0 ? 100.0f : 0.01f);
      x[5] = 3000.0f;
      std::fill(x.begin() + 64, x.begin() + 96, 0.0f);
      std::vector<ActBlock> act(n / 32);
      quantize_activation(x.data(), n, act.data());
      std::vector<ActQuad> quads(n / 128);
      if (vbmi_available()) split_activation(act.data(), act.size(), quads.data());
      const RowsInput input{act.data(), quads.data()};
      for (const Kernel& k : kernels) {
        if (!k.runs) continue;
        std::vector<float> out(rows, NAN);
        k.fn(type, stored.data(), row_bytes, rows, input, n, out.data());
        for (size_t r = 0; r < rows; ++r) {
          std::vector<float> w(n);
          dequantize_row(type, &stored[r * row_bytes], w.data(), n);
          double exact = 0, mag = 0;
          for (size_t i = 0; i < n; ++i) {
            const double v = static_cast<double>(act[i / 32].q[i % 32]) * act[i / 32].d;
            exact += static_cast<double>(w[i]) * v;
            mag += std::abs(static_cast<double>(w[i]) * v);
          }
          EXPECT_NEAR(out[r], exact, 1e-5 * mag)
              << k.name << " " << tensor_type_name(type) << " n=" << n << " row " << r;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tw::builtin
