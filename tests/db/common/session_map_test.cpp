// The per-key session map with a fake session: one session per key, a
// bound on their number, release and close.
#include "db/common/session_map.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tw::test {
namespace {

struct FakeSession {
  bool closed = false;
  void close() noexcept { closed = true; }
};

TEST(SessionMapTest, OneSessionPerKeyUpToTheLimit) {
  int made = 0;
  kit::SessionMap<FakeSession> map(2, [&] {
    ++made;
    return std::make_shared<FakeSession>();
  });
  auto a = map.get("A");
  EXPECT_EQ(map.get("A"), a);
  auto b = map.get("B");
  EXPECT_NE(a, b);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(error_of<DbError>([&] { map.get("C"); }), kit::too_many_sessions_text(2));
  EXPECT_NE(kit::too_many_sessions_text(2).find("at most 2"), std::string::npos);

  map.release("A");
  EXPECT_TRUE(a->closed);
  EXPECT_FALSE(b->closed);
  map.release("A");  // a released key is simply gone
  auto fresh = map.get("A");
  EXPECT_NE(fresh, a);
  EXPECT_EQ(map.size(), 2u);
}

TEST(SessionMapTest, CloseEndsEverySessionAndRefusesLaterKeys) {
  kit::SessionMap<FakeSession> map(4, [] { return std::make_shared<FakeSession>(); });
  auto a = map.get("A");
  auto b = map.get("B");
  map.close();
  EXPECT_TRUE(a->closed);
  EXPECT_TRUE(b->closed);
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(error_of<DbError>([&] { map.get("A"); }), kit::kPoolClosed);
  map.close();
}

}  // namespace
}  // namespace tw::test
