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
  // What a job's chunks need; kept per generation in a ring of slots, so a
  // helper that wakes late reads the slot of its own generation, never one
  // being filled for a later job.
  struct Slot {
    std::atomic<const std::function<void(size_t, size_t)>*> fn{nullptr};
    std::atomic<size_t> n{0};
    std::atomic<size_t> chunk{1};
  };
  static constexpr uint64_t kIndexBits = 40;
  static constexpr size_t kSlots = 4;

  void helper_loop();
  // Takes and runs chunks of generation `gen` until none is left; answers
  // after its last chunk is done.
  void work_chunks(uint64_t gen);

  std::vector<std::thread> helpers_;
  std::mutex job_mutex_;  // one job at a time
  std::mutex mutex_;      // pairs with the condition variables
  std::condition_variable wake_;
  std::condition_variable done_;
  bool stopping_ = false;                // guarded by mutex_
  std::atomic<uint64_t> generation_{0};  // the current job's number
  std::atomic<uint64_t> ticket_{0};      // generation << kIndexBits | next row to hand out
  std::atomic<size_t> done_rows_{0};     // rows of the current job finished
  Slot slots_[kSlots];
};

}  // namespace tw::builtin
