// Small readers shared by the quantization kernels: little-endian fields of
// a block and the horizontal sum of an AVX2 register.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "ai/builtin/quant_kernels.hpp"

namespace tw::builtin::blocks {

inline uint16_t load_u16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline float load_half(const uint8_t* p) { return half_to_float(load_u16(p)); }

__attribute__((target("avx2,fma,f16c"))) inline float hsum(__m256 v) {
  __m128 lo = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  lo = _mm_hadd_ps(lo, lo);
  lo = _mm_hadd_ps(lo, lo);
  return _mm_cvtss_f32(lo);
}

}  // namespace tw::builtin::blocks
