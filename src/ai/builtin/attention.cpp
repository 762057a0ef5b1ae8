// One query head against the cache (see attention.hpp). Scores are float,
// their exponentials are summed in double, as the forward pass always did.
#include "ai/builtin/attention.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "ai/builtin/block_bytes.hpp"
#include "ai/builtin/quant_kernels.hpp"
#include "ai/builtin/vector_exp.hpp"
#include "ai/builtin/weight_panel.hpp"

// GCC 12 takes the undefined pass-through register inside its own AVX-512
// extraction intrinsics for an uninitialised variable of ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tw::builtin {

namespace {

// Positions whose keys (or values) are read from memory once and then met by
// every head of the group: 64 positions of a 128-value head are 32 KiB.
constexpr size_t kStretch = 64;

// Turns the scores into probabilities (in place) and answers nothing: the
// maximum is taken off before the exponential so that none overflows.
void softmax(float* scores, size_t upto) {
  float mx = -INFINITY;
  for (size_t j = 0; j < upto; ++j) mx = std::max(mx, scores[j]);
  double sum = 0;
  for (size_t j = 0; j < upto; ++j) {
    scores[j] = std::exp(scores[j] - mx);
    sum += scores[j];
  }
  for (size_t j = 0; j < upto; ++j) scores[j] = static_cast<float>(scores[j] / sum);
}

// The softmax above with eight scores at a time.
TW_AVX2_EXP void softmax_avx2(float* scores, size_t upto) {
  size_t j = 0;
  __m256 m8 = _mm256_set1_ps(-INFINITY);
  for (; j + 8 <= upto; j += 8) m8 = _mm256_max_ps(m8, _mm256_loadu_ps(scores + j));
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, m8);
  float mx = -INFINITY;
  for (float l : lanes) mx = std::max(mx, l);
  for (; j < upto; ++j) mx = std::max(mx, scores[j]);
  const __m256 mv = _mm256_set1_ps(mx);
  __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
  double sum = 0;
  j = 0;
  for (; j + 8 <= upto; j += 8) {
    const __m256 e = exp_avx2(_mm256_sub_ps(_mm256_loadu_ps(scores + j), mv));
    _mm256_storeu_ps(scores + j, e);
    s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(_mm256_castps256_ps128(e)));
    s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(_mm256_extractf128_ps(e, 1)));
  }
  for (; j < upto; ++j) {
    scores[j] = std::exp(scores[j] - mx);
    sum += scores[j];
  }
  alignas(32) double parts[4];
  _mm256_store_pd(parts, _mm256_add_pd(s0, s1));
  sum += parts[0] + parts[1] + parts[2] + parts[3];
  const __m256d total = _mm256_set1_pd(sum);
  j = 0;
  for (; j + 4 <= upto; j += 4)
    _mm_storeu_ps(scores + j, _mm256_cvtpd_ps(_mm256_div_pd(_mm256_cvtps_pd(_mm_loadu_ps(scores + j)), total)));
  for (; j < upto; ++j) scores[j] = static_cast<float>(scores[j] / sum);
}

}  // namespace

void attend_scalar(const float* q, size_t heads, const float* k, const float* v, size_t stride, size_t upto, size_t hd,
                   float scale, float* scores, float* out) {
  for (size_t j0 = 0; j0 < upto; j0 += kStretch) {
    const size_t j1 = std::min(upto, j0 + kStretch);
    for (size_t h = 0; h < heads; ++h)
      for (size_t j = j0; j < j1; ++j) {
        const float* kv = k + j * stride;
        float s = 0;
        for (size_t i = 0; i < hd; ++i) s += q[h * hd + i] * kv[i];
        scores[h * upto + j] = s * scale;
      }
  }
  for (size_t h = 0; h < heads; ++h) softmax(scores + h * upto, upto);
  std::fill(out, out + heads * hd, 0.0f);
  for (size_t j0 = 0; j0 < upto; j0 += kStretch) {
    const size_t j1 = std::min(upto, j0 + kStretch);
    for (size_t h = 0; h < heads; ++h)
      for (size_t j = j0; j < j1; ++j) {
        const float p = scores[h * upto + j];
        const float* vv = v + j * stride;
        for (size_t i = 0; i < hd; ++i) out[h * hd + i] += p * vv[i];
      }
  }
}

#define TW_AVX512_ATTEND __attribute__((target("avx512f,avx2,fma,f16c")))

namespace {

// The register operations of the vector attention at each width.
struct Lanes8 {
  using Reg = __m256;
  static constexpr size_t kWidth = 8;
  static constexpr size_t kPositions = 4;  // scores summed side by side
  TW_AVX2_EXP static Reg zero() { return _mm256_setzero_ps(); }
  TW_AVX2_EXP static Reg load(const float* p) { return _mm256_loadu_ps(p); }
  TW_AVX2_EXP static void store(float* p, Reg x) { _mm256_storeu_ps(p, x); }
  TW_AVX2_EXP static Reg set1(float x) { return _mm256_set1_ps(x); }
  TW_AVX2_EXP static Reg fmadd(Reg a, Reg b, Reg c) { return _mm256_fmadd_ps(a, b, c); }
  TW_AVX2_EXP static float sum(Reg x) { return blocks::hsum(x); }
  // out[r] = the sum of acc[r] times scale, for the kPositions registers.
  TW_AVX2_EXP static void scaled_sums(const Reg* acc, float scale, float* out) {
#pragma GCC unroll 4
    for (size_t r = 0; r < kPositions; ++r) out[r] = blocks::hsum(acc[r]) * scale;
  }
};

struct Lanes16 {
  using Reg = __m512;
  static constexpr size_t kWidth = 16;
  static constexpr size_t kPositions = 8;
  TW_AVX512_ATTEND static Reg zero() { return _mm512_setzero_ps(); }
  TW_AVX512_ATTEND static Reg load(const float* p) { return _mm512_loadu_ps(p); }
  TW_AVX512_ATTEND static void store(float* p, Reg x) { _mm512_storeu_ps(p, x); }
  TW_AVX512_ATTEND static Reg set1(float x) { return _mm512_set1_ps(x); }
  TW_AVX512_ATTEND static Reg fmadd(Reg a, Reg b, Reg c) { return _mm512_fmadd_ps(a, b, c); }
  TW_AVX512_ATTEND static __m256 halves_added(Reg x) {
    return _mm256_add_ps(_mm512_castps512_ps256(x), _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(x), 1)));
  }
  TW_AVX512_ATTEND static float sum(Reg x) { return blocks::hsum(halves_added(x)); }
  // The eight sums reduced together: per 128-bit half the sums of registers
  // 0 1 2 3 (and 4 5 6 7), half by half, then the halves added.
  TW_AVX512_ATTEND static void scaled_sums(const Reg* acc, float scale, float* out) {
    __m256 a[8];
#pragma GCC unroll 8
    for (size_t r = 0; r < 8; ++r) a[r] = halves_added(acc[r]);
    const __m256 h01 = _mm256_hadd_ps(a[0], a[1]), h23 = _mm256_hadd_ps(a[2], a[3]);
    const __m256 h45 = _mm256_hadd_ps(a[4], a[5]), h67 = _mm256_hadd_ps(a[6], a[7]);
    const __m256 lo = _mm256_hadd_ps(h01, h23), hi = _mm256_hadd_ps(h45, h67);
    const __m256 sums = _mm256_add_ps(_mm256_permute2f128_ps(lo, hi, 0x20), _mm256_permute2f128_ps(lo, hi, 0x31));
    _mm256_storeu_ps(out, _mm256_mul_ps(sums, _mm256_set1_ps(scale)));
  }
};

}  // namespace

#define TW_LANES Lanes8
#define TW_LANES_NAME attend_avx2
#define TW_LANES_TARGET TW_AVX2_EXP
#include "ai/builtin/attention_lanes.hpp"
#undef TW_LANES
#undef TW_LANES_NAME
#undef TW_LANES_TARGET

#define TW_LANES Lanes16
#define TW_LANES_NAME attend_avx512
#define TW_LANES_TARGET TW_AVX512_ATTEND
#include "ai/builtin/attention_lanes.hpp"
#undef TW_LANES
#undef TW_LANES_NAME
#undef TW_LANES_TARGET

AttendFn best_attend(size_t hd) {
  if (avx512_available() && hd % 16 == 0) return &attend_avx512;
  return avx2_available() && hd % 8 == 0 ? &attend_avx2 : &attend_scalar;
}

}  // namespace tw::builtin
