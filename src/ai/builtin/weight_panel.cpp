// Unpacking of 16 weight rows into a panel, and the panel products (see
// weight_panel.hpp). The block layouts are those of quant_kernels.cpp.
#include "ai/builtin/weight_panel.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "ai/builtin/block_bytes.hpp"
#include "ai/builtin/quant_kernels.hpp"

// GCC 12 takes the undefined pass-through register inside its own AVX-512
// conversion intrinsics for an uninitialised variable of ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tw::builtin {

using blocks::load_half;

namespace {

// Unpacks the 6-bit scale and minimum of block `j` (0 to 7) from 12 shared bytes. Blocks 0 to 3
// use the low six bits of bytes 0 to 7; the top two bits of those bytes complete blocks 4 to 7,
// whose low four bits sit in bytes 8 to 11.
void k_scale_min(int j, const uint8_t* q, int& sc, int& m) {
  if (j < 4) {
    sc = q[j] & 63;
    m = q[j + 4] & 63;
  } else {
    // For j = 5 with q[9] = 0x3A, q[1] = 0x80 and q[5] = 0x40, the scale is 10 + (2 << 4) = 42 and
    // the minimum is 3 + (1 << 4) = 19.
    sc = (q[j + 4] & 0xF) | ((q[j - 4] >> 6) << 4);
    m = (q[j + 4] >> 4) | ((q[j] >> 6) << 4);
  }
}

// The 32 integer weights of block `b` of one row, with value = q · scale + min.
void unpack_block(TensorType type, const uint8_t* row, size_t b, int16_t* q, float& scale, float& min) {
  // Types that store no minimum leave this at zero, so the same formula holds for them.
  min = 0;
  switch (type) {
    case TensorType::Q4_0:
    case TensorType::Q4_1: {
      const bool with_min = type == TensorType::Q4_1;
      // A block is a 2-byte half-float scale, a 2-byte minimum for Q4_1 only, and 16 bytes with
      // two weights each: 18 or 20 bytes.
      const uint8_t* blk = row + b * (with_min ? 20 : 18);
      scale = load_half(blk);
      if (with_min) min = load_half(blk + 2);
      const uint8_t* qs = blk + (with_min ? 4 : 2);
      // Q4_0 stores 0 to 15 for −8 to 7. Q4_1 stays unsigned because its minimum supplies the
      // shift.
      const int offset = with_min ? 0 : 8;
      // Weights `j` and `j + 16` share a byte, so the low nibbles give the first half of the block
      // and the high nibbles the second.
      for (int j = 0; j < 16; ++j) {
        q[j] = static_cast<int16_t>((qs[j] & 0xF) - offset);
        q[j + 16] = static_cast<int16_t>((qs[j] >> 4) - offset);
      }
      return;
    }
    case TensorType::Q5_0:
    case TensorType::Q5_1: {
      const bool with_min = type == TensorType::Q5_1;
      const uint8_t* blk = row + b * (with_min ? 24 : 22);
      scale = load_half(blk);
      if (with_min) min = load_half(blk + 2);
      const uint8_t* p = blk + (with_min ? 4 : 2);
      // Four bytes ahead of the nibbles hold the fifth bit of each weight, bit `j` for weight `j`.
      // A nibble of 3 with its bit set is 19, which Q5_0 shifts to 3.
      uint32_t qh;
      std::memcpy(&qh, p, 4);
      const int offset = with_min ? 0 : 16;
      for (int j = 0; j < 16; ++j) {
        q[j] = static_cast<int16_t>(((p[4 + j] & 0xF) | (((qh >> j) & 1) << 4)) - offset);
        q[j + 16] = static_cast<int16_t>(((p[4 + j] >> 4) | (((qh >> (j + 16)) & 1) << 4)) - offset);
      }
      return;
    }
    case TensorType::Q8_0: {
      const uint8_t* blk = row + b * 34;
      scale = load_half(blk);
      // Reads the byte as two's complement: 200 becomes −56, and 100 stays 100.
      for (int j = 0; j < 32; ++j) q[j] = static_cast<int16_t>(blk[2 + j] >= 128 ? blk[2 + j] - 256 : blk[2 + j]);
      return;
    }
    case TensorType::Q4_K:
    case TensorType::Q5_K: {
      const bool five = type == TensorType::Q5_K;
      // Eight blocks share a super-block: two half-floats, 12 bytes of packed scales and minimums,
      // 32 bytes of fifth bits for Q5_K, and 128 bytes of nibbles, giving 144 or 176 bytes.
      const uint8_t* sb = row + (b / 8) * (five ? 176 : 144);
      // Blocks come in pairs over the same 32 bytes, the even one in the low nibbles and the odd
      // one in the high. Block 13 is block 5 of super-block 1, so c = 2 and half = 1.
      const int j = static_cast<int>(b % 8), c = j / 2, half = j % 2;
      int sc, m;
      k_scale_min(j, sb + 4, sc, m);
      scale = load_half(sb) * static_cast<float>(sc);
      // The file stores the minimum as an amount to subtract; the sign is turned here to fit value
      // = q · scale + min.
      min = -load_half(sb + 2) * static_cast<float>(m);
      const uint8_t* qs = sb + (five ? 48 : 16) + 32 * c;
      const uint8_t* qh = sb + 16;
      for (int l = 0; l < 32; ++l) {
        int v = half ? qs[l] >> 4 : qs[l] & 0xF;
        // Byte `l` of `qh` carries the fifth bit of weight `l` for all eight blocks, one bit per
        // block.
        if (five && (qh[l] & (1u << j))) v += 16;
        q[l] = static_cast<int16_t>(v);
      }
      return;
    }
    case TensorType::Q6_K: {
      // A super-block has 128 bytes of low nibbles, 64 bytes of high bit pairs, 16 signed scales
      // and one half-float: 210 bytes.
      const uint8_t* sb = row + (b / 8) * 210;
      // `h` picks the half of the super-block and `k` the block within it. Bit 0 of `k` chooses
      // the first or second 32 bytes of nibbles, bit 1 the low or high nibble.
      const int j = static_cast<int>(b % 8), h = j / 4, k = j % 4;
      const uint8_t* ql = sb + 64 * h;
      const uint8_t* qh = sb + 128 + 32 * h;
      // Each scale covers 16 weights, so a block has two, while a panel keeps one float scale per
      // block. The integer scales are therefore multiplied into the weights, and only the
      // super-block's half-float is left as `scale`.
      const int8_t* sc = reinterpret_cast<const int8_t*>(sb + 192 + 8 * h);
      scale = load_half(sb + 208);
      for (int l = 0; l < 32; ++l) {
        int lo = k & 1 ? ql[l + 32] : ql[l];
        lo = k & 2 ? lo >> 4 : lo & 0xF;
        // |(q − 32) · scale| ≤ 4096: a half block's sum against 16-bit activations stays below 2^31.
        q[l] = static_cast<int16_t>(((lo | (((qh[l] >> (2 * k)) & 3) << 4)) - 32) * sc[2 * k + l / 16]);
      }
      return;
    }
    default:
      // A type without a layout here yields zero weights and a zero scale, so its block adds
      // nothing to a product.
      scale = 0;
      std::memset(q, 0, 32 * sizeof(int16_t));
      return;
  }
}

}  // namespace

namespace {

// These attributes let single functions use the instructions without building the whole program
// for them. Such a function may run only after the matching availability check has passed.
#define TW_AVX2 __attribute__((target("avx2,fma,f16c")))
#define TW_AVX512 __attribute__((target("avx512f,avx512bw,avx512vnni,avx2,fma,f16c")))

// The 32 weights of Q4_0 or Q8_0 block `b` as 16-bit values.
TW_AVX512 inline __m512i small_block_avx512(TensorType type, const uint8_t* row, size_t b) {
  if (type == TensorType::Q4_0) {
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + b * 18 + 2));
    const __m128i mask = _mm_set1_epi8(0x0F);
    // The shift works on 16-bit units and drags in bits of the neighbouring byte, which the mask
    // removes. Low nibbles go into the lower half, giving the same weight order as `unpack_block`.
    const __m256i both = _mm256_set_m128i(_mm_and_si128(_mm_srli_epi16(q, 4), mask), _mm_and_si128(q, mask));
    return _mm512_sub_epi16(_mm512_cvtepu8_epi16(both), _mm512_set1_epi16(8));
  }
  return _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + b * 34 + 2)));
}

// Transposes 16 rows of 16 pairs into 16 pairs of 16 rows, in place.
TW_AVX512 inline void transpose_pairs(__m512i r[16]) {
  __m512i t[16];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    // A pair of 16-bit weights moves as one 32-bit element. The unpack instructions work within
    // each 128-bit lane, so these two rounds transpose 4 × 4 groups per lane and the lanes are
    // regrouped afterwards.
    t[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    r[4 * i] = _mm512_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
    r[4 * i + 1] = _mm512_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
    r[4 * i + 2] = _mm512_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
    r[4 * i + 3] = _mm512_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
  }
  // Each 128-bit lane k of r[4i + j] now holds pairs 4k + j' of rows 4i … 4i+3
  // (j' = the order above: 0, 1, 2, 3); gather the lanes of the four groups.
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    // Selector 0x88 takes lanes 0 and 2 of each operand, 0xDD lanes 1 and 3.
    const __m512i a = _mm512_shuffle_i32x4(r[j], r[4 + j], 0x88), b = _mm512_shuffle_i32x4(r[j], r[4 + j], 0xDD);
    const __m512i c = _mm512_shuffle_i32x4(r[8 + j], r[12 + j], 0x88),
                  d = _mm512_shuffle_i32x4(r[8 + j], r[12 + j], 0xDD);
    // `a` and `c` hold lanes 0 and 2 of the four row groups, so 0x88 collects every lane 0, which
    // is pair j, and 0xDD every lane 2, pair 8 + j. `b` and `d` supply pairs 4 + j and 12 + j in
    // the same way.
    t[j] = _mm512_shuffle_i32x4(a, c, 0x88);
    t[8 + j] = _mm512_shuffle_i32x4(a, c, 0xDD);
    t[4 + j] = _mm512_shuffle_i32x4(b, d, 0x88);
    t[12 + j] = _mm512_shuffle_i32x4(b, d, 0xDD);
  }
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) r[i] = t[i];
}

// The whole panel of a Q4_0 or Q8_0 matrix with all 16 rows present.
TW_AVX512 void unpack_small_avx512(TensorType type, const uint8_t* first_row, size_t row_bytes, WeightPanel& panel) {
  const bool q4 = type == TensorType::Q4_0;
  for (size_t b = 0; b < panel.blocks; ++b) {
    __m512i r[16];
    // The sixteen half-float scales are gathered first so that one instruction converts them all;
    // the aligned load below needs the 32-byte alignment.
    alignas(32) uint16_t halves[16];
#pragma GCC unroll 16
    for (size_t k = 0; k < kPanelRows; ++k) {
      const uint8_t* row = first_row + k * row_bytes;
      r[k] = small_block_avx512(type, row, b);
      std::memcpy(&halves[k], row + b * (q4 ? 18 : 34), 2);
    }
    _mm512_storeu_ps(&panel.scale[b * kPanelRows],
                     _mm512_cvtph_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(halves))));
    transpose_pairs(r);
#pragma GCC unroll 16
    // Register `p` now holds weights 2p and 2p + 1 of all 16 rows, which is exactly the stretch
    // the product kernels load at once.
    for (size_t p = 0; p < 16; ++p) _mm512_storeu_si512(&panel.w[(b * 16 + p) * 2 * kPanelRows], r[p]);
  }
}

}  // namespace

// Lays weight pair `p` of block `b` and row `r` at w[b · 512 + p · 32 + 2r], so block 1, pair 3,
// row 2 starts at 512 + 96 + 4 = 612. Scales and minimums are stored per block, then per row.
void unpack_panel(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, size_t n,
                  WeightPanel& panel) {
  const size_t blocks = n / 32;
  panel.blocks = blocks;
  // `has_min` and `split` later choose the kernel variant, so they must match the type that was
  // unpacked.
  panel.has_min =
      type == TensorType::Q4_1 || type == TensorType::Q5_1 || type == TensorType::Q4_K || type == TensorType::Q5_K;
  panel.split = type == TensorType::Q6_K;
  // The rows come from memory (the batch's activations have pushed them out
  // of the caches): ask for all of them at once, so that their misses overlap
  // instead of sixteen streams waiting one after another.
  const uint8_t* end = first_row + std::min(rows, kPanelRows) * row_bytes;
  for (const uint8_t* p = first_row; p < end; p += 64) _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T1);
  // Every entry is written below, except those of missing rows.
  panel.w.resize(blocks * 32 * kPanelRows);
  panel.scale.resize(blocks * kPanelRows);
  panel.min.resize(blocks * kPanelRows);
  // This path loads 16 rows unconditionally, so a panel with fewer must take the general path
  // below.
  if (rows >= kPanelRows && (type == TensorType::Q4_0 || type == TensorType::Q8_0) && avx512_available()) {
    unpack_small_avx512(type, first_row, row_bytes, panel);
    // The scalar product adds the minimum term for every type, and a reused panel may still hold
    // the values of another matrix.
    std::fill(panel.min.begin(), panel.min.end(), 0.0f);
    return;
  }
  // Resizing keeps old contents, and the vector kernels compute all 16 lanes even when rows are
  // missing. Clearing gives those lanes defined values.
  if (rows < kPanelRows) {
    std::fill(panel.w.begin(), panel.w.end(), int16_t{0});
    std::fill(panel.scale.begin(), panel.scale.end(), 0.0f);
    std::fill(panel.min.begin(), panel.min.end(), 0.0f);
  }
  int16_t q[32];
  for (size_t r = 0; r < rows && r < kPanelRows; ++r) {
    const uint8_t* row = first_row + r * row_bytes;
    for (size_t b = 0; b < blocks; ++b) {
      unpack_block(type, row, b, q, panel.scale[b * kPanelRows + r], panel.min[b * kPanelRows + r]);
      int16_t* dst = &panel.w[b * 32 * kPanelRows + 2 * r];
      // Weights are copied two at a time because the multiply-add instructions combine
      // neighbouring 16-bit values; the step of 32 leaves room for the same pair of the other
      // rows.
      for (size_t p = 0; p < 16; ++p) std::memcpy(dst + p * 2 * kPanelRows, q + 2 * p, 4);
    }
  }
}

// Writes one float per token and row to out[t · out_stride + r], replacing what was there. The
// activation blocks of token `t` start at x[t · stride].
void panel_product_scalar(const WeightPanel& panel, const ActBlock* x, size_t stride, size_t count, float* out,
                          size_t out_stride, size_t rows) {
  for (size_t t = 0; t < count; ++t) {
    const ActBlock* xt = x + t * stride;
    for (size_t r = 0; r < rows; ++r) {
      float s = 0;
      for (size_t b = 0; b < panel.blocks; ++b) {
        const int16_t* w = &panel.w[b * 32 * kPanelRows + 2 * r];
        // One sum for the first 16 weights and one for the last 16. With weights up to 4096 and
        // activations up to 32767 in magnitude, 16 products reach at most 2147418112, just under
        // 2^31, while 32 could overflow.
        int32_t part[2] = {0, 0};
        for (size_t p = 0; p < 16; ++p)
          part[p / 8] += w[p * 2 * kPanelRows] * xt[b].q[2 * p] + w[p * 2 * kPanelRows + 1] * xt[b].q[2 * p + 1];
        // Split sums are converted before they are added, so the addition happens in float. The
        // other types have weights of at most 128 in magnitude, and their integer total fits.
        const float sum = panel.split ? static_cast<float>(part[0]) + static_cast<float>(part[1])
                                      : static_cast<float>(part[0] + part[1]);
        // Expands Σ(q · scale + min) · (x · d) into an integer product and the activation sum.
        // With weights 2 and 4, scale 0.5, min −1, activations 3 and 1 and d = 0.1: 10 · 0.05 −
        // 0.1 · 4 = 0.1.
        s += sum * (panel.scale[b * kPanelRows + r] * xt[b].d) +
             panel.min[b * kPanelRows + r] * (xt[b].d * static_cast<float>(xt[b].sum));
      }
      out[t * out_stride + r] = s;
    }
  }
}

namespace {

// Reads two neighbouring activations as one 32-bit value for broadcasting; memcpy avoids alignment
// and aliasing problems.
inline int32_t load_pair(const int16_t* q) {
  int32_t v;
  std::memcpy(&v, q, 4);
  return v;
}

// T tokens against one half (8 rows) of a panel, with eight lanes per token.
template <int T, bool kMin, bool kSplit>
TW_AVX2 void tile_avx2(const WeightPanel& panel, const ActBlock* x, size_t stride, float* out, size_t out_stride,
                       size_t half, float* spill) {
  __m256 accf[T] = {};
  // Each row takes two 16-bit values per pair, so the second half, from row 8 on, starts 16 values
  // in.
  const int16_t* wp = panel.w.data() + 16 * half;
  for (size_t b = 0; b < panel.blocks; ++b, wp += 32 * kPanelRows) {
    __m256i acc[T], acc2[T];
#pragma GCC unroll 8
    for (int k = 0; k < T; ++k) acc[k] = acc2[k] = _mm256_setzero_si256();
#pragma GCC unroll 16
    for (int p = 0; p < 16; ++p) {
      const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wp + p * 2 * kPanelRows));
#pragma GCC unroll 8
      for (int k = 0; k < T; ++k) {
        const __m256i xv = _mm256_set1_epi32(load_pair(x[k * stride + b].q + 2 * p));
        // Each lane gets w0 · x0 + w1 · x1 for its row: weights 3 and −2 with activations 10 and 5
        // give 20.
        const __m256i prod = _mm256_madd_epi16(wv, xv);
        // Pairs 8 to 15 go to a second accumulator for the same overflow bound as in the scalar
        // version; without `kSplit` the branch disappears at compile time.
        if (kSplit && p >= 8)
          acc2[k] = _mm256_add_epi32(acc2[k], prod);
        else
          acc[k] = _mm256_add_epi32(acc[k], prod);
      }
    }
    const __m256 sc = _mm256_loadu_ps(panel.scale.data() + b * kPanelRows + 8 * half);
    const __m256 mn = kMin ? _mm256_loadu_ps(panel.min.data() + b * kPanelRows + 8 * half) : _mm256_setzero_ps();
#pragma GCC unroll 8
    for (int k = 0; k < T; ++k) {
      const ActBlock& a = x[k * stride + b];
      __m256 sum = _mm256_cvtepi32_ps(acc[k]);
      if (kSplit) sum = _mm256_add_ps(sum, _mm256_cvtepi32_ps(acc2[k]));
      accf[k] = _mm256_fmadd_ps(sum, _mm256_mul_ps(sc, _mm256_set1_ps(a.d)), accf[k]);
      if (kMin) accf[k] = _mm256_fmadd_ps(mn, _mm256_set1_ps(a.d * static_cast<float>(a.sum)), accf[k]);
    }
  }
#pragma GCC unroll 8
  for (int k = 0; k < T; ++k) {
    // With a spill buffer the full eight lanes go there, since the output may have room for fewer
    // rows. `out` is not touched then and may be null.
    if (spill)
      _mm256_storeu_ps(spill + k * kPanelRows + 8 * half, accf[k]);
    else
      _mm256_storeu_ps(out + k * out_stride + 8 * half, accf[k]);
  }
}

template <bool kMin, bool kSplit>
TW_AVX2 void product_avx2(const WeightPanel& panel, const ActBlock* x, size_t stride, size_t count, float* out,
                          size_t out_stride, size_t rows) {
  constexpr int kTokens = 4;
  alignas(32) float spill[kTokens * kPanelRows];
  // Any other row count goes through the spill buffer, whose rows are then copied in the exact
  // number wanted.
  const bool whole = rows == kPanelRows;
  for (size_t t = 0; t < count; t += kTokens) {
    const size_t n = count - t < kTokens ? count - t : kTokens;
    float* dst = whole ? out + t * out_stride : nullptr;
    for (size_t half = 0; half < 2; ++half) {
      const ActBlock* xt = x + t * stride;
      // The tile's token count is a template argument, so the run-time count of the last group is
      // mapped to its own instance. Both halves of the panel run for each group.
      switch (n) {
        case 4:
          tile_avx2<4, kMin, kSplit>(panel, xt, stride, dst, out_stride, half, whole ? nullptr : spill);
          break;
        case 3:
          tile_avx2<3, kMin, kSplit>(panel, xt, stride, dst, out_stride, half, whole ? nullptr : spill);
          break;
        case 2:
          tile_avx2<2, kMin, kSplit>(panel, xt, stride, dst, out_stride, half, whole ? nullptr : spill);
          break;
        default:
          tile_avx2<1, kMin, kSplit>(panel, xt, stride, dst, out_stride, half, whole ? nullptr : spill);
          break;
      }
    }
    // With rows = 5 this copies 20 bytes per token and leaves the following output floats
    // untouched.
    if (!whole)
      for (size_t k = 0; k < n; ++k) std::memcpy(out + (t + k) * out_stride, spill + k * kPanelRows, rows * 4);
  }
}

// T tokens against all 16 rows of a panel, one 16-lane register per token.
template <int T, bool kMin, bool kSplit>
TW_AVX512 void tile_avx512(const WeightPanel& panel, const ActBlock* x, size_t stride, float* out, size_t out_stride,
                           __mmask16 mask) {
  __m512 accf[T] = {};
  const int16_t* wp = panel.w.data();
  for (size_t b = 0; b < panel.blocks; ++b, wp += 32 * kPanelRows) {
    __m512i acc[T], acc2[T];
#pragma GCC unroll 8
    for (int k = 0; k < T; ++k) acc[k] = acc2[k] = _mm512_setzero_si512();
#pragma GCC unroll 16
    for (int p = 0; p < 16; ++p) {
      const __m512i wv = _mm512_loadu_si512(wp + p * 2 * kPanelRows);
#pragma GCC unroll 8
      for (int k = 0; k < T; ++k) {
        const __m512i xv = _mm512_set1_epi32(load_pair(x[k * stride + b].q + 2 * p));
        // Multiplies the 16-bit pairs and adds both products to the 32-bit lane in one
        // instruction. It wraps rather than saturates, so the split bound matters here too.
        if (kSplit && p >= 8)
          acc2[k] = _mm512_dpwssd_epi32(acc2[k], wv, xv);
        else
          acc[k] = _mm512_dpwssd_epi32(acc[k], wv, xv);
      }
    }
    const __m512 sc = _mm512_loadu_ps(panel.scale.data() + b * kPanelRows);
    const __m512 mn = kMin ? _mm512_loadu_ps(panel.min.data() + b * kPanelRows) : _mm512_setzero_ps();
#pragma GCC unroll 8
    for (int k = 0; k < T; ++k) {
      const ActBlock& a = x[k * stride + b];
      __m512 sum = _mm512_cvtepi32_ps(acc[k]);
      if (kSplit) sum = _mm512_add_ps(sum, _mm512_cvtepi32_ps(acc2[k]));
      accf[k] = _mm512_fmadd_ps(sum, _mm512_mul_ps(sc, _mm512_set1_ps(a.d)), accf[k]);
      if (kMin) accf[k] = _mm512_fmadd_ps(mn, _mm512_set1_ps(a.d * static_cast<float>(a.sum)), accf[k]);
    }
  }
#pragma GCC unroll 8
  // Lanes outside the mask are not written, so a panel with fewer rows needs no spill buffer.
  for (int k = 0; k < T; ++k) _mm512_mask_storeu_ps(out + k * out_stride, mask, accf[k]);
}

template <bool kMin, bool kSplit>
TW_AVX512 void product_avx512(const WeightPanel& panel, const ActBlock* x, size_t stride, size_t count, float* out,
                              size_t out_stride, size_t rows) {
  constexpr int kTokens = 8;
  // Five rows give (1 << 5) − 1 = 31, the lowest five lanes; 16 or more select the full register.
  const __mmask16 mask = static_cast<__mmask16>(rows >= kPanelRows ? 0xFFFF : (1u << rows) - 1);
  size_t t = 0;
  for (; t + kTokens <= count; t += kTokens)
    tile_avx512<kTokens, kMin, kSplit>(panel, x + t * stride, stride, out + t * out_stride, out_stride, mask);
  const ActBlock* xt = x + t * stride;
  float* o = out + t * out_stride;
  // Between 0 and 7 tokens remain: a count of 19 runs two groups of eight and then the three-token
  // tile. Zero falls to the default and writes nothing.
  switch (count - t) {
    case 7:
      tile_avx512<7, kMin, kSplit>(panel, xt, stride, o, out_stride, mask);
      break;
    case 6:
      tile_avx512<6, kMin, kSplit>(panel, xt, stride, o, out_stride, mask);
      break;
    case 5:
      tile_avx512<5, kMin, kSplit>(panel, xt, stride, o, out_stride, mask);
      break;
    case 4:
      tile_avx512<4, kMin, kSplit>(panel, xt, stride, o, out_stride, mask);
      break;
    case 3:
      tile_avx512<3, kMin, kSplit>(panel, xt, stride, o, out_stride, mask);
      break;
    case 2:
      tile_avx512<2, kMin, kSplit>(panel, xt, stride, o, out_stride, mask);
      break;
    case 1:
      tile_avx512<1, kMin, kSplit>(panel, xt, stride, o, out_stride, mask);
      break;
    default:
      break;
  }
}

// T tokens against the 32 rows of two whole panels: each broadcast pair of a
// token's activation meets both panels, so a multiply-add takes half the
// loads it takes against one panel (about a fifth more multiply-adds per
// second on one core). Per row and token the sums and their order are those
// of tile_avx512.
template <int T, bool kMin>
TW_AVX512 void pair_tile_avx512(const WeightPanel& a, const WeightPanel& b, const ActBlock* x, size_t stride,
                                float* out, size_t out_stride) {
  __m512 acc_a[T] = {}, acc_b[T] = {};
  const int16_t* wa = a.w.data();
  const int16_t* wb = b.w.data();
  // One block counter drives both panels, so they must have equally many blocks; the caller checks
  // this.
  for (size_t blk = 0; blk < a.blocks; ++blk, wa += 32 * kPanelRows, wb += 32 * kPanelRows) {
    __m512i sum_a[T], sum_b[T];
#pragma GCC unroll 8
    for (int k = 0; k < T; ++k) sum_a[k] = sum_b[k] = _mm512_setzero_si512();
#pragma GCC unroll 16
    for (int p = 0; p < 16; ++p) {
      const __m512i va = _mm512_loadu_si512(wa + p * 2 * kPanelRows);
      const __m512i vb = _mm512_loadu_si512(wb + p * 2 * kPanelRows);
#pragma GCC unroll 8
      for (int k = 0; k < T; ++k) {
        const __m512i xv = _mm512_set1_epi32(load_pair(x[k * stride + blk].q + 2 * p));
        // There is one integer sum per panel and token, without a second half, which is why split
        // panels must not come here.
        sum_a[k] = _mm512_dpwssd_epi32(sum_a[k], va, xv);
        sum_b[k] = _mm512_dpwssd_epi32(sum_b[k], vb, xv);
      }
    }
    const __m512 sc_a = _mm512_loadu_ps(a.scale.data() + blk * kPanelRows);
    const __m512 sc_b = _mm512_loadu_ps(b.scale.data() + blk * kPanelRows);
#pragma GCC unroll 8
    for (int k = 0; k < T; ++k) {
      const ActBlock& act = x[k * stride + blk];
      const __m512 d = _mm512_set1_ps(act.d);
      acc_a[k] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(sum_a[k]), _mm512_mul_ps(sc_a, d), acc_a[k]);
      acc_b[k] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(sum_b[k]), _mm512_mul_ps(sc_b, d), acc_b[k]);
      if (kMin) {
        const __m512 m = _mm512_set1_ps(act.d * static_cast<float>(act.sum));
        acc_a[k] = _mm512_fmadd_ps(_mm512_loadu_ps(a.min.data() + blk * kPanelRows), m, acc_a[k]);
        acc_b[k] = _mm512_fmadd_ps(_mm512_loadu_ps(b.min.data() + blk * kPanelRows), m, acc_b[k]);
      }
    }
  }
#pragma GCC unroll 8
  for (int k = 0; k < T; ++k) {
    // Panel `a` fills floats 0 to 15 of the token's output and `b` floats 16 to 31, without a
    // mask, so both panels need all their rows and the output room for 32.
    _mm512_storeu_ps(out + k * out_stride, acc_a[k]);
    _mm512_storeu_ps(out + k * out_stride + kPanelRows, acc_b[k]);
  }
}

// The tiles of 1 … sizeof...(T) tokens.
template <bool kMin, size_t... T>
constexpr auto pair_tiles(std::index_sequence<T...> /*counts*/) {
  // Entry `i` is the tile for i + 1 tokens.
  return std::array{&pair_tile_avx512<static_cast<int>(T) + 1, kMin>...};
}

template <bool kMin>
TW_AVX512 void pair_product_avx512(const WeightPanel& a, const WeightPanel& b, const ActBlock* x, size_t stride,
                                   size_t count, float* out, size_t out_stride) {
  // Six tokens keep twelve integer and twelve float accumulators; with two weight registers and
  // one broadcast that makes 27 of the 32 vector registers.
  constexpr size_t kTokens = 6;
  static constexpr auto kTiles = pair_tiles<kMin>(std::make_index_sequence<kTokens>());
  size_t t = 0;
  for (; t + kTokens <= count; t += kTokens)
    kTiles.back()(a, b, x + t * stride, stride, out + t * out_stride, out_stride);
  // A count of 15 leaves three tokens after two full groups, and entry 2 handles them. The test
  // keeps a remainder of zero from indexing before the first entry.
  if (t < count) kTiles[count - t - 1](a, b, x + t * stride, stride, out + t * out_stride, out_stride);
}

}  // namespace

void panel_product_avx2(const WeightPanel& panel, const ActBlock* x, size_t stride, size_t count, float* out,
                        size_t out_stride, size_t rows) {
  // `split` is tested first and its variant ignores minimums, which loses nothing because the only
  // split type, Q6_K, has none.
  if (panel.split)
    product_avx2<false, true>(panel, x, stride, count, out, out_stride, rows);
  else if (panel.has_min)
    product_avx2<true, false>(panel, x, stride, count, out, out_stride, rows);
  else
    product_avx2<false, false>(panel, x, stride, count, out, out_stride, rows);
}

void panel_product_avx512(const WeightPanel& panel, const ActBlock* x, size_t stride, size_t count, float* out,
                          size_t out_stride, size_t rows) {
  if (panel.split)
    product_avx512<false, true>(panel, x, stride, count, out, out_stride, rows);
  else if (panel.has_min)
    product_avx512<true, false>(panel, x, stride, count, out, out_stride, rows);
  else
    product_avx512<false, false>(panel, x, stride, count, out, out_stride, rows);
}

void panel_pair_product_avx512(const WeightPanel& a, const WeightPanel& b, const ActBlock* x, size_t stride,
                               size_t count, float* out, size_t out_stride) {
  // Panels that cannot share a tile are multiplied one after the other into the same output
  // layout, so the caller need not tell the cases apart.
  if (a.split || b.split || a.has_min != b.has_min || a.blocks != b.blocks) {
    panel_product_avx512(a, x, stride, count, out, out_stride, kPanelRows);
    panel_product_avx512(b, x, stride, count, out + kPanelRows, out_stride, kPanelRows);
  } else if (a.has_min) {
    pair_product_avx512<true>(a, b, x, stride, count, out, out_stride);
  } else {
    pair_product_avx512<false>(a, b, x, stride, count, out, out_stride);
  }
}

PanelPairProductFn pair_product_of(PanelProductFn product) {
  // Null means that there is no paired form for this product, and the panels have to be multiplied
  // singly.
  return product == &panel_product_avx512 ? &panel_pair_product_avx512 : nullptr;
}

// Computed once and then reused. AVX2 is required as well because the AVX-512 functions are also
// built with avx2, fma and f16c.
bool avx512_available() {
  // The compiler's check also asks the system whether it saves the 512-bit state.
  static const bool ok = avx2_available() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                         __builtin_cpu_supports("avx512vnni");
  return ok;
}

PanelProductFn best_panel_product() {
  // The widest instruction set is tried first; the scalar product needs no special instructions
  // and is the last resort.
  if (avx512_available()) return &panel_product_avx512;
  if (avx2_available()) return &panel_product_avx2;
  return &panel_product_scalar;
}

}  // namespace tw::builtin
