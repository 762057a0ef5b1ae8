// Decode and prefill speed of the built-in model on a synthetic GGUF, with the
// memory-bandwidth floor measured in the same run: a streaming read of every
// tensor byte on all cores. Prints "floor_tps", "decode_tps", "prefill_tps".
//   tarnwick-bench-builtin MODEL.gguf [decode_tokens] [prompt_tokens]
// BENCH_THREADS=N limits the model to N threads (default: every core);
// BENCH_FLOOR=0 skips the floor (for runs pinned to fewer cores).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <immintrin.h>
#include <thread>
#include <vector>

#include "ai/builtin/gguf_file.hpp"
#include "ai/builtin/qwen2_model.hpp"

using namespace tw::builtin;
using Clock = std::chrono::steady_clock;

__attribute__((target("avx2"))) static uint64_t stream_sum(const uint8_t* p, size_t n) {
  __m256i acc = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 32 <= n; i += 32)
    acc = _mm256_add_epi64(
        acc, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), _mm256_setzero_si256()));
  alignas(32) uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  size_t decode = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 32;
  size_t prompt = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 512;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 2;
  auto file = GgufFile::from_descriptor(fd);
  close(fd);
  auto model =
      Qwen2Model::build(file, getenv("BENCH_THREADS") ? static_cast<unsigned>(std::atoi(getenv("BENCH_THREADS"))) : 0u);
  size_t bytes = 0;
  for (const auto& t : file->tensors()) bytes += t.n_bytes;
  // Floor: every weight byte read once per token, split over all cores.
  unsigned threads = std::thread::hardware_concurrency();
  std::vector<const GgufTensor*> ts;
  for (const auto& t : file->tensors()) ts.push_back(&t);
  double best = 1e30;
  std::vector<uint64_t> sink(threads);
  const bool with_floor = !getenv("BENCH_FLOOR") || std::atoi(getenv("BENCH_FLOOR")) != 0;
  for (int rep = 0; with_floor && rep < 5; ++rep) {
    auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < threads; ++w)
      pool.emplace_back([&, w] {
        for (const GgufTensor* t : ts) {
          size_t part = t->n_bytes / threads, from = w * part, len = w + 1 == threads ? t->n_bytes - from : part;
          sink[w] += stream_sum(t->data + from, len);
        }
      });
    for (auto& th : pool) th.join();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  if (with_floor) {
    std::printf("weights %.1f MB, bandwidth %.1f GB/s\n", bytes / 1e6, bytes / best / 1e9);
    std::printf("floor_tps %.2f\n", 1.0 / best);
  }
  std::vector<uint32_t> ids(prompt);
  for (size_t i = 0; i < prompt; ++i) ids[i] = static_cast<uint32_t>((i * 7919) % model->config().n_vocab);
  auto t0 = Clock::now();
  std::vector<float> logits = model->forward(ids, 0);
  double pre = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("prefill_tps %.2f\n", prompt / pre);
  // Decode after a short prompt, as a chat turn would.
  model->forward({1, 2, 3, 4}, 0);
  t0 = Clock::now();
  uint32_t tok = 5;
  double fastest = 1e30;
  for (size_t i = 0; i < decode; ++i) {
    auto s0 = Clock::now();
    logits = model->forward({tok}, 4 + i);
    fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - s0).count());
    tok = static_cast<uint32_t>((tok * 31 + 7) % model->config().n_vocab);
  }
  double dec = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("decode_tps %.2f\n", decode / dec);
  // The fastest single step, to set beside the floor (itself the best of
  // five reads) on a machine that other work shares.
  std::printf("decode_best_tps %.2f\n", 1.0 / fastest);
  return sink[0] == 42 ? 1 : 0;
}
