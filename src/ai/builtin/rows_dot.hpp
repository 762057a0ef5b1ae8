// The matrix-vector product of a decode step on the stored blocks: a run of
// consecutive weight rows against one quantized activation. The rows are read
// in the order they are stored, one stream the prefetcher follows, and four
// blocks of a row are in flight at once in accumulators of their own, so the
// multiply-adds overlap instead of waiting on one another: one core then
// keeps up with the memory that feeds it.
//
// The integer sums per block are those of the row dot products in
// quant_dot.hpp exactly; only the order of the float additions differs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ai/builtin/quant_dot.hpp"
#include "ai/builtin/tensor_type.hpp"

namespace tw::builtin {

//! out[r] = row r · x for the `rows` stored rows of `n` values that start at
//! `first_row`, `row_bytes` apart. Only for the types
//! `reads_quantized_activation` accepts.
using RowsDotFn = void (*)(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const ActBlock* x,
                           size_t n, float* out);

//! Scalar reference: `dot_act_scalar` row by row.
void rows_dot_scalar(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const ActBlock* x,
                     size_t n, float* out);
//! AVX2 path; only call it when `avx2_available()` holds.
void rows_dot_avx2(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const ActBlock* x,
                   size_t n, float* out);
//! AVX-512 path (F, BW and VNNI); only call it when `avx512_available()` holds.
void rows_dot_avx512(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const ActBlock* x,
                     size_t n, float* out);
//! The AVX-512 path with Q4_0's nibbles unpacked by one GFNI affine map per
//! byte; only call it when `gfni_available()` holds.
void rows_dot_avx512_gfni(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const ActBlock* x,
                          size_t n, float* out);
//! True when the CPU and the system run the AVX-512 path and have GFNI.
bool gfni_available();
//! The fastest of these on this CPU; chosen once, then constant.
RowsDotFn best_rows_dot();

}  // namespace tw::builtin
