// SQLite's allocator: the capped request of a name table is enlarged while
// a connection loads its schema, and only then; the driver loads a schema
// that another connection changed that way too, before the operation's own
// statement would.
#include "db/sqlite/allocator.hpp"

#include "db/sqlite/sqlite_fixture.hpp"

namespace tw::test {
namespace {

// The size SQLite's allocator reports for a fresh block of `n` bytes.
int block_size_of(int n) {
  void* p = sqlite3_malloc(n);
  const int size = sqlite3_msize(p);
  sqlite3_free(p);
  return size;
}

TEST(SqliteAllocator, EnlargesOnlyTheCappedRequestsOfALoad) {
  ASSERT_TRUE(sqlite::allocator_installed());
  EXPECT_EQ(block_size_of(1024), 1024);
  {
    sqlite::SchemaLoadScope load;
    EXPECT_EQ(block_size_of(1000), 1000);
    EXPECT_EQ(block_size_of(1030), 1032);  // rounded to 8, as SQLite's own
    // Each capped request gets four times the block before, up to 8 MiB,
    // then its own size again.
    for (int expected : {2 << 10, 8 << 10, 32 << 10, 128 << 10, 512 << 10, 2 << 20, 8 << 20, 1024, 1024}) {
      EXPECT_EQ(block_size_of(1024), expected);
    }
  }
  EXPECT_EQ(block_size_of(1024), 1024);
  sqlite::SchemaLoadScope next;
  EXPECT_EQ(block_size_of(1024), 2048);  // each load starts small
}

// Enough tables for the schema's name tables to ask for the capped size.
std::string many_tables(int from, int count) {
  std::string sql = "BEGIN;";
  for (int i = from; i < from + count; ++i) sql += "CREATE TABLE t" + std::to_string(i) + " (id INTEGER, v TEXT);";
  return sql + "COMMIT;";
}

TEST_F(SqliteFileTest, SchemaIsLoadedWithEnlargedTablesAtOpenAndAfterAnotherConnectionChangedIt) {
  open_with(many_tables(0, 200));
  std::uint64_t before = sqlite::enlarged_blocks();
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM sqlite_master").dump(), R"([{"n":200}])");
  EXPECT_GT(sqlite::enlarged_blocks(), before);

  // Another process adds tables: the connection's next operation loads the
  // schema again, before its statement, and sees them.
  run_sql_on_file(path(), many_tables(200, 10));
  before = sqlite::enlarged_blocks();
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM t205").dump(), R"([{"n":0}])");
  EXPECT_GT(sqlite::enlarged_blocks(), before);

  // An unchanged schema is not loaded again.
  before = sqlite::enlarged_blocks();
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM t1").dump(), R"([{"n":0}])");
  EXPECT_EQ(sqlite::enlarged_blocks(), before);
}

}  // namespace
}  // namespace tw::test
