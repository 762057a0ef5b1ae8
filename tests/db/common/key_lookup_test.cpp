// The primary-key hook: asked only for one known table; a failing lookup
// answers no key instead of failing the statement.
#include <gtest/gtest.h>

#include "db/common/key_lookup.hpp"
#include "db/driver.hpp"

namespace tw::test {
namespace {

TEST(PrimaryKeyLookupTest, AsksOnlyForOneTableAndSwallowsCatalogFailures) {
  int asked = 0;
  db::PrimaryKeyLookup lookup = [&](const std::string& table) -> std::vector<std::string> {
    ++asked;
    if (table == "gone") throw DbError("Table 'gone' doesn't exist");
    return {table + "_id", "n"};
  };
  EXPECT_TRUE(db::primary_keys_of(std::nullopt, lookup).empty());
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(db::primary_keys_of("t", lookup), (std::vector<std::string>{"t_id", "n"}));
  EXPECT_TRUE(db::primary_keys_of("gone", lookup).empty());
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(db::primary_keys_of("t", db::PrimaryKeyLookup{}).empty());
}

}  // namespace
}  // namespace tw::test
