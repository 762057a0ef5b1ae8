#include "app/runtime.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(Runtime, SpawnedTaskAnswersItsValueAndRethrowsItsError) {
  auto ok = tw::spawn([](const tw::CancelToken&) { return 41 + 1; });
  EXPECT_EQ(ok.get(), 42);
  auto bad = tw::spawn([](const tw::CancelToken&) -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(
      {
        try {
          bad.get();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "boom");
          throw;
        }
      },
      std::runtime_error);
}

// The work of an aborted task outlives the waiter (and this test body): all
// it touches is shared with the task, never a local captured by reference.
TEST(Runtime, AbortWakesTheWaiterAtOnceAndRunsTheCancelHook) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool registered = false;
    bool hook_ran = false;
    bool release = false;
    bool ended = false;
  };
  auto shared = std::make_shared<Shared>();
  auto task = tw::spawn([shared](const tw::CancelToken& token) {
    auto reg = token.on_cancel([shared] {
      std::lock_guard lock(shared->mu);
      shared->hook_ran = true;
    });
    std::unique_lock lock(shared->mu);
    shared->registered = true;
    shared->cv.notify_all();
    // Work that only ends when told to: the waiter is woken by the abort
    // alone, while this still runs.
    shared->cv.wait(lock, [&] { return shared->release; });
    shared->ended = true;
    shared->cv.notify_all();
    return 1;
  });
  {
    std::unique_lock lock(shared->mu);
    shared->cv.wait(lock, [&] { return shared->registered; });
  }
  task.abort();
  EXPECT_THROW(task.get(), tw::TaskCancelled);
  {
    std::lock_guard lock(shared->mu);
    EXPECT_TRUE(shared->hook_ran);
    EXPECT_FALSE(shared->ended);  // the waiter answered while the work still ran
    shared->release = true;
  }
  shared->cv.notify_all();
  std::unique_lock lock(shared->mu);
  shared->cv.wait(lock, [&] { return shared->ended; });
}

TEST(Runtime, AbortAfterFinishKeepsTheResult) {
  auto task = tw::spawn([](const tw::CancelToken&) { return std::string("done"); });
  task.wait();
  while (!task.finished()) std::this_thread::sleep_for(1ms);
  task.abort();
  EXPECT_EQ(task.get(), "done");
}

TEST(Runtime, HookRegisteredAfterCancelRunsImmediately) {
  tw::CancelToken token;
  EXPECT_TRUE(token.cancel());
  EXPECT_FALSE(token.cancel());
  bool ran = false;
  auto reg = token.on_cancel([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Runtime, DroppedRegistrationNoLongerRuns) {
  tw::CancelToken token;
  int runs = 0;
  {
    auto reg = token.on_cancel([&] { ++runs; });
  }
  token.cancel();
  EXPECT_EQ(runs, 0);
}

// Handlers block on the tasks they spawn; with a fixed pool that could
// deadlock once every worker waits. The pool must grow instead.
TEST(Runtime, NestedBlockingWaitsNeverStarve) {
  constexpr int kOuter = 64;
  std::vector<tw::Task<int>> outer;
  for (int i = 0; i < kOuter; ++i) {
    outer.push_back(tw::spawn([i](const tw::CancelToken&) {
      auto inner = tw::spawn([i](const tw::CancelToken&) {
        std::this_thread::sleep_for(5ms);
        return i;
      });
      return inner.get() * 2;
    }));
  }
  int sum = 0;
  for (auto& t : outer) sum += t.get();
  EXPECT_EQ(sum, 2 * (kOuter - 1) * kOuter / 2);
}

}  // namespace
