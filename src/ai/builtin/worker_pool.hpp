// WorkerPool: a fixed set of threads that share the rows of one data-parallel
// job (a matrix-vector product, the heads of an attention step). One job runs
// at a time; the calling thread works on it too and returns when all is done.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::builtin {

class WorkerPool {
 public:
  //! Memory the job after a job reads: up to kAheadRanges stretches of bytes,
  //! its rows in order (an entry of zero bytes is none).
  static constexpr size_t kAheadRanges = 3;
  struct Ahead {
    const uint8_t* data[kAheadRanges] = {};
    size_t bytes[kAheadRanges] = {};
  };

  //! Starts `threads` − 1 helper threads (0 means one per core).
  explicit WorkerPool(unsigned threads = 0);
  //! Stops and joins the helpers; no job may be running.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  //! Blocking. Calls fn(begin, end) on disjoint ranges covering [0, n), spread
  //! over the helpers and the caller. Calls from several threads run one after
  //! another. `fn` must not throw; it is only referred to, never copied, so
  //! running a job allocates nothing.
  template <class Fn>
  void run(size_t n, const Fn& fn) {
    run_job(
        n, [](const void* f, size_t begin, size_t end) { (*static_cast<const Fn*>(f))(begin, end); }, &fn, nullptr);
  }
  //! As above; then each helper that has no rows of this job left reads its
  //! share of `ahead` (helper t the t-th of threads() equal parts, at most
  //! kAheadBytes of it) into its core's cache until the next job is given.
  //! For a caller that gives a chain of jobs with work of its own between
  //! them: the helpers would wait idle, and the next job's rows, read on the
  //! thread that works on them, come from the cache. `ahead` is copied; the
  //! memory must stay mapped while the pool lives.
  template <class Fn>
  void run(size_t n, const Fn& fn, const Ahead& ahead) {
    run_job(
        n, [](const void* f, size_t begin, size_t end) { (*static_cast<const Fn*>(f))(begin, end); }, &fn, &ahead);
  }
  //! Most bytes of `Ahead` one helper reads for the next job: half the
  //! 1 MiB a core of today has for itself.
  static constexpr size_t kAheadBytes = size_t{512} << 10;
  //! Number of threads a job uses, the caller included.
  unsigned threads() const { return static_cast<unsigned>(helpers_.size()) + 1; }

 private:
  using Call = void (*)(const void* fn, size_t begin, size_t end);
  // What a job's ranges need; kept per generation in a ring of slots, so a
  // helper that wakes late reads the slot of its own generation, never one
  // being filled for a later job.
  struct Slot {
    std::atomic<Call> call{nullptr};
    std::atomic<const void*> fn{nullptr};
    std::atomic<size_t> n{0};
    std::atomic<size_t> grain{1};
    std::atomic<uint64_t> target{0};  // done_rows_ once the job is done
    std::atomic<const uint8_t*> ahead_data[kAheadRanges] = {};
    std::atomic<size_t> ahead_bytes[kAheadRanges] = {};
  };
  // Thread t's share of a job: generation << kIndexBits | next row to hand out.
  // A ticket of another generation than the current job's is a share nobody
  // has taken from yet: the first taker starts it at the share's first row,
  // so the caller need not touch every share to start a job.
  struct alignas(64) Share {
    std::atomic<uint64_t> ticket{0};
  };
  static constexpr uint64_t kIndexBits = 32;
  static constexpr size_t kSlots = 4;

  void run_job(size_t n, Call call, const void* fn, const Ahead* ahead);
  void helper_loop(unsigned index);
  // Reads helper `index`'s share of the memory job `gen` named for the next
  // one, until that is read or a later job is given.
  void read_ahead(uint32_t gen, unsigned index) const;
  // Runs the rows of generation `gen` that are left, its own share first
  // (thread `index`), then what the others have not taken yet.
  void work(uint32_t gen, unsigned index);
  // The first row of share t of a job of n rows.
  size_t share_begin(size_t n, size_t t) const { return n * t / threads(); }

  std::vector<std::thread> helpers_;
  std::unique_ptr<Share[]> shares_;
  std::mutex job_mutex_;  // one job at a time
  // What the waiting helpers read over and over, and what the working
  // threads write, lie on cache lines of their own: a count of rows done
  // beside the generation would take the line from every waiting helper.
  alignas(64) std::atomic<uint32_t> generation_{0};  // the current job's number; bumped to wake the helpers
  std::atomic<bool> stopping_{false};
  std::atomic<uint32_t> sleepers_{0};  // helpers asleep on generation_ (or about to be)
  // Rows finished, over all jobs so far: never reset, so that a job starts
  // without writing it.
  alignas(64) std::atomic<uint64_t> done_rows_{0};
  std::atomic<bool> caller_asleep_{false};
  uint64_t target_ = 0;  // done_rows_ after the last job (the caller's own)
  alignas(64) Slot slots_[kSlots];
};

}  // namespace tw::builtin
