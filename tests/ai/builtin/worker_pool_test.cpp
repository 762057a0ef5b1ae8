// The worker pool: every row of a job is handed out exactly once, over many
// jobs in a row (the slots of finished jobs are reused), when several
// threads give it jobs at the same time, and when the helpers or the caller
// have gone to sleep between jobs or inside one (a lost wake-up hangs); and
// the helpers read their part of the memory named for the next job, and no
// other.
#include "ai/builtin/worker_pool.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace tw::builtin {
namespace {

// Runs `jobs` jobs of `n` rows; answers how often each row was visited, summed over the jobs.
std::vector<int> visits(WorkerPool& pool, size_t n, int jobs) {
  std::vector<std::atomic<int>> seen(n);
  for (int j = 0; j < jobs; ++j)
    pool.run(n, [&](size_t begin, size_t end) {
      EXPECT_LT(begin, end);
      EXPECT_LE(end, n);
      for (size_t i = begin; i < end; ++i) seen[i].fetch_add(1, std::memory_order_relaxed);
    });
  std::vector<int> out;
  for (auto& s : seen) out.push_back(s.load());
  return out;
}

TEST(WorkerPool, EveryRowOnceInEachOfManyJobs) {
  struct Case {
    unsigned threads;
    size_t n;
  };
  for (Case c : {Case{1, 7}, Case{2, 1}, Case{3, 2}, Case{4, 1000}, Case{8, 63}, Case{8, 65}, Case{3, 100003}}) {
    WorkerPool pool(c.threads);
    EXPECT_EQ(pool.threads(), c.threads);
    const int jobs = c.n > 10000 ? 20 : 300;
    EXPECT_EQ(visits(pool, c.n, jobs), std::vector<int>(c.n, jobs)) << c.threads << " threads, " << c.n << " rows";
  }
}

TEST(WorkerPool, JobsOfChangingSizesInTurn) {
  // A job of fewer rows than threads leaves some shares empty: they keep the
  // ticket of an earlier job, and the next job that has rows there must
  // still hand each of them out once.
  struct Case {
    unsigned threads;
    std::vector<size_t> sizes;  // given in turn, round after round
  };
  for (const Case& c : {Case{8, {2, 1000, 3, 5}}, Case{4, {2, 3, 2, 4097}}, Case{8, {7, 8, 9, 2, 64}}}) {
    WorkerPool pool(c.threads);
    size_t most = 0;
    for (size_t n : c.sizes) most = n > most ? n : most;
    std::vector<std::atomic<int>> seen(most);
    std::vector<int> expected(most, 0);
    for (int round = 0; round < 200; ++round)
      for (size_t n : c.sizes) {
        for (size_t i = 0; i < n; ++i) ++expected[i];
        pool.run(n, [&](size_t begin, size_t end) {
          for (size_t i = begin; i < end; ++i) seen[i].fetch_add(1, std::memory_order_relaxed);
        });
      }
    for (size_t i = 0; i < most; ++i)
      ASSERT_EQ(seen[i].load(), expected[i]) << "row " << i << ", " << c.threads << " threads";
  }
}

TEST(WorkerPool, JobsFindTheThreadsThatWentToSleep) {
  using std::chrono::milliseconds;
  struct Case {
    milliseconds gap;   // between jobs: longer than the spin, so the helpers sleep
    milliseconds slow;  // one row's work: the caller sleeps until it is done
  };
  for (Case c : {Case{milliseconds(0), milliseconds(3)}, Case{milliseconds(2), milliseconds(0)},
                 Case{milliseconds(2), milliseconds(3)}}) {
    WorkerPool pool(4);
    constexpr size_t kRows = 64;
    std::vector<std::atomic<int>> seen(kRows);
    for (int j = 0; j < 20; ++j) {
      std::this_thread::sleep_for(c.gap);
      pool.run(kRows, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
          if (i == 37) std::this_thread::sleep_for(c.slow);
          seen[i].fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    for (size_t i = 0; i < kRows; ++i)
      ASSERT_EQ(seen[i].load(), 20) << "row " << i << ", gap " << c.gap.count() << " ms, slow " << c.slow.count();
  }
}

TEST(WorkerPool, JobsFromSeveralThreadsRunOneAfterAnother) {
  WorkerPool pool(4);
  constexpr size_t kRows = 5000;
  // The job whose chunks are in flight (high half) and how many (low half).
  std::atomic<uint64_t> flight{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::atomic<int>> seen(kRows);
  auto give = [&](uint64_t first_tag) {
    for (uint64_t tag = first_tag; tag < first_tag + 50; ++tag) {
      pool.run(kRows, [&, tag](size_t begin, size_t end) {
        uint64_t f = flight.load();
        for (;;) {
          const uint64_t count = f & 0xFFFFFFFF;
          if (count != 0 && (f >> 32) != tag) {
            overlapped = true;  // a chunk of another job is still running
            flight.fetch_add(1);
            break;
          }
          if (flight.compare_exchange_weak(f, (tag << 32) | (count + 1))) break;
        }
        for (size_t i = begin; i < end; ++i) seen[i].fetch_add(1, std::memory_order_relaxed);
        flight.fetch_sub(1);
      });
    }
  };
  std::thread a(give, 1), b(give, 1001);
  a.join();
  b.join();
  EXPECT_FALSE(overlapped.load());
  for (size_t i = 0; i < kRows; ++i) ASSERT_EQ(seen[i].load(), 100) << "row " << i;
}

TEST(WorkerPool, HelpersReadTheirPartOfTheNextJobsMemory) {
  // Anonymous pages never touched are not resident; one read maps them (to
  // the zero page), which mincore reports. Two stretches, 1.25 and 1.75 MiB,
  // lie 2 MiB apart in the mapping: the helpers split the 3 MiB as a whole,
  // helper t the part from t/T on, at most kAheadBytes of it.
  constexpr size_t kPage = 4096, kMiB = size_t{1} << 20, kMap = 4 * kMiB;
  constexpr size_t kFirst = 5 * kMiB / 4, kSecond = 7 * kMiB / 4;
  auto address_of = [](size_t offset) { return offset < kFirst ? offset : 2 * kMiB + offset - kFirst; };
  for (unsigned threads : {2u, 3u}) {
    void* map = mmap(nullptr, kMap, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    const auto* base = static_cast<const uint8_t*>(map);
    std::vector<bool> want(kMap / kPage, false);
    for (unsigned t = 1; t < threads; ++t) {
      const size_t begin = (kFirst + kSecond) * t / threads;
      for (size_t at = begin; at < begin + WorkerPool::kAheadBytes; at += kPage) want[address_of(at) / kPage] = true;
    }
    WorkerPool::Ahead ahead;
    ahead.data[0] = base;
    ahead.bytes[0] = kFirst;
    ahead.data[2] = base + 2 * kMiB;  // an empty entry between them is none
    ahead.bytes[2] = kSecond;
    std::atomic<size_t> rows{0};
    {
      WorkerPool pool(threads);
      pool.run(
          64, [&](size_t begin, size_t end) { rows += end - begin; }, ahead);
      // The helpers read after the job; wait for the last page of each part.
      std::vector<unsigned char> resident(kMap / kPage);
      auto all_read = [&] {
        EXPECT_EQ(mincore(map, kMap, resident.data()), 0);
        for (size_t p = 0; p < want.size(); ++p)
          if (want[p] && !(resident[p] & 1)) return false;
        return true;
      };
      for (int i = 0; i < 10000 && !all_read(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(all_read()) << threads << " threads";
    }  // the helpers are joined: nothing more is read
    std::vector<unsigned char> resident(kMap / kPage);
    ASSERT_EQ(mincore(map, kMap, resident.data()), 0);
    for (size_t p = 0; p < want.size(); ++p)
      EXPECT_EQ(static_cast<bool>(resident[p] & 1), want[p]) << "page " << p << ", " << threads << " threads";
    EXPECT_EQ(rows.load(), 64u);
    munmap(map, kMap);
  }
}

}  // namespace
}  // namespace tw::builtin
