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

TW_AVX2_EXP void attend_avx2(const float* q, size_t heads, const float* k, const float* v, size_t stride, size_t upto,
                             size_t hd, float scale, float* scores, float* out) {
  for (size_t j0 = 0; j0 < upto; j0 += kStretch) {
    const size_t j1 = std::min(upto, j0 + kStretch);
    for (size_t h = 0; h < heads; ++h) {
      const float* qh = q + h * hd;
      float* sh = scores + h * upto;
      size_t j = j0;
      // Four positions at a time: four independent sums hide the latency of
      // the multiply-adds.
      for (; j + 4 <= j1; j += 4) {
        __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        for (size_t i = 0; i < hd; i += 8) {
          const __m256 qv = _mm256_loadu_ps(qh + i);
#pragma GCC unroll 4
          for (int r = 0; r < 4; ++r) acc[r] = _mm256_fmadd_ps(qv, _mm256_loadu_ps(k + (j + r) * stride + i), acc[r]);
        }
        for (int r = 0; r < 4; ++r) sh[j + r] = blocks::hsum(acc[r]) * scale;
      }
      for (; j < j1; ++j) {
        __m256 acc = _mm256_setzero_ps();
        for (size_t i = 0; i < hd; i += 8)
          acc = _mm256_fmadd_ps(_mm256_loadu_ps(qh + i), _mm256_loadu_ps(k + j * stride + i), acc);
        sh[j] = blocks::hsum(acc) * scale;
      }
    }
  }
  for (size_t h = 0; h < heads; ++h) softmax_avx2(scores + h * upto, upto);
  // Each output value sums its positions in order, a stretch at a time,
  // picking up where the last stretch left it.
  for (size_t j0 = 0; j0 < upto; j0 += kStretch) {
    const size_t j1 = std::min(upto, j0 + kStretch);
    for (size_t h = 0; h < heads; ++h) {
      const float* sh = scores + h * upto;
      float* oh = out + h * hd;
      for (size_t c = 0; c < hd; c += 64) {
        const size_t width = std::min<size_t>(64, hd - c);
        if (width == 64) {
          __m256 o[8];
          for (int r = 0; r < 8; ++r) o[r] = j0 == 0 ? _mm256_setzero_ps() : _mm256_loadu_ps(oh + c + 8 * r);
          for (size_t p = j0; p < j1; ++p) {
            const __m256 pv = _mm256_set1_ps(sh[p]);
            const float* vv = v + p * stride + c;
#pragma GCC unroll 8
            for (int r = 0; r < 8; ++r) o[r] = _mm256_fmadd_ps(pv, _mm256_loadu_ps(vv + 8 * r), o[r]);
          }
          for (int r = 0; r < 8; ++r) _mm256_storeu_ps(oh + c + 8 * r, o[r]);
          continue;
        }
        for (size_t i = 0; i < width; i += 8) {
          __m256 o = j0 == 0 ? _mm256_setzero_ps() : _mm256_loadu_ps(oh + c + i);
          for (size_t p = j0; p < j1; ++p)
            o = _mm256_fmadd_ps(_mm256_set1_ps(sh[p]), _mm256_loadu_ps(v + p * stride + c + i), o);
          _mm256_storeu_ps(oh + c + i, o);
        }
      }
    }
  }
}

#define TW_AVX512_ATTEND __attribute__((target("avx512f,avx2,fma,f16c")))

namespace {

// The sums of eight registers of eight floats each, in their order.
TW_AVX512_ATTEND inline __m256 sums_of_eight(const __m256 a[8]) {
  const __m256 h01 = _mm256_hadd_ps(a[0], a[1]), h23 = _mm256_hadd_ps(a[2], a[3]);
  const __m256 h45 = _mm256_hadd_ps(a[4], a[5]), h67 = _mm256_hadd_ps(a[6], a[7]);
  // Per 128-bit half: sums of registers 0 1 2 3 (and 4 5 6 7), half by half.
  const __m256 lo = _mm256_hadd_ps(h01, h23), hi = _mm256_hadd_ps(h45, h67);
  return _mm256_add_ps(_mm256_permute2f128_ps(lo, hi, 0x20), _mm256_permute2f128_ps(lo, hi, 0x31));
}

TW_AVX512_ATTEND inline __m256 halves_added(__m512 v) {
  return _mm256_add_ps(_mm512_castps512_ps256(v), _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
}

}  // namespace

TW_AVX512_ATTEND void attend_avx512(const float* q, size_t heads, const float* k, const float* v, size_t stride,
                                    size_t upto, size_t hd, float scale, float* scores, float* out) {
  const __m256 scale8 = _mm256_set1_ps(scale);
  for (size_t j0 = 0; j0 < upto; j0 += kStretch) {
    const size_t j1 = std::min(upto, j0 + kStretch);
    for (size_t h = 0; h < heads; ++h) {
      const float* qh = q + h * hd;
      float* sh = scores + h * upto;
      size_t j = j0;
      // Eight positions at a time, their eight sums reduced together.
      for (; j + 8 <= j1; j += 8) {
        __m512 acc[8];
        for (__m512& a : acc) a = _mm512_setzero_ps();
        for (size_t i = 0; i < hd; i += 16) {
          const __m512 qv = _mm512_loadu_ps(qh + i);
#pragma GCC unroll 8
          for (int r = 0; r < 8; ++r) acc[r] = _mm512_fmadd_ps(qv, _mm512_loadu_ps(k + (j + r) * stride + i), acc[r]);
        }
        __m256 halves[8];
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) halves[r] = halves_added(acc[r]);
        _mm256_storeu_ps(sh + j, _mm256_mul_ps(sums_of_eight(halves), scale8));
      }
      for (; j < j1; ++j) {
        __m512 acc = _mm512_setzero_ps();
        for (size_t i = 0; i < hd; i += 16)
          acc = _mm512_fmadd_ps(_mm512_loadu_ps(qh + i), _mm512_loadu_ps(k + j * stride + i), acc);
        sh[j] = blocks::hsum(halves_added(acc)) * scale;
      }
    }
  }
  for (size_t h = 0; h < heads; ++h) softmax_avx2(scores + h * upto, upto);
  for (size_t j0 = 0; j0 < upto; j0 += kStretch) {
    const size_t j1 = std::min(upto, j0 + kStretch);
    for (size_t h = 0; h < heads; ++h) {
      const float* sh = scores + h * upto;
      float* oh = out + h * hd;
      size_t c = 0;
      for (; c + 64 <= hd; c += 64) {
        __m512 o[4];
        for (int r = 0; r < 4; ++r) o[r] = j0 == 0 ? _mm512_setzero_ps() : _mm512_loadu_ps(oh + c + 16 * r);
        for (size_t p = j0; p < j1; ++p) {
          const __m512 pv = _mm512_set1_ps(sh[p]);
          const float* vv = v + p * stride + c;
#pragma GCC unroll 4
          for (int r = 0; r < 4; ++r) o[r] = _mm512_fmadd_ps(pv, _mm512_loadu_ps(vv + 16 * r), o[r]);
        }
        for (int r = 0; r < 4; ++r) _mm512_storeu_ps(oh + c + 16 * r, o[r]);
      }
      for (; c < hd; c += 16) {
        __m512 o = j0 == 0 ? _mm512_setzero_ps() : _mm512_loadu_ps(oh + c);
        for (size_t p = j0; p < j1; ++p)
          o = _mm512_fmadd_ps(_mm512_set1_ps(sh[p]), _mm512_loadu_ps(v + p * stride + c), o);
        _mm512_storeu_ps(oh + c, o);
      }
    }
  }
}

AttendFn best_attend(size_t hd) {
  if (avx512_available() && hd % 16 == 0) return &attend_avx512;
  return avx2_available() && hd % 8 == 0 ? &attend_avx2 : &attend_scalar;
}

}  // namespace tw::builtin
