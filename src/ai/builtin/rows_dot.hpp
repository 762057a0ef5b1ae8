// The matrix-vector product of a decode step on the stored blocks: a run of
// consecutive weight rows against one quantized activation. The rows are read
// in the order they are stored, one stream the prefetcher follows, and four
// blocks of a row are in flight at once in accumulators of their own, so the
// multiply-adds overlap instead of waiting on one another: one core then
// keeps up with the memory that feeds it.
//
// The integer sums per block are those of the row dot products in
// quant_dot.hpp exactly; only the order of the float additions differs.
//
// Where the CPU has byte multiply-adds (AVX-512 VNNI) and byte permutes
// (VBMI), Q4_0 rows meet the activation split into bytes instead: each 16-bit
// value q = 256·high + low, high a signed byte and low an unsigned one, so a
// nibble times q is two byte products, and one instruction sums 64 of them.
// Four blocks (72 stored bytes) then take one register of nibbles, where the
// 16-bit form took one register per block, and four rows run side by side on
// each quad of the activation, with the rows after them fetched ahead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ai/builtin/quant_dot.hpp"
#include "ai/builtin/tensor_type.hpp"

namespace tw::builtin {

//! Four activation blocks split into bytes. Byte 16·k + j of `high[h]` and
//! `low[h]` are the two bytes of value 16·h + j of block k (q = 256·high +
//! low); `offset` and `d` hold, in each of the four 32-bit lanes of block k,
//! −2·Σq (a quarter of Q4_0's offset of 8 per value) and the block's scale.
struct alignas(64) ActQuad {
  int8_t high[2][64];
  uint8_t low[2][64];
  int32_t offset[16];
  float d[16];
};

//! The activation of a decode step in both forms: `blocks` as quantized, and
//! `quads`, the first blocks / 4 · 4 of them split four at a time (the rest
//! are read from `blocks`).
struct RowsInput {
  const ActBlock* blocks = nullptr;
  const ActQuad* quads = nullptr;
};

//! Writes the `count` / 4 quads of `count` blocks to `out`; only call it when
//! `vbmi_available()` holds (the only kernel that reads them needs it too).
void split_activation(const ActBlock* blocks, size_t count, ActQuad* out);

//! out[r] = row r · x for the `rows` stored rows of `n` values that start at
//! `first_row`, `row_bytes` apart. Only for the types
//! `reads_quantized_activation` accepts.
using RowsDotFn = void (*)(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const RowsInput& x,
                           size_t n, float* out);

//! Scalar reference: `dot_act_scalar` row by row.
void rows_dot_scalar(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const RowsInput& x,
                     size_t n, float* out);
//! AVX2 path; only call it when `avx2_available()` holds.
void rows_dot_avx2(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const RowsInput& x,
                   size_t n, float* out);
//! AVX-512 path (F, BW and VNNI); only call it when `avx512_available()` holds.
void rows_dot_avx512(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const RowsInput& x,
                     size_t n, float* out);
//! The AVX-512 path with Q4_0 on the split activation (byte multiply-adds);
//! only call it when `vbmi_available()` holds.
void rows_dot_avx512_vbmi(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const RowsInput& x,
                          size_t n, float* out);
//! True when the CPU and the system run the AVX-512 path and have VBMI.
bool vbmi_available();
//! True when `dot` reads `RowsInput::quads` (the others read only `blocks`).
bool reads_split_activation(RowsDotFn dot);
//! The fastest of these on this CPU; chosen once, then constant.
RowsDotFn best_rows_dot();

}  // namespace tw::builtin
