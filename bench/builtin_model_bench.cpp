// Decode and prefill speed of the built-in model on a synthetic GGUF, with the
// memory-bandwidth floor measured in the same run: a streaming read of every
// tensor byte on the model's threads, once after each decode step. Prints
// "prefill_tps", "decode_tps", "decode_best_tps" and, with the floor,
// "floor_tps" and "floor_share" (the median of floor read ÷ decode step).
//   tarnwick-bench-builtin MODEL.gguf [decode_tokens] [prompt_tokens]
// BENCH_THREADS=N limits the model to N threads (default: one per core the
// process may run on, so that under taskset the threads match the cores);
// BENCH_FLOOR=0 skips the floor reads (for the runs that time only the prompt
// against the peer's).
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <immintrin.h>
#include <thread>
#include <utility>
#include <vector>

#include "ai/builtin/gguf_file.hpp"
#include "ai/builtin/qwen2_model.hpp"
#include "ai/builtin/worker_pool.hpp"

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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  size_t decode = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 32;
  size_t prompt = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 512;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 2;
  auto file = GgufFile::from_descriptor(fd);
  close(fd);
  cpu_set_t allowed;
  const unsigned cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                             ? static_cast<unsigned>(CPU_COUNT(&allowed))
                             : std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads =
      getenv("BENCH_THREADS") ? static_cast<unsigned>(std::atoi(getenv("BENCH_THREADS"))) : std::max(1u, cores);
  auto model = Qwen2Model::build(file, threads);
  size_t bytes = 0;
  for (const auto& t : file->tensors()) bytes += t.n_bytes;
  // Floor: every weight byte read once per token, split over the model's threads.
  // Pieces of at most 1 MiB, handed out by a pool of the model's kind, so that
  // the read shares its work out as a decode step does.
  std::vector<std::pair<const uint8_t*, size_t>> pieces;
  for (const auto& t : file->tensors())
    for (size_t at = 0; at < t.n_bytes; at += size_t{1} << 20)
      pieces.emplace_back(t.data + at, std::min(t.n_bytes - at, size_t{1} << 20));
  std::vector<uint64_t> sink(pieces.size());
  WorkerPool readers(threads);
  auto floor_read = [&] {
    auto t0 = Clock::now();
    readers.run(pieces.size(), [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) sink[i] = stream_sum(pieces[i].first, pieces[i].second);
    });
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  const bool with_floor = !getenv("BENCH_FLOOR") || std::atoi(getenv("BENCH_FLOOR")) != 0;
  std::vector<uint32_t> ids(prompt);
  for (size_t i = 0; i < prompt; ++i) ids[i] = static_cast<uint32_t>((i * 7919) % model->config().n_vocab);
  // One unmeasured pass, as the peer's driver makes, so that the timed prompt
  // pays no first touch of the mapped weights.
  model->forward({1, 2, 3, 4}, 0);
  auto t0 = Clock::now();
  // The logits are read where the model holds them, as the generation loop
  // does: a copy would add a pass over n_vocab floats to every step.
  const std::vector<float>* logits = &model->forward(ids, 0);
  double pre = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("prefill_tps %.2f\n", prompt / pre);
  // Decode after a short prompt, as a chat turn would. With the floor, each
  // step is followed by one read of the weights: the pair sees the same load
  // of a shared machine, and the step's share of the floor is the median
  // over the pairs.
  model->forward({1, 2, 3, 4}, 0);
  uint32_t tok = 5;
  std::vector<double> steps, floors, shares;
  for (size_t i = 0; i < decode; ++i) {
    auto s0 = Clock::now();
    logits = &model->forward({tok}, 4 + i);
    steps.push_back(std::chrono::duration<double>(Clock::now() - s0).count());
    tok = static_cast<uint32_t>((tok * 31 + 7) % model->config().n_vocab);
    if (!with_floor) continue;
    floors.push_back(floor_read());
    shares.push_back(floors.back() / steps.back());
  }
  double dec = 0;
  for (double s : steps) dec += s;
  std::printf("decode_tps %.2f\n", static_cast<double>(decode) / dec);
  std::printf("decode_best_tps %.2f\n", 1.0 / *std::min_element(steps.begin(), steps.end()));
  if (with_floor) {
    const double floor = median(floors);
    std::printf("weights %.1f MB, bandwidth %.1f GB/s (median of %zu reads between the steps), %u threads\n",
                bytes / 1e6, static_cast<double>(bytes) / floor / 1e9, floors.size(), threads);
    std::printf("floor_tps %.2f\n", 1.0 / floor);
    std::printf("floor_share %.2f\n", median(shares));
  }
  return sink[0] == 42 && (*logits)[0] == 42 ? 1 : 0;
}
