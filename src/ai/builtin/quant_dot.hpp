// Dot products of quantized weight rows with an activation vector that was
// itself quantized once per matrix product: blocks of 32 values as 16-bit
// integers with one float scale each. Every weight block then costs integer
// multiply-adds and one float multiply, instead of a float conversion per
// weight. Sixteen bits keep the activation's rounding error near 1e-5 of the
// block's largest value, far below the weights' own quantization error.
//
// The scalar routine is the reference: it sums the integer products exactly
// and differs from the AVX2 routine only in the order of the float additions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ai/builtin/tensor_type.hpp"

namespace tw::builtin {

//! 32 activation values: value i ≈ q[i] · d; `sum` is the sum of q.
struct ActBlock {
  float d;
  int32_t sum;
  int16_t q[32];
};

//! Quantizes `n` values (n a multiple of 32) into n / 32 blocks.
void quantize_activation(const float* x, size_t n, ActBlock* out);

//! True for the types these dot products read (the block-quantized ones).
bool reads_quantized_activation(TensorType type);

//! A dot product of one stored row of `n` values with the quantized activation `x`.
using ActDotFn = float (*)(TensorType type, const uint8_t* row, const ActBlock* x, size_t n);

//! Scalar reference.
float dot_act_scalar(TensorType type, const uint8_t* row, const ActBlock* x, size_t n);
//! AVX2 path; only call it when `avx2_available()` holds.
float dot_act_avx2(TensorType type, const uint8_t* row, const ActBlock* x, size_t n);
//! The fastest of the two on this CPU; chosen once, then constant.
ActDotFn best_act_dot();

//! AVX2 path for a batch: out[t · out_stride] = row · x_t for the `count`
//! activations x_t = x + t · stride (blocks). Equal to `dot_act_avx2` per
//! token; Q4_0 and Q8_0 unpack each weight block once for four tokens.
void dot_act_batch_avx2(TensorType type, const uint8_t* row, const ActBlock* x, size_t stride, size_t count, size_t n,
                        float* out, size_t out_stride);

}  // namespace tw::builtin
