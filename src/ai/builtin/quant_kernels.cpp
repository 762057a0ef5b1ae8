// Block layouts (little-endian, as GGUF stores them):
//   Q4_0: f16 d, 16 bytes; value j = (low nibble of byte j − 8)·d, j+16 uses the high nibble.
//   Q4_1: f16 d, f16 m, 16 bytes as Q4_0; value = q·d + m.
//   Q5_0: f16 d, u32 of fifth bits (bit j for element j), 16 bytes as Q4_0; value = (q − 16)·d.
//   Q5_1: f16 d, f16 m, u32 of fifth bits, 16 bytes; value = q·d + m.
//   Q8_0: f16 d, 32 × i8; value = q·d.
//   Q5_K: as Q4_K with 32 bytes of fifth bits after the scales (bit 2c and 2c+1 of
//         byte l for element l of the two sub-blocks of 64-chunk c).
//   Q4_K: f16 d, f16 dmin, 12 bytes of 6-bit scales/mins for 8 sub-blocks of 32, 128 bytes of nibbles.
//   Q6_K: 128 bytes low 4 bits, 64 bytes high 2 bits, 16 × i8 scales, f16 d.
#include "ai/builtin/quant_kernels.hpp"

#include "ai/builtin/block_bytes.hpp"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

namespace tw::builtin {

using blocks::hsum;
using blocks::load_half;
using blocks::load_u16;

// Works on the bit patterns, so no rounding occurs: every half value has an exact float
// equivalent.
float half_to_float(uint16_t h) {
  uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
  uint32_t exp = (h >> 10) & 0x1f;
  uint32_t mant = h & 0x3ff;
  uint32_t bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {  // subnormal: renormalise
      // Starts from the exponent of the smallest normal half and lowers it by one per shift until
      // the leading one reaches bit 10. For h = 0x0001 that takes ten shifts, giving exponent 103
      // and the value 2^−24.
      exp = 127 - 15 + 1;
      while ((mant & 0x400) == 0) {
        mant <<= 1;
        --exp;
      }
      mant &= 0x3ff;
      bits = sign | (exp << 23) | (mant << 13);
    }
  } else if (exp == 31) {
    // An all-ones exponent stays all ones: a zero mantissa means infinity, and a NaN keeps its
    // mantissa bits.
    bits = sign | 0x7f800000u | (mant << 13);
  } else {
    // The exponent bias changes from 15 to 127. For 0x3C00 the stored 15 becomes 127, which is
    // 1.0.
    bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

uint16_t float_to_half(float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  uint32_t sign = (x >> 16) & 0x8000;
  int32_t exp = static_cast<int32_t>((x >> 23) & 0xff) - 127 + 15;
  uint32_t mant = x & 0x7fffff;
  // Any NaN becomes a quiet NaN with its sign kept and its other mantissa bits dropped. The extra
  // bit is needed, because a zero mantissa would turn it into infinity.
  if (((x >> 23) & 0xff) == 0xff) return static_cast<uint16_t>(sign | 0x7c00 | (mant ? 0x200 : 0));
  if (exp >= 31) return static_cast<uint16_t>(sign | 0x7c00);
  if (exp <= 0) {
    // Magnitudes below 2^−25 are under half of the smallest subnormal, so they round to a zero
    // that keeps its sign.
    if (exp < -10) return static_cast<uint16_t>(sign);
    // A subnormal half has no implied leading one, so it is made explicit before shifting. At exp
    // = −10 the shift is 24: exactly 2^−25 is a tie and goes to the even 0, and anything above it
    // gives 1.
    mant |= 0x800000;
    uint32_t shift = static_cast<uint32_t>(14 - exp);
    uint32_t half = mant >> shift;
    uint32_t rest = mant & ((1u << shift) - 1);
    uint32_t mid = 1u << (shift - 1);
    // Rounds to nearest with ties to even. A carry out of the ten mantissa bits gives 0x400, which
    // is correctly the smallest normal half.
    if (rest > mid || (rest == mid && (half & 1))) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  uint32_t half = sign | (static_cast<uint32_t>(exp) << 10) | (mant >> 13);
  uint32_t rest = mant & 0x1fff;
  // Here too a carry may run into the exponent, which is the wanted result. The value 65520 lies
  // midway above 0x7BFF, which is odd, so it rounds to 0x7C00, infinity.
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
  return static_cast<uint16_t>(half);
}

namespace {

// Gives the scale and minimum of sub-block j, both 0..63. For j = 4 with q[8] = 0x5C, q[0] = 0x80
// and q[4] = 0x3F, sc = 12 + 32 = 44 and m = 5. The integer dot products in quant_dot.cpp unpack
// the same bytes with a function of their own, so the two must agree.
void scale_min_k4(int j, const uint8_t* q, uint8_t& sc, uint8_t& m) {
  if (j < 4) {
    sc = q[j] & 63;
    m = q[j + 4] & 63;
  } else {
    sc = static_cast<uint8_t>((q[j + 4] & 0xF) | ((q[j - 4] >> 6) << 4));
    m = static_cast<uint8_t>((q[j + 4] >> 4) | ((q[j] >> 6) << 4));
  }
}

void dequant_q4_k_block(const uint8_t* b, float* y) {
  float d = load_half(b);
  float dmin = load_half(b + 2);
  const uint8_t* scales = b + 4;
  const uint8_t* q = b + 16;
  int is = 0;
  for (int j = 0; j < 256; j += 64) {
    uint8_t sc, m;
    scale_min_k4(is, scales, sc, m);
    // The first pair is folded into d1 and m1 before the next call overwrites sc and m.
    float d1 = d * sc, m1 = dmin * m;
    scale_min_k4(is + 1, scales, sc, m);
    float d2 = d * sc, m2 = dmin * m;
    // The low nibbles of 32 bytes give the first 32 values and the high nibbles of the same bytes
    // the next 32. With d1 = 1, m1 = 2 and a nibble of 9, the value is 7.
    for (int l = 0; l < 32; ++l) *y++ = d1 * (q[l] & 0xF) - m1;
    for (int l = 0; l < 32; ++l) *y++ = d2 * (q[l] >> 4) - m2;
    q += 32;
    is += 2;
  }
}

void dequant_q5_k_block(const uint8_t* b, float* y) {
  float d = load_half(b);
  float dmin = load_half(b + 2);
  const uint8_t* scales = b + 4;
  const uint8_t* qh = b + 16;
  const uint8_t* q = b + 48;
  for (int c = 0; c < 4; ++c, q += 32) {
    uint8_t sc, m;
    scale_min_k4(2 * c, scales, sc, m);
    float d1 = d * sc, m1 = dmin * m;
    scale_min_k4(2 * c + 1, scales, sc, m);
    float d2 = d * sc, m2 = dmin * m;
    // These masks pick the fifth bits of the chunk's two sub-blocks; for c = 3 they are 0x40 and
    // 0x80. `qh` itself does not advance, since all four chunks share its 32 bytes.
    const uint8_t u1 = static_cast<uint8_t>(1u << (2 * c)), u2 = static_cast<uint8_t>(2u << (2 * c));
    for (int l = 0; l < 32; ++l) *y++ = d1 * static_cast<float>((q[l] & 0xF) + (qh[l] & u1 ? 16 : 0)) - m1;
    for (int l = 0; l < 32; ++l) *y++ = d2 * static_cast<float>((q[l] >> 4) + (qh[l] & u2 ? 16 : 0)) - m2;
  }
}

// The 32 values of a Q4_1, Q5_0 or Q5_1 block.
void dequant_small_block(TensorType type, const uint8_t* b, float* y) {
  float d = load_half(b);
  float m = type == TensorType::Q5_0 ? 0.0f : load_half(b + 2);
  uint32_t qh = 0;
  // Right for Q4_1, where the nibbles follow d and m. The five-bit types move it past their fifth
  // bits, to byte 6 for Q5_0 and byte 8 for Q5_1.
  const uint8_t* q = b + 4;
  if (type != TensorType::Q4_1) {
    const size_t at = type == TensorType::Q5_0 ? 2 : 4;
    std::memcpy(&qh, b + at, 4);
    q = b + at + 4;
  }
  const int offset = type == TensorType::Q5_0 ? 16 : 0;
  for (int j = 0; j < 16; ++j) {
    // For Q4_1 `qh` is still 0, so the same expression yields the bare nibble.
    int lo = (q[j] & 0xF) | static_cast<int>(((qh >> j) & 1) << 4);
    int hi = (q[j] >> 4) | static_cast<int>(((qh >> (j + 16)) & 1) << 4);
    y[j] = static_cast<float>(lo - offset) * d + m;
    y[j + 16] = static_cast<float>(hi - offset) * d + m;
  }
}

void dequant_q6_k_block(const uint8_t* b, float* y) {
  const uint8_t* ql = b;
  const uint8_t* qh = b + 128;
  const int8_t* sc = reinterpret_cast<const int8_t*>(b + 192);
  float d = load_half(b + 208);
  for (int n = 0; n < 256; n += 128) {
    for (int l = 0; l < 32; ++l) {
      // Each run of 32 values has two scales, one per 16 values, so `is` is 0 or 1 and the steps
      // of 2 below move on to the next run's pair.
      int is = l / 16;
      // The four runs share the byte `qh[l]`, two bits each, and the 6-bit result 0..63 is centred
      // to −32..31.
      int q1 = ((ql[l] & 0xF) | (((qh[l] >> 0) & 3) << 4)) - 32;
      int q2 = ((ql[l + 32] & 0xF) | (((qh[l] >> 2) & 3) << 4)) - 32;
      int q3 = ((ql[l] >> 4) | (((qh[l] >> 4) & 3) << 4)) - 32;
      int q4 = ((ql[l + 32] >> 4) | (((qh[l] >> 6) & 3) << 4)) - 32;
      y[l] = d * sc[is] * q1;
      y[l + 32] = d * sc[is + 2] * q2;
      y[l + 64] = d * sc[is + 4] * q3;
      y[l + 96] = d * sc[is + 6] * q4;
    }
    y += 128;
    ql += 64;
    qh += 32;
    sc += 8;
  }
}

}  // namespace

// For block types n must be a multiple of the block's weight count: a partial block is not decoded
// and its outputs stay unwritten. `out` needs room for n floats.
void dequantize_row(TensorType type, const uint8_t* row, float* out, size_t n) {
  switch (type) {
    case TensorType::F32:
      std::memcpy(out, row, n * 4);
      return;
    case TensorType::F16:
      for (size_t i = 0; i < n; ++i) out[i] = load_half(row + 2 * i);
      return;
    case TensorType::BF16:
      for (size_t i = 0; i < n; ++i) {
        // A BF16 value is the upper half of a 32-bit float, so shifting it up with zeros below
        // converts it exactly.
        uint32_t bits = static_cast<uint32_t>(load_u16(row + 2 * i)) << 16;
        std::memcpy(out + i, &bits, 4);
      }
      return;
    case TensorType::Q4_0:
      for (size_t b = 0; b < n / 32; ++b, row += 18, out += 32) {
        float d = load_half(row);
        for (int j = 0; j < 16; ++j) {
          out[j] = static_cast<float>((row[2 + j] & 0xF) - 8) * d;
          out[j + 16] = static_cast<float>((row[2 + j] >> 4) - 8) * d;
        }
      }
      return;
    case TensorType::Q4_1:
    case TensorType::Q5_0:
    case TensorType::Q5_1: {
      const size_t bytes = block_layout(type).bytes;
      for (size_t b = 0; b < n / 32; ++b, row += bytes, out += 32) dequant_small_block(type, row, out);
      return;
    }
    case TensorType::Q8_0:
      for (size_t b = 0; b < n / 32; ++b, row += 34, out += 32) {
        float d = load_half(row);
        // The cast to int8_t restores the sign of the raw byte: 0xFF has to be −1, not 255.
        for (int j = 0; j < 32; ++j) out[j] = static_cast<float>(static_cast<int8_t>(row[2 + j])) * d;
      }
      return;
    case TensorType::Q4_K:
      for (size_t b = 0; b < n / 256; ++b) dequant_q4_k_block(row + b * 144, out + b * 256);
      return;
    case TensorType::Q5_K:
      for (size_t b = 0; b < n / 256; ++b) dequant_q5_k_block(row + b * 176, out + b * 256);
      return;
    case TensorType::Q6_K:
      for (size_t b = 0; b < n / 256; ++b) dequant_q6_k_block(row + b * 210, out + b * 256);
      return;
  }
}

float dot_row_scalar(TensorType type, const uint8_t* row, const float* x, size_t n) {
  BlockLayout bl = block_layout(type);
  // Dequantize one block at a time into a small buffer: no row-sized scratch.
  float buf[256];
  // Types stored one weight at a time are taken in pieces of up to 256, so n = 300 runs as 256 and
  // then 44. Block types go one block at a time, so that `row` is entered only at block starts.
  size_t step = bl.weights == 1 ? 256 : bl.weights;
  double sum = 0;
  for (size_t i = 0; i < n; i += step) {
    size_t len = step < n - i ? step : n - i;
    dequantize_row(type, row + (i / bl.weights) * bl.bytes, buf, len);
    // Each piece is summed in float and the pieces are added in double, which limits the rounding
    // error on long rows.
    float part = 0;
    for (size_t k = 0; k < len; ++k) part += buf[k] * x[i + k];
    sum += part;
  }
  return static_cast<float>(sum);
}

namespace {

__attribute__((target("avx2,fma,f16c"))) float dot_f32_avx2(const float* w, const float* x, size_t n) {
  // Two independent accumulators let successive multiply-adds overlap instead of each waiting for
  // the one before.
  __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i), _mm256_loadu_ps(x + i), acc0);
    acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(w + i + 8), _mm256_loadu_ps(x + i + 8), acc1);
  }
  float s = hsum(_mm256_add_ps(acc0, acc1));
  for (; i < n; ++i) s += w[i] * x[i];
  return s;
}

}  // namespace

__attribute__((target("avx2,fma,f16c"))) float dot_row_avx2(TensorType type, const uint8_t* row, const float* x,
                                                            size_t n) {
  __m256 acc = _mm256_setzero_ps();
  switch (type) {
    case TensorType::F32:
      return dot_f32_avx2(reinterpret_cast<const float*>(row), x, n);
    case TensorType::F16: {
      size_t i = 0;
      for (; i + 8 <= n; i += 8) {
        __m256 w = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i)));
        acc = _mm256_fmadd_ps(w, _mm256_loadu_ps(x + i), acc);
      }
      float s = hsum(acc);
      for (; i < n; ++i) s += load_half(row + 2 * i) * x[i];
      return s;
    }
    case TensorType::BF16: {
      size_t i = 0;
      for (; i + 8 <= n; i += 8) {
        // Widening to 32 bits and shifting by 16 is the vector form of the BF16 conversion in
        // `dequantize_row`.
        __m256i h = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i)));
        __m256 w = _mm256_castsi256_ps(_mm256_slli_epi32(h, 16));
        acc = _mm256_fmadd_ps(w, _mm256_loadu_ps(x + i), acc);
      }
      float s = hsum(acc);
      // Up to seven values remain, fewer than a vector load reads, so they are decoded into a
      // small buffer.
      if (i < n) {
        float tail[8];
        dequantize_row(type, row + 2 * i, tail, n - i);
        for (size_t k = 0; k < n - i; ++k) s += tail[k] * x[i + k];
      }
      return s;
    }
    case TensorType::Q4_0: {
      const __m256i eight = _mm256_set1_epi32(8);
      const __m128i low_mask = _mm_set1_epi8(0x0F);
      for (size_t b = 0; b < n / 32; ++b, row += 18, x += 32) {
        __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2));
        __m128i lo = _mm_and_si128(q, low_mask);
        __m128i hi = _mm_and_si128(_mm_srli_epi16(q, 4), low_mask);
        __m256 blk = _mm256_setzero_ps();
        // The widening below reads only the low eight bytes of its input, so the upper eight of
        // each nibble vector are shifted down first.
        __m128i parts[4] = {lo, _mm_srli_si128(lo, 8), hi, _mm_srli_si128(hi, 8)};
        for (int p = 0; p < 4; ++p) {
          __m256i v = _mm256_sub_epi32(_mm256_cvtepu8_epi32(parts[p]), eight);
          blk = _mm256_fmadd_ps(_mm256_cvtepi32_ps(v), _mm256_loadu_ps(x + 8 * p), blk);
        }
        // The products are summed unscaled and multiplied by the block's d once.
        acc = _mm256_fmadd_ps(_mm256_set1_ps(load_half(row)), blk, acc);
      }
      return hsum(acc);
    }
    case TensorType::Q8_0: {
      for (size_t b = 0; b < n / 32; ++b, row += 34, x += 32) {
        __m256 blk = _mm256_setzero_ps();
        for (int p = 0; p < 4; ++p) {
          // Loads exactly eight bytes, so the last part ends with the 34-byte block and does not
          // read beyond the row.
          __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 2 + 8 * p));
          __m256i v = _mm256_cvtepi8_epi32(q);
          blk = _mm256_fmadd_ps(_mm256_cvtepi32_ps(v), _mm256_loadu_ps(x + 8 * p), blk);
        }
        acc = _mm256_fmadd_ps(_mm256_set1_ps(load_half(row)), blk, acc);
      }
      return hsum(acc);
    }
    case TensorType::Q4_1:
    case TensorType::Q5_0:
    case TensorType::Q5_1:
    case TensorType::Q4_K:
    case TensorType::Q5_K:
    case TensorType::Q6_K: {
      // Holds the largest block, 256 weights. These types have no direct vector path here: each
      // block is decoded by the scalar code and only the multiplication with x is vectorised.
      alignas(32) float buf[256];
      BlockLayout bl = block_layout(type);
      float s = 0;
      for (size_t b = 0; b < n / bl.weights; ++b) {
        dequantize_row(type, row + b * bl.bytes, buf, bl.weights);
        s += dot_f32_avx2(buf, x + b * bl.weights, bl.weights);
      }
      return s;
    }
  }
  return 0;
}

bool avx2_available() {
  // Worked out on the first call and kept; the initialisation of a local static is thread-safe.
  // All three features are required, because the AVX2 functions are compiled for all of them and
  // would hit an illegal instruction if one were missing.
  static const bool ok = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    bool f16c = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C) != 0;
    return f16c && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return ok;
}

// The result does not change while the program runs, so callers may keep the pointer instead of
// asking again for each row.
DotFn best_dot() { return avx2_available() ? &dot_row_avx2 : &dot_row_scalar; }

}  // namespace tw::builtin
