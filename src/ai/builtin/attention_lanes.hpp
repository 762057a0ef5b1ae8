// The vector attention of one group of query heads (see attention.hpp),
// written once for a register of Lanes::kWidth floats. attention.cpp includes
// this file once per register width, with three names set: TW_LANES (the
// width's register operations), TW_LANES_NAME (the routine's name) and
// TW_LANES_TARGET (the instruction sets it is compiled for). It has no
// include guard on purpose and is no header of its own.
//
// Scores are computed a stretch of positions at a time, kPositions of them
// side by side (independent sums hide the latency of the multiply-adds);
// each output value then sums its positions in order, a stretch at a time,
// picking up where the last stretch left it.

TW_LANES_TARGET void TW_LANES_NAME(const float* q, size_t heads, const float* k, const float* v, size_t stride,
                                   size_t upto, size_t hd, float scale, float* scores, float* out) {
  using L = TW_LANES;
  using Reg = L::Reg;
  constexpr size_t kWidth = L::kWidth, kPositions = L::kPositions, kRegs = 64 / kWidth;
  for (size_t j0 = 0; j0 < upto; j0 += kStretch) {
    const size_t j1 = std::min(upto, j0 + kStretch);
    for (size_t h = 0; h < heads; ++h) {
      const float* qh = q + h * hd;
      float* sh = scores + h * upto;
      size_t j = j0;
      for (; j + kPositions <= j1; j += kPositions) {
        Reg acc[kPositions];
#pragma GCC unroll 8
        for (Reg& a : acc) a = L::zero();
        for (size_t i = 0; i < hd; i += kWidth) {
          const Reg qv = L::load(qh + i);
#pragma GCC unroll 8
          for (size_t r = 0; r < kPositions; ++r) acc[r] = L::fmadd(qv, L::load(k + (j + r) * stride + i), acc[r]);
        }
        L::scaled_sums(acc, scale, sh + j);
      }
      for (; j < j1; ++j) {
        Reg acc = L::zero();
        for (size_t i = 0; i < hd; i += kWidth) acc = L::fmadd(L::load(qh + i), L::load(k + j * stride + i), acc);
        sh[j] = L::sum(acc) * scale;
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
        Reg o[kRegs];
#pragma GCC unroll 8
        for (size_t r = 0; r < kRegs; ++r) o[r] = j0 == 0 ? L::zero() : L::load(oh + c + kWidth * r);
        for (size_t p = j0; p < j1; ++p) {
          const Reg pv = L::set1(sh[p]);
          const float* vv = v + p * stride + c;
#pragma GCC unroll 8
          for (size_t r = 0; r < kRegs; ++r) o[r] = L::fmadd(pv, L::load(vv + kWidth * r), o[r]);
        }
#pragma GCC unroll 8
        for (size_t r = 0; r < kRegs; ++r) L::store(oh + c + kWidth * r, o[r]);
      }
      for (; c < hd; c += kWidth) {
        Reg o = j0 == 0 ? L::zero() : L::load(oh + c);
        for (size_t p = j0; p < j1; ++p) o = L::fmadd(L::set1(sh[p]), L::load(v + p * stride + c), o);
        L::store(oh + c, o);
      }
    }
  }
}
