// Greedy and temperature/top-p sampling (see sampler.hpp).
#include "ai/builtin/sampler.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tw::builtin {

// Picks one token id from a logit vector. One pass finds the largest logit, which is either the
// answer or the shift for a softmax that is sorted, cut and drawn from. Only the drawing path
// advances the generator, so greedy calls leave the random sequence where it was.
Sampler::Sampler(uint64_t seed, std::optional<double> temperature, std::optional<double> top_p)
    : rng_(seed), temperature_(temperature), top_p_(top_p) {}

uint32_t Sampler::sample(const std::vector<float>& logits) {
  size_t best = 0;
  for (size_t i = 1; i < logits.size(); ++i)
    if (logits[i] > logits[best]) best = i;
  if (!temperature_ || *temperature_ < 1e-7) return static_cast<uint32_t>(best);

  std::vector<double>& p = p_;
  p.resize(logits.size());
  double mx = logits[best], sum = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    // Taking off the largest logit keeps the exponents at or below 0, so exp cannot overflow:
    // logits 2 and 1 at temperature 0.5 give 1 and about 0.135.
    p[i] = std::exp((static_cast<double>(logits[i]) - mx) / *temperature_);
    sum += p[i];
  }
  for (double& v : p) v /= sum;
  std::vector<uint32_t>& order = order_;
  order.resize(p.size());
  std::iota(order.begin(), order.end(), 0u);
  // Stable order (by probability, then id) keeps the draw reproducible.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return p[a] > p[b]; });
  size_t keep = order.size();
  if (top_p_ && *top_p_ > 0 && *top_p_ < 1) {
    double acc = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      acc += p[order[i]];
      if (acc >= *top_p_) {
        // The id that crosses the limit stays in: 0.5, 0.3, 0.2 with top-p 0.7 keeps two.
        keep = i + 1;
        break;
      }
    }
  }
  double mass = 0;
  for (size_t i = 0; i < keep; ++i) mass += p[order[i]];
  // 53 random bits as a double in [0, 1): the same on every platform.
  double r = static_cast<double>(rng_() >> 11) * (1.0 / 9007199254740992.0) * mass;
  double acc = 0;
  for (size_t i = 0; i < keep; ++i) {
    acc += p[order[i]];
    if (r < acc) return order[i];
  }
  // Reached when rounding lifts r to the full mass.
  return order[keep - 1];
}

}  // namespace tw::builtin
