// Integer dot products on quantized activations (see quant_dot.hpp). The
// block layouts are those of quant_kernels.cpp. Per 32 weights both paths
// form the integer sum Σ q_w · q_x (and, for types with a minimum, use the
// activation block's Σ q_x), then scale it once by the two block scales.
#include "ai/builtin/quant_dot.hpp"

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "ai/builtin/block_bytes.hpp"
#include "ai/builtin/quant_kernels.hpp"

namespace tw::builtin {

using blocks::hsum;
using blocks::load_half;
using blocks::load_u16;

namespace {

// The twelve bytes hold eight 6-bit scales and eight 6-bit minimums. Sub-blocks 0 to 3 use the low
// six bits of bytes 0–3 (scale) and 4–7 (minimum). Sub-blocks 4 to 7 take four low bits from a
// nibble of bytes 8–11 and two high bits from the spare top of bytes 0–7. For j = 5 with q[9] =
// 0xA3, q[1] = 0xC0 and q[5] = 0x40, sc = 3 + 48 = 51 and m = 10 + 16 = 26.
void scale_min_k4(int j, const uint8_t* q, int& sc, int& m) {
  if (j < 4) {
    sc = q[j] & 63;
    m = q[j + 4] & 63;
  } else {
    sc = (q[j + 4] & 0xF) | ((q[j - 4] >> 6) << 4);
    m = (q[j + 4] >> 4) | ((q[j] >> 6) << 4);
  }
}

// The 32 integer weights of block `b` of a 32-value type and its scale and
// minimum: weight = q · d + m (Q4_0, Q5_0 and Q8_0 fold their offset into q).
void unpack_small(TensorType type, const uint8_t* blk, int8_t* q, float& d, float& m) {
  d = load_half(blk);
  m = 0;
  switch (type) {
    case TensorType::Q4_0:
      for (int j = 0; j < 16; ++j) {
        // Byte 0xF1 gives 1 − 8 = −7 for element j and 15 − 8 = 7 for element j + 16, so the
        // elements are not in plain byte order.
        q[j] = static_cast<int8_t>((blk[2 + j] & 0xF) - 8);
        q[j + 16] = static_cast<int8_t>((blk[2 + j] >> 4) - 8);
      }
      return;
    case TensorType::Q8_0:
      std::memcpy(q, blk + 2, 32);
      return;
    case TensorType::Q4_1:
      m = load_half(blk + 2);
      for (int j = 0; j < 16; ++j) {
        q[j] = static_cast<int8_t>(blk[4 + j] & 0xF);
        q[j + 16] = static_cast<int8_t>(blk[4 + j] >> 4);
      }
      return;
    case TensorType::Q5_0:
    case TensorType::Q5_1: {
      const bool with_min = type == TensorType::Q5_1;
      if (with_min) m = load_half(blk + 2);
      const uint8_t* p = blk + (with_min ? 4 : 2);
      // The fifth bits are copied out with memcpy because p need not be aligned for a 32-bit read.
      uint32_t qh;
      std::memcpy(&qh, p, 4);
      const int offset = with_min ? 0 : 16;
      for (int j = 0; j < 16; ++j) {
        // The fifth bit adds 16 to the nibble. With offset 16, nibble 5 becomes 21 − 16 = 5 when
        // its bit is set and 5 − 16 = −11 when it is clear. The subtraction runs in unsigned
        // arithmetic, and the narrowing to int8_t restores the sign.
        q[j] = static_cast<int8_t>(((p[4 + j] & 0xF) | (((qh >> j) & 1) << 4)) - offset);
        q[j + 16] = static_cast<int8_t>(((p[4 + j] >> 4) | (((qh >> (j + 16)) & 1) << 4)) - offset);
      }
      return;
    }
    default:
      // q is left unwritten here, so callers may pass only the 32-value types handled above.
      return;
  }
}

// The 32-bit sum cannot overflow for one block: 32 · 128 · 32767 is 134,213,632, well under 2^31.
int32_t isum(const int8_t* w, const int16_t* x, int len) {
  int32_t s = 0;
  for (int i = 0; i < len; ++i) s += static_cast<int32_t>(w[i]) * x[i];
  return s;
}

// Σ over one 256-value super-block of Q4_K or Q5_K.
float k_block_scalar(TensorType type, const uint8_t* b, const ActBlock* x) {
  // `x` must point at the eight activation blocks that cover these 256 weights, one for each
  // sub-block, because each sub-block has its own scale and minimum.
  const float d = load_half(b), dmin = load_half(b + 2);
  const uint8_t* scales = b + 4;
  const bool five = type == TensorType::Q5_K;
  const uint8_t* qh = b + 16;
  const uint8_t* qs = b + (five ? 48 : 16);
  float s = 0;
  int8_t w[32];
  for (int c = 0; c < 4; ++c, qs += 32) {
    for (int half = 0; half < 2; ++half) {
      // Each 32-byte chunk stores two sub-blocks side by side: number 2c in the low nibbles and 2c
      // + 1 in the high ones. The same j selects the scale pair, the fifth bit in `qh` and the
      // activation block, so these three must stay in step.
      const int j = 2 * c + half;
      const uint8_t bit = static_cast<uint8_t>(1u << j);
      for (int l = 0; l < 32; ++l) {
        int v = half ? qs[l] >> 4 : qs[l] & 0xF;
        if (five && (qh[l] & bit)) v += 16;
        w[l] = static_cast<int8_t>(v);
      }
      int sc, m;
      scale_min_k4(j, scales, sc, m);
      const ActBlock& a = x[j];
      // A weight is d·sc·q − dmin·m, so its dot product splits into an integer sum of q·q_x and
      // the constant minimum times Σ q_x. The latter is already stored in the activation block, so
      // no weight is converted to float.
      s += a.d * (d * static_cast<float>(sc) * static_cast<float>(isum(w, a.q, 32)) -
                  dmin * static_cast<float>(m) * static_cast<float>(a.sum));
    }
  }
  return s;
}

// Each half of the super-block (128 weights) uses 64 bytes of low nibbles, 32 bytes of high bit
// pairs and 8 signed scales, which is why the three pointers advance by different amounts.
float q6_k_block_scalar(const uint8_t* b, const ActBlock* x) {
  const uint8_t* ql = b;
  const uint8_t* qh = b + 128;
  const int8_t* sc = reinterpret_cast<const int8_t*>(b + 192);
  const float d = load_half(b + 208);
  float s = 0;
  int8_t w[32];
  for (int h = 0; h < 2; ++h, ql += 64, qh += 32, sc += 8) {
    for (int k = 0; k < 4; ++k) {
      for (int l = 0; l < 32; ++l) {
        // Bit 0 of k picks the first or second 32 low-part bytes and bit 1 picks the low or high
        // nibble, while the two upper bits come from position 2k of `qh`. Nibble 9 with upper bits
        // 2 gives 9 + 32 − 32 = 9.
        int lo = k & 1 ? ql[l + 32] : ql[l];
        lo = k & 2 ? lo >> 4 : lo & 0xF;
        w[l] = static_cast<int8_t>((lo | (((qh[l] >> (2 * k)) & 3) << 4)) - 32);
      }
      const ActBlock& a = x[4 * h + k];
      // A scale covers only 16 weights here, so the 32-value activation block is summed in two
      // halves.
      const int32_t s0 = isum(w, a.q, 16), s1 = isum(w + 16, a.q + 16, 16);
      // The products are added in 64 bits: one half can reach 16 · 32 · 32767 · 128 =
      // 2,147,418,112, which just fits in 32 bits, but two of them do not.
      s += a.d * d * static_cast<float>(int64_t{sc[2 * k]} * s0 + int64_t{sc[2 * k + 1]} * s1);
    }
  }
  return s;
}

}  // namespace

namespace {

// Each block is scaled by its own largest magnitude, so a large value in one block costs no
// precision in the others. Values beyond the last full 32 are not read, hence the need for n to be
// a multiple of 32.
void quantize_activation_scalar(const float* x, size_t n, ActBlock* out) {
  for (size_t b = 0; b < n / 32; ++b, x += 32) {
    float amax = 0;
    for (int i = 0; i < 32; ++i) {
      const float a = std::fabs(x[i]);
      amax = a > amax ? a : amax;
    }
    ActBlock& o = out[b];
    o.d = amax / 32767.0f;
    // An all-zero block would divide by zero, so its inverse is set to 0; q, sum and d are then
    // all 0 and the block adds nothing to a dot product.
    const float inv = amax > 0 ? 32767.0f / amax : 0.0f;
    int32_t sum = 0;
    for (int i = 0; i < 32; ++i) {
      // With amax = 2 the factor is 16383.5, so 2 maps to 32767, and −1 maps to −16383.5, which
      // the default mode rounds to the even −16384.
      o.q[i] = static_cast<int16_t>(std::lrintf(x[i] * inv));
      sum += o.q[i];
    }
    o.sum = sum;
  }
}

// The same blocks as the scalar routine: the same float products, rounded in
// the same (current) rounding mode.
__attribute__((target("avx2,fma,f16c"))) void quantize_activation_avx2(const float* x, size_t n, ActBlock* out) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  for (size_t b = 0; b < n / 32; ++b, x += 32) {
    __m256 v[4], m = _mm256_setzero_ps();
    for (int k = 0; k < 4; ++k) {
      v[k] = _mm256_loadu_ps(x + 8 * k);
      // The order of operands matters: the max instruction returns its second operand when either
      // one is NaN, so the running maximum has to come second to survive.
      m = _mm256_max_ps(_mm256_andnot_ps(sign, v[k]), m);  // a NaN value is passed over, as in the scalar routine
    }
    // The eight lane maxima are folded to four, then two, then one.
    __m128 m4 = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
    m4 = _mm_max_ps(m4, _mm_movehl_ps(m4, m4));
    m4 = _mm_max_ss(m4, _mm_shuffle_ps(m4, m4, 1));
    const float amax = _mm_cvtss_f32(m4);
    ActBlock& o = out[b];
    o.d = amax / 32767.0f;
    const __m256 inv = _mm256_set1_ps(amax > 0 ? 32767.0f / amax : 0.0f);
    __m256i i[4];
    for (int k = 0; k < 4; ++k) i[k] = _mm256_cvtps_epi32(_mm256_mul_ps(v[k], inv));
    // The pack instruction works within each 128-bit half, giving the order i0 low, i1 low, i0
    // high, i1 high. The permutation 0xD8 swaps the middle two quarters, so that q keeps the order
    // of x, as the weight unpacking expects.
    const __m256i lo = _mm256_permute4x64_epi64(_mm256_packs_epi32(i[0], i[1]), 0xD8);
    const __m256i hi = _mm256_permute4x64_epi64(_mm256_packs_epi32(i[2], i[3]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o.q), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o.q + 16), hi);
    // The sum is taken from the 32-bit values before packing, which avoids widening q again. The
    // shuffles below add the 64-bit halves and then the neighbouring lanes.
    const __m256i s = _mm256_add_epi32(_mm256_add_epi32(i[0], i[1]), _mm256_add_epi32(i[2], i[3]));
    __m128i s4 = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, 0x4E));
    s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, 0xB1));
    o.sum = _mm_cvtsi128_si32(s4);
  }
}

}  // namespace

// `out` needs room for n / 32 blocks. The CPU check is cached, so asking on each call costs
// little.
void quantize_activation(const float* x, size_t n, ActBlock* out) {
  if (avx2_available())
    quantize_activation_avx2(x, n, out);
  else
    quantize_activation_scalar(x, n, out);
}

// The three types listed store plain floating-point values and have no block scale. Everything
// else counts as quantized, so a new float-like type has to be added to the list.
bool reads_quantized_activation(TensorType type) {
  switch (type) {
    case TensorType::F32:
    case TensorType::F16:
    case TensorType::BF16:
      return false;
    default:
      return true;
  }
}

// `row` advances by whole stored blocks and n must be a multiple of the block's weight count,
// since a partial block at the end is left out of the sum.
float dot_act_scalar(TensorType type, const uint8_t* row, const ActBlock* x, size_t n) {
  const BlockLayout bl = block_layout(type);
  float s = 0;
  if (bl.weights == 32) {
    int8_t w[32];
    for (size_t b = 0; b < n / 32; ++b, row += bl.bytes) {
      float d, m;
      unpack_small(type, row, w, d, m);
      // With weight = q·d + m, the minimum contributes m · Σ q_x once per block; for types without
      // one, m is 0 and the term vanishes.
      s += x[b].d * (d * static_cast<float>(isum(w, x[b].q, 32)) + m * static_cast<float>(x[b].sum));
    }
    return s;
  }
  // One 256-weight super-block spans eight 32-value activation blocks, so x moves by 8 for each
  // step of the row.
  for (size_t b = 0; b < n / 256; ++b, row += bl.bytes, x += 8)
    s += type == TensorType::Q6_K ? q6_k_block_scalar(row, x) : k_block_scalar(type, row, x);
  return s;
}

namespace {

#define TW_AVX2 __attribute__((target("avx2,fma,f16c")))

// Eight 32-bit partial sums of Σ w·x over 32 values: `w` holds 32 signed bytes.
TW_AVX2 inline __m256i dot32(__m256i w, const int16_t* x) {
  // Bytes are sign-extended to 16 bits so that madd can multiply them by the 16-bit activations.
  // Each madd lane adds two products and the final addition makes it four, at most 4 · 128 ·
  // 32767, far inside 32 bits.
  const __m256i w0 = _mm256_cvtepi8_epi16(_mm256_castsi256_si128(w));
  const __m256i w1 = _mm256_cvtepi8_epi16(_mm256_extracti128_si256(w, 1));
  const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
  const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 16));
  return _mm256_add_epi32(_mm256_madd_epi16(w0, x0), _mm256_madd_epi16(w1, x1));
}

// The 32 nibbles of 16 bytes as bytes: low nibbles first, then high ones.
TW_AVX2 inline __m256i nibbles(const uint8_t* p) {
  const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i mask = _mm_set1_epi8(0x0F);
  // There is no byte-wise shift, so the 16-bit shift drags bits in from the neighbouring byte and
  // the mask must follow it. Bytes 0xA1, 0x3B form 0x3BA1, which shifts to 0x03BA and masks to
  // 0x0A, 0x03.
  return _mm256_set_m128i(_mm_and_si128(_mm_srli_epi16(q, 4), mask), _mm_and_si128(q, mask));
}

// 0x10 in byte j where bit j of `bits` is set.
TW_AVX2 inline __m256i fifth_bits(uint32_t bits) {
  // The shuffle repeats byte 0 of `bits` over result bytes 0–7, byte 1 over 8–15, and so on. It
  // only reaches within its own 128-bit half, which is why the word is first broadcast to both
  // halves.
  const __m256i shuffle = _mm256_set_epi64x(0x0303030303030303, 0x0202020202020202, 0x0101010101010101, 0);
  __m256i v = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)), shuffle);
  // Byte k of each group of eight keeps only bit k. If only bit 9 is set, bytes 8–15 hold 0x02 and
  // just byte 9 matches its selector, giving 0x10 there.
  const __m256i select = _mm256_set1_epi64x(static_cast<int64_t>(0x8040201008040201ull));
  v = _mm256_cmpeq_epi8(_mm256_and_si256(v, select), select);
  return _mm256_and_si256(v, _mm256_set1_epi8(0x10));
}

// Converts with the F16C instruction, so it shares its callers' condition that `avx2_available()`
// holds.
TW_AVX2 inline float half_avx(const uint8_t* p) { return _cvtsh_ss(load_u16(p)); }

}  // namespace

TW_AVX2 float dot_act_avx2(TensorType type, const uint8_t* row, const ActBlock* x, size_t n) {
  // Each block's eight integer partial sums are converted, scaled and added here; the lanes are
  // only joined at the end.
  __m256 acc = _mm256_setzero_ps();
  float minimum_part = 0;  // the Σ q_x terms of the types with a minimum
  const size_t blocks = n / 32;
  switch (type) {
    case TensorType::Q4_0: {
      // The 16 bytes widen straight to 16-bit lanes; the offset of 8 is
      // taken off the integer sum as 8·Σq_x, spread as Σq_x over 8 lanes.
      const __m256i low = _mm256_set1_epi16(0x0F);
      for (size_t b = 0; b < blocks; ++b, row += 18) {
        const __m256i q = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2)));
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[b].q));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[b].q + 16));
        // The bytes were zero-extended to 16 bits, so the shift by 4 leaves a clean high nibble
        // and needs no mask.
        __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(q, low), x0),
                                       _mm256_madd_epi16(_mm256_srli_epi16(q, 4), x1));
        sum = _mm256_sub_epi32(sum, _mm256_set1_epi32(x[b].sum));
        const __m256 s = _mm256_set1_ps(half_avx(row) * x[b].d);
        acc = _mm256_fmadd_ps(_mm256_cvtepi32_ps(sum), s, acc);
      }
      break;
    }
    case TensorType::Q8_0:
      for (size_t b = 0; b < blocks; ++b, row += 34) {
        const __m256i w0 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2)));
        const __m256i w1 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 18)));
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[b].q));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[b].q + 16));
        const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(w0, x0), _mm256_madd_epi16(w1, x1));
        const __m256 s = _mm256_set1_ps(half_avx(row) * x[b].d);
        acc = _mm256_fmadd_ps(_mm256_cvtepi32_ps(sum), s, acc);
      }
      break;
    case TensorType::Q4_1:
      for (size_t b = 0; b < blocks; ++b, row += 20) {
        const __m256 s = _mm256_set1_ps(half_avx(row) * x[b].d);
        acc = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot32(nibbles(row + 4), x[b].q)), s, acc);
        minimum_part += half_avx(row + 2) * x[b].d * static_cast<float>(x[b].sum);
      }
      break;
    case TensorType::Q5_0:
    case TensorType::Q5_1: {
      const bool with_min = type == TensorType::Q5_1;
      const size_t bytes = with_min ? 24 : 22, at = with_min ? 4 : 2;
      // For Q5_0 this moves the 5-bit values 0..31 to −16..15, which still fit a signed byte; for
      // Q5_1 it is zero and the stored minimum does the shifting.
      const __m256i offset = _mm256_set1_epi8(with_min ? 0 : 16);
      for (size_t b = 0; b < blocks; ++b, row += bytes) {
        uint32_t qh;
        std::memcpy(&qh, row + at, 4);
        const __m256i w = _mm256_sub_epi8(_mm256_or_si256(nibbles(row + at + 4), fifth_bits(qh)), offset);
        const __m256 s = _mm256_set1_ps(half_avx(row) * x[b].d);
        acc = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot32(w, x[b].q)), s, acc);
        if (with_min) minimum_part += half_avx(row + 2) * x[b].d * static_cast<float>(x[b].sum);
      }
      break;
    }
    case TensorType::Q4_K:
    case TensorType::Q5_K: {
      const bool five = type == TensorType::Q5_K;
      const __m256i low = _mm256_set1_epi8(0x0F);
      // Both `row` and x advance per super-block, so x[j] below is always relative to the current
      // 256 weights.
      for (size_t sb = 0; sb < n / 256; ++sb, row += five ? 176 : 144, x += 8) {
        const float d = half_avx(row), dmin = half_avx(row + 2);
        const uint8_t* qs = row + (five ? 48 : 16);
        const __m256i qh = five ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 16)) : __m256i{};
        for (int c = 0; c < 4; ++c, qs += 32) {
          const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(qs));
          for (int half = 0; half < 2; ++half) {
            const int j = 2 * c + half;
            __m256i w = _mm256_and_si256(half ? _mm256_srli_epi16(q, 4) : q, low);
            if (five) {
              // Comparing with the bit itself, not testing for greater than zero, also works for j
              // = 7, where 0x80 is negative as a signed byte.
              const __m256i bit = _mm256_set1_epi8(static_cast<char>(1u << j));
              const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(qh, bit), bit);
              w = _mm256_or_si256(w, _mm256_and_si256(set, _mm256_set1_epi8(0x10)));
            }
            int sc, m;
            scale_min_k4(j, row + 4, sc, m);
            const __m256 s = _mm256_set1_ps(d * static_cast<float>(sc) * x[j].d);
            acc = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot32(w, x[j].q)), s, acc);
            // Subtracted, whereas Q4_1 and Q5_1 add: the K types store the minimum as an amount to
            // take off each weight.
            minimum_part -= dmin * static_cast<float>(m) * x[j].d * static_cast<float>(x[j].sum);
          }
        }
      }
      break;
    }
    case TensorType::Q6_K: {
      const __m256i low = _mm256_set1_epi8(0x0F), three = _mm256_set1_epi8(3), bias = _mm256_set1_epi8(32);
      for (size_t sb = 0; sb < n / 256; ++sb, row += 210, x += 8) {
        const float d = half_avx(row + 208);
        for (int h = 0; h < 2; ++h) {
          const uint8_t* ql = row + 64 * h;
          const __m256i qh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 128 + 32 * h));
          const int8_t* sc = reinterpret_cast<const int8_t*>(row + 192 + 8 * h);
          const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql));
          const __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql + 32));
          for (int k = 0; k < 4; ++k) {
            __m256i lo = k & 1 ? l1 : l0;
            lo = _mm256_and_si256(k & 2 ? _mm256_srli_epi16(lo, 4) : lo, low);
            // The shift moves bits across byte borders, and the mask with 3 removes them. The
            // later shift left by 4 gives at most 0x30, so it cannot spill into the next byte.
            __m256i hi = _mm256_and_si256(_mm256_srli_epi16(qh, 2 * k), three);
            const __m256i w = _mm256_sub_epi8(_mm256_or_si256(lo, _mm256_slli_epi16(hi, 4)), bias);
            const ActBlock& a = x[4 * h + k];
            // The two halves of the block have scales of their own.
            const __m256i scales = _mm256_set_m128i(_mm_set1_epi32(sc[2 * k + 1]), _mm_set1_epi32(sc[2 * k]));
            const __m256i w0 = _mm256_cvtepi8_epi16(_mm256_castsi256_si128(w));
            const __m256i w1 = _mm256_cvtepi8_epi16(_mm256_extracti128_si256(w, 1));
            const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.q));
            const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.q + 16));
            // madd of 16 values gives 8 lanes; fold the two halves so lanes
            // 0–3 hold the first 16 values and 4–7 the second.
            const __m256i p0 = _mm256_madd_epi16(w0, x0), p1 = _mm256_madd_epi16(w1, x1);
            const __m256i halves =
                _mm256_add_epi32(_mm256_permute2x128_si256(p0, p1, 0x20), _mm256_permute2x128_si256(p0, p1, 0x31));
            // Each lane holds four products, at most 4 · 32 · 32767 = 4,194,176, so multiplying by
            // a scale of up to 128 in magnitude stays below 2^31.
            const __m256i scaled = _mm256_mullo_epi32(halves, scales);
            acc = _mm256_fmadd_ps(_mm256_cvtepi32_ps(scaled), _mm256_set1_ps(d * a.d), acc);
          }
        }
      }
      break;
    }
    default:
      return dot_act_scalar(type, row, x, n);
  }
  // The minimum terms were kept as a plain float sum because they have one value per block, not
  // eight lanes.
  return hsum(acc) + minimum_part;
}

TW_AVX2 void dot_act_batch_avx2(TensorType type, const uint8_t* row, const ActBlock* x, size_t stride, size_t count,
                                size_t n, float* out, size_t out_stride) {
  constexpr size_t kGroup = 4;
  size_t t = 0;
  if (type == TensorType::Q4_0 || type == TensorType::Q8_0) {
    const bool q4 = type == TensorType::Q4_0;
    const size_t bytes = q4 ? 18 : 34;
    const __m256i low = _mm256_set1_epi16(0x0F);
    // Only full groups of four run here; with count = 10, activations 0–7 are handled in two
    // passes and the last two fall through to the loop at the end.
    for (; t + kGroup <= count; t += kGroup) {
      __m256 acc[kGroup] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
      // Each group walks the same stored row again from its start, so `row` itself must stay
      // unchanged for the next group and the leftover loop.
      const uint8_t* blk = row;
      for (size_t b = 0; b < n / 32; ++b, blk += bytes) {
        __m256i w0, w1;
        if (q4) {
          const __m256i q = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 2)));
          // Q4_0 weights stay in 0..15 here; the offset of 8 is removed per activation below,
          // since it depends on that activation's sum.
          w0 = _mm256_and_si256(q, low);
          w1 = _mm256_srli_epi16(q, 4);
        } else {
          w0 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 2)));
          w1 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 18)));
        }
        const float d = half_avx(blk);
        for (size_t k = 0; k < kGroup; ++k) {
          // Block b of activation t + k: consecutive activations lie `stride` blocks apart, so
          // stride must be at least n / 32 for them not to overlap.
          const ActBlock& a = x[(t + k) * stride + b];
          const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.q));
          const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.q + 16));
          __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(w0, x0), _mm256_madd_epi16(w1, x1));
          if (q4) sum = _mm256_sub_epi32(sum, _mm256_set1_epi32(a.sum));
          acc[k] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(sum), _mm256_set1_ps(d * a.d), acc[k]);
        }
      }
      for (size_t k = 0; k < kGroup; ++k) out[(t + k) * out_stride] = hsum(acc[k]);
    }
  }
  // Handles the remainder after the groups of four, and the whole batch for the types without a
  // shared unpacking path.
  for (; t < count; ++t) out[t * out_stride] = dot_act_avx2(type, row, x + t * stride, n);
}

ActDotFn best_act_dot() { return avx2_available() ? &dot_act_avx2 : &dot_act_scalar; }

}  // namespace tw::builtin
