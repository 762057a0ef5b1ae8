// SQLite's allocator: the capped request of a name table is enlarged while
// a connection loads its schema, and only then; past its first bytes a load
// cuts its blocks from regions that go back to the pool with their last
// block; the driver loads a schema that another connection changed that way
// too, before the operation's own statement would.
#include "db/sqlite/allocator.hpp"

#include <cstring>
#include <tuple>
#include <vector>

#include "db/common/text_chunks.hpp"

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

// Asks for the bytes a load takes from the heap before it cuts from regions.
void spend_heap_share(std::vector<void*>& held) {
  const std::size_t cuts = sqlite::region_blocks();
  while (sqlite::region_blocks() == cuts) held.push_back(sqlite3_malloc(4096));
  sqlite3_free(held.back());  // the first block cut
  held.pop_back();
}

TEST(SqliteAllocator, CutsBlocksFromARegionPastTheFirstBytesOfALoadOnly) {
  std::vector<void*> held;
  const std::size_t before = sqlite::region_blocks();
  for (int i = 0; i < 200; ++i) held.push_back(sqlite3_malloc(4096));  // no load: the heap
  EXPECT_EQ(sqlite::region_blocks(), before);
  {
    sqlite::SchemaLoadScope load;
    spend_heap_share(held);
    EXPECT_GT(held.size(), 200u + 200u);  // the load's first MiB went to the heap
    const std::size_t cuts = sqlite::region_blocks();
    // Each size as asked (rounded to 8), the largest cut at a quarter of a
    // region, a larger one from the heap.
    for (auto [asked, reported, cut] : std::vector<std::tuple<int, int, bool>>{
             {1, 8, true}, {100, 104, true}, {512 << 10, 512 << 10, true}, {(512 << 10) + 8, (512 << 10) + 8, false}}) {
      const std::size_t at = sqlite::region_blocks();
      void* p = sqlite3_malloc(asked);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(sqlite3_msize(p), static_cast<sqlite3_uint64>(reported)) << asked;
      EXPECT_EQ(sqlite::region_blocks() - at, cut ? 1u : 0u) << asked;
      std::memset(p, 0x5a, static_cast<std::size_t>(reported));
      held.push_back(p);
    }
    EXPECT_EQ(sqlite::region_blocks() - cuts, 3u);
  }
  for (void* p : held) sqlite3_free(p);
}

TEST(SqliteAllocator, RegionBlocksKeepTheirBytesAndTheRegionGoesBackWithTheLastOne) {
  std::vector<void*> heap;
  void* a = nullptr;
  void* b = nullptr;
  {
    sqlite::SchemaLoadScope load;
    spend_heap_share(heap);
    a = sqlite3_malloc(16);
    std::memcpy(a, "0123456789abcdef", 16);
    // The last block cut grows in place, keeping its bytes.
    void* grown = sqlite3_realloc(a, 48);
    EXPECT_EQ(grown, a);
    EXPECT_EQ(sqlite3_msize(a), 48u);
    std::memcpy(static_cast<char*>(a) + 16, "ghijklmnopqrstuvwxyzABCDEFGHIJKL", 32);
    // A block freed right after it was cut gives its bytes back.
    void* passing = sqlite3_malloc(64);
    sqlite3_free(passing);
    b = sqlite3_malloc(64);
    EXPECT_EQ(b, passing);
    std::memset(b, 'b', 64);
    // A block that is no longer the last one moves when it grows; the
    // block it leaves serves the load's next block of its size.
    a = sqlite3_realloc(a, 4096);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, grown);
    EXPECT_EQ(std::string(static_cast<const char*>(a), 48), "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL");
    void* reused = sqlite3_malloc(48);
    EXPECT_EQ(reused, grown);
    EXPECT_EQ(sqlite3_msize(reused), 48u);
    // One left freed when the load ends (not the last one cut).
    sqlite3_free(reused);
  }
  for (void* p : heap) sqlite3_free(p);
  // After the load, a block moves to the heap when it grows.
  b = sqlite3_realloc(b, 128);
  EXPECT_EQ(std::string(static_cast<const char*>(b), 64), std::string(64, 'b'));
  sqlite3_free(b);

  // The region goes back to the pool with its last block, not before.
  auto& pool = db::ChunkPool::shared();
  const std::size_t kept = pool.kept_bytes();
  sqlite3_free(a);
  EXPECT_GE(pool.kept_bytes(), kept + db::kChunkBlockBytes);
}

TEST(SqliteAllocator, ARegionIsTwoMebibytesOfALargerKeptBlockWhoseRestStaysInThePool) {
  auto& pool = db::ChunkPool::shared();
  pool.release_kept();
  const std::size_t block = 3 * db::kChunkBlockBytes;
  const auto kept = pool.take(block, 0);
  pool.give_back(kept.first, kept.second);
  ASSERT_EQ(pool.kept_bytes(), block);
  std::vector<void*> heap;
  void* p = nullptr;
  {
    sqlite::SchemaLoadScope load;
    spend_heap_share(heap);
    p = sqlite3_malloc(64);
    EXPECT_GE(static_cast<char*>(p), kept.first);
    EXPECT_LT(static_cast<char*>(p), kept.first + db::kChunkBlockBytes);
    EXPECT_EQ(pool.kept_bytes(), block - db::kChunkBlockBytes);
  }
  for (void* h : heap) sqlite3_free(h);
  sqlite3_free(p);
  EXPECT_EQ(pool.kept_bytes(), block);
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

// A schema larger than a load's heap share is read whole through regions,
// again after another connection changed it, and each table keeps its
// columns.
TEST_F(SqliteFileTest, LargeSchemaIsLoadedThroughRegionsWithEveryColumn) {
  std::string sql = "BEGIN;";
  for (int i = 0; i < 1500; ++i) {
    sql += "CREATE TABLE w" + std::to_string(i) + " (id INTEGER PRIMARY KEY, name VARCHAR(" + std::to_string(i) +
           "), note TEXT);";
  }
  open_with(sql + "COMMIT;");
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t before = sqlite::region_blocks();
    EXPECT_EQ(rows("SELECT COUNT(*) AS n, SUM(c.type = 'VARCHAR(' || substr(m.name, 2) || ')') AS typed "
                   "FROM sqlite_master AS m JOIN pragma_table_info(m.name) AS c WHERE m.type = 'table'")
                  .dump(),
              R"([{"n":4500,"typed":1500}])");
    EXPECT_GT(sqlite::region_blocks(), before);
    run_sql_on_file(
        path(), "CREATE TABLE extra" + std::to_string(round) + " (x);DROP TABLE extra" + std::to_string(round) + ";");
  }
}

}  // namespace
}  // namespace tw::test
