// The pool template with a fake connection: limits, reuse order, broken and
// expired connections, waiting, cancel, and closing with lent connections.
#include "db/common/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/test_support.hpp"

// A namespace of its own: a unity build puts this file beside other fakes.
namespace tw::test::pool_test {
namespace {

using namespace std::chrono_literals;

struct FakeConn {
  int id = 0;
  bool broken = false;
  std::atomic<bool> stopped{false};
};

struct Fixture {
  std::atomic<int> opened{0};
  std::atomic<int> stop_after_runs{0};
  bool fail_open = false;

  kit::PoolHooks<FakeConn> hooks() {
    kit::PoolHooks<FakeConn> h;
    h.open = [this] {
      if (fail_open) throw DbError("cannot open");
      auto c = std::make_unique<FakeConn>();
      c->id = ++opened;
      return c;
    };
    h.reusable = [](const FakeConn& c) { return !c.broken; };
    h.stop = [this](FakeConn& c) -> std::function<void()> {
      c.stopped = true;
      return [this] { ++stop_after_runs; };
    };
    return h;
  }
};

kit::PoolLimits limits(std::size_t max, std::chrono::milliseconds acquire = 200ms) {
  kit::PoolLimits l;
  l.max_size = max;
  l.acquire_timeout = acquire;
  return l;
}

TEST(PoolTest, OpensFirstConnectionAtOnceAndReusesTheLastReturned) {
  Fixture fx;
  auto pool = kit::Pool<FakeConn>::open(limits(3), fx.hooks());
  EXPECT_EQ(fx.opened, 1);
  {
    auto a = pool->acquire({});
    auto b = pool->acquire({});  // the first is lent: a second one opens
    EXPECT_EQ(a->id, 1);
    EXPECT_EQ(b->id, 2);
    EXPECT_EQ(pool->lent_count(), 2u);
  }  // b goes back last
  EXPECT_EQ(pool->acquire({})->id, 1);
  EXPECT_EQ(pool->open_count(), 2u);
  EXPECT_EQ(pool->lent_count(), 0u);
}

TEST(PoolTest, FailedOpenFailsTheFirstOpenAndFreesItsPlaceLater) {
  Fixture fx;
  fx.fail_open = true;
  EXPECT_THROW(kit::Pool<FakeConn>::open(limits(2), fx.hooks()), DbError);

  fx.fail_open = false;
  auto pool = kit::Pool<FakeConn>::open(limits(2), fx.hooks());
  auto a = pool->acquire({});
  fx.fail_open = true;
  EXPECT_EQ(error_of<DbError>([&] { pool->acquire({}); }), "cannot open");
  EXPECT_EQ(pool->open_count(), 1u);  // the failed open gave its place back
}

TEST(PoolTest, BrokenAndDiscardedConnectionsAreClosedNotLentAgain) {
  Fixture fx;
  auto pool = kit::Pool<FakeConn>::open(limits(2), fx.hooks());
  {
    auto a = pool->acquire({});
    a->broken = true;
  }
  {
    auto b = pool->acquire({});
    EXPECT_EQ(b->id, 2);
    b.discard();
  }
  EXPECT_EQ(pool->open_count(), 0u);
  EXPECT_EQ(pool->acquire({})->id, 3);
}

// What a lease's work left on its connection is undone before the next
// user gets it; a connection that cannot be made fit again is closed.
TEST(PoolTest, AReturningConnectionIsResetOrClosedWhenTheResetFails) {
  Fixture fx;
  auto hooks = fx.hooks();
  std::vector<int> reset;
  hooks.reset = [&](FakeConn& c) {
    reset.push_back(c.id);
    return c.id != 1;
  };
  auto pool = kit::Pool<FakeConn>::open(limits(2), hooks);
  { auto a = pool->acquire({}); }  // connection 1: its reset fails
  EXPECT_EQ(pool->open_count(), 0u);
  { auto b = pool->acquire({}); }  // connection 2 is reset and kept
  EXPECT_EQ(pool->acquire({})->id, 2);
  {
    auto d = pool->acquire({});
    d.discard();  // closed anyway: nothing to reset
  }
  EXPECT_EQ(reset, (std::vector<int>{1, 2, 2}));
}

TEST(PoolTest, ExpiredConnectionsAreReplaced) {
  struct Case {
    const char* name;
    bool idle;
  };
  for (Case c : {Case{"idle limit", true}, Case{"lifetime limit", false}}) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    auto l = limits(2);
    // A zero limit makes every returned connection expired at once.
    if (c.idle)
      l.idle_limit = 0ms;
    else
      l.lifetime_limit = 0ms;
    auto pool = kit::Pool<FakeConn>::open(l, fx.hooks());
    std::this_thread::sleep_for(1ms);  // strictly past the limit, not synchronisation
    EXPECT_EQ(pool->acquire({})->id, 2);
    EXPECT_EQ(pool->open_count(), 1u);
  }
}

TEST(PoolTest, FullPoolTimesOutOrEndsOnCancel) {
  Fixture fx;
  auto pool = kit::Pool<FakeConn>::open(limits(1, 300ms), fx.hooks());
  auto held = std::make_unique<kit::Pool<FakeConn>::Lease>(pool->acquire({}));
  EXPECT_EQ(error_of<DbError>([&] { pool->acquire({}); }), kit::kPoolTimedOut);

  CancelToken aborted;
  aborted.cancel();
  EXPECT_EQ(error_of<DbError>([&] { pool->acquire(aborted); }), kit::kCancelled);
}

TEST(PoolTest, WaiterGetsTheConnectionThatComesBack) {
  Fixture fx;
  auto pool = kit::Pool<FakeConn>::open(limits(1, 10s), fx.hooks());
  auto held = std::make_unique<kit::Pool<FakeConn>::Lease>(pool->acquire({}));
  auto waiter = std::async(std::launch::async, [&] { return pool->acquire({})->id; });
  held.reset();
  EXPECT_EQ(waiter.get(), 1);
  EXPECT_EQ(fx.opened, 1);
}

TEST(PoolTest, CloseStopsLentConnectionsAndRefusesLaterWork) {
  Fixture fx;
  auto pool = kit::Pool<FakeConn>::open(limits(3), fx.hooks());
  auto a = pool->acquire({});
  auto b = pool->acquire({});
  { auto idle = pool->acquire({}); }
  EXPECT_EQ(pool->open_count(), 3u);

  pool->close();
  EXPECT_TRUE(a->stopped);
  EXPECT_TRUE(b->stopped);
  EXPECT_EQ(fx.stop_after_runs, 2);   // the work after the lock ran once per lent connection
  EXPECT_EQ(pool->open_count(), 2u);  // the idle one is closed
  EXPECT_EQ(error_of<DbError>([&] { pool->acquire({}); }), kit::kPoolClosed);

  a = {};
  b = {};
  EXPECT_EQ(pool->open_count(), 0u);  // lent ones close as they come back
  pool->close();                      // twice is harmless
}

TEST(PoolTest, CloseWaitsForLentConnectionsUpToItsLimit) {
  Fixture fx;
  auto l = limits(2);
  l.close_wait = 10s;
  auto pool = kit::Pool<FakeConn>::open(l, fx.hooks());
  auto lease = std::make_unique<kit::Pool<FakeConn>::Lease>(pool->acquire({}));
  // The operation holding the lease ends when its statement is stopped.
  auto op = std::async(std::launch::async, [&] {
    while (!(*lease)->stopped) std::this_thread::yield();
    lease.reset();
  });
  pool->close();  // returns once the lease came back, long before 10 s
  EXPECT_EQ(pool->open_count(), 0u);
  op.get();
}

}  // namespace
}  // namespace tw::test::pool_test
