// Causal attention of one query head over the cached keys and values of its
// key/value head: softmax(q · kᵀ · scale) · v over the first `upto` cached
// positions. The scalar routine is the reference; the AVX2 and AVX-512
// routines differ only in the order of the float additions.
#pragma once

#include <cstddef>

namespace tw::builtin {

//! Writes the `hd` outputs of each of `heads` query heads that share one
//! key/value head: query h at q + h·hd, its output at out + h·hd. `k` and `v`
//! point at the key/value head's values of position 0, `stride` floats apart
//! from one position to the next; `scores` has room for heads · upto floats.
//! The cache is read once for all the heads, a stretch of positions at a time
//! that stays in the core's cache while every head meets it.
using AttendFn = void (*)(const float* q, size_t heads, const float* k, const float* v, size_t stride, size_t upto,
                          size_t hd, float scale, float* scores, float* out);

//! Scalar reference.
void attend_scalar(const float* q, size_t heads, const float* k, const float* v, size_t stride, size_t upto, size_t hd,
                   float scale, float* scores, float* out);
//! AVX2 path (`hd` a multiple of 8); only call it when `avx2_available()` holds.
void attend_avx2(const float* q, size_t heads, const float* k, const float* v, size_t stride, size_t upto, size_t hd,
                 float scale, float* scores, float* out);
//! AVX-512 path (`hd` a multiple of 16); only call it when `avx512_available()`
//! holds.
void attend_avx512(const float* q, size_t heads, const float* k, const float* v, size_t stride, size_t upto, size_t hd,
                   float scale, float* scores, float* out);
//! The fastest of these for heads of `hd` values on this CPU.
AttendFn best_attend(size_t hd);

}  // namespace tw::builtin
