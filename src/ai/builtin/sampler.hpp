// Sampler: picks the next token id from a logit vector. Without a temperature
// (or below 1e-7) it is greedy: the id of the largest logit, the lowest id on a
// tie. With one it draws from softmax(logits / temperature), optionally cut to
// the smallest set of ids whose probability reaches top-p, from a seeded
// generator, so a fixed seed repeats the same draws.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace tw::builtin {

class Sampler {
 public:
  //! A sampler seeded with `seed`; `temperature` and `top_p` as described above.
  Sampler(uint64_t seed, std::optional<double> temperature, std::optional<double> top_p);
  //! The next id. `logits` must not be empty. Not thread-safe.
  uint32_t sample(const std::vector<float>& logits);

 private:
  std::mt19937_64 rng_;
  std::optional<double> temperature_;
  std::optional<double> top_p_;
  // Scratch of a draw, kept: drawing the next token allocates nothing.
  std::vector<double> p_;
  std::vector<uint32_t> order_;
};

}  // namespace tw::builtin
