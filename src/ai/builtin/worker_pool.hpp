// WorkerPool: a fixed set of threads that share the rows of one data-parallel
// job (a matrix-vector product, the heads of an attention step). One job runs
// at a time; the calling thread works on it too and returns when all is done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::builtin {

class WorkerPool {
 public:
  //! Starts `threads` − 1 helper threads (0 means one per core).
  explicit WorkerPool(unsigned threads = 0);
  //! Stops and joins the helpers; no job may be running.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  //! Blocking. Calls fn(begin, end) on disjoint ranges covering [0, n), spread
  //! over the helpers and the caller. Calls from several threads run one after
  //! another. `fn` must not throw.
  void run(size_t n, const std::function<void(size_t, size_t)>& fn);
  //! Number of threads a job uses, the caller included.
  unsigned threads() const { return static_cast<unsigned>(helpers_.size()) + 1; }

 private:
  void helper_loop();
  void work_chunks();

  std::vector<std::thread> helpers_;
  std::mutex job_mutex_;  // one job at a time
  std::mutex mutex_;      // guards the fields below
  std::condition_variable wake_;
  std::condition_variable done_;
  std::atomic<uint64_t> generation_{0};  // written under mutex_, read by spinning helpers too
  bool stopping_ = false;
  std::atomic<size_t> finished_{0};
  const std::function<void(size_t, size_t)>* fn_ = nullptr;
  size_t n_ = 0;
  size_t chunk_ = 1;
  std::atomic<size_t> next_{0};
};

}  // namespace tw::builtin
