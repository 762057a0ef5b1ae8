// Runs of rows against one activation (see rows_dot.hpp). Q4_0 and Q8_0 have
// kernels of their own; the other types take the row dot products of
// quant_dot.cpp.
//
// Q4_0's nibbles widen to 16-bit lanes unsigned, and its offset of 8 is taken
// off the integer sum as 8 · Σq_x (AVX2) or off each widened nibble (AVX-512);
// on the split activation the nibbles stay bytes and the offset comes in
// with the quad's `offset`.
#include "ai/builtin/rows_dot.hpp"

#include <immintrin.h>

#include <algorithm>
#include <utility>

#include "ai/builtin/block_bytes.hpp"
#include "ai/builtin/weight_panel.hpp"
#include "util/check.hpp"

// GCC 12 takes the undefined pass-through register inside its own AVX-512
// intrinsics for an uninitialised variable of ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace tw::builtin {

namespace {

#define TW_ROWS_AVX2 __attribute__((target("avx2,fma,f16c")))
#define TW_ROWS_AVX512 __attribute__((target("avx512f,avx512bw,avx512vnni,avx2,fma,f16c")))
#define TW_ROWS_VBMI __attribute__((target("avx512f,avx512bw,avx512vnni,avx512vbmi,avx2,fma,f16c")))

// One row, four blocks at a time into four accumulators: the multiply-adds of
// neighbouring blocks overlap instead of waiting on one another, and the rows
// are read in the order they are stored, one stream the prefetcher follows.
template <bool Q4>
TW_ROWS_AVX2 float small_row_avx2(const uint8_t* row, const ActBlock* x, size_t blocks) {
  constexpr size_t bytes = Q4 ? 18 : 34;
  const __m256i low = _mm256_set1_epi16(0x0F);
  auto block = [&](size_t b) TW_ROWS_AVX2 {
    const uint8_t* blk = row + b * bytes;
    const ActBlock& a = x[b];
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.q));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.q + 16));
    __m256i sum;
    if constexpr (Q4) {
      const __m256i q = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 2)));
      sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(q, low), x0),
                             _mm256_madd_epi16(_mm256_srli_epi16(q, 4), x1));
      sum = _mm256_sub_epi32(sum, _mm256_set1_epi32(a.sum));
    } else {
      const __m256i w0 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 2)));
      const __m256i w1 = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 18)));
      sum = _mm256_add_epi32(_mm256_madd_epi16(w0, x0), _mm256_madd_epi16(w1, x1));
    }
    return std::pair{_mm256_cvtepi32_ps(sum), _mm256_set1_ps(_cvtsh_ss(blocks::load_u16(blk)) * a.d)};
  };
  __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
  size_t b = 0;
  for (; b + 4 <= blocks; b += 4) {
#pragma GCC unroll 4
    for (size_t k = 0; k < 4; ++k) {
      const auto [sum, scale] = block(b + k);
      acc[k] = _mm256_fmadd_ps(sum, scale, acc[k]);
    }
  }
  for (; b < blocks; ++b) {
    const auto [sum, scale] = block(b);
    acc[0] = _mm256_fmadd_ps(sum, scale, acc[0]);
  }
  return blocks::hsum(_mm256_add_ps(_mm256_add_ps(acc[0], acc[1]), _mm256_add_ps(acc[2], acc[3])));
}

// The same with 512-bit registers, one block of 32 values per register.
template <bool Q4>
TW_ROWS_AVX512 float small_row_avx512(const uint8_t* row, const ActBlock* x, size_t blocks) {
  constexpr size_t bytes = Q4 ? 18 : 34;
  // Both halves of a zmm get the block's 16 bytes; the upper half then takes
  // the high nibbles, so lane j holds value j of the block, as in x. (The
  // 64-bit shift brings bits of the next byte into each word's top nibble;
  // the mask takes them off.)
  const __m512i shifts = _mm512_inserti64x4(_mm512_setzero_si512(), _mm256_set1_epi64x(4), 1);
  const __m512i low = _mm512_set1_epi16(0x0F);
  const __m512i eight = _mm512_set1_epi16(8);
  // The integer sum of block b, and its scale.
  auto block = [&](size_t b) TW_ROWS_AVX512 {
    const uint8_t* blk = row + b * bytes;
    __m512i w;
    if constexpr (Q4) {
      const __m256i q = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 2)));
      w = _mm512_sub_epi16(_mm512_and_si512(_mm512_srlv_epi64(_mm512_cvtepu8_epi16(q), shifts), low), eight);
    } else {
      w = _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(blk + 2)));
    }
    const __m512 sum = _mm512_cvtepi32_ps(_mm512_madd_epi16(w, _mm512_loadu_si512(x[b].q)));
    const __m512 dw = _mm512_cvtph_ps(_mm256_set1_epi16(static_cast<short>(blocks::load_u16(blk))));
    return std::pair{_mm512_mul_ps(sum, _mm512_set1_ps(x[b].d)), dw};
  };
  __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
  size_t b = 0;
  for (; b + 4 <= blocks; b += 4) {
#pragma GCC unroll 4
    for (size_t k = 0; k < 4; ++k) {
      const auto [sum, scale] = block(b + k);
      acc[k] = _mm512_fmadd_ps(sum, scale, acc[k]);
    }
  }
  for (; b < blocks; ++b) {
    const auto [sum, scale] = block(b);
    acc[0] = _mm512_fmadd_ps(sum, scale, acc[0]);
  }
  return _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(acc[0], acc[1]), _mm512_add_ps(acc[2], acc[3])));
}

// Where the bytes of four stored Q4_0 blocks go: read as the 64 bytes from
// the first and the 64 from its ninth (72 in all), `nibbles` picks the 16
// nibble bytes of block k into bytes 16·k on, and `scales` the half-float
// scale of block k into words 4·k to 4·k + 3 (the lanes of that block).
struct QuadIndex {
  alignas(64) uint8_t nibbles[64];
  alignas(64) uint16_t scales[32];
};

constexpr QuadIndex quad_index() {
  QuadIndex ix{};
  for (size_t p = 0; p < 64; ++p) {
    const size_t at = 18 * (p / 16) + 2 + p % 16;                        // in the 72 bytes
    ix.nibbles[p] = static_cast<uint8_t>(at < 64 ? at : 64 + (at - 8));  // 64 on: the second read
  }
  for (size_t w = 0; w < 16; ++w) ix.scales[w] = static_cast<uint16_t>(9 * (w / 4));
  return ix;
}

constexpr QuadIndex kQuadIndex = quad_index();

// How far ahead of a call its rows are fetched into the cache: a call reads
// its R rows as R streams a row apart, which the hardware prefetcher follows
// less well than the one stream of a single row. Whole calls ahead, at least
// the next one, about 8 KiB: nearer, the rows come too late; farther, they
// push the activation out of the first-level cache.
constexpr size_t kAheadBytes = size_t{8} << 10;

// R Q4_0 rows against the split activation, one quad of blocks per step. Per
// 32-bit lane the integer sum of four nibbles times q = 256·high + low is
// 256·Σ nibble·high + Σ low·nibble − 2·Σq, below 2^23 in size, so it turns
// into a float exactly before the block's scales multiply it.
template <size_t R>
TW_ROWS_VBMI void q4_rows_vbmi(const uint8_t* first_row, size_t row_bytes, const RowsInput& x, size_t blocks,
                               float* out) {
  const size_t quads = blocks / 4;
  const __m512i nibble_index = _mm512_load_si512(kQuadIndex.nibbles);
  const __m512i scale_index = _mm512_load_si512(kQuadIndex.scales);
  const __m512i low_nibble = _mm512_set1_epi8(0x0F);
  const size_t call_bytes = R * row_bytes;
  // An address only: the rows ahead may lie past the matrix, and a fetch of
  // them is a hint that never faults.
  const uintptr_t ahead =
      reinterpret_cast<uintptr_t>(first_row) + std::max<size_t>(1, kAheadBytes / call_bytes) * call_bytes;
  __m512 acc[R];
  for (size_t r = 0; r < R; ++r) acc[r] = _mm512_setzero_ps();
  for (size_t g = 0; g < quads; ++g) {
    const ActQuad& a = x.quads[g];
    const __m512i high0 = _mm512_load_si512(a.high[0]), high1 = _mm512_load_si512(a.high[1]);
    const __m512i low0 = _mm512_load_si512(a.low[0]), low1 = _mm512_load_si512(a.low[1]);
    const __m512i offset = _mm512_load_si512(a.offset);
    const __m512 d = _mm512_load_ps(a.d);
    for (size_t at = 0; at < R * 72; at += 64)
      _mm_prefetch(reinterpret_cast<const char*>(ahead + R * 72 * g + at), _MM_HINT_T0);
#pragma GCC unroll 4
    for (size_t r = 0; r < R; ++r) {
      const uint8_t* p = first_row + r * row_bytes + 72 * g;
      const __m512i head = _mm512_loadu_si512(p), tail = _mm512_loadu_si512(p + 8);
      const __m512i q = _mm512_permutex2var_epi8(head, nibble_index, tail);
      const __m512i lo = _mm512_and_si512(q, low_nibble);
      const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(q, 4), low_nibble);
      __m512i by_high = _mm512_dpbusd_epi32(_mm512_setzero_si512(), lo, high0);
      by_high = _mm512_dpbusd_epi32(by_high, hi, high1);
      __m512i by_low = _mm512_dpbusd_epi32(offset, low0, lo);
      by_low = _mm512_dpbusd_epi32(by_low, low1, hi);
      const __m512i sum = _mm512_add_epi32(_mm512_slli_epi32(by_high, 8), by_low);
      const __m512 dw = _mm512_cvtph_ps(_mm512_castsi512_si256(_mm512_permutexvar_epi16(scale_index, head)));
      acc[r] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(sum), _mm512_mul_ps(dw, d), acc[r]);
    }
  }
  for (size_t r = 0; r < R; ++r) {
    out[r] = _mm512_reduce_add_ps(acc[r]);
    if (blocks > 4 * quads)
      out[r] +=
          small_row_avx512<true>(first_row + r * row_bytes + 72 * quads, x.blocks + 4 * quads, blocks - 4 * quads);
  }
}

// A row kernel for each row of a group.
template <float (*Kernel)(const uint8_t*, const ActBlock*, size_t)>
void each_row(const uint8_t* first_row, size_t row_bytes, size_t rows, const ActBlock* x, size_t n, float* out) {
  for (size_t r = 0; r < rows; ++r) out[r] = Kernel(first_row + r * row_bytes, x, n / 32);
}

}  // namespace

TW_ROWS_VBMI void split_activation(const ActBlock* blocks, size_t count, ActQuad* out) {
  const __m512i low_byte = _mm512_set1_epi16(0xFF);
  for (size_t g = 0; g < count / 4; ++g) {
    ActQuad& o = out[g];
    for (size_t k = 0; k < 4; ++k) {
      const ActBlock& a = blocks[4 * g + k];
      const __m512i q = _mm512_loadu_si512(a.q);
      // An arithmetic shift: high is the floor of q / 256, low what is left.
      const __m256i high = _mm512_cvtepi16_epi8(_mm512_srai_epi16(q, 8));
      const __m256i low = _mm512_cvtepi16_epi8(_mm512_and_si512(q, low_byte));
      _mm_store_si128(reinterpret_cast<__m128i*>(&o.high[0][16 * k]), _mm256_castsi256_si128(high));
      _mm_store_si128(reinterpret_cast<__m128i*>(&o.high[1][16 * k]), _mm256_extracti128_si256(high, 1));
      _mm_store_si128(reinterpret_cast<__m128i*>(&o.low[0][16 * k]), _mm256_castsi256_si128(low));
      _mm_store_si128(reinterpret_cast<__m128i*>(&o.low[1][16 * k]), _mm256_extracti128_si256(low, 1));
      _mm_store_si128(reinterpret_cast<__m128i*>(&o.offset[4 * k]), _mm_set1_epi32(-2 * a.sum));
      _mm_store_ps(&o.d[4 * k], _mm_set1_ps(a.d));
    }
  }
}

void rows_dot_scalar(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const RowsInput& x,
                     size_t n, float* out) {
  for (size_t r = 0; r < rows; ++r) out[r] = dot_act_scalar(type, first_row + r * row_bytes, x.blocks, n);
}

void rows_dot_avx2(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const RowsInput& x,
                   size_t n, float* out) {
  if (type == TensorType::Q4_0) return each_row<&small_row_avx2<true>>(first_row, row_bytes, rows, x.blocks, n, out);
  if (type == TensorType::Q8_0) return each_row<&small_row_avx2<false>>(first_row, row_bytes, rows, x.blocks, n, out);
  for (size_t r = 0; r < rows; ++r) out[r] = dot_act_avx2(type, first_row + r * row_bytes, x.blocks, n);
}

void rows_dot_avx512(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const RowsInput& x,
                     size_t n, float* out) {
  if (type == TensorType::Q4_0) return each_row<&small_row_avx512<true>>(first_row, row_bytes, rows, x.blocks, n, out);
  if (type == TensorType::Q8_0) return each_row<&small_row_avx512<false>>(first_row, row_bytes, rows, x.blocks, n, out);
  for (size_t r = 0; r < rows; ++r) out[r] = dot_act_avx2(type, first_row + r * row_bytes, x.blocks, n);
}

void rows_dot_avx512_vbmi(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const RowsInput& x,
                          size_t n, float* out) {
  if (type != TensorType::Q4_0) return rows_dot_avx512(type, first_row, row_bytes, rows, x, n, out);
  TW_ASSERT(x.quads != nullptr || n < 128, "a Q4_0 row of a decode step reads the split activation");
  size_t r = 0;
  for (; r + 4 <= rows; r += 4) q4_rows_vbmi<4>(first_row + r * row_bytes, row_bytes, x, n / 32, out + r);
  for (; r < rows; ++r) q4_rows_vbmi<1>(first_row + r * row_bytes, row_bytes, x, n / 32, out + r);
}

bool reads_split_activation(RowsDotFn dot) { return dot == &rows_dot_avx512_vbmi; }

bool vbmi_available() {
  static const bool ok = avx512_available() && __builtin_cpu_supports("avx512vbmi");
  return ok;
}

RowsDotFn best_rows_dot() {
  if (vbmi_available()) return &rows_dot_avx512_vbmi;
  if (avx512_available()) return &rows_dot_avx512;
  if (avx2_available()) return &rows_dot_avx2;
  return &rows_dot_scalar;
}

}  // namespace tw::builtin
