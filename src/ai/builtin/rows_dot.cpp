// Runs of rows against one activation (see rows_dot.hpp). Q4_0 and Q8_0 have
// kernels of their own; the other types take the row dot products of
// quant_dot.cpp.
//
// Q4_0's nibbles widen to 16-bit lanes unsigned, and its offset of 8 is taken
// off the integer sum as 8 · Σq_x (AVX2) or off each widened nibble (AVX-512).
#include "ai/builtin/rows_dot.hpp"

#include <immintrin.h>

#include <utility>

#include "ai/builtin/block_bytes.hpp"
#include "ai/builtin/weight_panel.hpp"

// GCC 12 takes the undefined pass-through register inside its own AVX-512
// intrinsics for an uninitialised variable of ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace tw::builtin {

namespace {

#define TW_ROWS_AVX2 __attribute__((target("avx2,fma,f16c")))
#define TW_ROWS_AVX512 __attribute__((target("avx512f,avx512bw,avx512vnni,gfni,avx2,fma,f16c")))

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
template <bool Q4, bool Gfni>
TW_ROWS_AVX512 float small_row_avx512(const uint8_t* row, const ActBlock* x, size_t blocks) {
  constexpr size_t bytes = Q4 ? 18 : 34;
  // Both halves of a zmm get the block's 16 bytes; the upper half then takes
  // the high nibbles, so lane j holds value j of the block, as in x. (The
  // 64-bit shift brings bits of the next byte into each word's top nibble;
  // the mask takes them off.)
  const __m512i shifts = _mm512_inserti64x4(_mm512_setzero_si512(), _mm256_set1_epi64x(4), 1);
  const __m512i low = _mm512_set1_epi16(0x0F);
  // With GFNI one affine map per byte does all of it: the low (first two
  // quadwords) or high nibble (last two), less 8, as a signed byte. Row
  // 7 − i of a matrix picks the input bits of output bit i; bit 3 of the
  // nibble, flipped by the constant 0xF8, is also the sign in bits 4 to 7.
  const __m256i nibble_maps =
      _mm256_set_epi64x(0x1020408080808080, 0x1020408080808080, 0x0102040808080808, 0x0102040808080808);
  const __m512i eight = _mm512_set1_epi16(8);
  // The integer sum of block b, and its scale.
  auto block = [&](size_t b) TW_ROWS_AVX512 {
    const uint8_t* blk = row + b * bytes;
    __m512i w;
    if constexpr (Q4) {
      const __m256i q = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 2)));
      if constexpr (Gfni)
        w = _mm512_cvtepi8_epi16(_mm256_gf2p8affine_epi64_epi8(q, nibble_maps, 0xF8));
      else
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

// A row kernel for each row of a group.
template <float (*Kernel)(const uint8_t*, const ActBlock*, size_t)>
void each_row(const uint8_t* first_row, size_t row_bytes, size_t rows, const ActBlock* x, size_t n, float* out) {
  for (size_t r = 0; r < rows; ++r) out[r] = Kernel(first_row + r * row_bytes, x, n / 32);
}

}  // namespace

void rows_dot_scalar(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const ActBlock* x,
                     size_t n, float* out) {
  for (size_t r = 0; r < rows; ++r) out[r] = dot_act_scalar(type, first_row + r * row_bytes, x, n);
}

void rows_dot_avx2(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const ActBlock* x,
                   size_t n, float* out) {
  if (type == TensorType::Q4_0) return each_row<&small_row_avx2<true>>(first_row, row_bytes, rows, x, n, out);
  if (type == TensorType::Q8_0) return each_row<&small_row_avx2<false>>(first_row, row_bytes, rows, x, n, out);
  for (size_t r = 0; r < rows; ++r) out[r] = dot_act_avx2(type, first_row + r * row_bytes, x, n);
}

void rows_dot_avx512(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const ActBlock* x,
                     size_t n, float* out) {
  if (type == TensorType::Q4_0) return each_row<&small_row_avx512<true, false>>(first_row, row_bytes, rows, x, n, out);
  if (type == TensorType::Q8_0) return each_row<&small_row_avx512<false, false>>(first_row, row_bytes, rows, x, n, out);
  for (size_t r = 0; r < rows; ++r) out[r] = dot_act_avx2(type, first_row + r * row_bytes, x, n);
}

void rows_dot_avx512_gfni(TensorType type, const uint8_t* first_row, size_t row_bytes, size_t rows, const ActBlock* x,
                          size_t n, float* out) {
  if (type == TensorType::Q4_0) return each_row<&small_row_avx512<true, true>>(first_row, row_bytes, rows, x, n, out);
  rows_dot_avx512(type, first_row, row_bytes, rows, x, n, out);
}

bool gfni_available() {
  static const bool ok = avx512_available() && __builtin_cpu_supports("gfni");
  return ok;
}

RowsDotFn best_rows_dot() {
  if (gfni_available()) return &rows_dot_avx512_gfni;
  if (avx512_available()) return &rows_dot_avx512;
  if (avx2_available()) return &rows_dot_avx2;
  return &rows_dot_scalar;
}

}  // namespace tw::builtin
