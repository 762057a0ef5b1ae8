// The helpers take chunks of a job from one atomic counter, so uneven rows
// still spread over all cores. A forward pass is a quick series of jobs (a
// few per layer), so after each job the helpers, and the caller waiting for
// them, spin for a short while before they sleep on a condition variable:
// the next job then starts without a wake-up through the kernel.
#include "ai/builtin/worker_pool.hpp"

#include <immintrin.h>

#include <chrono>
#include <thread>

namespace tw::builtin {

namespace {

// How long a thread spins for the next job or the end of one before it sleeps.
constexpr auto kSpin = std::chrono::microseconds(50);

// Spins until `done` holds or kSpin has passed; answers whether it held.
// The spin yields now and then: when the machine has more runnable threads
// than cores, the thread that holds the job's last chunk may be waiting for
// this very core, and a spin that never yields only delays it further.
template <class Done>
bool spin_until(Done done) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 0;; ++i) {
    if (done()) return true;
    _mm_pause();
    if ((i & 63) == 63) {
      if (std::chrono::steady_clock::now() > until) return done();
      std::this_thread::yield();
    }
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

void WorkerPool::work_chunks(uint64_t gen) {
  const Slot& slot = slots_[gen % kSlots];
  const uint64_t mask = (uint64_t{1} << kIndexBits) - 1;
  for (;;) {
    uint64_t t = ticket_.load(std::memory_order_acquire);
    if ((t >> kIndexBits) != gen) return;
    const size_t begin = static_cast<size_t>(t & mask);
    const size_t n = slot.n.load(std::memory_order_relaxed);
    const size_t chunk = slot.chunk.load(std::memory_order_relaxed);
    if (begin >= n) return;
    // The generation travels in the same word as the index: a chunk is only
    // ever taken from the job it was meant for.
    if (!ticket_.compare_exchange_weak(t, t + chunk, std::memory_order_acq_rel)) continue;
    const size_t end = begin + chunk < n ? begin + chunk : n;
    (*slot.fn.load(std::memory_order_relaxed))(begin, end);
    if (done_rows_.fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) == n) {
      std::lock_guard lock(mutex_);
      done_.notify_all();
    }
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
    work_chunks(seen);
  }
}

void WorkerPool::run(size_t n, const std::function<void(size_t, size_t)>& fn) {
  if (n == 0) return;
  std::lock_guard job(job_mutex_);
  if (helpers_.empty() || n == 1) {
    fn(0, n);
    return;
  }
  const uint64_t gen = generation_.load() + 1;
  Slot& slot = slots_[gen % kSlots];
  slot.fn.store(&fn, std::memory_order_relaxed);
  slot.n.store(n, std::memory_order_relaxed);
  // Many small chunks: a helper the scheduler holds back delays only its
  // own chunk, and the others take the rest.
  const size_t pieces = static_cast<size_t>(threads()) * 8;
  slot.chunk.store((n + pieces - 1) / pieces, std::memory_order_relaxed);
  done_rows_.store(0, std::memory_order_relaxed);
  ticket_.store(gen << kIndexBits, std::memory_order_release);
  {
    std::lock_guard lock(mutex_);
    generation_.store(gen, std::memory_order_release);
  }
  wake_.notify_all();
  work_chunks(gen);
  // Only the rows are waited for, not the helpers: one that wakes after the
  // job finds its generation gone and takes nothing.
  if (!spin_until([&] { return done_rows_.load(std::memory_order_acquire) == n; })) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return done_rows_.load(std::memory_order_acquire) == n; });
  }
}

}  // namespace tw::builtin
