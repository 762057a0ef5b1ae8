// Each thread of a job starts on a share of its own, the rows from t·n/T on,
// so from one token to the next a thread reads the same stretch of every
// weight matrix in the order it is stored. A thread that is done with its
// share takes small pieces of the shares the others have not got to yet: a
// helper that the scheduler holds back (the machine is shared) delays only
// the piece it holds, and the others take the rest.
//
// Between jobs a thread waits a little while awake, then sleeps. A decode
// step is a hundred jobs or so a few microseconds apart: a helper put to
// sleep after each would be woken a hundred times per token, and each wake
// costs about as much as the job's own share. So a helper that finds no job
// keeps looking for kSpin, and only then sleeps on the generation counter (a
// futex wait: no CPU time taken from the other programs on the machine while
// the model is idle); the caller, once it has no rows left to take, waits on
// the count of rows done in the same way. The look yields the core now and
// then: on a machine with more runnable threads than cores, the thread that
// holds a job's last rows may be waiting for this very core. Nobody is woken
// with a system call who is not asleep.
//
// Before that wait, a helper may read ahead: a job can name the memory the
// job after it reads, and the helper reads the part it will start that job
// on, the same t/T of it as its share of rows. Between two products of a
// decode step the caller works alone for a while (attention, norms); the
// helpers' cores would fetch nothing, and the next product starts with
// their first rows in the cache instead of in memory.
#include "ai/builtin/worker_pool.hpp"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tw::builtin {

namespace {

// Pieces a share is handed out in: small enough that a thread held back by
// the scheduler keeps little work from the others, large enough that the
// shared counters are rarely touched.
constexpr size_t kPiecesPerShare = 16;

// How long a thread stays awake for the next job or the last rows: longer
// than the gaps inside a forward pass, short enough that an idle model gives
// its cores back at once. (Measured on a shared 8-core machine at load 10 to
// 19, with 6 and 8 threads: decode steps took 0.67–0.69 of the memory floor
// sleeping at once, 0.73–0.76 with 50 µs, 0.72 with 200 µs.)
constexpr std::chrono::microseconds kSpin{50};

// True once `ready()` holds, false if it did not within kSpin.
template <class Ready>
bool spin_until(const Ready& ready) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + kSpin;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      _mm_pause();
    }
    if (Clock::now() >= until) return ready();
    std::this_thread::yield();
  }
}

}  // namespace

WorkerPool::WorkerPool(unsigned threads) {
  if (threads == 0) threads = std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  shares_ = std::make_unique<Share[]>(threads);
  for (unsigned i = 1; i < threads; ++i) helpers_.emplace_back([this, i] { helper_loop(i); });
}

WorkerPool::~WorkerPool() {
  stopping_.store(true, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_seq_cst);
  generation_.notify_all();
  for (auto& t : helpers_) t.join();
}

void WorkerPool::work(uint32_t gen, unsigned index) {
  const Slot& slot = slots_[gen % kSlots];
  const uint64_t mask = (uint64_t{1} << kIndexBits) - 1;
  const unsigned count = threads();
  const size_t n = slot.n.load(std::memory_order_acquire);
  const size_t grain = slot.grain.load(std::memory_order_acquire);
  const uint64_t target = slot.target.load(std::memory_order_acquire);
  // A helper that woke late may find the slot filled for a job kSlots on: a
  // value of that job's read above comes after the generation moved on (the
  // slot is written with release), so a generation still ours means the
  // three values are this job's. Without the look, a share left with this
  // job's ticket (empty in the jobs since) would be taken again with the
  // later job's row count.
  if (generation_.load(std::memory_order_acquire) != gen) return;
  // Rows done are counted on one shared word that every thread of the job
  // writes: the rows of the thread's own share once that share is used up,
  // the pieces taken from other shares (the job's last ones) one by one.
  auto count_done = [&](uint32_t rows) {
    if (done_rows_.fetch_add(rows, std::memory_order_seq_cst) + rows == target &&
        caller_asleep_.load(std::memory_order_seq_cst))
      done_rows_.notify_one();
  };
  for (unsigned k = 0; k < count; ++k) {
    const unsigned t = (index + k) % count;
    const size_t first = share_begin(n, t), end_of_share = share_begin(n, t + 1);
    if (first == end_of_share) continue;  // an empty share keeps an old ticket
    Share& share = shares_[t];
    uint32_t own = 0;  // rows of the own share done, not counted yet
    for (;;) {
      uint64_t ticket = share.ticket.load(std::memory_order_acquire);
      size_t begin = static_cast<size_t>(ticket & mask);
      if (static_cast<uint32_t>(ticket >> kIndexBits) != gen) {
        // Either nobody has taken from this share yet, or the job is over
        // (and a later one has begun). It cannot be over while this share,
        // or rows of ours, are not done.
        if (generation_.load(std::memory_order_acquire) != gen) return;
        begin = first;
      }
      if (begin >= end_of_share) break;
      // The generation travels in the same word as the index: a piece is only
      // ever taken from the job it was meant for, and while it is held the
      // job (and so its slot) stays in place.
      const uint64_t taken = uint64_t{gen} << kIndexBits | (begin + grain);
      if (!share.ticket.compare_exchange_weak(ticket, taken, std::memory_order_acq_rel)) continue;
      const size_t end = begin + grain < end_of_share ? begin + grain : end_of_share;
      slot.call.load(std::memory_order_relaxed)(slot.fn.load(std::memory_order_relaxed), begin, end);
      const auto rows = static_cast<uint32_t>(end - begin);
      if (k == 0)
        own += rows;
      else
        count_done(rows);
    }
    if (own != 0) count_done(own);
  }
}

void WorkerPool::helper_loop(unsigned index) {
  uint32_t seen = 0;
  for (;;) {
    if (!spin_until([&] { return generation_.load(std::memory_order_acquire) != seen; })) {
      // Counted before the last look, so that a job given after that look
      // finds a sleeper to wake (both sides sequentially consistent).
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      generation_.wait(seen, std::memory_order_seq_cst);
      sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = generation_.load(std::memory_order_acquire);
    work(seen, index);
    read_ahead(seen, index);
  }
}

void WorkerPool::read_ahead(uint32_t gen, unsigned index) const {
  const Slot& slot = slots_[gen % kSlots];
  Ahead ahead;
  size_t total = 0;
  for (size_t i = 0; i < kAheadRanges; ++i) {
    ahead.data[i] = slot.ahead_data[i].load(std::memory_order_acquire);
    ahead.bytes[i] = slot.ahead_bytes[i].load(std::memory_order_acquire);
    total += ahead.bytes[i];
  }
  // As in work(): values read while the generation is still ours are this job's.
  if (total == 0 || generation_.load(std::memory_order_acquire) != gen) return;
  const size_t begin = total * index / threads();
  const size_t end = std::min(total * (index + 1) / threads(), begin + kAheadBytes);
  // One load per cache line, a page at a time; a later job stops the read
  // (its rows come first, and the part read so far is not lost).
  constexpr size_t kLine = 64, kPage = 4096;
  uint64_t sink = 0;
  size_t at = 0;  // offset of range i in the whole
  for (size_t i = 0; i < kAheadRanges && at < end; at += ahead.bytes[i], ++i) {
    const size_t from = std::max(begin, at), to = std::min(end, at + ahead.bytes[i]);
    for (size_t page = from; page < to; page += kPage) {
      if (generation_.load(std::memory_order_relaxed) != gen) return;
      const size_t page_end = std::min(to, page + kPage);
      for (size_t b = page; b < page_end; b += kLine) sink += ahead.data[i][b - at];
    }
  }
  // Keeps the loads: their only purpose is the cache lines they bring.
  asm volatile("" : : "r"(sink));
}

void WorkerPool::run_job(size_t n, Call call, const void* fn, const Ahead* ahead) {
  if (n == 0) return;
  std::lock_guard job(job_mutex_);
  if (helpers_.empty() || n == 1 || n > 0xFFFFFFFFu) {
    call(fn, 0, n);
    return;
  }
  const uint32_t gen = generation_.load(std::memory_order_relaxed) + 1;
  Slot& slot = slots_[gen % kSlots];
  slot.call.store(call, std::memory_order_relaxed);
  slot.fn.store(fn, std::memory_order_relaxed);
  slot.n.store(n, std::memory_order_release);
  const size_t share = n / threads();
  slot.grain.store(share / kPiecesPerShare > 0 ? share / kPiecesPerShare : 1, std::memory_order_release);
  target_ += n;
  const uint64_t target = target_;
  slot.target.store(target, std::memory_order_release);
  for (size_t i = 0; i < kAheadRanges; ++i) {
    slot.ahead_data[i].store(ahead ? ahead->data[i] : nullptr, std::memory_order_release);
    slot.ahead_bytes[i].store(ahead ? ahead->bytes[i] : 0, std::memory_order_release);
  }
  generation_.store(gen, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) != 0) generation_.notify_all();
  work(gen, 0);
  // Only the rows are waited for, not the helpers: one that wakes after the
  // job finds its generation gone and takes nothing.
  if (spin_until([&] { return done_rows_.load(std::memory_order_acquire) == target; })) return;
  caller_asleep_.store(true, std::memory_order_seq_cst);
  for (uint64_t done = done_rows_.load(std::memory_order_seq_cst); done != target;
       done = done_rows_.load(std::memory_order_seq_cst))
    done_rows_.wait(done, std::memory_order_seq_cst);
  caller_asleep_.store(false, std::memory_order_relaxed);
}

}  // namespace tw::builtin
