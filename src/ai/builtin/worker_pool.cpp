// The helpers sleep on a condition variable between jobs and take chunks of a
// job from one atomic counter, so uneven rows still spread over all cores.
#include "ai/builtin/worker_pool.hpp"

namespace tw::builtin {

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
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    work_chunks();
    {
      std::lock_guard lock(mutex_);
      ++finished_;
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
    finished_ = 0;
    ++generation_;
  }
  wake_.notify_all();
  work_chunks();
  // Every helper checks in once per job, even one that wakes after all chunks
  // are taken, so none can still be reading this job's fields once it ends.
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return finished_ == helpers_.size(); });
  fn_ = nullptr;
}

}  // namespace tw::builtin
