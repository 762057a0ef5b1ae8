// The session every driver runs a tab's work on, with a fake connection:
// calls in arrival order, the wait limit and its text, cancel while waiting,
// a broken connection replaced, a lost transaction reported once, and
// closing with a call running.
#include "db/common/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

// A namespace of its own: a unity build puts this file beside other fakes.
namespace tw::test::session_test {
namespace {

using namespace std::chrono_literals;

struct FakeConn {
  int id = 0;
  bool broken = false;
  bool in_transaction = false;
  bool answers_ping = true;
  std::atomic<bool> stopped{false};
};

struct Fixture {
  std::atomic<int> opened{0};
  std::atomic<int> checks{0};

  kit::SessionHooks<FakeConn> hooks() {
    kit::SessionHooks<FakeConn> h;
    h.open = [this] {
      auto c = std::make_unique<FakeConn>();
      c->id = ++opened;
      return c;
    };
    h.usable = [](const FakeConn& c) { return !c.broken; };
    h.check = [this](FakeConn& c) {
      ++checks;
      return c.answers_ping;
    };
    h.check_after = 1h;
    h.in_transaction = [](const FakeConn& c) { return c.in_transaction; };
    h.stop = [](FakeConn& c) -> std::function<void()> {
      c.stopped = true;
      return {};
    };
    h.wait = 200ms;
    h.close_wait = 5s;
    return h;
  }
  std::shared_ptr<kit::Session<FakeConn>> session(kit::SessionHooks<FakeConn> h) {
    return std::make_shared<kit::Session<FakeConn>>(std::move(h));
  }
};

// Blocking, at most 30 seconds. True once `condition` holds.
bool eventually(const std::function<bool()>& condition) {
  auto until = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(SessionTest, CallsTakeTheirTurnInArrivalOrder) {
  Fixture fx;
  auto h = fx.hooks();
  h.wait = 30s;
  auto s = fx.session(h);
  std::mutex order_mu;
  std::vector<int> order;
  std::vector<std::future<void>> waiters;
  {
    auto holder = s->enter({});
    // Each waiter starts once the one before it is in the queue, so the
    // arrival order is known; the holder keeps them all out meanwhile.
    for (int i = 0; i < 5; ++i) {
      waiters.push_back(std::async(std::launch::async, [&, i] {
        auto use = s->enter({});
        std::lock_guard lock(order_mu);
        order.push_back(i);
      }));
      ASSERT_TRUE(eventually([&] { return s->waiting() == static_cast<std::size_t>(i + 1); }));
    }
  }
  for (auto& w : waiters) w.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(SessionTest, AWaitThatRunsOutAnswersBusyAndACancelledOneCancelled) {
  Fixture fx;
  auto s = fx.session(fx.hooks());
  auto holder = s->enter({});
  EXPECT_EQ(error_of<DbError>([&] { s->enter({}); }), kit::kSessionBusy);
  CancelToken aborted;
  aborted.cancel();
  EXPECT_EQ(error_of<DbError>([&] { s->enter(aborted); }), kit::kCancelled);
}

TEST(SessionTest, OpensOnFirstUseKeepsTheConnectionAndReplacesABrokenOne) {
  Fixture fx;
  auto s = fx.session(fx.hooks());
  EXPECT_EQ(fx.opened, 0);
  {
    auto use = s->enter({});
    EXPECT_EQ(use->id, 1);
  }
  {
    auto use = s->enter({});
    EXPECT_EQ(use->id, 1);
    use->broken = true;
  }
  auto use = s->enter({});
  EXPECT_EQ(use->id, 2);
}

TEST(SessionTest, AConnectionLostWithItsTransactionOpenFailsTheNextCallOnce) {
  struct Case {
    const char* how;
    std::function<void(FakeConn&)> lose;  // done during the call after BEGIN
    std::chrono::milliseconds check_after;
  } cases[] = {
      {"broke during a call", [](FakeConn& c) { c.broken = true; }, 1h},
      {"dropped while idle", [](FakeConn& c) { c.answers_ping = false; }, 0ms},
  };
  for (const auto& c : cases) {
    Fixture fx;
    auto h = fx.hooks();
    h.check_after = c.check_after;
    auto s = fx.session(h);
    {
      auto use = s->enter({});
      use->in_transaction = true;  // BEGIN
    }
    {
      auto use = s->enter({});
      c.lose(use.conn());
    }
    EXPECT_EQ(error_of<DbError>([&] { s->enter({}); }), kit::kLostTransaction) << c.how;
    auto use = s->enter({});
    EXPECT_EQ(use->id, 2) << c.how;
    EXPECT_FALSE(use->in_transaction) << c.how;
  }
}

TEST(SessionTest, ALostConnectionWithoutATransactionIsReplacedQuietly) {
  Fixture fx;
  auto s = fx.session(fx.hooks());
  {
    auto use = s->enter({});
    use->broken = true;
  }
  EXPECT_EQ(s->enter({})->id, 2);
}

TEST(SessionTest, CloseStopsTheRunningCallAndRefusesLaterOnes) {
  Fixture fx;
  auto h = fx.hooks();
  h.closed_text = "Connection closed";
  auto s = fx.session(h);
  std::promise<void> entered;
  auto call = std::async(std::launch::async, [&] {
    auto use = s->enter({});
    entered.set_value();
    // The statement "runs" until the close stops it.
    while (!use->stopped) std::this_thread::sleep_for(1ms);
  });
  entered.get_future().wait();
  s->close();
  call.get();
  EXPECT_EQ(error_of<DbError>([&] { s->enter({}); }), "Connection closed");
  s->close();
}

}  // namespace
}  // namespace tw::test::session_test
