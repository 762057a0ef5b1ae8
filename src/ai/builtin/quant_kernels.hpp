// Dequantization and dot products on rows of quantized weights. The scalar
// routines are the reference; the AVX2 routines compute the same sums with
// vector instructions and are chosen at run time when the CPU has AVX2, FMA
// and F16C. Both work block by block straight on the stored bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ai/builtin/tensor_type.hpp"

namespace tw::builtin {

//! IEEE half (bits) to float.
float half_to_float(uint16_t h);
//! Float to IEEE half bits, rounding to nearest even.
uint16_t float_to_half(float f);

//! Writes the `n` values of one row (n a multiple of the type's block size) to `out`.
void dequantize_row(TensorType type, const uint8_t* row, float* out, size_t n);

//! A dot product of one stored row of `n` values with the float vector `x`.
using DotFn = float (*)(TensorType type, const uint8_t* row, const float* x, size_t n);

//! Scalar reference dot product.
float dot_row_scalar(TensorType type, const uint8_t* row, const float* x, size_t n);
//! AVX2 dot product; only call it when `avx2_available()` holds.
float dot_row_avx2(TensorType type, const uint8_t* row, const float* x, size_t n);
//! True when the CPU runs the AVX2 path (AVX2, FMA and F16C present).
bool avx2_available();
//! The fastest dot product this CPU runs; chosen once, then constant.
DotFn best_dot();

}  // namespace tw::builtin
