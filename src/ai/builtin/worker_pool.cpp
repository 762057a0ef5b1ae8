// The helpers take chunks of a job from one atomic counter, so uneven rows
// still spread over all cores. A forward pass is a quick series of jobs (a
// few per layer), so after each job the helpers, and the caller waiting for
// them, spin for a short while before they sleep on a condition variable:
// the next job then starts without a wake-up through the kernel.
#include "ai/builtin/worker_pool.hpp"

#include <immintrin.h>

#include <chrono>

namespace tw::builtin {

namespace {

// How long a thread spins for the next job or the end of one before it sleeps.
constexpr auto kSpin = std::chrono::microseconds(150);

// Spins until `done` holds or kSpin has passed; answers whether it held.
template <class Done>
bool spin_until(Done done) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 0;; ++i) {
    if (done()) return true;
    _mm_pause();
    if ((i & 63) == 63 && std::chrono::steady_clock::now() > until) return done();
  }
}

}  // namespace

WorkerPool::WorkerPool(unsigned threads) {
  if (threads == 0) threads = std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  for (unsigned i = 1; i < threads; ++i) helpers_.emplace_back([this] { helper_loop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : helpers_) t.join();
}

void WorkerPool::work_chunks() {
  for (;;) {
    size_t begin = next_.fetch_add(chunk_);
    if (begin >= n_) return;
    size_t end = begin + chunk_ < n_ ? begin + chunk_ : n_;
    (*fn_)(begin, end);
  }
}

void WorkerPool::helper_loop() {
  uint64_t seen = 0;
  for (;;) {
    if (!spin_until([&] { return generation_.load(std::memory_order_acquire) != seen; })) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_.load() != seen; });
      if (stopping_) return;
    }
    seen = generation_.load(std::memory_order_acquire);
    work_chunks();
    {
      std::lock_guard lock(mutex_);
      finished_.fetch_add(1, std::memory_order_release);
    }
    done_.notify_one();
  }
}

void WorkerPool::run(size_t n, const std::function<void(size_t, size_t)>& fn) {
  if (n == 0) return;
  std::lock_guard job(job_mutex_);
  if (helpers_.empty() || n == 1) {
    fn(0, n);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    fn_ = &fn;
    n_ = n;
    size_t pieces = static_cast<size_t>(threads()) * 4;
    chunk_ = (n + pieces - 1) / pieces;
    next_.store(0);
    finished_.store(0);
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  work_chunks();
  // Every helper checks in once per job, even one that wakes after all chunks
  // are taken, so none can still be reading this job's fields once it ends.
  const size_t helpers = helpers_.size();
  if (!spin_until([&] { return finished_.load(std::memory_order_acquire) == helpers; })) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_.load() == helpers; });
  }
  fn_ = nullptr;
}

}  // namespace tw::builtin
