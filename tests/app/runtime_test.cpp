#include "app/runtime.hpp"

#include <atomic>
#include <chrono>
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

TEST(Runtime, AbortWakesTheWaiterAtOnceAndRunsTheCancelHook) {
  std::atomic<bool> hook_ran{false};
  std::atomic<bool> release{false};
  auto task = tw::spawn([&](const tw::CancelToken& token) {
    auto reg = token.on_cancel([&] { hook_ran = true; });
    // Work that only ends when told to: the hook is what stops it.
    while (!hook_ran && !release) std::this_thread::sleep_for(1ms);
    return 1;
  });
  std::this_thread::sleep_for(20ms);
  task.abort();
  EXPECT_THROW(task.get(), tw::TaskCancelled);
  EXPECT_TRUE(hook_ran);
  release = true;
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
