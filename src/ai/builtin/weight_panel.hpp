// Matrix products of a batch of tokens (the prompt) on quantized weights.
// A panel is 16 consecutive rows of one weight matrix, unpacked once into
// 16-bit integer weights laid out for vector products: for each block of 32
// values and each pair of values in it, the pairs of all 16 rows side by
// side. One pair of a token's quantized activation, broadcast, then meets the
// same pair of 16 rows in one multiply-add of 16-bit pairs, and the 16 sums
// of a block are scaled once per token. The panel is read from the cache by
// every token of the batch, so the stored blocks are decoded once per batch
// instead of once per token.
//
// The integer sums per block equal those of the row dot products in
// quant_dot.hpp exactly; only the order of the float additions differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ai/builtin/quant_dot.hpp"
#include "ai/builtin/tensor_type.hpp"

namespace tw::builtin {

//! Rows of one panel.
constexpr size_t kPanelRows = 16;

//! 16 rows of a block-quantized matrix, unpacked.
struct WeightPanel {
  //! Per block b, pair p and row r: the values 2p and 2p+1 of row r's block b,
  //! at w[((b · 16 + p) · 16 + r) · 2]. Rows past the matrix are zero.
  std::vector<int16_t> w;
  //! Per block and row: value = w · scale + min.
  std::vector<float> scale;
  //! Per block and row; all zero unless `has_min`.
  std::vector<float> min;
  size_t blocks = 0;     //!< Blocks of 32 values per row.
  bool has_min = false;  //!< The type stores a minimum per block (Q4_1, Q5_1, Q4_K, Q5_K).
  //! Q6_K: the weights carry their 16-value scales, so the two halves of a
  //! block are summed apart (each half's sum fits 32 bits, the whole might not).
  bool split = false;
};

//! Unpacks `rows` (at most 16) stored rows of `n` values each, `row_bytes`
//! apart, into `panel`. Only for the types `reads_quantized_activation` accepts.
void unpack_panel(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, size_t n,
                  WeightPanel& panel);

//! out[t · out_stride + r] = row r · x_t for the tokens t < count and the
//! rows r < rows of the panel, where x_t = x + t · stride (blocks).
using PanelProductFn = void (*)(const WeightPanel& panel, const ActBlock* x, size_t stride, size_t count, float* out,
                                size_t out_stride, size_t rows);

//! Scalar reference.
void panel_product_scalar(const WeightPanel& panel, const ActBlock* x, size_t stride, size_t count, float* out,
                          size_t out_stride, size_t rows);
//! AVX2 path; only call it when `avx2_available()` holds.
void panel_product_avx2(const WeightPanel& panel, const ActBlock* x, size_t stride, size_t count, float* out,
                        size_t out_stride, size_t rows);
//! AVX-512 path (16-bit multiply-adds of VNNI); only call it when
//! `avx512_available()` holds.
void panel_product_avx512(const WeightPanel& panel, const ActBlock* x, size_t stride, size_t count, float* out,
                          size_t out_stride, size_t rows);
//! True when the CPU and the system run the AVX-512 path (F, BW and VNNI).
bool avx512_available();
//! out[t · out_stride + r] = row r · x_t for the tokens t < count and the 32
//! rows of two whole panels of one matrix, `a` holding rows 0-15 and `b`
//! rows 16-31: the same sums, to the bit, as the panel product of each.
using PanelPairProductFn = void (*)(const WeightPanel& a, const WeightPanel& b, const ActBlock* x, size_t stride,
                                    size_t count, float* out, size_t out_stride);
//! The AVX-512 path on two panels; only call it when `avx512_available()` holds.
void panel_pair_product_avx512(const WeightPanel& a, const WeightPanel& b, const ActBlock* x, size_t stride,
                               size_t count, float* out, size_t out_stride);
//! The two-panel form of `product`, or nullptr when it has none.
PanelPairProductFn pair_product_of(PanelProductFn product);

//! The fastest of the three on this CPU; chosen once, then constant.
PanelProductFn best_panel_product();

}  // namespace tw::builtin
